/*
 * Turns one recorded run into text for a person: a heading with the run's info pairs, a timeline
 * with one line per event, and a summary. The timeline and the summary both walk run.events in
 * order and carry the command of the last request that had a header, because a reply is only read
 * against the request before it. The helpers in the anonymous namespace describe requests, replies
 * and waits. The summary also groups program requests into download attempts and adds each
 * read-memory reply to the latest attempt.
 */
#include "trace/trace_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "trace/sent_memory.h"
#include "trace/trace_format.h"
#include "usb/transport.h"
#include "usb/usb_codes.h"

namespace {

// Uppercase hex with a 0x prefix, so 255 gives "0xFF"; 16 characters hold the prefix, eight digits
// and the terminator.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

std::string Quote(const std::string& text) {
    std::string quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

// A command that TraceCommandName has no name for is shown by its number, as "command 0x2A".
std::string CommandText(std::uint16_t command) {
    const char* name = TraceCommandName(command);
    return name != nullptr ? name : "command " + Hex(command);
}

// The text of a show-text request: the bytes up to the zero byte.
std::string ShownText(const STracePacket& packet) {
    // A zero length field means the request carries no text, so the payload is not read at all.
    if (packet.header.length == 0) {
        return "(no text: clears the display)";
    }
    const std::vector<std::uint8_t>& bytes = packet.payload.bytes;
    std::string text;
    // Stops at the first zero byte or at the end of the kept bytes, so text without a terminator
    // still shows in full.
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != 0; ++i) {
        text += static_cast<char>(bytes[i]);
    }
    return Quote(text);
}

std::string DescribeRequest(const STracePacket& packet) {
    // Without a whole header the parameters mean nothing, so only the size is given.
    if (!packet.HasHeader()) {
        return "a packet of " + std::to_string(packet.size) + " bytes, no whole header";
    }
    const SUsbHeader& h = packet.header;
    const std::uint32_t* p = h.parameter;
    std::string text = CommandText(h.command);
    // The parameters shown depend on the command: read and erase take the address from p[0] and
    // the count from p[1], while boot programming takes the address from p[1], the offset from
    // p[3], the total from p[2] and the type from p[0]. Other commands show their name only.
    switch (h.command) {
        case CMD_SHOW_TEXT:
            text += " " + ShownText(packet);
            break;
        case CMD_INFO_BLOCK:
            text += " selector " + std::to_string(p[0]);
            break;
        case CMD_READ_MEMORY:
        case CMD_ERASE:
            text += " " + Hex(p[1]) + " bytes at " + Hex(p[0]);
            break;
        case CMD_SET_IMAGE_CRC:
            text += " CRC " + Hex(p[0]);
            break;
        case CMD_RESTART:
            text += " parameter " + std::to_string(p[0]);
            break;
        case CMD_PROGRAM_BOOT:
            text += " at " + Hex(p[1]) + ", offset " + Hex(p[3]) + " of " + Hex(p[2]) + ", type " +
                    std::to_string(p[0]);
            break;
        case CMD_PROGRAM_APPLICATION:
            text += " offset " + Hex(p[3]) + " of " + Hex(p[2]) + ", type " + std::to_string(p[0]);
            break;
        default:
            break;
    }
    // Firmware data kept as a CRC is shown by its length and CRC instead of its bytes.
    if (packet.payload.form == STracePayload::EForm::Crc) {
        text += ", " + std::to_string(packet.payload.length) + " bytes CRC " + Hex(packet.payload.crc);
    }
    // The sequence number goes last, so a request can be matched with its reply by eye.
    text += "  [seq " + std::to_string(h.sequence) + "]";
    return text;
}

std::string DescribeReply(const STracePacket& packet, std::uint16_t requestCommand) {
    // A size of zero means the read returned nothing.
    if (packet.size == 0) {
        return "no reply";
    }
    if (!packet.HasHeader()) {
        return "a reply of " + std::to_string(packet.size) + " bytes, no whole header";
    }
    const SUsbHeader& h = packet.header;
    const std::uint32_t* p = h.parameter;
    std::string text = CommandText(h.command);
    // An error reply always shows the writer's code, whatever the request was.
    if (h.command == CMD_ERROR) {
        text +=
            ": writer's code " + std::to_string(p[0]) + " (parameters " + Hex(p[1]) + ", " + Hex(p[2]) + ")";
    } else if (h.command != requestCommand && h.command != CMD_CHUNK_ACCEPTED) {
        text += " (UNEXPECTED for " + CommandText(requestCommand) + ")";
    } else if (h.command == CMD_IDENTIFY) {
        text += ": type " + std::to_string(p[0]) + ", version " + Hex(p[1]) + ", boot mode " +
                std::to_string(p[2]) + ", build " + std::to_string(p[3]);
    } else if (h.command == CMD_BOOT_VERSIONS) {
        text += ": main " + Hex(p[0]) + " build " + std::to_string(p[1]) + ", secondary " + Hex(p[2]) +
                " build " + std::to_string(p[3]);
    } else if (h.command == CMD_READ_MEMORY) {
        text += " " + Hex(p[1]) + " bytes at " + Hex(p[0]);
    }
    const STracePayload& payload = packet.payload;
    // For a CRC-form payload, back tells how the read-back compared with what was sent. A
    // differing one sums the byte counts of all its patches and names the offset of the first
    // patch.
    if (payload.form == STracePayload::EForm::Crc) {
        text += ", CRC " + Hex(payload.crc);
        switch (payload.back) {
            case STracePayload::EBack::Same:
                text += ", as sent";
                break;
            case STracePayload::EBack::Differs: {
                std::size_t bytes = 0;
                for (const STracePatch& patch : payload.patches) {
                    bytes += patch.bytes.size();
                }
                text += ", DIFFERS from what was sent in " + std::to_string(bytes) + " byte(s) from offset " +
                        std::to_string(payload.patches.front().offset);
                break;
            }
            case STracePayload::EBack::Dropped:
                text += ", DIFFERS from what was sent (bytes not kept)";
                break;
            case STracePayload::EBack::None:
                break;
        }
    } else if (!payload.bytes.empty()) {
        text += ", " + std::to_string(payload.bytes.size()) + " payload bytes";
    }
    // Flags a length field that disagrees with the bytes after the header. For example, a length
    // of 8 with only 4 bytes past the header reads "length field 8 but 4 bytes arrived".
    if (h.length != packet.size - USB_HEADER_SIZE) {
        text += " (length field " + std::to_string(h.length) + " but " +
                std::to_string(packet.size - USB_HEADER_SIZE) + " bytes arrived)";
    }
    return text;
}

// A call that did not wait adds nothing. A wait at or above REPLY_TIMEOUT_MS is marked as the
// time-out.
std::string Wait(std::uint64_t took) {
    if (took == 0) {
        return {};
    }
    std::string text = "  (waited " + std::to_string(took) + " ms";
    if (took >= REPLY_TIMEOUT_MS) {
        text += ": the time-out";
    }
    return text + ")";
}

// One event as the timeline shows it.
std::string DescribeEvent(const STraceEvent& event, std::uint16_t lastCommand) {
    // lastCommand is used only by replies. An open shows the platform's reason only when one was
    // recorded. A request that sent nothing is a failed write, and one that sent fewer bytes than
    // the packet is a short write, as in "20 of 64".
    switch (event.kind) {
        case ETraceEvent::Open:
            return event.error == 0 ? "open: the writer is connected"
                                    : "open FAILED: error " + std::to_string(event.error) +
                                          (event.why.empty() ? "" : ": " + event.why);
        case ETraceEvent::Request: {
            std::string text = "-> " + DescribeRequest(event.packet);
            if (event.sent == 0) {
                text += "  WRITE FAILED";
            } else if (event.sent < event.packet.size) {
                text += "  SHORT WRITE: " + std::to_string(event.sent) + " of " +
                        std::to_string(event.packet.size);
            }
            return text;
        }
        case ETraceEvent::Reply:
            return "<- " + DescribeReply(event.packet, lastCommand);
        case ETraceEvent::Control:
            return "driver control request " + std::to_string(event.code);
        case ETraceEvent::Close:
            return "close" + (event.error == 0 ? std::string() : ": error " + std::to_string(event.error));
        case ETraceEvent::Box:
            return "box " + Quote(event.caption) + " (icon " + Hex(event.icon) + "): " + Quote(event.text);
        case ETraceEvent::Notice:
            return "the link's box: " + Quote(event.text);
        case ETraceEvent::Question:
            return "question " + Quote(event.text) + ": answered " + (event.answer ? "Yes" : "No");
        case ETraceEvent::End:
            return "end of the run: " + event.outcome;
    }
    // Reached only for a kind that the switch does not list; such an event gets an empty
    // description.
    return {};
}

// Quiet stretches at least this long get a line of their own in the timeline.
constexpr std::uint64_t QUIET_SHOWN_MS = 1000;

// One download attempt in the summary. chunks counts the program requests that were sent, and the
// read-back fields count the read-memory replies that came after them.
struct SDownload {
    std::uint16_t command = 0;
    std::uint32_t address = 0;
    std::uint32_t total = 0;
    std::uint32_t chunks = 0;
    std::uint32_t readBackPieces = 0;
    std::uint32_t readBackDiffering = 0;
    bool readFailed = false;
};

}  // namespace

