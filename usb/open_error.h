#pragma once

#include <cstdint>
#include <string>

// What an open's error code means, in words, for the trace of a run: "no writer
// interface present" when no writer is there to open, otherwise the platform's own
// text for its error. The codes are the platform transport's, so each platform
// explains its own: open_error_win32.cpp, open_error_posix.cpp.
std::string DescribeOpenError(std::uint32_t error);
