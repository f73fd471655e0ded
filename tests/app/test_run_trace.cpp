/*
 * Records a dialog run to a trace file beside the update log and checks the trace against the log.
 * Each SDialogRun builds a fresh dialog and CRunTrace over a shared in-memory file system, so
 * repeated Go calls append runs to the same trace file. The trace is then read back with
 * ParseTrace to check the run's details and events, and how many runs the file keeps. KeepLastRuns
 * is tested on raw text, and CRunTrace is tested with files that cannot be opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/main_dialog.h"
#include "app/run_trace.h"
#include "images/byte_buffer.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/app/fixed_dialog_inputs.h"
#include "tests/app/memory_log_file_system.h"
#include "tests/app/recording_surface.h"
#include "trace/paused_time_clock.h"
#include "trace/trace_parser.h"
#include "usb/recording_clock.h"

namespace {

// Both files sit in the in-memory Documents folder, the trace beside the log.
const std::string TRACE_PATH = "/home/user/Documents/CVUpdate.trace";
const std::string LOG_PATH = "/home/user/Documents/CVUpdate.log";

// Every lookup misses; these runs fail before they need an image.
class CNoResources final : public IResourceSource {
public:
    std::optional<std::span<const std::uint8_t>> Find(std::uint32_t) const override { return std::nullopt; }
    std::optional<SImageRecord> FindRecord(std::uint32_t) const override { return std::nullopt; }
};

// Handed to CRunTrace to describe a failed open; the last-eight-runs test shows error 2 rendered
// as "no writer interface present (2)".
std::string OpenErrorText(std::uint32_t error) {
    return "no writer interface present (" + std::to_string(error) + ")";
}

// One "Go!" of a dialog over the memory file system, against a writer or none, with
// its trace recorded or not. Returns what the window saw.
struct SDialogRun {
    CMemoryLogFileSystem files;
    CRecordingSurface surface;
    CThisBuildVersionRecord version;
    CRecordingClock clock;
    CNoResources resources;

    // The run number goes into DescribeRun's last field, which the trace reports as "system", so
    // runs can be told apart after pruning.
    void Go(CSimWriter* writer, bool traced, int number = 1) {
        CMainDialog dialog(surface, files, version, "Solenne/Brisa Update", FixedLocalTime);
        dialog.Initialise();
        CSimTransport transport(writer);
        CPausedTimeClock time({&clock});
        CRunTrace trace(files, time,
                        DescribeRun(version, FixedLocalTime(), "test", "run " + std::to_string(number)),
                        OpenErrorText);
        SJobEnvironment environment{transport, clock, nullptr, resources, SystemAllocator()};
        // Without a recorder the run is untraced, so a plain run and a traced one can be compared
        // call for call.
        environment.trace = traced ? trace.Recorder() : nullptr;
        dialog.OnGo(environment);
    }
};

TEST(RunTrace, ADialogRunIsRecordedBesideTheLogWithoutChangingIt) {
    SDialogRun plain;
    SDialogRun traced;
    // Separate but identical writers, so each run's wire transcript can be compared on its own.
    CSimWriter refusedType({5, 0x0105, 0, 0, 0, 0, 0, 0});
    CSimWriter refusedAgain({5, 0x0105, 0, 0, 0, 0, 0, 0});
    plain.Go(&refusedType, false);
    traced.Go(&refusedAgain, true);

    // Tracing changes neither what the window sees, nor the log, nor the wire traffic.
    EXPECT_EQ(plain.surface.calls, traced.surface.calls);
    EXPECT_EQ(plain.files.files[LOG_PATH], traced.files.files[LOG_PATH]);
    EXPECT_EQ(refusedType.Transcript().size(), refusedAgain.Transcript().size());

    const STraceParseResult parsed = ParseTrace(traced.files.files[TRACE_PATH]);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(1u, parsed.file.runs.size());
    const STraceRun& run = parsed.file.runs[0];
    EXPECT_EQ("14186", run.Info("build"));
    EXPECT_EQ("2.14186.0.0", run.Info("version"));
    EXPECT_EQ("test", run.Info("platform"));
    EXPECT_EQ("January 07, 2016  00:00:00", run.Info("started"));
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(OUTCOME_FAILURE, run.events.back().outcome);
    const auto box = std::find_if(run.events.begin(), run.events.end(),
                                  [](const STraceEvent& e) { return e.kind == ETraceEvent::Box; });
    ASSERT_NE(run.events.end(), box);
    EXPECT_EQ("Improper Machine Type.  This update is not for Marlow halcyon!", box->text);
    EXPECT_EQ(0x10u, box->icon);
}

// Ten runs with KEEP_RUNS of eight leave runs 3 to 10, since 10 − 8 + 1 = 3.
TEST(RunTrace, TheFileKeepsTheLastEightRuns) {
    SDialogRun runs;
    for (int number = 1; number <= 10; ++number) {
        runs.Go(nullptr, true, number);
    }
    const STraceParseResult parsed = ParseTrace(runs.files.files[TRACE_PATH]);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(CRunTrace::KEEP_RUNS, parsed.file.runs.size());
    EXPECT_EQ("run 3", parsed.file.runs.front().Info("system"));
    EXPECT_EQ("run 10", parsed.file.runs.back().Info("system"));
    const STraceEvent& open = parsed.file.runs.back().events.front();
    EXPECT_EQ(ETraceEvent::Open, open.kind);
    // No writer was attached, so the run's first event is the failed open with CSimTransport's
    // no-writer error, which is 2 going by the text.
    EXPECT_EQ(CSimTransport::NO_WRITER_ERROR, open.error);
    EXPECT_EQ("no writer interface present (2)", open.why);
}

// Unrecognised text, an unknown header version or an empty file leave just the header; a trailing
// partial line is dropped, but run2, which has no end line, is kept; a count of 1 keeps only the
// last run, and 0 keeps none.
TEST(RunTrace, WhatIsNotATraceOrWasCutOffIsDropped) {
    const std::string header = "CVTRACE 1\n";
    const std::string run1 = "run build=\"1\"\n0 open error=0\n0 end outcome=none\n";
    const std::string run2 = "run build=\"2\"\n0 open error=0\n";
    EXPECT_EQ(header, KeepLastRuns("not a trace at all\n", 7));
    EXPECT_EQ(header, KeepLastRuns("CVTRACE 9\n" + run1, 7));
    EXPECT_EQ(header, KeepLastRuns("", 7));
    EXPECT_EQ(header + run1 + run2, KeepLastRuns(header + run1 + run2 + "12 requ", 7));
    EXPECT_EQ(header + run2, KeepLastRuns(header + run1 + run2, 1));
    EXPECT_EQ(header, KeepLastRuns(header + run1, 0));
}

// A trace whose lines cannot be written is given up by its recorder
// (RecordingChangesNothing in trace_run_tests); one that cannot be opened never starts.
TEST(RunTrace, ATraceThatCannotBeOpenedHasNoRecorder) {
    // When the file cannot be opened, or there is no Documents folder, Recorder returns null and
    // no file is created.
    CMemoryLogFileSystem files;
    files.openFails = true;
    CRecordingClock clock;
    CPausedTimeClock time({&clock});
    CRunTrace unopened(files, time, {}, OpenErrorText);
    EXPECT_EQ(nullptr, unopened.Recorder());
    files.openFails = false;
    files.documents.reset();
    CRunTrace noDocuments(files, time, {}, OpenErrorText);
    EXPECT_EQ(nullptr, noDocuments.Recorder());
    EXPECT_TRUE(files.files.empty());
}

}  // namespace
