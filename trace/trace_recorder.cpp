/*
 * Turns the link's calls and the run's dialogs into trace lines as they happen. The constructor
 * takes the start time and writes the run line. Each event method builds one STraceEvent, and Emit
 * stamps it with its start and duration and writes it to the output. Any exception or failed write
 * goes to Fail(), and every event method, End included, writes nothing once m_failed is set. Wrote
 * and ReadDone share state: the last request's header tells whether a reply is a memory read-back,
 * and m_sent holds the firmware sent so read-back pieces are compared with it.
 */
#include "trace/trace_recorder.h"

#include "trace/trace_format.h"
#include "update/update_host.h"
#include "usb/usb_codes.h"

CTraceRecorder::CTraceRecorder(ITraceOutput& output, ITraceClock& clock, const RunInfo& info,
                               OpenErrorText openErrorText)
    : m_output(output), m_clock(clock), m_openErrorText(std::move(openErrorText)) {
    // A clock or output that throws here does not escape the constructor, and a false Write sets
    // m_failed directly.
    try {
        m_startMs = m_clock.NowMs();
        m_failed = !m_output.Write(FormatRunLine(info));
    } catch (...) {
        Fail();
    }
}

// Returns milliseconds since the run line was written; a clock reading at or before the start
// gives 0 rather than wrapping.
std::uint64_t CTraceRecorder::Now() noexcept {
    try {
        const std::uint64_t now = m_clock.NowMs();
        return now > m_startMs ? now - m_startMs : 0;
    } catch (...) {
        Fail();
        return 0;
    }
}

// `start` must be on Now()'s scale, milliseconds since the run began. took is the time from start
// to now, floored at 0: start 120 and now 135 give ms 120 and took 15. m_line is cleared and
// reused for each line.
void CTraceRecorder::Emit(STraceEvent& event, std::uint64_t start) {
    const std::uint64_t end = Now();
    event.ms = start;
    event.took = end > start ? end - start : 0;
    m_line.clear();
    AppendEvent(m_line, event);
    if (!m_output.Write(m_line)) {
        Fail();
    }
}

// Below the header size the bytes are kept raw. Otherwise the header is decoded and the payload
// kept as bytes; firmware data with at least one byte is kept as its length and CRC instead.
// `knownCrc` lets a caller pass a CRC it already has instead of computing it.
STracePacket CTraceRecorder::Packet(const std::uint8_t* data, std::uint32_t size, bool firmwareData,
                                    std::optional<std::uint32_t> knownCrc) {
    STracePacket packet;
    packet.size = size;
    if (size < USB_HEADER_SIZE) {
        packet.raw.assign(data, data + size);
        return packet;
    }
    packet.header = ReadUsbHeader(data);
    const std::uint8_t* payload = data + USB_HEADER_SIZE;
    const std::uint32_t length = size - USB_HEADER_SIZE;
    if (firmwareData && length > 0) {
        packet.payload.form = STracePayload::EForm::Crc;
        packet.payload.length = length;
        packet.payload.crc = knownCrc ? *knownCrc : TraceCrc(payload, length);
    } else {
        packet.payload.bytes.assign(payload, payload + length);
    }
    return packet;
}

