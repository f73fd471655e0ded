#pragma once

#include <cstdint>

// The window messages that ask a dialog to end, by the platform's numbers, so that the
// one check of them (CMainDialog::AllowsEnd) is the same code on every build and in
// the tests. The Win32 program checks these numbers against its own headers.
namespace dialog_ending {

constexpr std::uint32_t MESSAGE_CLOSE = 0x0010;    // the close box, another program's close
constexpr std::uint32_t MESSAGE_QUIT = 0x0012;     // a quit posted to the thread or the window
constexpr std::uint32_t MESSAGE_COMMAND = 0x0111;  // a command, the button's or another program's
constexpr std::uint32_t MESSAGE_SYSTEM_COMMAND = 0x0112;
constexpr std::uintptr_t COMMAND_OK = 1;
constexpr std::uintptr_t COMMAND_CANCEL = 2;             // "&Quit", Esc
constexpr std::uintptr_t SYSTEM_COMMAND_CLOSE = 0xF060;  // the system menu's Close, Alt+F4

// True when `message` with `wParam` asks the dialog to end: the OK or cancel command
// (whatever its notification code), a close, the system menu's Close (its low four
// bits are the system's own) or a quit.
constexpr bool IsEndRequest(std::uint32_t message, std::uintptr_t wParam) {
    switch (message) {
        case MESSAGE_COMMAND: {
            const std::uintptr_t id = wParam & 0xFFFF;
            return id == COMMAND_OK || id == COMMAND_CANCEL;
        }
        case MESSAGE_SYSTEM_COMMAND:
            return (wParam & 0xFFF0) == SYSTEM_COMMAND_CLOSE;
        case MESSAGE_CLOSE:
        case MESSAGE_QUIT:
            return true;
        default:
            return false;
    }
}

}  // namespace dialog_ending
