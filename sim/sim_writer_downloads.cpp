/*
 * Checks and applies the chunks of a download, one request at a time, and records each download in
 * the writer's summary. AnswerDownload first honours a configured refusal, then asks CheckChunk
 * whether the chunk fits, and only then writes it to memory and folds it into the running CRC. A
 * chunk at offset 0 opens a new record. Later chunks must repeat that record's command, address
 * and total. m_downloading links the two methods: it is set when a record opens and cleared when
 * the record completes or a chunk fails.
 */
#include <string>

#include "sim/sim_writer.h"
#include "usb/usb_codes.h"

namespace {

// Puts the command and offset of the offending request in front of a fault text, for the violation
// list.
std::string Describe(const SUsbHeader& request, const std::string& fault) {
    return "command " + std::to_string(request.command) + " offset " +
           std::to_string(request.parameter[DOWNLOAD_PARAMETER_OFFSET]) + ": " + fault;
}

}  // namespace

// Returns an empty string when the chunk may be taken, otherwise the reason it may not. It reads
// the summary but changes nothing.
std::string CSimWriter::CheckChunk(const SUsbHeader& request,
                                   const std::vector<std::uint8_t>& payload) const {
    const std::uint32_t* p = request.parameter;
    if (p[DOWNLOAD_PARAMETER_MARKER] != DOWNLOAD_MARKER) {
        return "no download marker";
    }
    if (p[DOWNLOAD_PARAMETER_TYPE] != m_identity.machineType) {
        return "machine type " + std::to_string(p[DOWNLOAD_PARAMETER_TYPE]) + " is not this writer's";
    }
    // An application always loads at the fixed application address, so its address parameter must
    // be zero; only a boot download takes its address from the request.
    if (request.command == CMD_PROGRAM_APPLICATION && p[DOWNLOAD_PARAMETER_ADDRESS] != 0) {
        return "application chunk with parameter 1 set";
    }
    if (request.length == 0 || request.length > MAX_PAYLOAD_SIZE || payload.size() != request.length) {
        return "chunk length " + std::to_string(request.length) + " with " + std::to_string(payload.size()) +
               " bytes";
    }
    // Compares the length against total minus offset, which the offset test before it keeps from
    // wrapping, instead of adding offset and length. With total 100 and offset 60, a 50-byte chunk
    // fails because 50 > 40.
    if (p[DOWNLOAD_PARAMETER_TOTAL] == 0 || p[DOWNLOAD_PARAMETER_OFFSET] > p[DOWNLOAD_PARAMETER_TOTAL] ||
        request.length > p[DOWNLOAD_PARAMETER_TOTAL] - p[DOWNLOAD_PARAMETER_OFFSET]) {
        return "chunk outside the announced total " + std::to_string(p[DOWNLOAD_PARAMETER_TOTAL]);
    }
    if (p[DOWNLOAD_PARAMETER_OFFSET] == 0) {
        return {};  // opens a download; an unfinished one before it is abandoned
    }
    if (!m_downloading) {
        return "chunk without a download under way";
    }
    // m_downloading is only set after a record has been pushed, so back() is the download under
    // way.
    const SDownloadRecord& current = m_summary.downloads.back();
    const std::uint32_t loadAddress =
        request.command == CMD_PROGRAM_BOOT ? p[DOWNLOAD_PARAMETER_ADDRESS] : CSimMemory::APPLICATION_ADDRESS;
    if (request.command != current.command || loadAddress != current.address ||
        p[DOWNLOAD_PARAMETER_TOTAL] != current.total) {
        return "parameters changed within a download";
    }
    // Chunks must arrive in order with no gap or repeat: after two 256-byte chunks, the next
    // offset must be 512.
    if (p[DOWNLOAD_PARAMETER_OFFSET] != current.received) {
        return "offset does not follow the previous chunk (expected " + std::to_string(current.received) +
               ")";
    }
    return {};
}

std::vector<std::uint8_t> CSimWriter::AnswerDownload(const SUsbHeader& request,
                                                     const std::vector<std::uint8_t>& payload) {
    // A refusal answers before any check, so it records no violation and leaves the download state
    // untouched.
    if (m_behaviour.programRefusal != 0) {
        return MakeReply(CMD_ERROR, {m_behaviour.programRefusal, 0, 0, 0, 0});
    }
    if (const std::string fault = CheckChunk(request, payload); !fault.empty()) {
        m_violations.push_back(Describe(request, fault));
        // Once the download has ended, every later chunk that is not at offset 0 fails as well;
        // the record stays in the summary as incomplete.
        m_downloading = false;
        return MakeReply(CMD_ERROR, {ERROR_BAD_CHUNK, 0, 0, 0, 0});
    }
    const std::uint32_t offset = request.parameter[DOWNLOAD_PARAMETER_OFFSET];
    if (offset == 0) {
        const std::uint32_t loadAddress = request.command == CMD_PROGRAM_BOOT
                                              ? request.parameter[DOWNLOAD_PARAMETER_ADDRESS]
                                              : CSimMemory::APPLICATION_ADDRESS;
        const std::uint32_t total = request.parameter[DOWNLOAD_PARAMETER_TOTAL];
        // No record is made for a load that does not fit, so a pending announced CRC is kept for
        // the next download.
        if (!m_memory.Holds(loadAddress, total)) {
            m_downloading = false;
            return MakeReply(CMD_ERROR, {ERROR_OUT_OF_RANGE, 0, 0, 0, 0});
        }
        SDownloadRecord record;
        record.command = request.command;
        record.address = loadAddress;
        record.total = total;
        // The announcement belongs to the download that follows it.
        record.announcedCrc = m_announcedCrc;
        m_announcedCrc.reset();
        m_summary.downloads.push_back(record);
        m_downloadCrc.Reset();
        m_downloading = true;
    }
    SDownloadRecord& current = m_summary.downloads.back();
    m_memory.Write(current.address + offset, payload.data(), request.length);
    m_downloadCrc.Update(payload.data(), payload.size());
    // The running CRC is stored after every chunk, so an incomplete download shows the CRC of the
    // bytes received so far.
    current.crc = m_downloadCrc.Value();
    current.received += request.length;
    if (current.received == current.total) {
        current.complete = true;
        m_downloading = false;
    }
    return MakeReply(CMD_CHUNK_ACCEPTED, {0, 0, 0, 0, 0});
}
