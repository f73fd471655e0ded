#include <windows.h>

#include "usb/open_error.h"

std::string DescribeOpenError(std::uint32_t error) {
    // The enumeration of the writer's interface class found no member: no writer is
    // plugged in, or its driver is missing.
    if (error == ERROR_NO_MORE_ITEMS) {
        return "no writer interface present";
    }
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return "system error " + std::to_string(error) + (message.empty() ? "" : ": " + message);
}
