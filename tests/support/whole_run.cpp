/*
 * Sets up one update job against a simulated writer, runs it with every exchange traced, and
 * checks the run afterwards. The constructor arms the writer's faults and loads the packed images
 * with their records. Run() records the trace and a run record, and on request replays the trace
 * against a fresh job to show that it reproduces the run. The queries read the writer's transcript
 * and memory, the host's calls and the transport's call list, and InvariantBreaches() checks the
 * rules every run must keep, whatever its outcome.
 */
#include "tests/support/whole_run.h"

#include <cstring>

#include "sim/replay_writer.h"
#include "tests/support/carried_firmware.h"
#include "tests/support/run_record.h"
#include "trace/paused_time_clock.h"
#include "trace/recording_transport.h"
#include "trace/trace_parser.h"
#include "trace/tracing_host.h"
#include "update/update_job.h"
#include "usb/usb_codes.h"
#include "usb/usb_header.h"

SWholeRun::SWholeRun(const SWholeRunSetup& setup)
    : writer(setup.identity, setup.behaviour),
      transport(setup.writerPlugged ? &writer : nullptr),
      carriedImages(setup.images) {
    // Faults and read corruptions are armed before any request reaches the writer.
    for (const SFault& fault : setup.faults) {
        writer.AddFault(fault);
    }
    for (const SReadCorruption& corruption : setup.corruptions) {
        writer.AddReadCorruption(corruption);
    }
    if (const SRunImages* images = setup.images) {
        resources.Add(IDR_BOOT_IMAGE, images->packedBoot);
        resources.Add(IDR_APPLICATION_IMAGE, images->packedApplication);
        // The records hold the raw size and CRC of each unpacked image while the containers hold
        // the packed bytes, so the job can check what it unpacks against what the build recorded.
        resources.AddRecord(IDR_BOOT_IMAGE,
                            {static_cast<std::uint32_t>(images->boot.size()), RawCrc(images->boot)});
        resources.AddRecord(IDR_APPLICATION_IMAGE, {static_cast<std::uint32_t>(images->application.size()),
                                                    RawCrc(images->application)});
    }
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
    // The header pairs and the error wording are fixed, so a trace and its replay can be compared
    // byte for byte.
    CTraceRecorder recorder(output, time, {{"build", "14186"}, {"platform", "test"}},
                            [](std::uint32_t error) { return "test error " + std::to_string(error); });
    // The transport and the host are wrapped so that every exchange passes through the recorder on
    // its way to the real one.
    CRecordingTransport recorded(wire, recorder);
    CTracingHost tracedHost(host, host, recorder);
    SJobEnvironment environment{recorded, clock, &tracedHost, resources, allocator, progress};
    CUpdateJob job(tracedHost, environment);
    job.Run();
    // The recorder is ended before its text is taken, so the trace is complete.
    recorder.End();
    trace = std::move(output.text);
}

}  // namespace

void SWholeRun::Run() {
    // A copy of the host's answers as they stood before the run, so that the replay can be given
    // the same ones.
    const std::deque<bool> answers = host.answers;
    RecordedRun(transport, clock, replyTimeouts, host, *resourceSource, allocator, progress, trace);
    // The record compared with the replay leaves out the writer, which a replay does not have; the
    // one written to a file includes it.
    const std::string record = RunRecord(transport.Calls(), host, clock.pauses, nullptr);
    WriteRunRecordIfAsked(RunRecord(transport.Calls(), host, clock.pauses, &writer));
    if (replayTrace) {
        ExpectTheTraceReplaysTheRun(answers, record);
    }
}

