#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>

#include "update/progress_sink.h"

// The run's progress on the dialog's taskbar button: a normal bar while the run goes
// on, the error state once it has failed, no bar when it is over. Without a taskbar
// object (an older or stripped shell) it shows nothing and the run goes on as ever.
// When the shell makes the button anew (Explorer restarted), ButtonCreated connects
// again and shows what the button showed. Used on the dialog's thread only.
class CTaskbarProgress final : public IProgressSink {
public:
    CTaskbarProgress() = default;
    ~CTaskbarProgress() override;

    CTaskbarProgress(const CTaskbarProgress&) = delete;
    CTaskbarProgress& operator=(const CTaskbarProgress&) = delete;

    // The message the shell sends a window when it has made its taskbar button; 0 when
    // it could not be registered.
    static UINT ButtonCreatedMessage();

    // A run starts: an empty bar on the button of `dialog`.
    void Begin(HWND dialog);
    void Progress(std::uint64_t done, std::uint64_t total) override;
    void Failed() override;
    // The run is over: no bar.
    void End();
    // The shell has made the button of `dialog` (again): a new taskbar object, and the
    // bar as it was.
    void ButtonCreated(HWND dialog);

private:
    enum class EShown { Nothing, Bar, Failure };

    bool Connect();
    void Disconnect();
    void Show();

    HWND m_dialog = nullptr;
    ITaskbarList3* m_taskbar = nullptr;
    bool m_comStarted = false;
    bool m_connectTried = false;
    EShown m_shown = EShown::Nothing;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 1;
};
