/*
 * Writes each trace event as one text line: the time in decimal, the event name, then key=value
 * fields that depend on the kind. Counts are in decimal, codes in hex, bytes as hex pairs, and
 * text is quoted with escapes. Two name tables map command codes and event kinds to their names
 * and back, for writing and parsing. Packet equality, lookup of run info and the trace CRC are
 * here too.
 */
#include "trace/trace_format.h"

#include <cstdio>

#include "images/crc32.h"
#include "usb/usb_codes.h"

namespace {

struct SCommandName {
    std::uint16_t code;
    const char* name;
};

// Searched in order, both from code to name and from name to code; the first matching entry wins.
constexpr SCommandName COMMAND_NAMES[] = {
    {CMD_IDENTIFY, "identify"},
    {CMD_PROGRAM_APPLICATION, "program-application"},
    {CMD_CHUNK_ACCEPTED, "chunk-accepted"},
    {CMD_ERROR, "error"},
    {CMD_SHOW_TEXT, "show-text"},
    {CMD_SET_IMAGE_CRC, "set-image-crc"},
    {CMD_READ_MEMORY, "read-memory"},
    {CMD_PROGRAM_BOOT, "program-boot"},
    {CMD_RESTART, "restart"},
    {CMD_ERASE, "erase"},
    {CMD_BOOT_VERSIONS, "boot-versions"},
    {CMD_INFO_BLOCK, "info-block"},
};

struct SEventName {
    ETraceEvent kind;
    const char* name;
};

constexpr SEventName EVENT_NAMES[] = {
    {ETraceEvent::Open, "open"},     {ETraceEvent::Request, "request"},   {ETraceEvent::Control, "control"},
    {ETraceEvent::Reply, "reply"},   {ETraceEvent::Close, "close"},       {ETraceEvent::Box, "box"},
    {ETraceEvent::Notice, "notice"}, {ETraceEvent::Question, "question"}, {ETraceEvent::End, "end"},
};

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void AppendDecimal(std::string& out, std::uint64_t value) {
    // 24 characters hold the 20 digits of the largest 64-bit value and the terminator.
    char digits[24];
    const int length = std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(value));
    out.append(digits, static_cast<std::size_t>(length));
}

// Zero as "0", anything else as "0x..." without leading zeros.
void AppendHexNumber(std::string& out, std::uint32_t value) {
    if (value == 0) {
        out += '0';
        return;
    }
    // Room for 0x, eight hex digits and the terminator.
    char digits[16];
    const int length = std::snprintf(digits, sizeof(digits), "0x%x", value);
    out.append(digits, static_cast<std::size_t>(length));
}

void AppendKey(std::string& out, const char* key) {
    out += ' ';
    out += key;
    out += '=';
}

// A CRC payload writes its length and CRC, the CRC padded to eight digits: 512 bytes with CRC
// 0x1a2b give crc=512:00001a2b. Other payloads write their bytes only when there are any. A
// differing read-back then lists its patches as offset:hex pairs separated by commas, as in
// diff=2:aabb,40:cc.
void AppendPayload(std::string& out, const STracePayload& payload) {
    if (payload.form == STracePayload::EForm::Crc) {
        AppendKey(out, "crc");
        AppendDecimal(out, payload.length);
        out += ':';
        // Eight digits and the terminator fit in 12.
        char crc[12];
        std::snprintf(crc, sizeof(crc), "%08x", payload.crc);
        out += crc;
    } else if (!payload.bytes.empty()) {
        AppendKey(out, "data");
        AppendHexBytes(out, payload.bytes.data(), payload.bytes.size());
    }
    switch (payload.back) {
        case STracePayload::EBack::None:
            break;
        case STracePayload::EBack::Same:
            out += " back=same";
            break;
        case STracePayload::EBack::Dropped:
            out += " back=dropped";
            break;
        case STracePayload::EBack::Differs:
            out += " back=differs";
            AppendKey(out, "diff");
            for (std::size_t i = 0; i < payload.patches.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                AppendDecimal(out, payload.patches[i].offset);
                out += ':';
                AppendHexBytes(out, payload.patches[i].bytes.data(), payload.patches[i].bytes.size());
            }
            break;
    }
}

// Size comes first in every case; a packet without a header writes at most its raw bytes and stops
// there.
void AppendPacket(std::string& out, const STracePacket& packet) {
    AppendKey(out, "size");
    AppendDecimal(out, packet.size);
    if (!packet.HasHeader()) {
        if (!packet.raw.empty()) {
            AppendKey(out, "raw");
            AppendHexBytes(out, packet.raw.data(), packet.raw.size());
        }
        return;
    }
    const SUsbHeader& header = packet.header;
    AppendKey(out, "seq");
    AppendDecimal(out, header.sequence);
    AppendKey(out, "cmd");
    // Unknown command codes fall back to hex, so any code can be written.
    if (const char* name = TraceCommandName(header.command)) {
        out += name;
    } else {
        AppendHexNumber(out, header.command);
    }
    AppendKey(out, "len");
    AppendDecimal(out, header.length);
    AppendKey(out, "p");
    // Parameters are comma-separated in index order, with zero written as 0: parameters 0 then 16
    // start as p=0,0x10.
    for (std::uint32_t i = 0; i < USB_PARAMETER_COUNT; ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendHexNumber(out, header.parameter[i]);
    }
    if (header.magic != PACKET_MAGIC) {  // every packet that keeps the protocol has it
        AppendKey(out, "magic");
        AppendHexNumber(out, header.magic);
    }
    AppendPayload(out, packet.payload);
}

}  // namespace

