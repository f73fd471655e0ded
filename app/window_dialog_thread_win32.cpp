#include "app/window_dialog_thread_win32.h"

#include <utility>

CWindowDialogThread::CWindowDialogThread()
    : m_message(RegisterWindowMessageW(L"SolenneBrisaUpdate.CarriedCall")) {
    // With the session's message table full, a private number does the same: what the
    // message names is checked all the same.
    if (m_message == 0) {
        m_message = WM_APP + 1;
    }
}

void CWindowDialogThread::Call(const std::function<void()>& call) {
    // A window that no longer exists takes nothing; the dialog cannot end during a run,
    // so that only happens when the session ends under the program.
    const std::uintptr_t token = m_pending.Offer(call);
    SendMessageW(m_dialog, m_message, CARRY_PENDING_CALL, static_cast<LPARAM>(token));
    m_pending.Withdraw();
}

void CWindowDialogThread::Post(std::function<void()> call) {
    {
        const std::lock_guard lock(m_postedLock);
        m_posted.push_back(std::move(call));
    }
    PostMessageW(m_dialog, m_message, CARRY_POSTED_CALLS, 0);
}

void CWindowDialogThread::CarryOut(WPARAM kind, LPARAM token) {
    if (kind == CARRY_PENDING_CALL) {
        m_pending.CarryOut(static_cast<std::uintptr_t>(token));
        return;
    }
    if (kind != CARRY_POSTED_CALLS) {
        return;
    }
    // One at a time, taken out before it runs: a call may raise, or show a box in which
    // the next message is handled.
    std::function<void()> next;
    bool more = false;
    {
        const std::lock_guard lock(m_postedLock);
        if (m_posted.empty()) {
            return;
        }
        next = std::move(m_posted.front());
        m_posted.pop_front();
        more = !m_posted.empty();
    }
    if (more) {
        PostMessageW(m_dialog, m_message, CARRY_POSTED_CALLS, 0);
    }
    next();
}
