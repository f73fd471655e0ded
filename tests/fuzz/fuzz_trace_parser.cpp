// libFuzzer target: the trace parser (trace/trace_parser.h) on any text, from an
// exact-size copy so that AddressSanitizer sees a read one byte past its end; then
// everything that takes a parsed trace from outside: the report of trace-inspect and
// the replaying writer, which is handed each recorded request back and asked for its
// replies (a hostile trace must not make it read or write outside its buffers).
// Whatever parses must write back to the same text, and the damage offset must lie in
// the input.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "sim/replay_writer.h"
#include "trace/trace_format.h"
#include "trace/trace_parser.h"
#include "trace/trace_report.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_trace_parser: %s\n", what);
    std::abort();
}

// The bytes of a recorded request as the link would send them: firmware data kept only
// as a CRC comes back as zeros, which the replay then finds different.
std::vector<std::uint8_t> RequestBytes(const STracePacket& packet) {
    if (!packet.HasHeader()) {
        return packet.raw;
    }
    std::vector<std::uint8_t> bytes(USB_HEADER_SIZE);
    WriteUsbHeader(bytes.data(), packet.header);
    if (packet.payload.form == STracePayload::EForm::Bytes) {
        bytes.insert(bytes.end(), packet.payload.bytes.begin(), packet.payload.bytes.end());
    } else {
        bytes.resize(USB_HEADER_SIZE + packet.payload.length, 0);
    }
    return bytes;
}

void Replay(const STraceRun& run, bool writesAlwaysArrive) {
    CReplayWriter replay(run);
    replay.SetWritesAlwaysArrive(writesAlwaysArrive);
    for (const STraceEvent& event : run.events) {
        if (event.kind != ETraceEvent::Request) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = RequestBytes(event.packet);
        replay.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        while (const auto reply = replay.Read()) {
            if (reply->size() > PACKET_BUFFER_SIZE) {
                Fail("a replayed reply larger than a packet");
            }
        }
    }
    replay.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size > 0) {
        std::memcpy(copy.get(), data, size);
    }
    const STraceParseResult parsed = ParseTrace(std::string_view(copy.get(), size));
    if (parsed.error && parsed.error->offset > size) {
        Fail("a damage offset outside the input");
    }
    if (!parsed.error) {
        std::string again = FormatTraceHeader();
        for (const STraceRun& run : parsed.file.runs) {
            again += FormatRunLine(run.info);
            for (const STraceEvent& event : run.events) {
                again += FormatEvent(event);
            }
        }
        const STraceParseResult reparsed = ParseTrace(again);
        if (reparsed.error || reparsed.file.runs.size() != parsed.file.runs.size()) {
            Fail("a parsed trace written again does not read back");
        }
        for (std::size_t i = 0; i < parsed.file.runs.size(); ++i) {
            if (!(reparsed.file.runs[i] == parsed.file.runs[i])) {
                Fail("a parsed trace written again reads back differently");
            }
        }
    }
    for (const STraceRun& run : parsed.file.runs) {
        (void)FormatTimeline(run);
        (void)FormatSummary(run);
        Replay(run, false);
        Replay(run, true);
    }
    return 0;
}
