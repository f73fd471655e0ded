/*
 * Describes the POSIX host for a run's trace from uname: system name, release and machine, or
 * "unknown".
 */
#include <sys/utsname.h>

#include "app/system_description.h"

const char* PlatformName() {
    return "posix";
}

std::string SystemDescription() {
    struct utsname name {};
    if (uname(&name) != 0) {
        return "unknown";
    }
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}
