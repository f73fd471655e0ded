/*
 * Plays one recorded run back as a writer, matching each request against the run and answering
 * with the recorded reply. Write checks each incoming request against the next recorded request
 * event through DescribeRequestDifference, and Read hands back the next recorded reply, rebuilt by
 * RebuildReply. Both move along the events through m_next, and NextWireEvent skips events that do
 * not cross the wire. Diverge keeps only the first mismatch; after it writes are taken whole and
 * reads return nothing. Download payloads that match are stored in m_sent, so later read-backs
 * recorded only by CRC can be rebuilt from this run's own bytes.
 */
#include "sim/replay_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"
#include "usb/transport.h"
#include "usb/usb_codes.h"

namespace {

// Sixteen characters hold the longest result, "0x" and eight digits, with its terminator.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// TraceCommandName returns null for a code it has no name for, and the hex code stands in.
std::string CommandText(std::uint16_t command) {
    const char* name = TraceCommandName(command);
    return name != nullptr ? name : Hex(command);
}

// Open and every other kind of event never reach the wire, so NextWireEvent passes over them.
bool IsWireEvent(const STraceEvent& event) {
    return event.kind == ETraceEvent::Request || event.kind == ETraceEvent::Reply;
}

}  // namespace

// Fields are compared in a fixed order: command, magic, sequence, the parameters, the length
// field, the payload size, then its content. Only the first difference is returned, so a wrong
// command hides every later mismatch.
std::string DescribeRequestDifference(const STracePacket& recorded, const std::uint8_t* data,
                                      std::uint32_t size) {
    if (size < USB_HEADER_SIZE || !recorded.HasHeader()) {
        // Fewer than 32 bytes on either side: the bytes themselves (an empty packet has
        // none to compare, and no buffer behind it).
        if (size == recorded.size && recorded.raw.size() == size &&
            std::equal(recorded.raw.begin(), recorded.raw.end(), data)) {
            // Checking recorded.raw.size() against size makes std::equal read exactly size bytes
            // of data.
            return {};
        }
        return "a packet of " + std::to_string(size) + " bytes, the trace has " +
               std::to_string(recorded.size);
    }
    const SUsbHeader header = ReadUsbHeader(data);
    const SUsbHeader& expected = recorded.header;
    // The two values are printed in hex, after the name of the field.
    const auto differs = [](const char* field, std::uint32_t is, std::uint32_t was) {
        return std::string(field) + " is " + Hex(is) + ", the trace has " + Hex(was);
    };
    if (header.command != expected.command) {
        return "command is " + CommandText(header.command) + ", the trace has " +
               CommandText(expected.command);
    }
    if (header.magic != expected.magic) {
        return differs("magic", header.magic, expected.magic);
    }
    if (header.sequence != expected.sequence) {
        return "sequence is " + std::to_string(header.sequence) + ", the trace has " +
               std::to_string(expected.sequence);
    }
    for (std::uint32_t i = 0; i < USB_PARAMETER_COUNT; ++i) {
        if (header.parameter[i] != expected.parameter[i]) {
            return differs(("parameter " + std::to_string(i)).c_str(), header.parameter[i],
                           expected.parameter[i]);
        }
    }
    // Both the length field and the real payload size are checked, since the field can agree while
    // the packet carries a different number of bytes.
    if (header.length != expected.length) {
        return "length field is " + std::to_string(header.length) + ", the trace has " +
               std::to_string(expected.length);
    }
    // size is at least USB_HEADER_SIZE here, so this cannot wrap.
    const std::uint32_t length = size - USB_HEADER_SIZE;
    const STracePayload& payload = recorded.payload;
    if (length != payload.Length()) {
        return "payload of " + std::to_string(length) + " bytes, the trace has " +
               std::to_string(payload.Length());
    }
    const std::uint8_t* bytes = data + USB_HEADER_SIZE;
    // For firmware data the trace kept only a CRC-32, so the payload is compared by its CRC.
    // Otherwise it is compared byte by byte and the first differing index is named.
    if (payload.form == STracePayload::EForm::Crc) {
        const std::uint32_t crc = TraceCrc(bytes, length);
        if (crc != payload.crc) {
            return "payload CRC-32 is " + Hex(crc) + ", the trace has " + Hex(payload.crc);
        }
    } else {
        for (std::uint32_t i = 0; i < length; ++i) {
            if (bytes[i] != payload.bytes[i]) {
                return "payload byte " + std::to_string(i) + " is " + Hex(bytes[i]) + ", the trace has " +
                       Hex(payload.bytes[i]);
            }
        }
    }
    return {};
}

