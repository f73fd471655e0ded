#pragma once

#include <cstdint>
#include <span>

// CRC-32 register as the program computes it: reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, no final complement (CRC-32/JAMCRC). It steps by the program's table
// (images/crc32_table.h, header only), so the tools build without the program's
// libraries.
std::uint32_t RawCrc32(std::span<const std::uint8_t> bytes, std::uint32_t start = 0xFFFFFFFFu);
