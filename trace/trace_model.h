#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "usb/usb_header.h"

// A trace in memory: what trace_format writes and trace_parser reads. One run is the
// program's build and platform, then every event of the link and of the run's outcome
// in the order they happened, each with its time since the run began.

// The first line of every trace file, and the version this build writes and reads.
constexpr const char* TRACE_MAGIC = "CVTRACE";
constexpr std::uint32_t TRACE_VERSION = 1;

// Bytes the writer sent back that differ from what was sent to the same addresses (or
// that lie where nothing was sent): `offset` from the start of the piece.
struct STracePatch {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const STracePatch&) const = default;
};

// A packet's payload. Firmware data (download chunks, read-back pieces) is kept as its
// length and CRC-32 only; everything else keeps its bytes.
struct STracePayload {
    enum class EForm { Bytes, Crc };
    EForm form = EForm::Bytes;
    std::vector<std::uint8_t> bytes;  // Bytes
    std::uint32_t length = 0;         // Crc: the payload's length
    std::uint32_t crc = 0;            // Crc: raw CRC-32 (register from 0xFFFFFFFF, not inverted)

    // Read-back pieces only: how the piece compares with what was sent to its addresses.
    enum class EBack { None, Same, Differs, Dropped };
    EBack back = EBack::None;
    std::vector<STracePatch> patches;  // Differs: every byte that is not as sent

    std::uint32_t Length() const {
        return form == EForm::Bytes ? static_cast<std::uint32_t>(bytes.size()) : length;
    }
    bool operator==(const STracePayload&) const = default;
};

// A packet as it crossed the transport: a whole header and its payload, or fewer than
// 32 bytes kept as they are.
struct STracePacket {
    std::uint32_t size = 0;         // bytes written or read
    std::vector<std::uint8_t> raw;  // size < 32: the bytes themselves
    SUsbHeader header;              // size >= 32
    STracePayload payload;          // size >= 32: the size - 32 bytes after the header

    bool HasHeader() const { return size >= USB_HEADER_SIZE; }
    bool operator==(const STracePacket& other) const;
};

enum class ETraceEvent {
    Open,      // error (0: open), why
    Request,   // packet, sent
    Control,   // code
    Reply,     // packet (size 0: nothing arrived)
    Close,     // error
    Box,       // text, caption, icon
    Notice,    // text: the link's own box
    Question,  // text, caption, answer
    End,       // outcome
};

struct STraceEvent {
    ETraceEvent kind = ETraceEvent::Open;
    std::uint64_t ms = 0;    // since the run began
    std::uint64_t took = 0;  // how long the call waited, in ms

    std::uint32_t error = 0;  // Open, Close
    std::string why;          // Open: why it failed
    STracePacket packet;      // Request, Reply
    std::uint32_t sent = 0;   // Request: what the transport reported written
    std::uint32_t code = 0;   // Control
    std::string text;         // Box, Notice, Question
    std::string caption;      // Box, Question
    std::uint32_t icon = 0;   // Box
    bool answer = false;      // Question
    std::string outcome;      // End: success, failure, declined or none

    bool operator==(const STraceEvent&) const = default;
};

struct STraceRun {
    // The run's description in the order written: build, platform, system, started, ...
    std::vector<std::pair<std::string, std::string>> info;
    std::vector<STraceEvent> events;
    std::uint64_t offset = 0;  // where the run's first line starts in the file

    // The value of `key` in the run's description, empty when absent.
    std::string Info(const std::string& key) const;
    bool Ended() const { return !events.empty() && events.back().kind == ETraceEvent::End; }
    bool operator==(const STraceRun& other) const { return info == other.info && events == other.events; }
};

struct STraceFile {
    std::uint32_t version = TRACE_VERSION;
    std::vector<STraceRun> runs;
};

// The outcomes an End event names.
constexpr const char* OUTCOME_SUCCESS = "success";    // the run ended the dialog after an update
constexpr const char* OUTCOME_FAILURE = "failure";    // an error box
constexpr const char* OUTCOME_DECLINED = "declined";  // the user answered No
constexpr const char* OUTCOME_NONE = "none";          // none of these

// Raw CRC-32 of `size` bytes, as the trace keeps firmware data.
std::uint32_t TraceCrc(const std::uint8_t* data, std::size_t size);
