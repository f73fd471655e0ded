#include <cerrno>
#include <cstring>

#include "usb/open_error.h"

std::string DescribeOpenError(std::uint32_t error) {
    // No writer-port directory, or no entry in it: the port has no writer.
    if (error == ENOENT) {
        return "no writer interface present (no writer on the writer port)";
    }
    return "system error " + std::to_string(error) + ": " + std::strerror(static_cast<int>(error));
}