std::uint32_t TraceCrc(const std::uint8_t* data, std::size_t size) {
    CCrc32 crc;
    crc.Update(data, size);
    return crc.Value();
}

// For a packet without a header, the header fields are not compared at all; otherwise each header
// field is compared one by one.
bool STracePacket::operator==(const STracePacket& other) const {
    if (size != other.size || raw != other.raw || !(payload == other.payload)) {
        return false;
    }
    if (!HasHeader()) {
        return true;
    }
    const SUsbHeader& a = header;
    const SUsbHeader& b = other.header;
    for (std::uint32_t i = 0; i < USB_PARAMETER_COUNT; ++i) {
        if (a.parameter[i] != b.parameter[i]) {
            return false;
        }
    }
    return a.magic == b.magic && a.sequence == b.sequence && a.command == b.command && a.length == b.length;
}

// The first matching key wins; a missing key gives an empty string, the same as a key stored with
// an empty value.
std::string STraceRun::Info(const std::string& key) const {
    for (const auto& [name, value] : info) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

const char* TraceCommandName(std::uint16_t command) {
    for (const SCommandName& entry : COMMAND_NAMES) {
        if (entry.code == command) {
            return entry.name;
        }
    }
    return nullptr;
}

std::optional<std::uint16_t> TraceCommandCode(std::string_view name) {
    for (const SCommandName& entry : COMMAND_NAMES) {
        if (name == entry.name) {
            return entry.code;
        }
    }
    return std::nullopt;
}

// Never null: an unknown kind gives ?, since AppendEvent appends the result directly.
const char* TraceEventName(ETraceEvent kind) {
    for (const SEventName& entry : EVENT_NAMES) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

std::optional<ETraceEvent> TraceEventKind(std::string_view name) {
    for (const SEventName& entry : EVENT_NAMES) {
        if (name == entry.name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// Grows the string once, then writes two lowercase digits per byte, high nibble first: 0x3c
// becomes 3c.
void AppendHexBytes(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + 2 * size);
    char* cursor = out.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
        *cursor++ = HEX_DIGITS[bytes[i] >> 4];
        *cursor++ = HEX_DIGITS[bytes[i] & 0x0F];
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Compared as unsigned so bytes from 0x80 up are escaped even where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control bytes and every byte from 0x7F up become \x and two hex digits:
                // 0xE9 becomes \xe9.
                if (byte < 0x20 || byte >= 0x7F) {
                    out += "\\x";
                    out += HEX_DIGITS[byte >> 4];
                    out += HEX_DIGITS[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// One line: TRACE_MAGIC, a space, then TRACE_VERSION in decimal.
std::string FormatTraceHeader() {
    std::string line = TRACE_MAGIC;
    line += ' ';
    AppendDecimal(line, TRACE_VERSION);
    line += '\n';
    return line;
}

// Only the values are quoted; keys are written as given.
std::string FormatRunLine(const std::vector<std::pair<std::string, std::string>>& info) {
    std::string line = "run";
    for (const auto& [key, value] : info) {
        line += ' ';
        line += key;
        line += '=';
        AppendQuoted(line, value);
    }
    line += '\n';
    return line;
}

std::string FormatEvent(const STraceEvent& event) {
    std::string line;
    AppendEvent(line, event);
    return line;
}

// Appends to an existing line, so many events can be built into one buffer; each event ends with a
// newline.
void AppendEvent(std::string& line, const STraceEvent& event) {
    AppendDecimal(line, event.ms);
    line += ' ';
    line += TraceEventName(event.kind);
    switch (event.kind) {
        case ETraceEvent::Open:
            AppendKey(line, "error");
            AppendDecimal(line, event.error);
            if (!event.why.empty()) {
                AppendKey(line, "why");
                AppendQuoted(line, event.why);
            }
            break;
        case ETraceEvent::Request:
            AppendPacket(line, event.packet);
            AppendKey(line, "sent");
            AppendDecimal(line, event.sent);
            break;
        case ETraceEvent::Reply:
            AppendPacket(line, event.packet);
            break;
        case ETraceEvent::Control:
            AppendKey(line, "code");
            AppendDecimal(line, event.code);
            break;
        case ETraceEvent::Close:
            AppendKey(line, "error");
            AppendDecimal(line, event.error);
            break;
        case ETraceEvent::Box:
            AppendKey(line, "icon");
            AppendHexNumber(line, event.icon);
            AppendKey(line, "caption");
            AppendQuoted(line, event.caption);
            AppendKey(line, "text");
            AppendQuoted(line, event.text);
            break;
        case ETraceEvent::Notice:
            AppendKey(line, "text");
            AppendQuoted(line, event.text);
            break;
        case ETraceEvent::Question:
            AppendKey(line, "answer");
            line += event.answer ? "yes" : "no";
            AppendKey(line, "caption");
            AppendQuoted(line, event.caption);
            AppendKey(line, "text");
            AppendQuoted(line, event.text);
            break;
        case ETraceEvent::End:
            AppendKey(line, "outcome");
            // The outcome is written bare, neither quoted nor escaped.
            line += event.outcome;
            break;
    }
    // A duration of zero is left out, so it reads the same as no duration.
    if (event.took > 0) {
        AppendKey(line, "took");
        AppendDecimal(line, event.took);
    }
    line += '\n';
}
