#pragma once

#include <array>
#include <cstddef>

#include "sim/sim_writer.h"

// Every kind of fault the simulated writer can produce, in the order of EFaultKind, for
// tests that draw from them or go through them all.
inline constexpr std::array kAllFaultKinds = {
    EFaultKind::NoReply,      EFaultKind::ShortReply, EFaultKind::WrongCommand, EFaultKind::ErrorReply,
    EFaultKind::WriteFails,   EFaultKind::Gone,       EFaultKind::Stalls,       EFaultKind::ShortBlock,
    EFaultKind::OtherAddress, EFaultKind::FlipByte,
};

namespace fault_kinds {

// True for the values that are kinds. The switch has no default, so a kind added to
// EFaultKind and not named here stops the build (-Wswitch); the assertion below then
// stops it until the list holds the new kind too.
constexpr bool IsKind(EFaultKind kind) {
    switch (kind) {
        case EFaultKind::NoReply:
        case EFaultKind::ShortReply:
        case EFaultKind::WrongCommand:
        case EFaultKind::ErrorReply:
        case EFaultKind::WriteFails:
        case EFaultKind::Gone:
        case EFaultKind::Stalls:
        case EFaultKind::ShortBlock:
        case EFaultKind::OtherAddress:
        case EFaultKind::FlipByte:
            return true;
    }
    return false;
}

// The kinds are the values from 0 on, each in its place in the list, and the value after
// the last one is none.
constexpr bool ListHoldsEveryKind() {
    for (std::size_t i = 0; i < kAllFaultKinds.size(); ++i) {
        const auto kind = static_cast<EFaultKind>(i);
        if (!IsKind(kind) || kAllFaultKinds[i] != kind) {
            return false;
        }
    }
    return !IsKind(static_cast<EFaultKind>(kAllFaultKinds.size()));
}

}  // namespace fault_kinds

static_assert(fault_kinds::ListHoldsEveryKind(), "kAllFaultKinds must list every EFaultKind in its order");
