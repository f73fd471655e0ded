#pragma once

#include <array>
#include <cstdint>

// The table of the reflected CRC-32 polynomial 0xEDB88320, built at compile time:
// entry i is the register after byte i has gone into a register of 0, so one step of
// the CRC is crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ byte) & 0xFF]. The program's CCrc32
// and the tools' RawCrc32 both step by it. Being constant data, it is complete before
// anything runs and safe to read from any thread.

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

using Crc32Table = std::array<std::uint32_t, 256>;

constexpr Crc32Table MakeCrc32Table() {
    Crc32Table table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t x = i;
        for (int bit = 0; bit < 8; ++bit) {
            x = (x & 1u) != 0 ? (x >> 1) ^ CRC32_POLYNOMIAL : x >> 1;
        }
        table[i] = x;
    }
    return table;
}

inline constexpr Crc32Table CRC32_TABLE = MakeCrc32Table();
