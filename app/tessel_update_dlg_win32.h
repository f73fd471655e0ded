#pragma once

#include <memory>
#include <string>

#include "app/about_dlg_win32.h"
#include "app/dialog_surface.h"
#include "app/dialog_win32.h"
#include "app/logo_scaling_win32.h"
#include "app/main_dialog.h"
#include "app/quit_filter_win32.h"
#include "app/run_guard_win32.h"
#include "app/run_phase.h"
#include "app/run_trace.h"
#include "app/single_instance_win32.h"
#include "app/taskbar_progress_win32.h"
#include "app/window_dialog_thread_win32.h"
#include "app/worker_run.h"
#include "usb/transport_win32.h"

// The main dialog, template 102: the window side of CMainDialog, which holds the
// behaviour. It adds the system-menu About entry, the icons, painting while minimised
// and the "&Go!" click that runs one update with the Windows seams on a worker thread,
// so the window stays live. While a run is in progress nothing ends the dialog; while
// it changes the writer the PC is kept awake and a shutdown is asked to wait.
class CTesselUpdate100Dlg final : public CDialog, public IDialogSurface {
public:
    // `instance` is this program's place in the session, told when the program is to end.
    explicit CTesselUpdate100Dlg(CSingleInstance& instance);
    ~CTesselUpdate100Dlg() override = default;

    // IDialogSurface
    void SetCaption(const char* text) override;
    void SetStatusText(const char* text) override;
    void ShowMessage(const char* text, const char* caption, std::uint32_t flags) override;
    bool AskYesNo(const char* text, const char* caption) override;
    void EndDialog(int result) override;

protected:
    bool AllowsEnd(UINT message, WPARAM wParam) override;
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(WORD id, WORD notification) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void OnSysCommand(WPARAM command);
    void OnPaint();
    void OnGo();
    void OnRunEnded();
    void OnRunPhase(ERunPhase phase);
    // The window a box of the run belongs to: the About box when it is open, so that
    // closing it cannot give the main dialog back while the run's box is up.
    HWND BoxOwner() const;

    CSingleInstance& m_instance;
    HWND m_picture = nullptr;
    HWND m_goButton = nullptr;
    HICON m_hIcon;
    CLogoScaling m_logo;
    CAboutDlg* m_about = nullptr;
    CDeviceSetupTransport m_transport;
    CWindowDialogThread m_dialogThread;
    CTaskbarProgress m_taskbar;
    CRunGuard m_runGuard;
    CRunPhase m_phase{&m_taskbar, [this](ERunPhase phase) { OnRunPhase(phase); }};
    CSteadyTraceClock m_traceClock;
    // The trace of the run in progress; it lives until the run is over.
    std::unique_ptr<CRunTrace> m_trace;
    CMainDialog m_dialog;
    // After the dialog it asks, so it goes before it.
    CQuitFilter m_quitFilter;
    // Last, so it goes first: it waits for the worker, which uses the members above.
    CWorkerRun m_run;
};
