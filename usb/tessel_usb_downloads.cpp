/*
 * Sends images to the writer as chunks under one request header: SetRequest fills it once, then
 * SendChunk rewrites only the payload, length and offset before each Exchange. ProgramBoot first
 * learns the boot geometry, lays the image out in a buffer and announces its CRC. After each
 * accepted chunk, a set observer hears the bytes done so far and the total.
 */
#include <algorithm>
#include <cstring>
#include <optional>

#include "images/byte_buffer.h"
#include "images/crc32.h"
#include "usb/boot_layout.h"
#include "usb/tessel_usb.h"

namespace {

// Equal to MAX_PAYLOAD_SIZE, so one chunk fills the request payload.
constexpr std::uint32_t APPLICATION_CHUNK_SIZE = 65536;

}  // namespace

// The size must fit the payload area. A writer error code is returned as it is, so
// WRITER_ERROR_BUSY comes back as RESULT_FILE_OPEN.
std::int32_t CTesselUsb::SendChunk(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset) {
    std::memcpy(RequestPayload(), bytes, size);
    WriteLittleEndian32(m_sendBuffer + HEADER_OFFSET_LENGTH, size);
    WriteLittleEndian32(m_sendBuffer + HeaderParameterOffset(DOWNLOAD_PARAMETER_OFFSET), offset);
    if (!Exchange()) {
        return RESULT_NO_CHUNK_REPLY;
    }
    const SUsbHeader reply = ReplyHeader();
    if (reply.command == CMD_CHUNK_ACCEPTED) {
        return RESULT_OK;
    }
    if (reply.command == CMD_ERROR) {
        return static_cast<std::int32_t>(reply.parameter[0]);
    }
    return RESULT_INVALID_REPLY;
}

std::int32_t CTesselUsb::ProgramApplication(const std::uint8_t* image, std::uint32_t length,
                                            std::uint32_t machineType) {
    if (machineType != m_machineType) {
        return RESULT_WRONG_MACHINE;
    }
    // A boot loader that Identify took for another type by its version still expects
    // the type it reported.
    const std::uint32_t typeSent = DownloadMachineType(machineType, m_version, m_bootMode);
    // An empty image sends nothing, not even the header, and counts as done.
    if (length == 0) {
        return RESULT_OK;
    }
    // Parameter 1, the load address, is 0 here; parameter 3 is overwritten by every chunk.
    SetRequest(CMD_PROGRAM_APPLICATION, 0, typeSent, 0, length, 0, DOWNLOAD_MARKER);
    for (std::uint32_t offset = 0; offset < length;) {
        // E.g. length 150000: chunks of 65536, 65536 and 18928 bytes at offsets 0, 65536 and
        // 131072. The first failing chunk ends the download with its result.
        const std::uint32_t size = std::min(APPLICATION_CHUNK_SIZE, length - offset);
        const std::int32_t result = SendChunk(image + offset, size, offset);
        if (result != RESULT_OK) {
            return result;
        }
        offset += size;
        if (m_observer != nullptr) {
            m_observer->ChunkTaken(offset, length);
        }
    }
    return RESULT_OK;
}

void CTesselUsb::LearnBootGeometry() {
    // Defaults go in first, so a failed info request leaves them.
    m_bootBlockSize = DEFAULT_BOOT_BLOCK_SIZE;
    m_bootReserve = DEFAULT_BOOT_RESERVE;
    // Zeroed so a reply shorter than the block reads zero words and keeps the defaults.
    std::uint8_t info[INFO_BOOT_GEOMETRY_SIZE] = {};
    if (GetInfo(INFO_BOOT_GEOMETRY, info, INFO_BOOT_GEOMETRY_SIZE) == 0) {
        return;
    }
    // A zero word means the writer keeps the default.
    if (const std::uint32_t blockSize = ReadLittleEndian32(info + INFO_OFFSET_BOOT_BLOCK_SIZE);
        blockSize != 0) {
        m_bootBlockSize = blockSize;
    }
    if (const std::uint32_t reserve = ReadLittleEndian32(info + INFO_OFFSET_BOOT_RESERVE); reserve != 0) {
        m_bootReserve = reserve;
    }
}

std::int32_t CTesselUsb::ProgramBoot(const std::uint8_t* image, std::uint32_t length,
                                     std::uint32_t loadAddress) {
    CCrc32 crc(CCrc32::START);
    if (!UsesNewLayout(m_machineType)) {
        return RESULT_OK;  // only the new layout's writers take boot code, laid out by a geometry
    }
    LearnBootGeometry();
    const SBootGeometry geometry{m_bootBlockSize, m_bootReserve};
    const std::optional<std::uint32_t> layoutSize = BootLayoutSize(geometry, length, loadAddress);
    if (!layoutSize) {
        return RESULT_INVALID_REPLY;  // nothing is sent for a layout that cannot be sound
    }
    const std::uint32_t total = *layoutSize;
    // Prepared before the CRC is announced; SetImageCrc puts this header back.
    SetRequest(CMD_PROGRAM_BOOT, 0, m_machineType, loadAddress, total, 0, DOWNLOAD_MARKER);

    const ByteBuffer layout = m_allocator.Allocate(total);
    if (!layout) {
        return RESULT_INVALID_REPLY;
    }
    FillBootLayout(layout.get(), total, geometry, image, length, loadAddress);
    // The CRC covers the whole laid-out buffer, not only the image bytes.
    crc.Update(layout.get(), total);
    SetImageCrc(crc.Value());

    // SetImageCrc gave the prepared header back; the total is taken from it, bounded by
    // the buffer so a changed header could never send bytes from outside it.
    const std::uint32_t sent =
        std::min(ReadLittleEndian32(m_sendBuffer + HeaderParameterOffset(DOWNLOAD_PARAMETER_TOTAL)), total);
    const std::uint32_t chunkLimit = std::min(m_transferBlockSize, MAX_PAYLOAD_SIZE);
    for (std::uint32_t offset = 0;;) {
        // E.g. sent 300000 with a 65536 limit: four full chunks, one of 37856, then size 0 returns
        // RESULT_OK. A sent of 0 sends no chunk.
        const std::uint32_t size = std::min(chunkLimit, sent - offset);
        if (size == 0) {
            return RESULT_OK;
        }
        const std::int32_t result = SendChunk(layout.get() + offset, size, offset);
        if (result != RESULT_OK) {
            return result;
        }
        offset += size;
        if (m_observer != nullptr) {
            m_observer->ChunkTaken(offset, sent);
        }
    }
}
