#include "app/tessel_update_dlg_win32.h"

#include "app/about_dlg_win32.h"
#include "app/dialog_ending.h"
#include "app/log_file.h"
#include "app/resource_win32.h"
#include "app/system_description.h"
#include "app/update_log.h"
#include "app/version_record.h"
#include "images/byte_buffer.h"
#include "images/resource_source.h"
#include "usb/clock.h"
#include "usb/open_error.h"

namespace {

// The portable check of endings knows the messages by number.
static_assert(dialog_ending::MESSAGE_CLOSE == WM_CLOSE && dialog_ending::MESSAGE_QUIT == WM_QUIT &&
              dialog_ending::MESSAGE_COMMAND == WM_COMMAND &&
              dialog_ending::MESSAGE_SYSTEM_COMMAND == WM_SYSCOMMAND && dialog_ending::COMMAND_OK == IDOK &&
              dialog_ending::COMMAND_CANCEL == IDCANCEL && dialog_ending::SYSTEM_COMMAND_CLOSE == SC_CLOSE);

// A string of the program's own string table; empty when it is missing.
std::string LoadResourceString(UINT id) {
    char text[256] = {};
    const int length = LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof(text));
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

CTesselUpdate100Dlg::CTesselUpdate100Dlg(CSingleInstance& instance)
    : CDialog(IDD_TESSELUPDATE100_DIALOG, nullptr),
      m_instance(instance),
      m_hIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_dialog(*this, SystemLogFileSystem(), SystemVersionRecord(),
               LoadResourceString(IDS_APPLICATION_TITLE)),
      m_run(m_dialog, m_dialogThread) {}

void CTesselUpdate100Dlg::DoDataExchange() {
    m_picture = GetDlgItem(m_hWnd, IDC_LOGO);
    m_goButton = GetDlgItem(m_hWnd, IDC_GO);
}

BOOL CTesselUpdate100Dlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_dialogThread.Attach(m_hWnd);
    m_quitFilter.Install([this] { return m_dialog.AllowsEnd(WM_QUIT, 0); });
    // The shell's word that it has made the button anew reaches an elevated program too.
    if (const UINT buttonCreated = CTaskbarProgress::ButtonCreatedMessage(); buttonCreated != 0) {
        ChangeWindowMessageFilterEx(m_hWnd, buttonCreated, MSGFLT_ALLOW, nullptr);
    }
    m_logo.Fit(m_picture);

    HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE);
    const std::string aboutEntry = LoadResourceString(IDS_ABOUTBOX);
    if (systemMenu != nullptr && !aboutEntry.empty()) {
        AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutEntry.c_str());
    }
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    SetWindowTextA(m_goButton, "&Go!");
    m_dialog.Initialise();
    // No SetFocus: the system gives the focus to the first control, "&Quit".
    return TRUE;
}

bool CTesselUpdate100Dlg::AllowsEnd(UINT message, WPARAM wParam) {
    return m_dialog.AllowsEnd(message, wParam);
}

void CTesselUpdate100Dlg::OnOK() {
    m_dialog.Ok();
}

void CTesselUpdate100Dlg::OnCancel() {
    m_dialog.Cancel();
}

bool CTesselUpdate100Dlg::OnCommand(WORD id, WORD notification) {
    if (id == IDC_GO && notification == BN_CLICKED) {
        OnGo();
        return true;
    }
    return false;
}

