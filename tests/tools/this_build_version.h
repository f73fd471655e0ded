#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/version_record.h"

// This build's product version, from its own version record (cmake/Version.cmake), for
// the synthetic programs that stand for the one the build ships.
inline std::array<std::uint16_t, 4> ThisBuildVersion() {
    const SProductVersion version = SystemVersionRecord().ReadProductVersion().value();
    return {version.component[0], version.component[1], version.component[2], version.component[3]};
}

// The four numbers with dots between them, as a listing prints a product version.
inline std::string DottedVersion(const std::array<std::uint16_t, 4>& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
           "." + std::to_string(version[3]);
}
