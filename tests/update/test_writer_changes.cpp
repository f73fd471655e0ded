/*
 * Checks the sink announcements around the requests that alter the writer. A recorder notes each
 * ChangingWriter, Updated and Failed call, with the number of requests the writer had received and
 * the number of calls the host had seen. The test first compares the event names with the case's
 * list. It then checks that the first announcement comes no later than the first writer-changing
 * request. Finally, the outcome event must come after the last such request, none may follow it,
 * and a MessageOk box must come after the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/whole_run.h"
#include "update/progress_sink.h"
#include "usb/usb_codes.h"

namespace {

// Records when the sink hears that the writer is being changed and that the outcome is
// known, by the requests the writer had received and the host calls made by then.
class CChangeRecorder final : public IProgressSink {
public:
    struct SEvent {
        std::string what;      // "boot", "application", "updated", "failed"
        std::size_t requests;  // requests the writer had received
        std::size_t hostCalls;
    };

    explicit CChangeRecorder(const SWholeRun& run) : m_run(run) {}

    // Progress amounts are not checked here.
    void Progress(std::uint64_t, std::uint64_t) override {}
    void Failed() override { Note("failed"); }
    // Any part other than BootCode is recorded as "application".
    void ChangingWriter(EWriterPart part) override {
        Note(part == EWriterPart::BootCode ? "boot" : "application");
    }
    void Updated() override { Note("updated"); }

    std::vector<SEvent> events;

private:
    void Note(const char* what) {
        events.push_back({what, m_run.writer.Transcript().size(), m_run.host.calls.size()});
    }

    const SWholeRun& m_run;
};

// Only these commands count as changing the writer; CMD_IDENTIFY and CMD_READ_MEMORY are not among
// them.
bool ChangesTheWriter(std::uint16_t command) {
    return command == CMD_PROGRAM_APPLICATION || command == CMD_PROGRAM_BOOT || command == CMD_ERASE ||
           command == CMD_SET_IMAGE_CRC || command == CMD_RESTART;
}

struct SChangeCase {
    std::string name;
    std::function<void(SWholeRun&)> arrange;
    std::vector<std::string> expected;  // the events in order
};

void PrintTo(const SChangeCase& run, std::ostream* out) {
    *out << run.name;
}

class WriterChanges : public ::testing::TestWithParam<SChangeCase> {};

// The time a run may not be cut off runs from just before its first request that changes
// the writer to the moment its outcome is known: no such request comes before or after
// it, and the box that reports the outcome comes after its end.
TEST_P(WriterChanges, SpanEveryRequestThatChangesTheWriter_AndEndBeforeTheOutcomesBox) {
    SWholeRun run(StandInRunSetup());
    CChangeRecorder sink(run);
    run.progress = &sink;
    GetParam().arrange(run);
    run.Run();

    std::vector<std::string> seen;
    for (const auto& event : sink.events) {
        seen.push_back(event.what);
    }
    // Asserted, so the index checks below run only on the expected order of events.
    ASSERT_EQ(seen, GetParam().expected);

    const auto& transcript = run.writer.Transcript();
    std::optional<std::size_t> firstChange;
    std::optional<std::size_t> lastChange;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        if (ChangesTheWriter(transcript[i].header.command)) {
            // value_or keeps the first match once it is set, while lastChange moves on each match:
            // changes at 4, 5 and 9 give 4 and 9.
            firstChange = firstChange.value_or(i);
            lastChange = i;
        }
    }
    // The first announcement of either part; each expected list holds at most one announcement per
    // part, even where a stage is retried.
    const auto begins = std::find_if(sink.events.begin(), sink.events.end(), [](const auto& e) {
        return e.what == "boot" || e.what == "application";
    });
    // Runs that fail before any announcement must send no writer-changing request at all.
    if (begins == sink.events.end()) {
        EXPECT_FALSE(firstChange.has_value()) << "the writer was changed unannounced";
        return;
    }
    ASSERT_TRUE(firstChange.has_value());
    // requests counts what was received before the announcement, so with the first change at index
    // 4, a value of at most 4 means the announcement came first.
    EXPECT_LE(begins->requests, *firstChange);

    const auto& outcome = sink.events.back();
    ASSERT_TRUE(outcome.what == "updated" || outcome.what == "failed");
    // Greater than the index, so the last writer-changing request had already been received when
    // the outcome was told.
    EXPECT_GT(outcome.requests, *lastChange);
    for (std::size_t i = outcome.requests; i < transcript.size(); ++i) {
        EXPECT_FALSE(ChangesTheWriter(transcript[i].header.command))
            << "request " << i << " after the outcome";
    }
    // The outcome's box follows.
    bool boxAfter = false;
    // Only host calls made after the outcome event are searched.
    for (std::size_t i = outcome.hostCalls; i < run.host.calls.size(); ++i) {
        boxAfter = boxAfter || run.host.calls[i].operation == "MessageOk";
    }
    EXPECT_TRUE(boxAfter);
}

// Each case lists its events in order; a failure before any change yields only "failed".
INSTANTIATE_TEST_SUITE_P(
    Runs, WriterChanges,
    ::testing::Values(
        SChangeCase{"BothStages", [](SWholeRun&) {}, {"boot", "application", "updated"}},
        SChangeCase{"EarlyBootLoader",
                    [](SWholeRun& r) { r.writer.Identity() = OldSolenne(3183); },
                    {"boot", "application", "updated"}},
        SChangeCase{"ApplicationOnly",
                    [](SWholeRun& r) { r.writer.Identity() = CurrentBootSolenne(); },
                    {"application", "updated"}},
        SChangeCase{"ApplicationRetried_ToldOnce",
                    [](SWholeRun& r) {
                        // One corrupted read-back makes the application stage repeat, yet it is
                        // announced only once.
                        r.writer.AddReadCorruption({0x80000 + 5, 1});
                    },
                    {"boot", "application", "updated"}},
        SChangeCase{"ApplicationThreeMismatches_ErasedBeforeTheEnd",
                    [](SWholeRun& r) {
                        // Mismatches on three passes: both stages are announced, then "failed".
                        // Every writer-changing request, CMD_ERASE included, must come before that
                        // outcome.
                        for (std::uint32_t pass = 1; pass <= 3; ++pass) {
                            r.writer.AddReadCorruption({0x80000 + 70000, pass});
                        }
                    },
                    {"boot", "application", "failed"}},
        SChangeCase{"BootChunkRefused",
                    [](SWholeRun& r) {
                        // A refused boot chunk fails the run before the application stage is
                        // announced.
                        r.writer.AddFault({CMD_PROGRAM_BOOT, 2, EFaultKind::ErrorReply, 0x44});
                    },
                    {"boot", "failed"}},
        SChangeCase{"NoMemoryForTheBootReadBack", [](SWholeRun& r) { r.allocator.failAt = 2; }, {"failed"}},
        SChangeCase{"RefusedMachineType",
                    [](SWholeRun& r) { r.writer.Identity() = SWriterIdentity{5, 0x0105, 0, 0, 0, 0, 0, 0}; },
                    {"failed"}}),
    [](const ::testing::TestParamInfo<SChangeCase>& param) { return param.param.name; });

}  // namespace
