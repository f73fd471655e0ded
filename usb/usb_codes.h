#pragma once

#include <cstdint>

// Command codes of requests, and the two codes that only appear in replies.
constexpr std::uint16_t CMD_IDENTIFY = 1;
constexpr std::uint16_t CMD_PROGRAM_APPLICATION = 2;
constexpr std::uint16_t CMD_CHUNK_ACCEPTED = 5;  // reply only
constexpr std::uint16_t CMD_ERROR = 6;           // reply only; the parameters carry the reason
constexpr std::uint16_t CMD_SHOW_TEXT = 7;
constexpr std::uint16_t CMD_SET_IMAGE_CRC = 0x25;
constexpr std::uint16_t CMD_READ_MEMORY = 0x40;
constexpr std::uint16_t CMD_PROGRAM_BOOT = 0x50;
constexpr std::uint16_t CMD_RESTART = 0x51;
constexpr std::uint16_t CMD_ERASE = 0x1009;
constexpr std::uint16_t CMD_BOOT_VERSIONS = 0xE019;
constexpr std::uint16_t CMD_INFO_BLOCK = 0xE01C;

// The writer's error code (parameter 0 of an error reply) when it cannot be
// programmed or restarted now: a file is open on it or real-time is active.
constexpr std::uint32_t WRITER_ERROR_BUSY = 3;

// Result codes of the link's commands. Any other value is the writer's own error code.
constexpr std::int32_t RESULT_OK = 0;
constexpr std::int32_t RESULT_FILE_OPEN = static_cast<std::int32_t>(WRITER_ERROR_BUSY);
constexpr std::int32_t RESULT_WRONG_MACHINE = 11;    // image for another machine type; nothing sent
constexpr std::int32_t RESULT_NO_CHUNK_REPLY = 101;  // a download chunk got no reply
constexpr std::int32_t RESULT_INVALID_REPLY = 111;   // no valid reply, or an unexpected one

// The parameters of a download chunk: the machine type, the load address (boot code
// only), the download's total length, this chunk's offset in it, and the marker.
constexpr std::uint32_t DOWNLOAD_PARAMETER_TYPE = 0;
constexpr std::uint32_t DOWNLOAD_PARAMETER_ADDRESS = 1;
constexpr std::uint32_t DOWNLOAD_PARAMETER_TOTAL = 2;
constexpr std::uint32_t DOWNLOAD_PARAMETER_OFFSET = 3;
constexpr std::uint32_t DOWNLOAD_PARAMETER_MARKER = 4;
// Parameter 4 of every download chunk.
constexpr std::uint32_t DOWNLOAD_MARKER = 0xC00DC00Du;
// Information block selector for the boot geometry, and the memory selector of read-backs.
constexpr std::uint32_t INFO_BOOT_GEOMETRY = 4;
// The boot geometry block: 44 bytes, the block size at offset 36 and the reserve at
// offset 40 (little-endian; 0 keeps the default).
constexpr std::uint32_t INFO_BOOT_GEOMETRY_SIZE = 44;
constexpr std::uint32_t INFO_OFFSET_BOOT_BLOCK_SIZE = 36;
constexpr std::uint32_t INFO_OFFSET_BOOT_RESERVE = 40;
constexpr std::uint32_t MEMORY_SELECTOR_READ_BACK = 4;
// Control code issued between failed writes.
constexpr std::uint32_t CONTROL_RESET = 1;
