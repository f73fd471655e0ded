/*
 * Round-trips trace events through the text format and the parser. One event of every kind, with
 * awkward field values, is formatted, parsed back and formatted again to the same text. The text
 * is also checked to be printable ASCII with some exact spellings. Runs are located by their byte
 * offsets. A table of damaged traces checks that parsing stops with the broken line's byte offset,
 * its line number and a reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace/trace_parser.h"
#include "usb/usb_codes.h"

namespace {

// Builds a packet whose size and header length agree with its payload. Parameters 0 and 4 get
// fixed nonzero values, so the formatted p= field shows both hex values and bare zeros.
STracePacket HeaderPacket(std::uint16_t command, std::uint32_t sequence,
                          std::vector<std::uint8_t> payload = {}) {
    STracePacket packet;
    packet.size = USB_HEADER_SIZE + static_cast<std::uint32_t>(payload.size());
    packet.header.magic = PACKET_MAGIC;
    packet.header.sequence = sequence;
    packet.header.command = command;
    packet.header.length = static_cast<std::uint32_t>(payload.size());
    packet.header.parameter[0] = 0x40000;
    packet.header.parameter[4] = 0xC00DC00D;
    packet.payload.bytes = std::move(payload);
    return packet;
}

STraceEvent Event(ETraceEvent kind, std::uint64_t ms) {
    STraceEvent event;
    event.kind = kind;
    event.ms = ms;
    return event;
}

// One of every kind of event, with the awkward values each field can take.
std::vector<STraceEvent> EveryKindOfEvent() {
    std::vector<STraceEvent> events;
    STraceEvent open = Event(ETraceEvent::Open, 0);
    open.error = 259;
    open.why = "no writer interface present";
    events.push_back(open);
    events.push_back(Event(ETraceEvent::Open, 1));

    STraceEvent text = Event(ETraceEvent::Request, 2);
    // Four payload bytes on the 32-byte header give the size of 36 that is recorded as sent.
    text.packet = HeaderPacket(CMD_SHOW_TEXT, 2, {'H', 'i', 0, 0});
    text.sent = 36;
    events.push_back(text);

    STraceEvent chunk = Event(ETraceEvent::Request, 3);
    chunk.packet = HeaderPacket(CMD_PROGRAM_BOOT, 7);
    chunk.packet.size = USB_HEADER_SIZE + 65536;
    chunk.packet.header.length = 65536;
    // The Crc form keeps only the length of the 65536-byte chunk and a CRC of it, never its bytes.
    chunk.packet.payload.form = STracePayload::EForm::Crc;
    chunk.packet.payload.length = 65536;
    chunk.packet.payload.crc = 0x0012ABCD;
    chunk.sent = 0;  // a failed write
    // The control event that follows is stamped 30003, which is this request's 3 plus its 30000.
    chunk.took = 30000;
    events.push_back(chunk);

    STraceEvent control = Event(ETraceEvent::Control, 30003);
    control.code = CONTROL_RESET;
    events.push_back(control);

    STraceEvent readBack = Event(ETraceEvent::Reply, 4);
    readBack.packet = HeaderPacket(CMD_READ_MEMORY, 9);
    readBack.packet.size = USB_HEADER_SIZE + 100;
    readBack.packet.header.length = 100;
    readBack.packet.payload.form = STracePayload::EForm::Crc;
    readBack.packet.payload.length = 100;
    // An all-ones CRC and patches at the first, a middle and the last of the 100 bytes exercise
    // both edges of the piece.
    readBack.packet.payload.crc = 0xFFFFFFFF;
    readBack.packet.payload.back = STracePayload::EBack::Differs;
    readBack.packet.payload.patches = {{0, {0x00}}, {50, {0xAB, 0xCD}}, {99, {0x7F}}};
    events.push_back(readBack);

    // Same and Dropped are given no patches here; only Differs lists them.
    STraceEvent same = readBack;
    same.packet.payload.back = STracePayload::EBack::Same;
    same.packet.payload.patches.clear();
    events.push_back(same);
    STraceEvent dropped = same;
    dropped.packet.payload.back = STracePayload::EBack::Dropped;
    events.push_back(dropped);

    STraceEvent odd = Event(ETraceEvent::Reply, 5);  // unknown code, wrong magic, length not as arrived
    odd.packet = HeaderPacket(0xBEEF, 0xFFFFFFFF, {1, 2, 3});
    odd.packet.header.magic = 0x1234;
    odd.packet.header.length = 0xFFFFFFFF;
    events.push_back(odd);

    STraceEvent shortReply = Event(ETraceEvent::Reply, 6);
    // A reply shorter than a header is kept only as its raw bytes, with no header fields.
    shortReply.packet.size = 3;
    shortReply.packet.raw = {0x43, 0x56, 0x00};
    events.push_back(shortReply);
    events.push_back(Event(ETraceEvent::Reply, 7));  // nothing arrived

    STraceEvent close = Event(ETraceEvent::Close, 8);
    close.error = 6;
    close.took = 2000;
    events.push_back(close);

    STraceEvent box = Event(ETraceEvent::Box, 9);
    box.icon = 0x10;
    box.caption = "Error";
    // Newline, quote, backslash, a control byte and a byte above 0x7F each have to be escaped for
    // the line to stay ASCII.
    box.text = "Unable to program your writer.\nPlease close \"any\" open files\\ \x01\xE9";
    events.push_back(box);
    STraceEvent notice = Event(ETraceEvent::Notice, 10);
    notice.text = "Cannot Program, File open";
    events.push_back(notice);
    STraceEvent question = Event(ETraceEvent::Question, 11);
    question.caption = "Solenne/Brisa Update";
    // A trailing tab also has to survive as an escape, not be trimmed.
    question.text = "Install an older version?\t";
    events.push_back(question);
    STraceEvent end = Event(ETraceEvent::End, 12);
    end.outcome = OUTCOME_DECLINED;
    events.push_back(end);
    return events;
}

std::string Trace(const std::vector<STraceEvent>& events) {
    // A whole trace: the file header, one run line with two info pairs, then one line per event.
    std::string text = FormatTraceHeader();
    text += FormatRunLine({{"build", "14186"}, {"system", "Windows 10.0 (build 19045)"}});
    for (const STraceEvent& event : events) {
        text += FormatEvent(event);
    }
    return text;
}

TEST(TraceFormat, EveryEventReadsBackAsWritten) {
    const std::vector<STraceEvent> events = EveryKindOfEvent();
    const std::string text = Trace(events);
    const STraceParseResult parsed = ParseTrace(text);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(1u, parsed.file.runs.size());
    const STraceRun& run = parsed.file.runs[0];
    EXPECT_EQ("Windows 10.0 (build 19045)", run.Info("system"));
    ASSERT_EQ(events.size(), run.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Each event must compare equal after the round trip; on failure the message shows the
        // line it was written as.
        EXPECT_EQ(events[i], run.events[i]) << "event " << i << ": " << FormatEvent(events[i]);
    }
    // Written again, the same text: one form for each value.
    std::string again = FormatTraceHeader() + FormatRunLine(run.info);
    for (const STraceEvent& event : run.events) {
        again += FormatEvent(event);
    }
    // Formatting the parsed events again must give byte-identical text, which holds only if each
    // value has a single written form.
    EXPECT_EQ(text, again);
}

TEST(TraceFormat, LinesAreAsciiAndReadableWithoutTheTool) {
    const std::string text = Trace(EveryKindOfEvent());
    for (const char c : text) {
        // Only newline and the printable range 0x20..0x7E may appear.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
    }
    EXPECT_NE(std::string::npos,
              text.find("2 request size=36 seq=2 cmd=show-text len=4 p=0x40000,0,0,0,0xc00dc00d "
                        "data=48690000 sent=36\n"));
    // A CRC payload is written as its length, a colon and eight hex digits. A failed write still
    // shows sent=0 and its time.
    EXPECT_NE(std::string::npos, text.find(" crc=65536:0012abcd sent=0 took=30000\n"));
    // Patches are written as offset:hex bytes, separated by commas, in offset order.
    EXPECT_NE(std::string::npos, text.find(" back=differs diff=0:00,50:abcd,99:7f\n"));
    // An unknown command falls back to hex, while the length stays decimal even at its largest
    // 32-bit value.
    EXPECT_NE(std::string::npos, text.find("cmd=0xbeef len=4294967295"));
    EXPECT_NE(std::string::npos, text.find("magic=0x1234"));
    EXPECT_NE(std::string::npos,
              text.find("text=\"Unable to program your writer.\\nPlease close \\\"any\\\" open "
                        "files\\\\ \\x01\\xe9\""));
}

TEST(TraceFormat, RunsSplitWhereTheirLinesStart) {
    std::string text = FormatTraceHeader();
    // Each run's offset is the byte position where its run line starts, just past the file header.
    const std::size_t first = text.size();
    text += FormatRunLine({{"build", "1"}}) + "0 open error=0\n";
    const std::size_t second = text.size();
    text += FormatRunLine({{"build", "2"}}) + "0 end outcome=none\n";
    const STraceParseResult parsed = ParseTrace(text);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(2u, parsed.file.runs.size());
    EXPECT_EQ(first, parsed.file.runs[0].offset);
    EXPECT_EQ(second, parsed.file.runs[1].offset);
    // A run counts as Ended only once it has an end event, and the first run has none.
    EXPECT_FALSE(parsed.file.runs[0].Ended());
    EXPECT_TRUE(parsed.file.runs[1].Ended());
    EXPECT_EQ((std::vector<std::size_t>{first, second}), FindRunStarts(text));
    // A header of another version gives FindRunStarts no result at all.
    EXPECT_FALSE(FindRunStarts("CVTRACE 2\nrun\n"));
}

// One damaged trace and where parsing must stop: offset is the byte where the broken line starts,
// and line counts from 1.
struct SDamageCase {
    const char* title;
    std::string text;
    std::uint64_t offset;
    std::uint64_t line;
    const char* message;  // a part of the error's text
};

// Lets gtest name a failing case by its title instead of printing its bytes.
void PrintTo(const SDamageCase& c, std::ostream* out) {
    *out << c.title;
}

class DamagedTrace : public ::testing::TestWithParam<SDamageCase> {};

TEST_P(DamagedTrace, StopsAtTheOffsetOfTheBrokenLineWithAReason) {
    const SDamageCase& c = GetParam();
    const STraceParseResult parsed = ParseTrace(c.text);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(c.offset, parsed.error->offset);
    EXPECT_EQ(c.line, parsed.error->line);
    EXPECT_NE(std::string::npos, parsed.error->message.find(c.message)) << parsed.error->message;
    // Describe must include the same offset in its text.
    EXPECT_NE(std::string::npos, parsed.error->Describe().find("offset " + std::to_string(c.offset)));
}

const std::string HEAD = "CVTRACE 1\nrun build=\"1\"\n";  // 22 bytes
const std::uint64_t AFTER_HEAD = 24;

// In CutOffLastLine, 24 plus the 15-byte open line puts the unterminated fourth line at 39. In
// PacketTooLarge, 65569 is one byte more than a 32-byte header and 65536 payload bytes.
// NumberTooLarge uses 2^32, one past a 32-bit field. In EventAfterEnd, the 19-byte end line puts
// the stray open line at 43.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedTrace,
    ::testing::Values(
        SDamageCase{"Empty", "", 0, 1, "empty"},
        SDamageCase{"NotATrace", "MZ\x90\n", 0, 1, "not a trace file"},
        SDamageCase{"LaterVersion", "CVTRACE 2\n", 0, 1, "version"},
        SDamageCase{"CutOffLastLine", HEAD + "0 open error=0\n5 reque", AFTER_HEAD + 15, 4, "truncated"},
        SDamageCase{"EventBeforeRun", "CVTRACE 1\n0 open error=0\n", 10, 2, "before the first run"},
        SDamageCase{"UnknownEvent", HEAD + "0 dance x=1\n", AFTER_HEAD, 3, "unknown event"},
        SDamageCase{"UnknownField", HEAD + "0 open error=0 colour=red\n", AFTER_HEAD, 3,
                    "unknown field colour"},
        SDamageCase{"MissingField", HEAD + "0 close\n", AFTER_HEAD, 3, "error is missing"},
        SDamageCase{"FieldTwice", HEAD + "0 close error=0 error=1\n", AFTER_HEAD, 3, "twice"},
        SDamageCase{"NumberTooLarge", HEAD + "0 close error=4294967296\n", AFTER_HEAD, 3, "out of range"},
        SDamageCase{"NegativeNumber", HEAD + "0 close error=-1\n", AFTER_HEAD, 3, "bad number"},
        SDamageCase{"TimeIsNotANumber", HEAD + "x open error=0\n", AFTER_HEAD, 3, "bad number"},
        SDamageCase{"OpenQuote", HEAD + "0 notice text=\"abc\n", AFTER_HEAD, 3, "closing quote"},
        SDamageCase{"BadEscape", HEAD + "0 notice text=\"\\q\"\n", AFTER_HEAD, 3, "unknown escape"},
        SDamageCase{"BadHexEscape", HEAD + "0 notice text=\"\\x4\"\n", AFTER_HEAD, 3, "\\x"},
        SDamageCase{"PacketTooLarge", HEAD + "0 reply size=65569\n", AFTER_HEAD, 3, "larger than"},
        SDamageCase{"RawNotAsLong", HEAD + "0 reply size=3 raw=4356\n", AFTER_HEAD, 3, "raw"},
        SDamageCase{"OddHex", HEAD + "0 reply size=3 raw=435\n", AFTER_HEAD, 3, "odd number"},
        SDamageCase{"FourParameters", HEAD + "0 reply size=32 seq=0 cmd=identify len=0 p=1,2,3,4\n",
                    AFTER_HEAD, 3, "five parameters"},
        SDamageCase{"SixParameters", HEAD + "0 reply size=32 seq=0 cmd=identify len=0 p=1,2,3,4,5,6\n",
                    AFTER_HEAD, 3, "five parameters"},
        SDamageCase{"PayloadShorterThanSize",
                    HEAD + "0 reply size=34 seq=0 cmd=7 len=2 p=0,0,0,0,0 data=00\n", AFTER_HEAD, 3,
                    "does not match"},
        SDamageCase{"CommandTooLarge", HEAD + "0 reply size=32 seq=0 cmd=0x10000 len=0 p=0,0,0,0,0\n",
                    AFTER_HEAD, 3, "16 bits"},
        SDamageCase{"DiffOutsideThePiece",
                    HEAD +
                        "0 reply size=34 seq=0 cmd=read-memory len=2 p=0,2,0,0,4 crc=2:00000000 back=differs "
                        "diff=1:0000\n",
                    AFTER_HEAD, 3, "outside its piece"},
        SDamageCase{"DiffsOutOfOrder",
                    HEAD +
                        "0 reply size=36 seq=0 cmd=read-memory len=4 p=0,4,0,0,4 crc=4:00000000 back=differs "
                        "diff=2:00,0:00\n",
                    AFTER_HEAD, 3, "out of order"},
        SDamageCase{
            "DiffersWithoutDiff",
            HEAD + "0 reply size=34 seq=0 cmd=read-memory len=2 p=0,2,0,0,4 crc=2:00000000 back=differs\n",
            AFTER_HEAD, 3, "diff is missing"},
        SDamageCase{"ShortCrc", HEAD + "0 reply size=34 seq=0 cmd=7 len=2 p=0,0,0,0,0 crc=2:0000\n",
                    AFTER_HEAD, 3, "eight hex digits"},
        SDamageCase{"BackOnBytes", HEAD + "0 reply size=33 seq=0 cmd=7 len=1 p=0,0,0,0,0 data=00 back=same\n",
                    AFTER_HEAD, 3, "crc payload"},
        SDamageCase{"UnknownOutcome", HEAD + "0 end outcome=great\n", AFTER_HEAD, 3, "unknown outcome"},
        SDamageCase{"EventAfterEnd", HEAD + "0 end outcome=none\n1 open error=0\n", AFTER_HEAD + 19, 4,
                    "after the run's end"},
        SDamageCase{"TwoBlanks", HEAD + "0 close  error=0\n", AFTER_HEAD, 3, "key=value"}),
    [](const ::testing::TestParamInfo<SDamageCase>& param) { return param.param.title; });

}  // namespace
