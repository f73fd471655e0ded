/*
 * One table step per byte, lowest register byte first; the register is returned uncomplemented.
 */
#include "tools/raw_crc32.h"

#include "images/crc32_table.h"

std::uint32_t RawCrc32(std::span<const std::uint8_t> bytes, std::uint32_t start) {
    std::uint32_t crc = start;
    for (const std::uint8_t b : bytes) {
        crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ b) & 0xFFu];
    }
    return crc;
}
