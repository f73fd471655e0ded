#pragma once

#include <windows.h>

// What the system is asked while the writer is being changed: keep the PC awake, and
// have a shutdown or log-off wait with a reason the user can read, since a writer cut
// off while it is being programmed is left unable to start. Asked no longer than that:
// a box that waits for the user afterwards must not hold off a restart.
class CRunGuard {
public:
    static constexpr const wchar_t* SHUTDOWN_REASON = L"Updating the writer. Do not turn off the computer.";

    // On the dialog's thread, whose execution state the request belongs to. Begin while
    // held and End while not do nothing.
    void Begin(HWND dialog);
    void End();
    bool Held() const { return m_held; }

private:
    HWND m_dialog = nullptr;
    bool m_held = false;
    bool m_reasonShown = false;
};
