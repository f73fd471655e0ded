/*
 * Runs each update scenario twice, once with a recording progress sink and once without, and
 * compares the two runs. The writer must receive the same requests and the host the same calls
 * either way, so watching changes nothing. Reports must keep one positive total and a strictly
 * rising count. They must reach the total exactly once, only on success, and only between the last
 * read-back and the writer's restart. A failure must be signalled once, right before its message
 * box. Success means the run made exactly one FinishDialog host call.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/whole_run.h"
#include "update/progress_sink.h"
#include "usb/usb_codes.h"

namespace {

// Records each report with what the writer and the host had seen at that moment.
class CRecordingProgress final : public IProgressSink {
public:
    // One snapshot per Progress call; requests lets the test place a report relative to the
    // transcript's last read-back and its restart.
    struct SReport {
        std::uint64_t done;
        std::uint64_t total;
        std::size_t requests;  // requests the writer had received
    };

    explicit CRecordingProgress(const SWholeRun& run) : m_run(run) {}

    void Progress(std::uint64_t done, std::uint64_t total) override {
        reports.push_back({done, total, m_run.writer.Transcript().size()});
    }
    // Stores the count, so calls[at] is the first host call after Failed; the test expects that
    // call to be LogLine or MessageOk.
    void Failed() override { failedAtHostCall.push_back(m_run.host.calls.size()); }

    std::vector<SReport> reports;
    std::vector<std::size_t> failedAtHostCall;  // host calls made before each Failed

private:
    const SWholeRun& m_run;
};

// Serialises a header into the bytes the writer would receive, so two headers compare by their
// wire form.
std::array<std::uint8_t, USB_HEADER_SIZE> HeaderBytes(const SUsbHeader& header) {
    std::array<std::uint8_t, USB_HEADER_SIZE> bytes{};
    WriteUsbHeader(bytes.data(), header);
    return bytes;
}

struct SProgressCase {
    std::string name;
    std::function<void(SWholeRun&)> arrange;
    bool succeeds;
};

// Lets googletest show a case by its name in failure messages.
void PrintTo(const SProgressCase& run, std::ostream* out) {
    *out << run.name;
}

// Where in the transcript the run read back for the last time, and where it restarted
// the writer (the transcript's size when there was no restart).
std::size_t AfterLastReadBack(const std::vector<SReceivedRequest>& transcript) {
    std::size_t after = 0;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        if (transcript[i].header.command == CMD_READ_MEMORY) {
            // Overwritten on every match, so the result is one past the last read-back: read-backs
            // at 3 and 7 give 8, and none gives 0.
            after = i + 1;
        }
    }
    return after;
}

std::size_t RestartAt(const std::vector<SReceivedRequest>& transcript) {
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        if (transcript[i].header.command == CMD_RESTART) {
            return i;
        }
    }
    // With no restart, the bound is the transcript size, so the upper-bound check cannot fail on
    // that account.
    return transcript.size();
}

class RunProgress : public ::testing::TestWithParam<SProgressCase> {};

TEST_P(RunProgress, NeverGoesBack_ReachesTheEndOnlyOnceTheApplicationIsVerified_ChangesNothingSent) {
    SWholeRun watched(StandInRunSetup());
    CRecordingProgress sink(watched);
    watched.progress = &sink;
    GetParam().arrange(watched);
    watched.Run();

    // A second run from the same setup and case, with no sink; the comparisons below rely on the
    // two runs differing only in that.
    SWholeRun unwatched(StandInRunSetup());
    GetParam().arrange(unwatched);
    unwatched.Run();

    const bool succeeded = watched.host.CallsOf("FinishDialog").size() == 1;
    // ASSERT, so a case that ended the wrong way stops here rather than failing the report checks
    // for an unrelated reason.
    ASSERT_EQ(GetParam().succeeds, succeeded);

    // The writer sees the same bytes whether or not anybody watches the run.
    const auto& seen = watched.writer.Transcript();
    const auto& unseen = unwatched.writer.Transcript();
    // Sizes are asserted first, so the loop never indexes past the shorter transcript.
    ASSERT_EQ(seen.size(), unseen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(HeaderBytes(seen[i].header), HeaderBytes(unseen[i].header)) << "request " << i;
        EXPECT_EQ(seen[i].payload, unseen[i].payload) << "request " << i;
    }
    EXPECT_EQ(watched.host.calls, unwatched.host.calls);

    const auto& reports = sink.reports;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].total, 0u);
        EXPECT_LE(reports[i].done, reports[i].total);
        EXPECT_EQ(reports[i].total, reports.front().total);
        if (i > 0) {
            // Strictly greater, so even a repeated report of the same amount fails.
            EXPECT_GT(reports[i].done, reports[i - 1].done) << "report " << i;
        }
    }
    std::size_t complete = 0;
    for (const auto& report : reports) {
        if (report.done == report.total) {
            ++complete;
            // After the last read-back matched, before the writer is restarted.
            EXPECT_GE(report.requests, AfterLastReadBack(seen));
            EXPECT_LE(report.requests, RestartAt(seen));
        }
    }
    // On success exactly one report reaches the total; on failure none does.
    EXPECT_EQ(complete, succeeded ? 1u : 0u);

    if (succeeded) {
        EXPECT_TRUE(sink.failedAtHostCall.empty());
        // The bar moves while the stages send and read back, not only at their ends.
        EXPECT_GT(reports.size(), watched.writer.RequestsOf(CMD_READ_MEMORY).size());
    } else {
        // Told once, just before the failure's box (and its log line).
        ASSERT_EQ(sink.failedAtHostCall.size(), 1u);
        const std::size_t at = sink.failedAtHostCall[0];
        // Makes sure at + 1 is a valid index before the LogLine-then-MessageOk pair is read.
        ASSERT_LT(at + 1, watched.host.calls.size());
        const bool logThenBox = watched.host.calls[at].operation == "LogLine" &&
                                watched.host.calls[at + 1].operation == "MessageOk";
        const bool boxAlone = watched.host.calls[at].operation == "MessageOk";
        EXPECT_TRUE(logThenBox || boxAlone);
    }
}

// Each case's arrange alters the simulated writer or allocator before Run; succeeds is what the
// FinishDialog count must show.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunProgress,
    ::testing::Values(
        SProgressCase{"BothStages", [](SWholeRun&) {}, true},
        SProgressCase{"EarlyBootLoader", [](SWholeRun& r) { r.writer.Identity() = OldSolenne(3183); }, true},
        SProgressCase{"ApplicationOnly", [](SWholeRun& r) { r.writer.Identity() = CurrentBootSolenne(); },
                      true},
        SProgressCase{"BootRetried",
                      [](SWholeRun& r) {
                          // Corrupts the read-back at one address on the first pass only; the run
                          // is still expected to succeed.
                          r.writer.AddReadCorruption({0x40000 + 77, 1});
                      },
                      true},
        SProgressCase{"ApplicationRetriedTwice",
                      [](SWholeRun& r) {
                          // Corruptions on pass 1 and on pass 2 at two addresses; the run is still
                          // expected to succeed.
                          r.writer.AddReadCorruption({0x80000 + 5, 1});
                          r.writer.AddReadCorruption({0x80000 + 150000, 2});
                      },
                      true},
        SProgressCase{"ApplicationThreeMismatches",
                      [](SWholeRun& r) {
                          // The same address mismatches on passes 1, 2 and 3, and the run is
                          // expected to fail.
                          for (std::uint32_t pass = 1; pass <= 3; ++pass) {
                              r.writer.AddReadCorruption({0x80000 + 70000, pass});
                          }
                      },
                      false},
        SProgressCase{"BootChunkRefused",
                      [](SWholeRun& r) {
                          // An error reply to a CMD_PROGRAM_BOOT request ends the run in failure.
                          r.writer.AddFault({CMD_PROGRAM_BOOT, 2, EFaultKind::ErrorReply, 0x44});
                      },
                      false},
        SProgressCase{"ApplicationReadBackFails",
                      [](SWholeRun& r) {
                          // A CMD_READ_MEMORY request that gets no reply ends the run in failure.
                          r.writer.AddFault({CMD_READ_MEMORY, 6, EFaultKind::NoReply, 0});
                      },
                      false},
        SProgressCase{"NoMemoryForTheBootReadBack", [](SWholeRun& r) { r.allocator.failAt = 2; }, false},
        SProgressCase{
            "RefusedMachineType",
            [](SWholeRun& r) { r.writer.Identity() = SWriterIdentity{5, 0x0105, 0, 0, 0, 0, 0, 0}; }, false}),
    [](const ::testing::TestParamInfo<SProgressCase>& param) { return param.param.name; });

}  // namespace
