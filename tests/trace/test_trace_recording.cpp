/*
 * Checks that recording a trace leaves an update run unchanged, and that the trace has the
 * expected shape. RunRecordOf runs the same job either bare or with a recorder around its
 * transport, host and clock. The parameterised test then compares the wire, host calls, pauses and
 * writer display across several scenarios, with outputs that work, fail or throw. The fixture
 * tests parse one run's trace. They check that downloads and read-backs are kept as length and
 * CRC, that only differing bytes are kept, that failed writes, resets and the close all appear,
 * and that the outcome ends the run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>

#include "tests/support/run_record.h"
#include "tests/trace/trace_run_support.h"
#include "trace/paused_time_clock.h"
#include "trace/recording_transport.h"
#include "trace/trace_recorder.h"
#include "trace/tracing_host.h"
#include "usb/usb_codes.h"

namespace {

// An output that takes `lines` lines and then refuses, or throws, every later one.
class CFailingOutput final : public ITraceOutput {
public:
    // lines is how many writes succeed before the output starts to fail.
    CFailingOutput(int lines, bool throws) : m_lines(lines), m_throws(throws) {}
    bool Write(std::string_view) override {
        // The decrement happens after the test, so with lines set to 0 the very first write
        // already fails.
        if (m_lines-- > 0) {
            return true;
        }
        if (m_throws) {
            throw std::bad_alloc();
        }
        return false;
    }

private:
    int m_lines;
    bool m_throws;
};

// What a run showed (wire, host calls, pauses, writer display), with or without a
// recorder around its transport and host.
std::string RunRecordOf(SWholeRun& setup, ITraceOutput* output) {
    // Without an output, the job runs directly on the setup's own transport and host.
    if (output == nullptr) {
        SJobEnvironment environment{setup.transport, setup.clock, &setup.host, *setup.resourceSource,
                                    setup.allocator};
        CUpdateJob(setup.host, environment).Run();
    } else {
        // The recording layers wrap the setup's own clock, transport and host. The record at the
        // end is read from those underlying objects, so it would show any change the recorder
        // made.
        CPausedTimeClock time({&setup.clock});
        CTraceRecorder recorder(*output, time, {{"build", "14186"}}, {});
        CRecordingTransport recorded(setup.transport, recorder);
        CTracingHost host(setup.host, setup.host, recorder);
        SJobEnvironment environment{recorded, setup.clock, &host, *setup.resourceSource, setup.allocator};
        CUpdateJob(host, environment).Run();
        // End writes the run's closing event once the job has finished.
        recorder.End();
    }
    return RunRecord(setup.transport.Calls(), setup.host, setup.clock.pauses, &setup.writer);
}

struct SScenario {
    const char* title;
    std::function<void(SWholeRun&)> setUp;
};

void PrintTo(const SScenario& c, std::ostream* out) {
    *out << c.title;
}

class RecordingChangesNothing : public ::testing::TestWithParam<SScenario> {};

TEST_P(RecordingChangesNothing, TheWireTheHostAndThePausesAreTheSameWithAndWithoutIt) {
    // The bare run gives the record that every recorded run must match.
    SWholeRun plain(StandInRunSetup());
    GetParam().setUp(plain);
    const std::string expected = RunRecordOf(plain, nullptr);

    struct SOutput {
        const char* title;
        std::function<std::unique_ptr<ITraceOutput>()> make;
    };
    // Failing at once, failing after 12 lines and throwing after 7 all check that trouble in the
    // output never reaches the run.
    const SOutput outputs[] = {
        {"a working output", [] { return std::make_unique<CStringTraceOutput>(); }},
        {"an output that fails at once", [] { return std::make_unique<CFailingOutput>(0, false); }},
        {"an output that fails mid-run", [] { return std::make_unique<CFailingOutput>(12, false); }},
        {"an output that throws mid-run", [] { return std::make_unique<CFailingOutput>(7, true); }},
    };
    for (const SOutput& output : outputs) {
        SCOPED_TRACE(output.title);
        // The job uses up its setup, so each output gets a fresh one with the same scenario
        // applied.
        SWholeRun recorded(StandInRunSetup());
        GetParam().setUp(recorded);
        const std::unique_ptr<ITraceOutput> sink = output.make();
        EXPECT_EQ(expected, RunRecordOf(recorded, sink.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingChangesNothing,
    ::testing::Values(SScenario{"FullUpdate", [](SWholeRun&) {}},
                      SScenario{"BootMismatchThenMatch",
                                [](SWholeRun& s) {
                                    s.writer.AddReadCorruption({0x40000 + 77, 1});
                                }},
                      SScenario{"WriteFailsTwice",
                                [](SWholeRun& s) {
                                    s.writer.AddFault({CMD_SHOW_TEXT, 1, EFaultKind::WriteFails, 2});
                                }},
                      SScenario{"WriterGone",
                                [](SWholeRun& s) {
                                    s.writer.AddFault({CMD_PROGRAM_APPLICATION, 2, EFaultKind::Gone, 0});
                                }},
                      SScenario{"RestartRefused",
                                [](SWholeRun& s) {
                                    s.writer.Behaviour().refuseRestart = true;
                                    s.writer.Behaviour().restartStatusBits = 1;
                                }}),
    [](const ::testing::TestParamInfo<SScenario>& param) { return param.param.title; });

struct TraceRecording : WholeRunTest {
    TraceRecording() : WholeRunTest(StandInRunSetup()) {}
};

TEST_F(TraceRecording, ChunksAndReadBacksAreKeptAsLengthAndCrcOnly) {
    Run();
    const STraceRun run = OnlyRun(trace);
    std::uint32_t chunks = 0;
    std::uint32_t readBacks = 0;
    std::uint16_t lastRequest = 0;
    const SRunImages& images = SRunImages::StandIn();
    for (const STraceEvent& event : run.events) {
        const STracePayload& payload = event.packet.payload;
        if (event.kind == ETraceEvent::Request) {
            lastRequest = event.packet.header.command;
            if (lastRequest == CMD_PROGRAM_APPLICATION) {
                ++chunks;
                ASSERT_EQ(STracePayload::EForm::Crc, payload.form);
                // parameter[3] is the chunk's offset into the application image, so the kept CRC
                // must match the image bytes at that offset.
                const std::uint32_t offset = event.packet.header.parameter[3];
                EXPECT_EQ(TraceCrc(images.application.data() + offset, payload.length), payload.crc);
            }
        }
        // A reply counts as a read-back when the latest request was a read-memory command.
        if (event.kind == ETraceEvent::Reply && lastRequest == CMD_READ_MEMORY) {
            ++readBacks;
            EXPECT_EQ(STracePayload::EForm::Crc, payload.form);
            // Nothing was corrupted, so every read-back matches what was sent.
            EXPECT_EQ(STracePayload::EBack::Same, payload.back);
        }
    }
    EXPECT_EQ(4u, chunks);
    EXPECT_EQ(8u, readBacks);
    // No firmware bytes: the longest run of hex digits is a short text or the
    // information block.
    std::size_t longest = 0;
    std::size_t current = 0;
    for (const char c : trace) {
        current = std::isxdigit(static_cast<unsigned char>(c)) != 0 ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    // A run of at most 128 hex digits is only 64 bytes, far shorter than any downloaded chunk.
    EXPECT_LE(longest, 2u * 64u);
}

TEST_F(TraceRecording, AReadBackThatDiffersKeepsOnlyItsDifferingBytes) {
    writer.Identity() = CurrentBootSolenne();
    // Application bytes land at 0x80000, so this corrupts application byte 70000 as it is read
    // back.
    writer.AddReadCorruption({0x80000 + 70000, 1});
    Run();
    const STraceRun run = OnlyRun(trace);
    std::vector<const STracePayload*> differing;
    for (const STraceEvent& event : run.events) {
        if (event.kind == ETraceEvent::Reply && event.packet.payload.back == STracePayload::EBack::Differs) {
            differing.push_back(&event.packet.payload);
        }
    }
    ASSERT_EQ(1u, differing.size());
    // 70000 lies in the second piece of 65536 bytes.
    const std::uint8_t sent = SRunImages::StandIn().application[70000];
    // 70000 - 65536 = 4464 within the second piece. The kept byte is the complement of the one
    // that was sent.
    EXPECT_EQ((std::vector<STracePatch>{{70000 - 65536, {static_cast<std::uint8_t>(~sent)}}}),
              differing[0]->patches);
}

TEST_F(TraceRecording, FailedWritesTheirControlRequestsAndTheCloseAreAllThere) {
    // The first two identify writes fail, so each failed request is followed by a reset before the
    // third request succeeds and gets a reply.
    writer.AddFault({CMD_IDENTIFY, 1, EFaultKind::WriteFails, 2});
    Run();
    const STraceRun run = OnlyRun(trace);
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 7 && i < run.events.size(); ++i) {
        kinds.push_back(TraceEventName(run.events[i].kind));
    }
    EXPECT_EQ(
        (std::vector<std::string>{"open", "request", "control", "request", "control", "request", "reply"}),
        kinds);
    EXPECT_EQ(0u, run.events[1].sent);
    EXPECT_EQ(CONTROL_RESET, run.events[2].code);
    EXPECT_EQ(USB_HEADER_SIZE, run.events[5].sent);
    // The close waits its two seconds inside the link, before the transport's call.
    const auto close = std::find_if(run.events.begin(), run.events.end(),
                                    [](const STraceEvent& e) { return e.kind == ETraceEvent::Close; });
    ASSERT_NE(run.events.end(), close);
    EXPECT_EQ(2100u, close->ms);
    EXPECT_EQ(ETraceEvent::End, run.events.back().kind);
    EXPECT_EQ(OUTCOME_SUCCESS, run.events.back().outcome);
}

TEST_F(TraceRecording, TheOutcomeClosesTheRecord) {
    struct SCase {
        std::function<void(SWholeRun&)> setUp;
        const char* outcome;
    };
    // A normal run, a writer that refuses programming, and an identity for which the host answers
    // no must each end the run with its own outcome.
    const SCase cases[] = {
        {[](SWholeRun&) {}, OUTCOME_SUCCESS},
        {[](SWholeRun& s) { s.writer.Behaviour().programRefusal = 3; }, OUTCOME_FAILURE},
        {[](SWholeRun& s) {
             s.writer.Identity() = {16, 0x02070000, 0, 14186, 0x01080000, 8462, 0, 0};
             s.host.answers = {false};
         },
         OUTCOME_DECLINED},
    };
    for (const SCase& c : cases) {
        SWholeRun setup(StandInRunSetup());
        c.setUp(setup);
        setup.Run();
        const STraceRun run = OnlyRun(setup.trace);
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(c.outcome, run.events.back().outcome);
    }
}

TEST(TraceRecorder, DifferingBytesPastTheBudgetAreDroppedNotKept) {
    CStringTraceOutput output;
    CRecordingClock clock;
    CPausedTimeClock time({&clock});
    CTraceRecorder recorder(output, time, {}, {});
    std::vector<std::uint8_t> request(USB_HEADER_SIZE, 0);
    SUsbHeader header;
    header.magic = PACKET_MAGIC;
    header.command = CMD_READ_MEMORY;
    header.parameter[1] = 0x10000;
    WriteUsbHeader(request.data(), header);
    // Nothing was ever stored, so every byte of each reply differs and each reply would keep
    // 0x10000 bytes of patches.
    std::vector<std::uint8_t> reply(PACKET_BUFFER_SIZE, 0x5A);  // nothing was ever sent there
    header.length = 0x10000;
    WriteUsbHeader(reply.data(), header);
    // This is two pieces more than fit in PATCH_BUDGET at 0x10000 bytes each, so exactly two must
    // be dropped.
    const std::size_t pieces = CTraceRecorder::PATCH_BUDGET / 0x10000 + 2;
    for (std::size_t i = 0; i < pieces; ++i) {
        recorder.Wrote(0, request.data(), USB_HEADER_SIZE, USB_HEADER_SIZE);
        recorder.ReadDone(0, reply.data(), PACKET_BUFFER_SIZE);
    }
    recorder.End();
    const STraceRun run = OnlyRun(output.text);
    std::size_t differs = 0;
    std::size_t dropped = 0;
    for (const STraceEvent& event : run.events) {
        differs += event.packet.payload.back == STracePayload::EBack::Differs ? 1 : 0;
        dropped += event.packet.payload.back == STracePayload::EBack::Dropped ? 1 : 0;
    }
    EXPECT_EQ(CTraceRecorder::PATCH_BUDGET / 0x10000, differs);
    EXPECT_EQ(2u, dropped);
    // Hex doubles each kept byte, so the text stays under twice the budget plus room for the other
    // lines.
    EXPECT_LT(output.text.size(), 2 * CTraceRecorder::PATCH_BUDGET + 4096);
}

}  // namespace