void CTraceRecorder::Opened(std::uint64_t start, std::uint32_t error) noexcept {
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Open;
        event.error = error;
        if (error != 0 && m_openErrorText) {
            event.why = m_openErrorText(error);
        }
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Wrote(std::uint64_t start, const std::uint8_t* data, std::uint32_t size,
                           std::uint32_t sent) noexcept {
    if (m_failed) {
        return;
    }
    try {
        const bool hasHeader = size >= USB_HEADER_SIZE;
        // A packet too short for a header still replaces m_lastRequest, with a default header.
        const SUsbHeader header = hasHeader ? ReadUsbHeader(data) : SUsbHeader{};
        const std::optional<std::uint32_t> landing =
            hasHeader ? CSentMemory::DownloadAddress(header) : std::nullopt;
        STraceEvent event;
        event.kind = ETraceEvent::Request;
        event.packet = Packet(data, size, landing.has_value());
        event.sent = sent;
        m_lastRequest = header;
        // Only firmware the transport reported as at least partly written is remembered, with the
        // CRC that Packet just computed, for the later read-back comparison.
        if (landing && sent > 0) {
            m_sent.Store(*landing, data + USB_HEADER_SIZE, size - USB_HEADER_SIZE, event.packet.payload.crc);
        }
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Controlled(std::uint64_t start, std::uint32_t code) noexcept {
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Control;
        event.code = code;
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::ReadDone(std::uint64_t start, const std::uint8_t* buffer, std::uint32_t got) noexcept {
    if (m_failed) {
        return;
    }
    try {
        // A reply counts as a read-back piece only when the last request was CMD_READ_MEMORY and
        // the reply carries a payload. The piece's address is that request's first parameter.
        const bool readBack = m_lastRequest.command == CMD_READ_MEMORY && got > USB_HEADER_SIZE;
        const std::uint32_t address = m_lastRequest.parameter[0];
        const std::uint32_t length = readBack ? got - USB_HEADER_SIZE : 0;
        std::vector<STracePatch> patches;
        std::optional<std::uint32_t> knownCrc;
        if (readBack) {
            patches = m_sent.Differences(address, buffer + USB_HEADER_SIZE, length);
            // When nothing differs, the sent data's CRC may be reused instead of being recomputed.
            if (patches.empty()) {
                knownCrc = m_sent.KnownCrc(address, length);
            }
        }
        STraceEvent event;
        event.kind = ETraceEvent::Reply;
        event.packet = Packet(buffer, got, readBack, knownCrc);
        STracePayload& payload = event.packet.payload;
        if (readBack) {
            std::size_t bytes = 0;
            for (const STracePatch& patch : patches) {
                bytes += patch.bytes.size();
            }
            if (patches.empty()) {
                payload.back = STracePayload::EBack::Same;
            } else if (bytes > PATCH_BUDGET - m_patchBytes) {
                payload.back = STracePayload::EBack::Dropped;
                m_patchBytes = PATCH_BUDGET;
            } else {
                payload.back = STracePayload::EBack::Differs;
                payload.patches = std::move(patches);
                m_patchBytes += bytes;
            }
        }
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Closed(std::uint64_t start, std::uint32_t error) noexcept {
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Close;
        event.error = error;
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Box(std::uint64_t start, const char* text, const char* caption,
                         std::uint32_t icon) noexcept {
    // Updated even after the trace has failed: any stop icon makes End report failure unless the
    // run finished.
    m_failureBox = m_failureBox || icon == MESSAGE_ICON_STOP;
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Box;
        // Null texts are written as empty strings.
        event.text = text != nullptr ? text : "";
        event.caption = caption != nullptr ? caption : "";
        event.icon = icon;
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Notice(std::uint64_t start, const char* text) noexcept {
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Notice;
        event.text = text != nullptr ? text : "";
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

void CTraceRecorder::Question(std::uint64_t start, const char* text, const char* caption,
                              bool answer) noexcept {
    // Any No answer makes the outcome declined, unless success or failure takes precedence in End.
    m_declined = m_declined || !answer;
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::Question;
        event.text = text != nullptr ? text : "";
        event.caption = caption != nullptr ? caption : "";
        event.answer = answer;
        Emit(event, start);
    } catch (...) {
        Fail();
    }
}

// Writes at most once: m_ended is set before the failure check, so a second call does nothing
// whether or not the trace has failed.
void CTraceRecorder::End() noexcept {
    if (m_ended) {
        return;
    }
    m_ended = true;
    if (m_failed) {
        return;
    }
    try {
        STraceEvent event;
        event.kind = ETraceEvent::End;
        // Outcome precedence: success when m_finished is set, else failure after any stop box,
        // else declined after any No, else none. The event starts at Now(), so its took is close
        // to 0.
        event.outcome = m_finished     ? OUTCOME_SUCCESS
                        : m_failureBox ? OUTCOME_FAILURE
                        : m_declined   ? OUTCOME_DECLINED
                                       : OUTCOME_NONE;
        Emit(event, Now());
    } catch (...) {
        Fail();
    }
}