// Produces, for example, "=== run 2 of 3, key value, key value" followed by a newline.
std::string FormatRunHeading(const STraceRun& run, std::size_t number, std::size_t count) {
    std::string text = "=== run " + std::to_string(number) + " of " + std::to_string(count);
    for (const auto& [key, value] : run.info) {
        text += ", ";
        text += key;
        text += " ";
        text += value;
    }
    return text + "\n";
}

std::string FormatTimeline(const STraceRun& run) {
    std::string text;
    std::uint16_t lastCommand = 0;
    std::uint64_t previousEnd = 0;
    for (const STraceEvent& event : run.events) {
        // A long quiet stretch between two calls is a pause of the program's own.
        if (event.ms >= previousEnd + QUIET_SHOWN_MS) {
            text += "            ... " + std::to_string(event.ms - previousEnd) + " ms without a call ...\n";
        }
        // Keeps the latest end, so an event that ends before an earlier one does not shorten the
        // stretch that follows.
        previousEnd = std::max(previousEnd, event.ms + event.took);
        char time[32];
        // The time is right-aligned in nine columns, so the descriptions line up.
        std::snprintf(time, sizeof(time), "%9llu ms  ", static_cast<unsigned long long>(event.ms));
        text += time + DescribeEvent(event, lastCommand) + Wait(event.took) + "\n";
        // Updated after the line is written, so a reply is described against the request just
        // before it. A request without a header leaves the last command as it was.
        if (event.kind == ETraceEvent::Request && event.packet.HasHeader()) {
            lastCommand = event.packet.header.command;
        }
    }
    // A run with no End event did not close its record, so the timeline says where the record
    // stops.
    if (!run.Ended()) {
        text += "            (the record stops here: the program ended during the run)\n";
    }
    return text;
}