// The count includes recorded attempts that failed (sent 0), and Verdict prints it as the total.
CReplayWriter::CReplayWriter(STraceRun run) : m_run(std::move(run)) {
    for (const STraceEvent& event : m_run.events) {
        if (event.kind == ETraceEvent::Request) {
            ++m_recordedRequests;
        }
    }
    // The run's first open decides whether a writer was there at all.
    for (const STraceEvent& event : m_run.events) {
        // Only the first Open counts; a run with no Open event is treated as one whose writer
        // opened.
        if (event.kind == ETraceEvent::Open) {
            m_openFailed = event.error != 0;
            break;
        }
    }
    // With no writer, Write returns 0 and Read nothing from the first call on.
    m_gone = m_openFailed;
}

// Does not move m_next; callers set it past the event they consume.
std::size_t CReplayWriter::NextWireEvent() const {
    std::size_t at = m_next;
    while (at < m_run.events.size() && !IsWireEvent(m_run.events[at])) {
        ++at;
    }
    return at;
}

// Later divergences are dropped, so the report names the earliest one.
void CReplayWriter::Diverge(std::uint32_t request, std::string what) {
    if (!m_divergence) {
        m_divergence = SDivergence{request, std::move(what)};
    }
}

std::uint32_t CReplayWriter::Write(const std::uint8_t* data, std::uint32_t size) {
    // Reset on every call, so LastWriteBlocked describes this write only.
    m_lastWriteBlocked = false;
    if (m_gone) {
        return 0;
    }
    if (m_divergence) {
        // m_next stays put, so nothing after the divergence is consumed.
        return size;  // taken, and never answered
    }
    std::size_t at = NextWireEvent();
    // Example: events Request(sent 0), Request(sent 64), Reply. The failed attempt is followed by
    // another request, so it is consumed (m_requestsSeen rises) and matching moves to the second.
    // A failed attempt followed by a reply or the end breaks out with at still on it; it is then
    // matched below and unplugs the writer.
    if (m_writesAlwaysArrive) {
        // Pass over attempts the link repeated: the next wire event is this request again.
        while (at < m_run.events.size() && m_run.events[at].kind == ETraceEvent::Request &&
               m_run.events[at].sent == 0) {
            m_next = at + 1;
            const std::size_t following = NextWireEvent();
            if (following >= m_run.events.size() || m_run.events[following].kind != ETraceEvent::Request) {
                break;
            }
            ++m_requestsSeen;
            at = following;
        }
    }
    // The 1-based number this request will carry in a divergence.
    const std::uint32_t request = m_requestsSeen + 1;
    // The recorded run either ended here or read a reply before its next request.
    if (at >= m_run.events.size() || m_run.events[at].kind != ETraceEvent::Request) {
        const std::string command =
            size >= USB_HEADER_SIZE ? CommandText(ReadUsbHeader(data).command) : "a packet";
        Diverge(request, "the host sent " + command + " where the recorded run " +
                             (at >= m_run.events.size() ? std::string("sent nothing more")
                                                        : std::string("read a reply")));
        return size;
    }
    const STraceEvent& recorded = m_run.events[at];
    // The recorded request is consumed even when it differs, so the divergence names it.
    m_next = at + 1;
    ++m_requestsSeen;
    const std::string difference = DescribeRequestDifference(recorded.packet, data, size);
    if (!difference.empty()) {
        const std::string command =
            recorded.packet.HasHeader() ? CommandText(recorded.packet.header.command) : "a short packet";
        Diverge(request, command + " (sequence " + std::to_string(recorded.packet.header.sequence) + ", at " +
                             std::to_string(recorded.ms) + " ms): " + difference);
        return size;
    }
    ++m_matched;
    if (recorded.packet.HasHeader()) {
        // RebuildReply reads a read-back's address from parameter 0 of the last matched request.
        m_lastRequest = recorded.packet.header;
        // Only the payload of a download that the recorded run did deliver is kept, at the address
        // it lands on.
        const std::optional<std::uint32_t> landing = CSentMemory::DownloadAddress(m_lastRequest);
        if (landing && recorded.sent > 0) {
            m_sent.Store(*landing, data + USB_HEADER_SIZE, size - USB_HEADER_SIZE,
                         TraceCrc(data + USB_HEADER_SIZE, size - USB_HEADER_SIZE));
        }
    }
    if (recorded.sent == 0) {
        if (m_writesAlwaysArrive) {
            m_gone = true;  // the link gave up on the writer here, and so does the wire
            return 0;
        }
        // In-process, a failed recorded attempt plays as a blocked write when it took at least the
        // reply time-out, else as failing at once.
        m_lastWriteBlocked = recorded.took >= REPLY_TIMEOUT_MS;
    }
    // In-process the recorded byte count is returned, which can be less than size.
    return m_writesAlwaysArrive ? size : recorded.sent;
}