void SWholeRun::ExpectTheTraceReplaysTheRun(const std::deque<bool>& answers,
                                            const std::string& record) const {
    const STraceParseResult parsed = ParseTrace(trace);
    ASSERT_FALSE(parsed.error) << parsed.error->Describe();
    ASSERT_EQ(1u, parsed.file.runs.size());
    // The replay writer answers from the recorded run and reports the first request where the job
    // stops matching it.
    CReplayWriter replay(parsed.file.runs[0]);
    CSimTransport wire(&replay);
    CRecordingClock replayClock;
    CRecordingClock replayTimeouts;
    if (replyTimeouts != nullptr) {
        wire.SetReplyTimeoutClock(&replayTimeouts);
    }
    CRecordingHost replayHost;
    // The host answers, the allowed types, the title and the allocator's refusals are copied so
    // that the replayed job is led down the same path; it gets no progress sink.
    replayHost.answers = answers;
    replayHost.allowedTypeMask = host.allowedTypeMask;
    replayHost.applicationTitle = host.applicationTitle;
    CTestAllocator replayAllocator;
    replayAllocator.failAt = allocator.failAt;
    replayAllocator.failAll = allocator.failAll;
    replayAllocator.limit = allocator.limit;
    replayAllocator.fill = allocator.fill;
    std::string replayedTrace;
    RecordedRun(wire, replayClock, replyTimeouts != nullptr ? &replayTimeouts : nullptr, replayHost,
                *resourceSource, replayAllocator, nullptr, replayedTrace);
    replay.Finish();

    EXPECT_FALSE(replay.Divergence())
        << "replay diverged at request " << replay.Divergence()->request << ": " << replay.Divergence()->what;
    EXPECT_EQ(replay.RequestsRecorded(), replay.RequestsMatched());
    EXPECT_EQ(record, RunRecord(wire.Calls(), replayHost, replayClock.pauses, nullptr));
    // Beyond matching requests, the replay must rebuild the same run record and the same trace
    // text.
    EXPECT_EQ(trace, replayedTrace);
}

std::vector<std::uint16_t> SWholeRun::Commands() const {
    std::vector<std::uint16_t> commands;
    for (const SReceivedRequest& request : writer.Transcript()) {
        commands.push_back(request.header.command);
    }
    return commands;
}

std::uint32_t SWholeRun::CountOf(std::uint16_t command) const {
    return static_cast<std::uint32_t>(writer.RequestsOf(command).size());
}

bool SWholeRun::MemoryHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // The range check comes first, and && keeps memcmp from reading memory the simulation does not
    // hold.
    return writer.Memory().Holds(address, size) &&
           std::memcmp(writer.Memory().At(address), bytes.data(), size) == 0;
}

bool SWholeRun::Succeeded() const {
    const auto boxes = host.CallsOf("MessageOk");
    // Success means exactly one box, and its caption is the application title.
    return boxes.size() == 1 && boxes[0].caption == host.applicationTitle;
}

bool SWholeRun::RestartWritten() const {
    for (const CSimTransport::SCall& call : transport.Calls()) {
        // Writes shorter than a header are skipped, so a truncated write is never parsed as a
        // restart.
        if (call.kind == CSimTransport::ECall::Write && call.bytes.size() >= USB_HEADER_SIZE &&
            ReadUsbHeader(call.bytes.data()).command == CMD_RESTART) {
            return true;
        }
    }
    return false;
}

std::string SWholeRun::Outcome() const {
    const auto boxes = host.CallsOf("MessageOk");
    if (boxes.size() != 1) {
        return std::to_string(boxes.size()) + " boxes";
    }
    return Succeeded() ? std::string("success") : boxes[0].text;
}

