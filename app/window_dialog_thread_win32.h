#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "app/carried_call_slot.h"
#include "app/dialog_thread.h"

// The dialog's thread reached through its window: a call from the worker travels as a
// message sent to the dialog, which the dialog's thread carries out from whatever
// message loop it is in (the dialog's own, a message box's, the About box's) while the
// worker waits in SendMessage. Posted calls wait in a queue here, and a posted message
// tells the dialog to work through it.
//
// Any program can send the dialog any message, so the message is one registered for
// this purpose, and what it carries is only checked against the call the worker has
// registered (CCarriedCallSlot): a message that names anything else does nothing.
class CWindowDialogThread final : public IDialogThread {
public:
    CWindowDialogThread();

    void Attach(HWND dialog) { m_dialog = dialog; }
    void Call(const std::function<void()>& call) override;
    void Post(std::function<void()> call) override;

    // True for the message that carries calls; the dialog then hands it to CarryOut.
    bool IsCarriedCall(UINT message) const { return message == m_message; }
    // The dialog's handler of that message: the registered call it names, or the posted
    // calls; nothing for anything else. What a call raises goes to the caller.
    void CarryOut(WPARAM kind, LPARAM token);

private:
    // wParam of the message: what it asks for.
    static constexpr WPARAM CARRY_PENDING_CALL = 1;
    static constexpr WPARAM CARRY_POSTED_CALLS = 2;

    UINT m_message;
    HWND m_dialog = nullptr;
    CCarriedCallSlot m_pending;
    std::mutex m_postedLock;
    std::deque<std::function<void()>> m_posted;
};
