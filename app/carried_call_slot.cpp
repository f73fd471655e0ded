/*
 * Holds the worker's pending call by its address, which also serves as the call's token.
 */
#include "app/carried_call_slot.h"

std::uintptr_t CCarriedCallSlot::Offer(const std::function<void()>& call) {
    m_pending.store(&call);
    return reinterpret_cast<std::uintptr_t>(&call);
}

void CCarriedCallSlot::Withdraw() {
    m_pending.store(nullptr);
}

bool CCarriedCallSlot::CarryOut(std::uintptr_t token) {
    const std::function<void()>* pending = m_pending.load();
    // If Withdraw or another CarryOut clears the slot after the load, the compare-exchange fails,
    // so the call cannot run twice.
    if (pending == nullptr || reinterpret_cast<std::uintptr_t>(pending) != token ||
        !m_pending.compare_exchange_strong(pending, nullptr)) {
        return false;
    }
    (*pending)();
    return true;
}
