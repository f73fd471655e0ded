/*
 * Builds the simulated writer's answer to each request that behaves, dispatched by Answer on the
 * command code. Every handler returns one reply made by MakeReply, echoing the command or refusing
 * with CMD_ERROR. Handlers also change the writer's state: the display text and its history, the
 * memory on reads and erases, the summary of erases and restarts, and the announced CRC.
 */
#include <algorithm>

#include "sim/sim_writer.h"
#include "usb/usb_codes.h"

namespace {

// Puts the code in parameter 0 only; an erase builds its own refusal, with the code in parameter 2
// as well.
std::vector<std::uint8_t> Refusal(std::uint32_t code) {
    return MakeReply(CMD_ERROR, {code, 0, 0, 0, 0});
}

}  // namespace

// Every branch returns a packet, so a writer that behaves always answers.
std::optional<std::vector<std::uint8_t>> CSimWriter::Answer(const SUsbHeader& request,
                                                            const std::vector<std::uint8_t>& payload) {
    switch (request.command) {
        case CMD_IDENTIFY:
            return MakeReply(CMD_IDENTIFY, {m_identity.machineType, m_identity.version, m_identity.bootMode,
                                            m_identity.build, 0});
        case CMD_BOOT_VERSIONS:
            return MakeReply(CMD_BOOT_VERSIONS,
                             {m_identity.mainBootVersion, m_identity.mainBootBuild,
                              m_identity.secondaryBootVersion, m_identity.secondaryBootBuild, 0});
        case CMD_SHOW_TEXT:
            return AnswerShowText(request, payload);
        case CMD_INFO_BLOCK:
            return AnswerInfoBlock(request);
        case CMD_READ_MEMORY:
            return AnswerReadMemory(request);
        case CMD_ERASE:
            return AnswerErase(request);
        case CMD_SET_IMAGE_CRC:
            // Kept for the next download, which is checked against it.
            m_announcedCrc = request.parameter[0];
            return MakeReply(CMD_SET_IMAGE_CRC, {0, 0, 0, 0, 0});
        case CMD_RESTART:
            return AnswerRestart();
        case CMD_PROGRAM_APPLICATION:
        case CMD_PROGRAM_BOOT:
            return AnswerDownload(request, payload);
        default:
            // A command this writer does not know is refused.
            return Refusal(ERROR_UNKNOWN_COMMAND);
    }
}

std::vector<std::uint8_t> CSimWriter::AnswerShowText(const SUsbHeader& request,
                                                     const std::vector<std::uint8_t>& payload) {
    // A zero length clears the display without adding to the history; an empty text with a nonzero
    // length is added and not counted as a clear.
    if (request.length == 0) {
        m_currentDisplay.clear();
        ++m_displayClears;
    } else {
        // Example: parameter 0 of 10 and an 8-byte payload "HELLO" plus three zero bytes give 8
        // characters, cut at the first zero to "HELLO".
        const std::size_t characters = std::min<std::size_t>(request.parameter[0], payload.size());
        const auto end = std::find(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(characters),
                                   std::uint8_t{0});
        m_currentDisplay.assign(payload.begin(), end);
        m_displayLines.push_back(m_currentDisplay);
    }
    return MakeReply(CMD_SHOW_TEXT, {0, 0, 0, 0, 0});
}

std::vector<std::uint8_t> CSimWriter::AnswerInfoBlock(const SUsbHeader& request) const {
    // Only the boot-geometry selector is served.
    if (request.parameter[0] != INFO_BOOT_GEOMETRY) {
        return Refusal(ERROR_BAD_REQUEST);
    }
    const std::uint32_t length = std::min(m_behaviour.infoLength, MAX_PAYLOAD_SIZE);
    std::vector<std::uint8_t> block(length, 0);
    // Each word is written only if all four of its bytes fit. With the offsets 36 and 40, a length
    // of 40 keeps the block size and drops the reserve.
    if (length >= INFO_OFFSET_BOOT_BLOCK_SIZE + 4) {
        WriteLittleEndian32(block.data() + INFO_OFFSET_BOOT_BLOCK_SIZE, m_behaviour.reportedBootBlockSize);
    }
    if (length >= INFO_OFFSET_BOOT_RESERVE + 4) {
        WriteLittleEndian32(block.data() + INFO_OFFSET_BOOT_RESERVE, m_behaviour.reportedBootReserve);
    }
    return MakeReply(CMD_INFO_BLOCK, {0, 0, 0, 0, 0}, block);
}

std::vector<std::uint8_t> CSimWriter::AnswerReadMemory(const SUsbHeader& request) {
    const std::uint32_t address = request.parameter[0];
    const std::uint32_t length = request.parameter[1];
    if (request.parameter[4] != MEMORY_SELECTOR_READ_BACK || length > MAX_PAYLOAD_SIZE) {
        return Refusal(ERROR_BAD_REQUEST);
    }
    if (!m_memory.Holds(address, length)) {
        return Refusal(ERROR_OUT_OF_RANGE);
    }
    std::vector<std::uint8_t> block = m_memory.Read(address, length);
    // A corruption counts a pass only on reads covering its address, and flips the byte only on
    // the pass it names. Example: a read at 0x100 of 64 bytes covers 0x120 and flips index 0x20
    // when pass reaches 2. Testing target - address avoids adding address and length.
    for (SActiveCorruption& active : m_corruptions) {
        const std::uint32_t target = active.corruption.address;
        if (target >= address && target - address < length && ++active.passes == active.corruption.pass) {
            block[target - address] ^= 0xFFu;
        }
    }
    return MakeReply(CMD_READ_MEMORY, {address, length, 0, 0, 0}, block);
}

std::vector<std::uint8_t> CSimWriter::AnswerErase(const SUsbHeader& request) {
    const std::uint32_t address = request.parameter[0];
    const std::uint32_t length = request.parameter[1];
    // A failed erase is not recorded in the summary.
    if (!m_memory.Erase(address, length)) {
        // The link reads an erase's reason from parameter 2.
        return MakeReply(CMD_ERROR, {ERROR_OUT_OF_RANGE, 0, ERROR_OUT_OF_RANGE, 0, 0});
    }
    m_summary.erases.push_back({address, length});
    return MakeReply(CMD_ERASE, {address, length, 0, 0, 0});
}

std::vector<std::uint8_t> CSimWriter::AnswerRestart() {
    // Each refusal is counted, with the configured status bits in parameter 1.
    if (m_behaviour.refuseRestart) {
        ++m_summary.restartRefusals;
        return MakeReply(CMD_ERROR, {WRITER_ERROR_BUSY, m_behaviour.restartStatusBits, 0, 0, 0});
    }
    m_summary.restarted = true;
    return MakeReply(CMD_RESTART, {0, 0, 0, 0, 0});
}
