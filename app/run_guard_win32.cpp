/*
 * Begin asks the system to stay awake and, where it can, registers a shutdown-block reason; End
 * undoes both, and m_held turns repeated calls into no-ops.
 */
#include "app/run_guard_win32.h"

void CRunGuard::Begin(HWND dialog) {
    if (m_held) {
        return;
    }
    m_held = true;
    m_dialog = dialog;
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    m_reasonShown = ShutdownBlockReasonCreate(dialog, SHUTDOWN_REASON) != FALSE;
}

void CRunGuard::End() {
    if (!m_held) {
        return;
    }
    m_held = false;
    SetThreadExecutionState(ES_CONTINUOUS);
    if (m_reasonShown) {
        ShutdownBlockReasonDestroy(m_dialog);
        m_reasonShown = false;
    }
}