std::vector<std::string> SWholeRun::InvariantBreaches() const {
    std::vector<std::string> breaches;
    const auto breach = [&](bool broken, const char* what) {
        if (broken) {
            breaches.emplace_back(what);
        }
    };
    const auto& calls = host.calls;
    const auto count = [&](const char* operation) { return host.CallsOf(operation).size(); };
    const auto boxes = host.CallsOf("MessageOk");
    // A run the user declined shows no box and exactly one AskYesNo, which excuses the missing
    // outcome box.
    const bool declined = boxes.empty() && count("AskYesNo") == 1;

    // The size check guards the indexing below it: with fewer than three calls, both rules count
    // as broken.
    breach(calls.size() < 3 || calls.front().operation != "OpenLog", "the log is not opened first");
    breach(calls.size() < 3 || calls[calls.size() - 2].operation != "RestoreStatus" ||
               calls.back().operation != "CloseLog",
           "the run does not end with RestoreStatus, CloseLog");
    breach(count("OpenLog") != 1 || count("RestoreStatus") != 1 || count("CloseLog") != 1,
           "OpenLog, RestoreStatus or CloseLog not exactly once");
    breach(boxes.size() != 1 && !declined, "not exactly one outcome box");
    breach((count("FinishDialog") == 1) != Succeeded(), "the dialog ended without success, or not after it");
    if (boxes.size() == 1 && !Succeeded()) {
        breach(boxes[0].caption != "Error" || boxes[0].icon != MESSAGE_ICON_STOP,
               "a failure box without caption Error and the stop icon");
    }
    breach(RestartWritten() != Succeeded(), "a restart without success, or success without a restart");
    // A restart counts only if the simulated application area holds the carried raw application
    // byte for byte.
    if (RestartWritten()) {
        breach(carriedImages == nullptr ||
                   !MemoryHolds(CSimMemory::APPLICATION_ADDRESS, carriedImages->application),
               "a restart of a writer whose application is not the image");
    }

    const auto& wire = transport.Calls();
    breach(transport.IsOpen() || transport.Count(CSimTransport::ECall::Open) != 1 ||
               transport.Count(CSimTransport::ECall::Close) != 1 || wire.empty() ||
               wire.back().kind != CSimTransport::ECall::Close,
           "the link is not opened once and closed once, last");
    std::uint32_t nonEmptyReads = 0;
    bool sequenceKept = true;
    for (const CSimTransport::SCall& call : wire) {
        if (call.kind == CSimTransport::ECall::Read && call.value > 0) {
            ++nonEmptyReads;
        }
        if (call.kind == CSimTransport::ECall::Write) {
            // Each request's sequence must equal the number of non-empty reads before it: the
            // first request carries 0, and one sent after two replies carries 2.
            sequenceKept = sequenceKept && call.bytes.size() >= USB_HEADER_SIZE &&
                           ReadLittleEndian32(call.bytes.data() + HEADER_OFFSET_SEQUENCE) == nonEmptyReads;
        }
    }
    breach(!sequenceKept, "a request whose sequence is not the number of non-empty reads before it");
    breach(allocator.Live() != 0, "a buffer of the run was not released");
    breach(!writer.Violations().empty(), "a malformed download chunk");
    // The whole list of pauses is compared, so any pause besides the closing three is a breach.
    breach(clock.pauses != std::vector<std::uint32_t>{100, 2000, 100},
           "the closing pauses are not 100, 2000, 100");
    return breaches;
}

SWriterIdentity OldSolenne(std::uint32_t mainBootBuild) {
    return {16, 0x02050000, 0, 14000, 0x01070000, mainBootBuild, 0, 0};
}

SWriterIdentity CurrentBootSolenne() {
    SWriterIdentity identity = OldSolenne();
    // Takes the boot version and build this build carries, so the writer reports the current boot
    // loader.
    identity.mainBootVersion = carried::Solenne().bootVersion;
    identity.mainBootBuild = carried::Solenne().bootBuild;
    return identity;
}

SWholeRunSetup StandInRunSetup(const SWriterIdentity& identity) {
    SWholeRunSetup setup;
    setup.identity = identity;
    setup.images = &SRunImages::StandIn();
    return setup;
}

std::string BootAnnouncement() {
    const SMachineInfo& row = carried::Solenne();
    // Built from the catalogue row: a boot version of 0x02060000 reads "2.06.00".
    return "Sending boot code version " + carried::VersionText(row.bootVersion) + " Build " +
           std::to_string(row.bootBuild) + " to Solenne...";
}

std::string ApplicationAnnouncement() {
    return "Sending software version " + carried::VersionText(carried::Solenne().appVersion) +
           " to Solenne...";
}

std::string ApplicationStatus() {
    return "\n\nSending Build " + std::to_string(carried::Solenne().appBuild) + " to Solenne...";
}