bool CReplayWriter::RebuildReply(const STraceEvent& reply, std::vector<std::uint8_t>& bytes) {
    const STracePacket& packet = reply.packet;
    // A reply without a whole header is replayed as its raw bytes.
    if (!packet.HasHeader()) {
        bytes = packet.raw;
        return true;
    }
    bytes.assign(USB_HEADER_SIZE, 0);
    WriteUsbHeader(bytes.data(), packet.header);
    const STracePayload& payload = packet.payload;
    if (payload.form == STracePayload::EForm::Bytes) {
        bytes.insert(bytes.end(), payload.bytes.begin(), payload.bytes.end());
        return true;
    }
    // A reply whose payload was kept only as a CRC is a read-back; it is rebuilt from what this
    // run sent.
    const std::uint32_t address = m_lastRequest.parameter[0];
    const std::string where =
        "the read-back of " + std::to_string(payload.length) + " bytes at " + Hex(address);
    // Only pieces recorded as the same as sent, or as differing from it, can be rebuilt.
    if (payload.back != STracePayload::EBack::Same && payload.back != STracePayload::EBack::Differs) {
        Diverge(m_requestsSeen, where + " cannot be served: the trace kept no bytes of it");
        return false;
    }
    std::vector<std::uint8_t> piece;
    if (!m_sent.Rebuild(address, payload.length, payload.patches, piece)) {
        Diverge(m_requestsSeen, where + " cannot be served: its recorded differences lie outside it");
        return false;
    }
    // A rebuilt piece whose CRC differs means this run's sent bytes do not yield the recorded
    // read-back.
    const std::uint32_t crc = TraceCrc(piece.data(), piece.size());
    if (crc != payload.crc) {
        Diverge(m_requestsSeen, where + ": rebuilt from what this run sent, its CRC-32 is " + Hex(crc) +
                                    ", the trace has " + Hex(payload.crc));
        return false;
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
}

std::optional<std::vector<std::uint8_t>> CReplayWriter::Read() {
    if (m_gone || m_divergence) {
        return std::nullopt;
    }
    const std::size_t at = NextWireEvent();
    // m_next does not move when no reply is next, so the pending request can still be matched by a
    // later Write.
    if (at >= m_run.events.size() || m_run.events[at].kind != ETraceEvent::Reply) {
        return std::nullopt;
    }
    m_next = at + 1;
    const STraceEvent& reply = m_run.events[at];
    // A zero-size reply is consumed, and the read finds nothing, as the recorded one did.
    if (reply.packet.size == 0) {
        return std::nullopt;  // the recorded writer did not answer
    }
    std::vector<std::uint8_t> bytes;
    if (!RebuildReply(reply, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::string CReplayWriter::Verdict() const {
    if (m_divergence) {
        return "DIVERGED at request " + std::to_string(m_divergence->request) + ": " + m_divergence->what;
    }
    return "no divergence, " + std::to_string(m_matched) + " of " + std::to_string(m_recordedRequests) +
           " recorded request(s) answered as recorded";
}

void CReplayWriter::Finish() {
    if (m_divergence || m_gone) {
        return;
    }
    std::size_t at = NextWireEvent();
    // Pending replies are passed over; only a recorded request the run never sent counts as a
    // divergence.
    while (at < m_run.events.size() && m_run.events[at].kind != ETraceEvent::Request) {
        ++at;
    }
    if (at < m_run.events.size()) {
        const STraceEvent& missing = m_run.events[at];
        // The missing request is numbered after the last one consumed.
        Diverge(m_requestsSeen + 1,
                "the run ended after " + std::to_string(m_matched) +
                    " requests; the recorded run went on with " +
                    (missing.packet.HasHeader() ? CommandText(missing.packet.header.command)
                                                : std::string("a short packet")) +
                    " at " + std::to_string(missing.ms) + " ms");
    }
}
