#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "images/resource_source.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/support/run_images.h"
#include "tests/support/test_allocator.h"
#include "tests/support/test_resources.h"
#include "update/progress_sink.h"
#include "update/recording_host.h"
#include "usb/recording_clock.h"

// What a whole run starts from: the writer, its faults, and the images the run carries.
struct SWholeRunSetup {
    SWriterIdentity identity;
    SWriterBehaviour behaviour;
    const SRunImages* images = nullptr;  // none: the run carries no image at all
    std::vector<SFault> faults;
    std::vector<SReadCorruption> corruptions;
    bool writerPlugged = true;  // false: the wire leads nowhere and the open fails
};

// One whole run of CUpdateJob against a simulated writer over the in-process wire, with
// a recording host and clock and the shared test doubles; a test may set up several.
// With TESSEL_RUN_RECORD_DIR set, every run appends its record (run_record.h) to a file
// named after the test, so two builds can be shown to do the same runs.
struct SWholeRun {
    explicit SWholeRun(const SWholeRunSetup& setup = {});

    void Run();

    // The commands the writer received, in order, and how many of one kind.
    std::vector<std::uint16_t> Commands() const;
    std::uint32_t CountOf(std::uint16_t command) const;
    bool MemoryHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const;

    bool Succeeded() const;       // one box, the success box
    bool RestartWritten() const;  // the link wrote a restart request
    std::string Outcome() const;  // "success" or the error box's text, for reports

    // Breaches of what every run that found its writer must keep, whatever its outcome:
    // one outcome box (or none after a declined question), OpenLog first and
    // RestoreStatus, CloseLog last, each once; the dialog ended only on success; no
    // restart unless the application in the writer's memory is the image carried; the
    // link opened once and closed once, last; each request's sequence field the number
    // of non-empty reads before it; every buffer released; no malformed chunk; the
    // closing pauses.
    std::vector<std::string> InvariantBreaches() const;

    using SCall = CRecordingHost::SCall;
    static SCall Log(const std::string& text) { return {"LogLine", text, "", 0}; }
    static SCall Status(const std::string& text) { return {"SetStatus", text, "", 0}; }
    static SCall ErrorBox(const std::string& text) { return {"MessageOk", text, "Error", MESSAGE_ICON_STOP}; }
    static SCall Question(const std::string& text) { return {"AskYesNo", text, "Warning", 0x24}; }
    static SCall Call(const std::string& operation) { return {operation, "", "", 0}; }

    CSimWriter writer;
    CSimTransport transport;
    CRecordingClock clock;
    CRecordingHost host;
    CTestResources resources;
    CTestAllocator allocator;
    IProgressSink* progress = nullptr;
    // Where the run finds its images: `resources` unless a test points it elsewhere
    // (at the images this build carries, say).
    const IResourceSource* resourceSource = &resources;
    // The images the run carries, whose application a restarted writer must hold; null
    // when it carries none.
    const SRunImages* carriedImages;

    // The run's trace, recorded as it went; its time is the pauses of `clock` and of
    // `replyTimeouts`, a clock the transport waits its reply time-outs on when a test
    // gives it one.
    std::string trace;
    const CRecordingClock* replyTimeouts = nullptr;
    // When set, Run plays the trace back through a fresh job with the same inputs, which
    // must see the same run: the same wire, host calls, pauses and trace, and no
    // divergence.
    bool replayTrace = false;

private:
    void ExpectTheTraceReplaysTheRun(const std::deque<bool>& answers, const std::string& record) const;
};

// The same, as a test fixture.
struct WholeRunTest : ::testing::Test, SWholeRun {
    explicit WholeRunTest(const SWholeRunSetup& setup = {}) : SWholeRun(setup) {}
    using SWholeRun::Run;  // not the test framework's own Run
};

// The Solenne most runs update: application 2.05.00 build 14000 and a main boot loader
// 1.07.00 of the given build, both older than what this build carries.
SWriterIdentity OldSolenne(std::uint32_t mainBootBuild = 8000);
// The same Solenne with the boot loader this build carries: the application alone is due.
SWriterIdentity CurrentBootSolenne();

// A run with the stand-in images against `identity`.
SWholeRunSetup StandInRunSetup(const SWriterIdentity& identity = OldSolenne());

// The log line and status text that announce the images this build carries.
std::string BootAnnouncement();
std::string ApplicationAnnouncement();
std::string ApplicationStatus();