bool CTesselUpdate100Dlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != IDM_ABOUTBOX) {
                return false;  // the system's own commands, Close among them
            }
            OnSysCommand(wParam);
            result = TRUE;
            return true;
        case WM_PAINT:
            if (!IsIconic(m_hWnd)) {
                return false;
            }
            OnPaint();
            result = TRUE;
            return true;
        case WM_QUERYDRAGICON:
            // One of the few messages whose answer the dialog procedure returns itself.
            result = reinterpret_cast<INT_PTR>(m_hIcon);
            return true;
        case WM_QUERYENDSESSION:
            if (!m_phase.WriterBeingChanged()) {
                return false;  // the system's default: the session may end
            }
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, FALSE);
            result = TRUE;
            return true;
        case WM_ENDSESSION:
            // The process may be ended as soon as this returns.
            if (wParam != FALSE) {
                m_dialog.SessionEnded(m_phase.Phase());
            }
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
            result = TRUE;
            return true;
        default:
            if (m_dialogThread.IsCarriedCall(message)) {
                m_dialogThread.CarryOut(wParam, lParam);
                result = TRUE;
                return true;
            }
            if (message == CTaskbarProgress::ButtonCreatedMessage() && message != 0) {
                m_taskbar.ButtonCreated(m_hWnd);
                return true;
            }
            return false;
    }
}

void CTesselUpdate100Dlg::OnSysCommand(WPARAM) {
    // Only from a dialog the user can reach: while a box of the run is up the dialog is
    // disabled, and an About box over it would give it back when closed.
    if (m_about != nullptr || !IsWindowEnabled(m_hWnd)) {
        return;
    }
    CAboutDlg about(m_hWnd, m_dialog.AboutText());
    m_about = &about;
    about.DoModal();
    m_about = nullptr;
}

HWND CTesselUpdate100Dlg::BoxOwner() const {
    if (m_about != nullptr && m_about->Window() != nullptr) {
        return m_about->Window();
    }
    return m_hWnd;
}

void CTesselUpdate100Dlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC context = BeginPaint(m_hWnd, &paint);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    RECT client;
    GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(context, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

void CTesselUpdate100Dlg::OnGo() {
    if (m_dialog.RunInProgress()) {
        return;  // a click made during a run does nothing, then or later
    }
    m_taskbar.Begin(m_hWnd);
    m_phase.Begin();
    m_trace = std::make_unique<CRunTrace>(
        SystemLogFileSystem(), m_traceClock,
        DescribeRun(SystemVersionRecord(), CUpdateLog::LocalTimeNow(), PlatformName(), SystemDescription()),
        DescribeOpenError);
    SJobEnvironment environment{m_transport, SystemClock(), nullptr, BuiltInResources(), SystemAllocator()};
    environment.progress = &m_phase;
    environment.trace = m_trace->Recorder();
    if (!m_run.Start(environment, [this] { OnRunEnded(); })) {
        OnRunEnded();
    }
}

void CTesselUpdate100Dlg::OnRunEnded() {
    m_trace.reset();
    m_phase.End();
    m_taskbar.End();
    m_runGuard.End();
}

void CTesselUpdate100Dlg::OnRunPhase(ERunPhase phase) {
    switch (phase) {
        case ERunPhase::BootCode:
        case ERunPhase::ApplicationCode:
            m_runGuard.Begin(m_hWnd);
            break;
        case ERunPhase::Updated:
            m_runGuard.End();
            // The program ends once the run has reported: a later start waits for that.
            m_instance.Ending();
            break;
        case ERunPhase::Idle:
        case ERunPhase::Preparing:
        case ERunPhase::Failed:
            m_runGuard.End();
            break;
    }
}

void CTesselUpdate100Dlg::SetCaption(const char* text) {
    SetWindowTextA(m_hWnd, text);
}

void CTesselUpdate100Dlg::SetStatusText(const char* text) {
    SetDlgItemTextA(m_hWnd, IDC_STATUS, text);
}

void CTesselUpdate100Dlg::ShowMessage(const char* text, const char* caption, std::uint32_t flags) {
    MessageBoxA(BoxOwner(), text, caption, MB_OK | flags);
}

bool CTesselUpdate100Dlg::AskYesNo(const char* text, const char* caption) {
    return MessageBoxA(BoxOwner(), text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CTesselUpdate100Dlg::EndDialog(int result) {
    // The About box goes first: left alone on the screen, it would keep the program
    // alive after its dialog has gone.
    if (m_about != nullptr && m_about->Window() != nullptr) {
        ::EndDialog(m_about->Window(), IDCANCEL);
    }
    CDialog::EndDialog(result);
}
