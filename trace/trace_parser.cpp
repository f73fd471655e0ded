/*
 * Reads the text form back into a STraceFile, one line at a time. ParseTrace checks the header
 * line, starts a STraceRun on each run line and hands every other line to ParseEvent. ParseEvent
 * splits a line into fields with SplitFields. CFields lets each event kind look up its fields by
 * key and marks each one read, so a field the kind does not take is rejected at the end. A broken
 * rule anywhere below throws SLineError, which ParseTrace catches and turns into an error holding
 * the line's offset, while keeping the runs already read.
 */
#include "trace/trace_parser.h"

#include <charconv>
#include <vector>

#include "trace/trace_format.h"

namespace {

// A line that breaks the format; caught per line and turned into a STraceParseError.
struct SLineError {
    std::string message;
};

// Gives the value of one hexadecimal digit in either case, or -1 for any other character; callers
// treat -1 as damage.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads decimal, or hexadecimal after a 0x or 0X prefix; "0x1F" gives 31. The whole text must be
// digits of that base, so signs, blanks and trailing characters are rejected. "0x" alone stays
// decimal and fails at the x. A value that overflows 64 bits fails in from_chars as a bad number;
// one above `maximum` fails as out of range.
std::uint64_t ParseNumber(std::string_view text, const char* what, std::uint64_t maximum) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw SLineError{std::string("bad number for ") + what};
    }
    if (value > maximum) {
        throw SLineError{std::string("number out of range for ") + what};
    }
    return value;
}

// The 32-bit bound is checked before the cast, so the cast never truncates.
std::uint32_t ParseNumber32(std::string_view text, const char* what) {
    return static_cast<std::uint32_t>(ParseNumber(text, what, 0xFFFFFFFFu));
}

