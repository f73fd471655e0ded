#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "update/catalogue.h"

// What this build carries for the writers it serves, as the catalogue holds it. Tests
// other than the catalogue's own take the release's versions and builds from here, so a
// new release changes the catalogue and its test, not every test that meets a writer.
namespace carried {

// The Solenne's row (type 16); the Brisa's carries the same firmware.
inline const SMachineInfo& Solenne() {
    return LookupMachine(16);
}

// A version of the new layout as the run's texts print it: major, minor and patch, the
// last two with two hexadecimal digits ("2.06.00").
inline std::string VersionText(std::uint32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X.%02X", version >> 24, (version >> 16) & 0xFFu,
                  (version >> 8) & 0xFFu);
    return text;
}

// The next minor version after `version`: one that runs newer firmware.
inline std::uint32_t NewerVersion(std::uint32_t version) {
    return version + 0x00010000u;
}

}  // namespace carried
