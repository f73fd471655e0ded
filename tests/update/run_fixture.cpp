#include "tests/update/run_fixture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/replay_writer.h"
#include "tests/support/run_record.h"
#include "tools/firmware_gen.h"
#include "tools/lzari_packer.h"
#include "trace/paused_time_clock.h"
#include "trace/recording_transport.h"
#include "trace/trace_parser.h"
#include "trace/tracing_host.h"

const char* const BOOT_ANNOUNCEMENT = "Sending boot code version 1.08.00 Build 8462 to Solenne...";
const char* const APPLICATION_ANNOUNCEMENT = "Sending software version 2.06.00 to Solenne...";
const char* const APPLICATION_STATUS = "\n\nSending Build 14186 to Solenne...";

const STestImages& STestImages::Get() {
    static const STestImages images = [] {
        STestImages made;
        made.boot = GenerateBootImage();
        made.application = GenerateApplicationImage();
        made.application.resize(200000);  // four application chunks
        made.packedBoot = PackLzari(made.boot);
        made.packedApplication = PackLzari(made.application);
        return made;
    }();
    return images;
}

std::uint32_t RawCrc(const std::vector<std::uint8_t>& bytes) {
    CCrc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Value();
}

ByteBuffer CCountingAllocator::Allocate(std::size_t size) {
    ++allocations;
    if (allocations == failAt) {
        return nullptr;
    }
    return ByteBuffer(new (std::nothrow) std::uint8_t[size]);
}

SRunSetup::SRunSetup() {
    const STestImages& images = STestImages::Get();
    resources.containers[IDR_BOOT_IMAGE] = images.packedBoot;
    resources.containers[IDR_APPLICATION_IMAGE] = images.packedApplication;
    resources.records[IDR_BOOT_IMAGE] = {static_cast<std::uint32_t>(images.boot.size()), RawCrc(images.boot)};
    resources.records[IDR_APPLICATION_IMAGE] = {static_cast<std::uint32_t>(images.application.size()),
                                                RawCrc(images.application)};
    writer.Identity() = OldSolenne();
}

namespace {

// One job over `wire`, recorded as a trace into `trace`; its time is the pauses of
// `clock` and of `timeouts` (when given).
void RecordedRun(ITransport& wire, CRecordingClock& clock, const CRecordingClock* timeouts,
                 CRecordingHost& host, const IResourceSource& resources, IAllocator& allocator,
                 IProgressSink* progress, std::string& trace) {
    CStringTraceOutput output;
    std::vector<const CRecordingClock*> clocks = {&clock};
    if (timeouts != nullptr) {
        clocks.push_back(timeouts);
    }
    CPausedTimeClock time(clocks);
    CTraceRecorder recorder(output, time, {{"build", "14186"}, {"platform", "test"}},
                            [](std::uint32_t error) { return "test error " + std::to_string(error); });
    CRecordingTransport recorded(wire, recorder);
    CTracingHost tracedHost(host, host, recorder);
    SJobEnvironment environment{recorded, clock, &tracedHost, resources, allocator, progress};
    CUpdateJob job(tracedHost, environment);
    job.Run();
    recorder.End();
    trace = std::move(output.text);
}

}  // namespace

void SRunSetup::Run() {
    const std::deque<bool> answers = host.answers;
    RecordedRun(transport, clock, replyTimeouts, host, resources, allocator, progress, trace);
    const std::string record = RunRecord(transport.Calls(), host, clock.pauses, nullptr);
    WriteRunRecordIfAsked(RunRecord(transport.Calls(), host, clock.pauses, &writer));
    if (replayTrace) {
        ExpectTheTraceReplaysTheRun(answers, record);
    }
}

void SRunSetup::ExpectTheTraceReplaysTheRun(const std::deque<bool>& answers,
                                            const std::string& record) const {
    const STraceParseResult parsed = ParseTrace(trace);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(1u, parsed.file.runs.size());
    CReplayWriter replay(parsed.file.runs[0]);
    CSimTransport wire(&replay);
    CRecordingClock replayClock;
    CRecordingClock replayTimeouts;
    if (replyTimeouts != nullptr) {
        wire.SetReplyTimeoutClock(&replayTimeouts);
    }
    CRecordingHost replayHost;
    replayHost.answers = answers;
    replayHost.allowedTypeMask = host.allowedTypeMask;
    replayHost.applicationTitle = host.applicationTitle;
    CCountingAllocator replayAllocator;
    replayAllocator.failAt = allocator.failAt;
    std::string replayedTrace;
    RecordedRun(wire, replayClock, replyTimeouts != nullptr ? &replayTimeouts : nullptr, replayHost,
                resources, replayAllocator, nullptr, replayedTrace);
    replay.Finish();

    EXPECT_FALSE(replay.Divergence())
        << "replay diverged at request " << replay.Divergence()->request << ": " << replay.Divergence()->what;
    EXPECT_EQ(replay.RequestsRecorded(), replay.RequestsMatched());
    EXPECT_EQ(record, RunRecord(wire.Calls(), replayHost, replayClock.pauses, nullptr));
    EXPECT_EQ(trace, replayedTrace);
}

SWriterIdentity SRunSetup::OldSolenne(std::uint32_t mainBootBuild) {
    return {16, 0x02050000, 0, 14000, 0x01070000, mainBootBuild, 0, 0};
}

std::vector<std::uint16_t> SRunSetup::Commands() const {
    std::vector<std::uint16_t> commands;
    for (const SReceivedRequest& request : writer.Transcript()) {
        commands.push_back(request.header.command);
    }
    return commands;
}

std::uint32_t SRunSetup::CountOf(std::uint16_t command) const {
    return static_cast<std::uint32_t>(writer.RequestsOf(command).size());
}

bool SRunSetup::MemoryHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    return writer.Memory().Holds(address, size) &&
           std::memcmp(writer.Memory().At(address), bytes.data(), size) == 0;
}
