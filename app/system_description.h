#pragma once

#include <string>

// The platform a run took place on, for the trace: "win32" or "posix", and the system
// in a few words (on Windows its version and build, as the system reports it).
const char* PlatformName();
std::string SystemDescription();
