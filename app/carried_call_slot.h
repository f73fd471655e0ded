#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The one call a worker has handed to the dialog's thread and waits for. The message
// that carries it can come from anywhere (any program can send a window any message),
// so what it names is only a token: the dialog's thread carries out the pending call
// when the token is that call's, once, and ignores anything else.
class CCarriedCallSlot {
public:
    // On the worker: makes `call` the pending one until Withdraw and returns the token
    // its message carries. One call at a time.
    std::uintptr_t Offer(const std::function<void()>& call);
    // On the worker, once the message has been answered (or could not be delivered):
    // nothing is pending any more.
    void Withdraw();
    // On the dialog's thread: carries out the pending call when `token` is its token,
    // and takes it out of the slot first, so that it runs at most once. False, with
    // nothing done, for any other token, when nothing is pending, or for a token that
    // was already used. What the call raises goes to the caller.
    bool CarryOut(std::uintptr_t token);

private:
    std::atomic<const std::function<void()>*> m_pending{nullptr};
};
