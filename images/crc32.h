#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 register with the reflected polynomial 0xEDB88320 (its table:
// images/crc32_table.h). Value() is the raw register without a final complement (with
// the start value 0xFFFFFFFF this is CRC-32/JAMCRC, the complement of the zlib CRC-32).
// The writer compares against the same raw value, so it must never be inverted.
class CCrc32 {
public:
    static constexpr std::uint32_t START = 0xFFFFFFFFu;

    explicit CCrc32(std::uint32_t start = START) : m_crc(start) {}

    void Reset() { m_crc = START; }
    void Update(const std::uint8_t* data, std::size_t length);
    std::uint32_t Value() const { return m_crc; }

private:
    std::uint32_t m_crc;
};