// Reads two digits per byte, high digit first, in either case: "0aFF" gives 0x0A, 0xFF. The length
// is checked against PACKET_BUFFER_SIZE before the vector is allocated, so a long hex text cannot
// cause a large allocation.
std::vector<std::uint8_t> ParseHexBytes(std::string_view text, const char* what) {
    if (text.size() % 2 != 0) {
        throw SLineError{std::string("odd number of hex digits in ") + what};
    }
    if (text.size() / 2 > PACKET_BUFFER_SIZE) {
        throw SLineError{std::string("more bytes than a packet holds in ") + what};
    }
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw SLineError{std::string("bad hex digit in ") + what};
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

// One key=value of a line. `key` views the parsed line, so a field must not outlive that text;
// `used` is set by CFields::Find.
struct SField {
    std::string_view key;
    std::string value;  // unquoted, escapes resolved
    bool used = false;
};

// Splits "key=value key="quoted value" ..." into fields.
std::vector<SField> SplitFields(std::string_view rest) {
    // Expects `rest` to start with the blank after the event name or "run"; an empty `rest` gives
    // no fields. Each field must be led by exactly one blank. A double blank makes a key that
    // holds a blank, and a trailing blank leaves a field with no equals sign; both are rejected.
    std::vector<SField> fields;
    std::size_t at = 0;
    while (at < rest.size()) {
        if (rest[at] != ' ') {
            throw SLineError{"fields must be separated by one blank"};
        }
        ++at;
        const std::size_t equals = rest.find('=', at);
        if (equals == std::string_view::npos || equals == at) {
            throw SLineError{"a field without a key=value form"};
        }
        SField field;
        field.key = rest.substr(at, equals - at);
        if (field.key.find(' ') != std::string_view::npos) {
            throw SLineError{"a field without a key=value form"};
        }
        at = equals + 1;
        // A quoted value is read up to its closing quote with escapes resolved: text="a\"b" gives
        // a"b, and \x0a gives a line feed.
        if (at < rest.size() && rest[at] == '"') {
            ++at;
            bool closed = false;
            while (at < rest.size()) {
                const char c = rest[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    field.value += c;
                    continue;
                }
                // A backslash as the line's last character leaves `closed` false, which is
                // reported below as a missing closing quote.
                if (at >= rest.size()) {
                    break;
                }
                const char escape = rest[at++];
                switch (escape) {
                    case '"':
                    case '\\':
                        field.value += escape;
                        break;
                    case 'n':
                        field.value += '\n';
                        break;
                    case 'r':
                        field.value += '\r';
                        break;
                    case 't':
                        field.value += '\t';
                        break;
                    case 'x': {
                        // The remaining size is checked before either digit is read, so the reads
                        // stay inside `rest`.
                        if (rest.size() - at < 2 || HexValue(rest[at]) < 0 || HexValue(rest[at + 1]) < 0) {
                            throw SLineError{"bad \\x escape"};
                        }
                        field.value += static_cast<char>(HexValue(rest[at]) << 4 | HexValue(rest[at + 1]));
                        at += 2;
                        break;
                    }
                    default:
                        throw SLineError{"unknown escape in a text"};
                }
            }
            if (!closed) {
                throw SLineError{"a text without its closing quote"};
            }
        } else {
            // An unquoted value runs up to the next blank or the line's end, and may be empty:
            // key= gives "".
            const std::size_t end = std::min(rest.find(' ', at), rest.size());
            field.value.assign(rest.substr(at, end - at));
            at = end;
        }
        // Duplicate keys are rejected here, so CFields::Find can take the first match.
        for (const SField& earlier : fields) {
            if (earlier.key == field.key) {
                throw SLineError{"field " + std::string(field.key) + " given twice"};
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Looks up a line's fields by key. Find marks a field as read, and Need is Find that throws when
// the field is absent. An event kind reads the fields it takes, then CheckAllUsed rejects anything
// left over. Every optional field must therefore be looked up before that call.
class CFields {
public:
    explicit CFields(std::vector<SField> fields) : m_fields(std::move(fields)) {}

    const std::string* Find(const char* key) {
        for (SField& field : m_fields) {
            if (field.key == key) {
                field.used = true;
                return &field.value;
            }
        }
        return nullptr;
    }
    const std::string& Need(const char* key) {
        const std::string* value = Find(key);
        if (value == nullptr) {
            throw SLineError{std::string("field ") + key + " is missing"};
        }
        return *value;
    }
    // Every field of the line must have been read: an unknown one is damage.
    void CheckAllUsed() const {
        for (const SField& field : m_fields) {
            if (!field.used) {
                throw SLineError{"unknown field " + std::string(field.key)};
            }
        }
    }

private:
    std::vector<SField> m_fields;
};

// Parses diff=offset:hex,offset:hex,... for a piece of `pieceLength` bytes. Entries must be
// non-empty, ascending, non-overlapping and inside the piece. With pieceLength 16, "4:aabb,10:cc"
// passes (nextFree becomes 6, then 11), but appending ",5:00" fails since 5 < 11. Touching
// entries, whose offset equals nextFree, are allowed. The sums are done in 64 bits so an offset
// near 2^32 cannot wrap past the check.
std::vector<STracePatch> ParsePatches(const std::string& text, std::uint32_t pieceLength) {
    std::vector<STracePatch> patches;
    std::size_t at = 0;
    std::uint64_t nextFree = 0;
    while (at < text.size()) {
        // The last entry runs to the text's end; `at` then moves past the end, which stops the
        // loop.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item(text.data() + at, comma - at);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            throw SLineError{"a diff entry without offset:bytes"};
        }
        STracePatch patch;
        patch.offset = ParseNumber32(item.substr(0, colon), "a diff offset");
        patch.bytes = ParseHexBytes(item.substr(colon + 1), "a diff");
        if (patch.bytes.empty() || patch.offset < nextFree ||
            std::uint64_t{patch.offset} + patch.bytes.size() > pieceLength) {
            throw SLineError{"a diff entry empty, out of order or outside its piece"};
        }
        nextFree = std::uint64_t{patch.offset} + patch.bytes.size();
        patches.push_back(std::move(patch));
        at = comma + 1;
    }
    // diff= with no entries is rejected: differs means at least one byte is not as sent.
    if (patches.empty()) {
        throw SLineError{"back=differs without a diff"};
    }
    return patches;
}

// The payload is data=hex bytes, or crc=length:checksum for firmware data, never both. With
// neither, the payload is empty and the packet must carry none. In every case its length must
// equal `payloadSize`, which is the packet size minus the header.
STracePayload ParsePayload(CFields& fields, std::uint32_t payloadSize) {
    STracePayload payload;
    const std::string* data = fields.Find("data");
    const std::string* crc = fields.Find("crc");
    if (data != nullptr && crc != nullptr) {
        throw SLineError{"both data and crc given"};
    }
    if (crc != nullptr) {
        // crc=4096:1a2b3c4d gives length 4096 and CRC 0x1A2B3C4D. Exactly eight characters must
        // follow the colon. The 0x prefix makes ParseNumber read them as hexadecimal even when all
        // of them are decimal digits.
        const std::size_t colon = crc->find(':');
        if (colon == std::string::npos || crc->size() - colon - 1 != 8) {
            throw SLineError{"crc must be length:eight hex digits"};
        }
        payload.form = STracePayload::EForm::Crc;
        payload.length = ParseNumber32(std::string_view(*crc).substr(0, colon), "a crc length");
        payload.crc = ParseNumber32("0x" + crc->substr(colon + 1), "a crc");
    } else if (data != nullptr) {
        payload.bytes = ParseHexBytes(*data, "data");
    }
    if (payload.Length() != payloadSize) {
        throw SLineError{"the payload's length does not match the packet's size"};
    }
    // back= is accepted only on a crc payload. diff is looked up only for differs, so a diff on
    // any other line stays unread and CheckAllUsed rejects it.
    if (const std::string* back = fields.Find("back")) {
        if (payload.form != STracePayload::EForm::Crc) {
            throw SLineError{"back= belongs to a crc payload"};
        }
        if (*back == "same") {
            payload.back = STracePayload::EBack::Same;
        } else if (*back == "dropped") {
            payload.back = STracePayload::EBack::Dropped;
        } else if (*back == "differs") {
            payload.back = STracePayload::EBack::Differs;
            payload.patches = ParsePatches(fields.Need("diff"), payload.length);
        } else {
            throw SLineError{"back must be same, differs or dropped"};
        }
    }
    return payload;
}

// Reads the fields shared by Request and Reply. Below the header size only raw= applies, and it
// may be left out when size is 0; header fields on such a line stay unread and are rejected. At
// the header size and above, seq, cmd, len and p are required, and magic is optional with
// PACKET_MAGIC as its default.
STracePacket ParsePacket(CFields& fields) {
    STracePacket packet;
    packet.size = ParseNumber32(fields.Need("size"), "size");
    if (packet.size > PACKET_BUFFER_SIZE) {
        throw SLineError{"a packet larger than 65568 bytes"};
    }
    if (!packet.HasHeader()) {
        if (const std::string* raw = fields.Find("raw")) {
            packet.raw = ParseHexBytes(*raw, "raw");
        }
        if (packet.raw.size() != packet.size) {
            throw SLineError{"raw bytes do not match the packet's size"};
        }
        return packet;
    }
    SUsbHeader& header = packet.header;
    header.magic = PACKET_MAGIC;
    if (const std::string* magic = fields.Find("magic")) {
        const std::uint32_t value = ParseNumber32(*magic, "magic");
        if (value > 0xFFFF) {
            throw SLineError{"magic is 16 bits"};
        }
        header.magic = static_cast<std::uint16_t>(value);
    }
    header.sequence = ParseNumber32(fields.Need("seq"), "seq");
    const std::string& command = fields.Need("cmd");
    // cmd is either a protocol name from TraceCommandCode or a 16-bit number for a code that has
    // no name.
    if (const auto code = TraceCommandCode(command)) {
        header.command = *code;
    } else {
        const std::uint32_t value = ParseNumber32(command, "cmd");
        if (value > 0xFFFF) {
            throw SLineError{"cmd is 16 bits"};
        }
        header.command = static_cast<std::uint16_t>(value);
    }
    header.length = ParseNumber32(fields.Need("len"), "len");
    const std::string& parameters = fields.Need("p");
    std::size_t at = 0;
    // p must hold exactly USB_PARAMETER_COUNT comma-separated numbers. Every item but the last
    // must be followed by a comma and the last must not, so too few or too many items fail. An
    // empty item fails as a bad number.
    for (std::uint32_t i = 0; i < USB_PARAMETER_COUNT; ++i) {
        const std::size_t comma = std::min(parameters.find(',', at), parameters.size());
        if (at > parameters.size() || (i + 1 < USB_PARAMETER_COUNT) != (comma < parameters.size())) {
            throw SLineError{"p must hold five parameters"};
        }
        header.parameter[i] =
            ParseNumber32(std::string_view(parameters).substr(at, comma - at), "a parameter");
        at = comma + 1;
    }
    // size is at least USB_HEADER_SIZE here, so the subtraction cannot wrap.
    packet.payload = ParsePayload(fields, packet.size - USB_HEADER_SIZE);
    return packet;
}

// The only outcomes an End line may name; they are compared as text.
const char* const KNOWN_OUTCOMES[] = {OUTCOME_SUCCESS, OUTCOME_FAILURE, OUTCOME_DECLINED, OUTCOME_NONE};

// Line form: <ms> <event> fields. The time is capped at 2^53, as is took. The event name runs to
// the next blank. An unknown name is quoted in the error cut to 20 characters, which keeps the
// message short whatever the line holds.
STraceEvent ParseEvent(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        throw SLineError{"an event line needs a time and an event"};
    }
    STraceEvent event;
    event.ms = ParseNumber(line.substr(0, blank), "the time", 1ull << 53);
    std::string_view rest = line.substr(blank + 1);
    const std::size_t nameEnd = std::min(rest.find(' '), rest.size());
    const auto kind = TraceEventKind(rest.substr(0, nameEnd));
    if (!kind) {
        throw SLineError{"unknown event \"" +
                         std::string(rest.substr(0, std::min<std::size_t>(nameEnd, 20))) + "\""};
    }
    event.kind = *kind;
    // rest.substr(nameEnd) starts with the blank SplitFields expects, or is empty.
    CFields fields(SplitFields(rest.substr(nameEnd)));
    // Each case reads the fields its kind takes. The order of fields on the line does not matter
    // because lookup is by key.
    switch (event.kind) {
        case ETraceEvent::Open:
            event.error = ParseNumber32(fields.Need("error"), "error");
            if (const std::string* why = fields.Find("why")) {
                event.why = *why;
            }
            break;
        case ETraceEvent::Request:
            event.packet = ParsePacket(fields);
            event.sent = ParseNumber32(fields.Need("sent"), "sent");
            break;
        case ETraceEvent::Reply:
            event.packet = ParsePacket(fields);
            break;
        case ETraceEvent::Control:
            event.code = ParseNumber32(fields.Need("code"), "code");
            break;
        case ETraceEvent::Close:
            event.error = ParseNumber32(fields.Need("error"), "error");
            break;
        case ETraceEvent::Box:
            event.icon = ParseNumber32(fields.Need("icon"), "icon");
            event.caption = fields.Need("caption");
            event.text = fields.Need("text");
            break;
        case ETraceEvent::Notice:
            event.text = fields.Need("text");
            break;
        case ETraceEvent::Question: {
            const std::string& answer = fields.Need("answer");
            // Only the exact words yes and no are accepted.
            if (answer != "yes" && answer != "no") {
                throw SLineError{"answer must be yes or no"};
            }
            event.answer = answer == "yes";
            event.caption = fields.Need("caption");
            event.text = fields.Need("text");
            break;
        }
        case ETraceEvent::End: {
            event.outcome = fields.Need("outcome");
            bool known = false;
            for (const char* outcome : KNOWN_OUTCOMES) {
                known = known || event.outcome == outcome;
            }
            if (!known) {
                throw SLineError{"unknown outcome"};
            }
            break;
        }
    }
    // took is optional for every kind. It must be read before CheckAllUsed, or a line that carries
    // it would be rejected as having an unknown field.
    if (const std::string* took = fields.Find("took")) {
        event.took = ParseNumber(*took, "took", 1ull << 53);
    }
    fields.CheckAllUsed();
    return event;
}

// Run lines take any keys, kept in the order written; only the field syntax and duplicate keys are
// checked.
std::vector<std::pair<std::string, std::string>> ParseRunLine(std::string_view rest) {
    std::vector<std::pair<std::string, std::string>> info;
    for (SField& field : SplitFields(rest)) {
        info.emplace_back(std::string(field.key), std::move(field.value));
    }
    return info;
}

// Compares against the header line without its line feed, since lines arrive here already split.
bool IsHeader(std::string_view line) {
    return line == FormatTraceHeader().substr(0, FormatTraceHeader().size() - 1);
}

}  // namespace

std::string STraceParseError::Describe() const {
    return "offset " + std::to_string(offset) + " (line " + std::to_string(line) + "): " + message;
}

// Walks the text line by line, and every line, the last one too, must end in a line feed. The
// first line must be the header, a run line starts a new STraceRun at its byte offset, and every
// other line is an event of the latest run. The first broken line stops the reading: its offset
// and 1-based number go into result.error. The runs read before it stay in result.file, the
// current run up to that line included.
STraceParseResult ParseTrace(std::string_view text) {
    STraceParseResult result;
    std::size_t at = 0;
    std::uint64_t lineNumber = 0;
    const auto fail = [&](std::size_t offset, std::string message) {
        result.error = STraceParseError{offset, lineNumber, std::move(message)};
        return result;
    };
    // An empty text is reported at the first line, offset 0.
    if (text.empty()) {
        ++lineNumber;
        return fail(0, "the file is empty: no trace header");
    }
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', at);
        // A final line without a line feed is never parsed, even if it is complete, so a file cut
        // off mid-line reads as truncated.
        if (end == std::string_view::npos) {
            return fail(at, "the last line is cut off (no line end): the file is truncated");
        }
        const std::string_view line = text.substr(at, end - at);
        try {
            if (lineNumber == 1) {
                if (!IsHeader(line)) {
                    // A header with the right magic but another version gets its own message.
                    const std::string magic = std::string(TRACE_MAGIC) + " ";
                    if (line.substr(0, magic.size()) == magic) {
                        throw SLineError{"a trace of a version this program does not read (it reads " +
                                         std::to_string(TRACE_VERSION) + ")"};
                    }
                    throw SLineError{"not a trace file: the first line is not \"" +
                                     FormatTraceHeader().substr(0, FormatTraceHeader().size() - 1) + "\""};
                }
            } else if (line.substr(0, 3) == "run" && (line.size() == 3 || line[3] == ' ')) {
                // Only "run" alone or followed by a blank opens a run. Any other line, such as
                // "running", goes to the event branch and fails there.
                STraceRun run;
                run.offset = at;
                run.info = ParseRunLine(line.substr(3));
                result.file.runs.push_back(std::move(run));
            } else {
                // Events belong to the latest run. A new run line may follow a run that never got
                // its End line, but no event may follow an End.
                if (result.file.runs.empty()) {
                    throw SLineError{"an event before the first run line"};
                }
                STraceRun& run = result.file.runs.back();
                if (run.Ended()) {
                    throw SLineError{"an event after the run's end line"};
                }
                run.events.push_back(ParseEvent(line));
            }
        } catch (const SLineError& error) {
            return fail(at, error.message);
        }
        at = end + 1;
    }
    return result;
}

// Checks the header, then looks only at the first four bytes of each line, so events are not
// checked. A last line without its line feed is still examined. Returns nullopt when there is no
// complete header line of this version, and an empty vector when the header is there but no run
// line follows.
std::optional<std::vector<std::size_t>> FindRunStarts(std::string_view text) {
    const std::size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos || !IsHeader(text.substr(0, headerEnd))) {
        return std::nullopt;
    }
    std::vector<std::size_t> starts;
    for (std::size_t at = headerEnd + 1; at < text.size();) {
        if (text.substr(at, 4) == "run " || text.substr(at, 4) == "run\n") {
            starts.push_back(at);
        }
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return starts;
}