std::string FormatSummary(const STraceRun& run) {
    std::string identity = "not identified";
    std::string bootVersions;
    std::string openText = "never opened";
    std::string outcome = "none recorded (the program ended during the run)";
    std::string lastBox;
    std::vector<SDownload> downloads;
    std::uint32_t requests = 0;
    std::uint32_t failedWrites = 0;
    std::uint32_t noReplies = 0;
    // The longest wait: from the end of one event to the end of the next, so both a
    // call that waited and a pause between calls count.
    std::uint64_t longestWait = 0;
    std::uint64_t longestAt = 0;
    std::uint64_t previousEnd = 0;
    std::uint16_t lastCommand = 0;
    std::string longestWhat;

    for (const STraceEvent& event : run.events) {
        const std::uint64_t end = event.ms + event.took;
        // The wait runs from the latest end before this event to this event's end. If the previous
        // end was 1000 ms and an event at 1500 ms took 2000 ms, the wait is 2500 ms. An event that
        // ends before the previous end never counts, and it is described before it changes
        // lastCommand.
        if (end > previousEnd && end - previousEnd > longestWait) {
            longestWait = end - previousEnd;
            longestAt = event.ms;
            longestWhat = DescribeEvent(event, lastCommand);
        }
        previousEnd = std::max(previousEnd, end);
        switch (event.kind) {
            case ETraceEvent::Open:
                openText = event.error == 0 ? "connected"
                                            : "FAILED, error " + std::to_string(event.error) +
                                                  (event.why.empty() ? "" : ": " + event.why);
                break;
            case ETraceEvent::Request: {
                ++requests;
                // A request that sent nothing still counts as a request and is also counted as a
                // failed write.
                failedWrites += event.sent == 0 ? 1 : 0;
                if (!event.packet.HasHeader()) {
                    break;
                }
                const SUsbHeader& h = event.packet.header;
                lastCommand = h.command;
                const bool download = h.command == CMD_PROGRAM_BOOT || h.command == CMD_PROGRAM_APPLICATION;
                // A sent program request at offset 0 opens an attempt for its command. The address
                // comes from CSentMemory::DownloadAddress (0 when it gives none) and the total
                // from p[2].
                if (download && h.parameter[3] == 0 && event.sent > 0 &&
                    (downloads.empty() || downloads.back().chunks > 0 ||
                     downloads.back().command != h.command)) {
                    SDownload started;
                    started.command = h.command;
                    started.address = CSentMemory::DownloadAddress(h).value_or(0);
                    started.total = h.parameter[2];
                    downloads.push_back(started);
                }
                // Every sent program request, the opening one included, is a chunk of the latest
                // attempt. A request before any attempt has opened is not counted.
                if (download && !downloads.empty() && event.sent > 0) {
                    ++downloads.back().chunks;
                }
                break;
            }
            case ETraceEvent::Reply: {
                const STracePacket& packet = event.packet;
                if (packet.size == 0) {
                    ++noReplies;
                }
                // The identity comes only from an identify reply to an identify request, and a
                // later one replaces an earlier one. A nonzero p[2] is shown as boot mode.
                if (lastCommand == CMD_IDENTIFY && packet.HasHeader() &&
                    packet.header.command == CMD_IDENTIFY) {
                    const std::uint32_t* p = packet.header.parameter;
                    identity = "machine type " + std::to_string(p[0]) + ", version " + Hex(p[1]) +
                               (p[2] != 0 ? ", in boot mode" : "") + ", build " + std::to_string(p[3]);
                }
                if (lastCommand == CMD_BOOT_VERSIONS && packet.HasHeader() &&
                    packet.header.command == CMD_BOOT_VERSIONS) {
                    const std::uint32_t* p = packet.header.parameter;
                    bootVersions = "main boot loader " + Hex(p[0]) + " build " + std::to_string(p[1]) +
                                   ", secondary " + Hex(p[2]) + " build " + std::to_string(p[3]);
                }
                // A reply to a read-memory request belongs to the latest download attempt. A
                // CRC-form payload is one read-back piece and counts as differing unless back is
                // Same. Any other form marks the read-back as failed.
                if (lastCommand == CMD_READ_MEMORY && !downloads.empty()) {
                    SDownload& last = downloads.back();
                    if (packet.payload.form == STracePayload::EForm::Crc) {
                        ++last.readBackPieces;
                        last.readBackDiffering += packet.payload.back == STracePayload::EBack::Same ? 0 : 1;
                    } else {
                        last.readFailed = true;
                    }
                }
                break;
            }
            // Only the text of the last box is kept for the outcome line.
            case ETraceEvent::Box:
                lastBox = Quote(event.text);
                break;
            case ETraceEvent::End:
                outcome = event.outcome;
                break;
            default:
                break;
        }
    }

    std::string text = "summary:\n";
    text += "  writer:    " + openText + "\n";
    // The check relies on the exact text that a zero open error set above, so the identity is
    // shown only for a writer that connected.
    if (openText == "connected") {
        text += "  identity:  " + identity + "\n";
        if (!bootVersions.empty()) {
            text += "             " + bootVersions + "\n";
        }
    }
    // Attempts are numbered separately per stage: index 0 counts boot attempts and index 1 counts
    // application attempts.
    std::uint32_t attempts[2] = {0, 0};
    for (const SDownload& download : downloads) {
        const bool boot = download.command == CMD_PROGRAM_BOOT;
        const std::uint32_t attempt = ++attempts[boot ? 0 : 1];
        // The verdict takes the first case that applies: a failed read-back, then no read-back at
        // all, then the number of differing pieces.
        std::string verdict = download.readFailed            ? "read-back failed"
                              : download.readBackPieces == 0 ? "not read back"
                              : download.readBackDiffering == 0
                                  ? "read back as sent"
                                  : std::to_string(download.readBackDiffering) + " read-back piece(s) DIFFER";
        text += "  " + std::string(boot ? "boot" : "application") + " attempt " + std::to_string(attempt) +
                ": " + std::to_string(download.chunks) + " chunk(s) of " + Hex(download.total) +
                " bytes at " + Hex(download.address) + ", " + verdict + "\n";
    }
    // "downloads: none" is printed only when the writer connected, so a failed open does not also
    // report empty downloads.
    if (downloads.empty() && openText == "connected") {
        text += "  downloads: none\n";
    }
    text += "  requests:  " + std::to_string(requests);
    if (failedWrites > 0) {
        text += ", " + std::to_string(failedWrites) + " failed write(s)";
    }
    if (noReplies > 0) {
        text += ", " + std::to_string(noReplies) + " without a reply";
    }
    text += "\n";
    text += "  outcome:   " + outcome + (lastBox.empty() ? "" : ", box " + lastBox) + "\n";
    // Left out when no event ended later than the one before it.
    if (longestWait > 0) {
        text += "  longest wait: " + std::to_string(longestWait) + " ms, before " + longestWhat + " (at " +
                std::to_string(longestAt) + " ms)\n";
    }
    return text;
}
