#pragma once

#include <cstdint>

#include "images/byte_order.h"

// The 32-byte header that opens every packet to and from the writer. All fields are
// little-endian and are moved byte by byte (images/byte_order.h), never by casting a
// struct onto a buffer: the 32-bit sequence at offset 2 leaves the later fields
// unaligned.

constexpr std::uint16_t PACKET_MAGIC = 0x5643;  // "CV" on the wire
constexpr std::uint32_t USB_HEADER_SIZE = 32;
constexpr std::uint32_t MAX_PAYLOAD_SIZE = 65536;
constexpr std::uint32_t PACKET_BUFFER_SIZE = USB_HEADER_SIZE + MAX_PAYLOAD_SIZE;  // 65568
constexpr std::uint32_t USB_PARAMETER_COUNT = 5;

struct SUsbHeader {
    std::uint16_t magic = 0;
    std::uint32_t sequence = 0;
    std::uint16_t command = 0;
    std::uint32_t length = 0;
    std::uint32_t parameter[USB_PARAMETER_COUNT] = {};
};

// Byte offsets of the header fields.
constexpr std::uint32_t HEADER_OFFSET_MAGIC = 0;
constexpr std::uint32_t HEADER_OFFSET_SEQUENCE = 2;
constexpr std::uint32_t HEADER_OFFSET_COMMAND = 6;
constexpr std::uint32_t HEADER_OFFSET_LENGTH = 8;
constexpr std::uint32_t HEADER_OFFSET_PARAMETER = 12;

// Byte offset of parameter `index` (0 to 4).
constexpr std::uint32_t HeaderParameterOffset(std::uint32_t index) {
    return HEADER_OFFSET_PARAMETER + 4 * index;
}

// `bytes` must hold USB_HEADER_SIZE bytes.
SUsbHeader ReadUsbHeader(const std::uint8_t* bytes);
void WriteUsbHeader(std::uint8_t* bytes, const SUsbHeader& header);
