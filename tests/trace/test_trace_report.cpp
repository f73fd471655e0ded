/*
 * Checks the text forms of a parsed trace: FormatTimeline lists each event, and FormatSummary
 * condenses the writer's identity, each stage, the outcome and the longest wait. The first test
 * builds the recording chain by hand around a transport with no writer. The others record through
 * SWholeRun with faults injected into the simulated writer.
 */
#include <gtest/gtest.h>

#include "sim/sim_transport.h"
#include "tests/trace/trace_run_support.h"
#include "trace/paused_time_clock.h"
#include "trace/recording_transport.h"
#include "trace/trace_report.h"
#include "trace/tracing_host.h"
#include "usb/usb_codes.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(TraceReport, AFailingOpenShowsWhy) {
    CSimTransport noWriter(nullptr);
    CRecordingClock clock;
    CRecordingHost host;
    CTestAllocator allocator;
    SWholeRun images(StandInRunSetup());
    CStringTraceOutput output;
    CPausedTimeClock time({&clock});
    // The recorder stores the describer's text with an open error code; both outputs must show it
    // after "error 2:".
    CTraceRecorder recorder(output, time, {{"build", "14186"}}, [](std::uint32_t error) {
        return "no writer interface present (" + std::to_string(error) + ")";
    });
    // Wire and host are each wrapped so their traffic reaches the same recorder and, through it,
    // `output`.
    CRecordingTransport recorded(noWriter, recorder);
    CTracingHost traced(host, host, recorder);
    SJobEnvironment environment{recorded, clock, &traced, *images.resourceSource, allocator};
    CUpdateJob(traced, environment).Run();
    // End is called after the job so the output holds the whole run before OnlyRun parses it.
    recorder.End();

    const STraceRun run = OnlyRun(output.text);
    const std::string timeline = FormatTimeline(run);
    const std::string summary = FormatSummary(run);
    EXPECT_TRUE(Contains(timeline, "open FAILED: error 2: no writer interface present (2)")) << timeline;
    EXPECT_TRUE(Contains(summary, "writer:    FAILED, error 2: no writer interface present (2)")) << summary;
    EXPECT_TRUE(
        Contains(summary, "outcome:   failure, box \"Unable to open a connection with your steno machine."))
        << summary;
}

TEST(TraceReport, TheSummaryNamesTheWriterTheStagesTheOutcomeAndTheLongestWait) {
    SWholeRun setup(StandInRunSetup());
    // One byte at offset 5 of the application's read-back differs. The first application attempt
    // reports one differing piece, and the retry reads back as sent.
    setup.writer.AddReadCorruption({0x80000 + 5, 1});
    setup.Run();
    const STraceRun run = OnlyRun(setup.trace);
    const std::string summary = FormatSummary(run);
    EXPECT_TRUE(Contains(summary, "identity:  machine type 16, version 0x2050000, build 14000")) << summary;
    EXPECT_TRUE(Contains(summary, "main boot loader 0x1070000 build 8000")) << summary;
    EXPECT_TRUE(
        Contains(summary, "boot attempt 1: 4 chunk(s) of 0x40000 bytes at 0x40000, read back as sent"))
        << summary;
    EXPECT_TRUE(Contains(
        summary,
        "application attempt 1: 4 chunk(s) of 0x30D40 bytes at 0x80000, 1 read-back piece(s) DIFFER"))
        << summary;
    EXPECT_TRUE(
        Contains(summary, "application attempt 2: 4 chunk(s) of 0x30D40 bytes at 0x80000, read back as sent"))
        << summary;
    EXPECT_TRUE(Contains(summary, "outcome:   success, box \"Successfully updated the Solenne.")) << summary;
    // The longest wait is named with the event it preceded and the time it ended.
    EXPECT_TRUE(Contains(summary, "longest wait: 2100 ms, before close (at 2100 ms)")) << summary;

    const std::string timeline = FormatTimeline(run);
    EXPECT_TRUE(Contains(timeline, "-> show-text \"Programming Boot Code\"")) << timeline;
    EXPECT_TRUE(Contains(timeline, "<- read-memory 0x10000 bytes at 0x80000, CRC ")) << timeline;
    EXPECT_TRUE(Contains(timeline, "DIFFERS from what was sent in 1 byte(s) from offset 5")) << timeline;
    EXPECT_TRUE(Contains(timeline, "end of the run: success")) << timeline;
}

TEST(TraceReport, AReplyTimeOutIsTheLongestWait) {
    SWholeRun setup(StandInRunSetup());
    setup.writer.Identity() = CurrentBootSolenne();
    CRecordingClock timeouts;
    // The transport measures reply time-outs on its own clock, and the setup is handed that clock
    // too.
    setup.transport.SetReplyTimeoutClock(&timeouts);
    setup.replyTimeouts = &timeouts;
    // The third application chunk gets no reply, so the summary counts one request without a reply
    // and the run fails with Error Code 101.
    setup.writer.AddFault({CMD_PROGRAM_APPLICATION, 3, EFaultKind::NoReply, 0});
    setup.Run();
    const STraceRun run = OnlyRun(setup.trace);
    const std::string summary = FormatSummary(run);
    EXPECT_TRUE(Contains(summary, "1 without a reply")) << summary;
    // The 30000 ms time-out is the longest wait, placed before the no-reply event.
    EXPECT_TRUE(Contains(summary, "longest wait: 30000 ms, before <- no reply (at 0 ms)")) << summary;
    EXPECT_TRUE(Contains(FormatTimeline(run), "(waited 30000 ms: the time-out)"));
    EXPECT_TRUE(
        Contains(summary, "outcome:   failure, box \"Unable to program your writer.  Error Code 101\""))
        << summary;
}

}  // namespace
