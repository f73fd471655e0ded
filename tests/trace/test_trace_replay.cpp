/*
 * Checks that replaying a recorded trace finds the first request where a new run departs from it.
 * Each test records a whole run against the simulated writer and parses its only run. It then runs
 * a fresh update job over a CSimTransport whose writer is a CReplayWriter, which answers from the
 * trace and keeps the first divergence. CChangedRuleTransport sits between the job and the wire to
 * alter or drop one request. Other tests change the host's answer, drop the closing restart,
 * replay failed writes or an unplugging, or strip a read-back's recorded bytes. Finish is called
 * after the job, so a run that stops short is also caught.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sim/replay_writer.h"
#include "tests/support/run_record.h"
#include "tests/trace/trace_run_support.h"
#include "usb/usb_codes.h"

namespace {

// A fresh job over `wire` with the images of the recorded run; what its host saw.
CRecordingHost RunJobOver(ITransport& wire, const SWholeRun& recorded) {
    CRecordingClock clock;
    CRecordingHost host;
    CTestAllocator allocator;
    // Only the wire and the recorded run's image source are shared with the recording. The clock,
    // host and allocator are new, and the host is returned by value so its calls can be checked
    // after the job is gone.
    SJobEnvironment environment{wire, clock, &host, *recorded.resourceSource, allocator};
    CUpdateJob(host, environment).Run();
    return host;
}

// A link whose rule has changed: the `occurrence`-th request of `command` is altered on
// its way to the wire (or left out), as a link built with another rule would send it.
class CChangedRuleTransport final : public ITransport {
public:
    using Change = std::function<bool(std::vector<std::uint8_t>&)>;  // false: leave it out

    // `occurrence` is 1-based: m_seen starts at 0 and is raised before the comparison, so 1
    // selects the first request of `command`.
    CChangedRuleTransport(ITransport& wire, std::uint16_t command, std::uint32_t occurrence, Change change)
        : m_wire(wire), m_command(command), m_occurrence(occurrence), m_change(std::move(change)) {}

    std::uint32_t Open() override { return m_wire.Open(); }
    // The bytes are copied so the change edits a private packet. When the change returns false,
    // size is returned as if all of it was written, so the job goes on while the wire never sees
    // the request.
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) override {
        std::vector<std::uint8_t> packet(data, data + size);
        // The && chain stops early, so m_seen counts only packets with a full header and the right
        // command. Once it has passed m_occurrence, no later request is changed; packets shorter
        // than the header are never inspected.
        if (size >= USB_HEADER_SIZE && ReadUsbHeader(data).command == m_command && ++m_seen == m_occurrence &&
            !m_change(packet)) {
            return size;
        }
        // The possibly changed packet goes out with its own size, and the wire's count for it is
        // returned: after the one-byte-short change that can be one less than `size`.
        return m_wire.Write(packet.data(), static_cast<std::uint32_t>(packet.size()));
    }
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t capacity) override {
        return m_wire.Read(buffer, capacity);
    }
    void Control(std::uint32_t code) override { m_wire.Control(code); }
    std::uint32_t Close() override { return m_wire.Close(); }

private:
    ITransport& m_wire;
    std::uint16_t m_command;
    std::uint32_t m_occurrence;
    // Number of requests of m_command seen so far, full header included.
    std::uint32_t m_seen = 0;
    Change m_change;
};

// Adds `amount` to the index-th 32-bit little-endian parameter: index 0 starts at
// HEADER_OFFSET_PARAMETER, index 3 starts 12 bytes later. The sum wraps as unsigned; for example a
// recorded 0x60000 becomes 0x60001.
void AddToParameter(std::vector<std::uint8_t>& packet, std::uint32_t index, std::uint32_t amount) {
    std::uint8_t* field = packet.data() + HEADER_OFFSET_PARAMETER + 4 * index;
    WriteLittleEndian32(field, ReadLittleEndian32(field) + amount);
}

// One altered request: command and occurrence pick the request to change, divergesAt... name the
// recorded request the replay must flag, and `how` is text its description must contain.
struct SChangedRuleCase {
    const char* title;
    std::uint16_t command;
    std::uint32_t occurrence;
    CChangedRuleTransport::Change change;
    std::uint16_t divergesAtCommand;  // the recorded request where the replay must stop
    std::uint32_t divergesAtOccurrence;
    const char* how;
};

// gtest prints a parameter through PrintTo, so a failing case shows its title rather than raw
// bytes.
void PrintTo(const SChangedRuleCase& c, std::ostream* out) {
    *out << c.title;
}

class ChangedRule : public ::testing::TestWithParam<SChangedRuleCase> {};

// The divergence must land on the altered request itself, and the host must never see the dialog
// finished.
TEST_P(ChangedRule, IsCaughtAtItsRequest) {
    const SChangedRuleCase& c = GetParam();
    SWholeRun recorded(StandInRunSetup());
    recorded.Run();
    const STraceRun run = OnlyRun(recorded.trace);

    CReplayWriter replay(run);
    CSimTransport wire(&replay);
    CChangedRuleTransport changed(wire, c.command, c.occurrence, c.change);
    const CRecordingHost host = RunJobOver(changed, recorded);
    // Finish comes after the job, so recorded requests the job never sent are also weighed before
    // Divergence is read.
    replay.Finish();

    ASSERT_TRUE(replay.Divergence());
    // RequestNumber turns command and occurrence into the 1-based position among all recorded
    // requests, the same numbering the replay reports.
    EXPECT_EQ(RequestNumber(run, c.divergesAtCommand, c.divergesAtOccurrence), replay.Divergence()->request);
    EXPECT_NE(std::string::npos, replay.Divergence()->what.find(c.how)) << replay.Divergence()->what;
    // From there on the replay answers nothing: the run fails and never restarts the writer.
    EXPECT_TRUE(host.CallsOf("FinishDialog").empty());
}

// In every case the replay stops at the very request that was altered. The `how` text shows how
// each kind of difference is described: length, a parameter, a payload CRC, a payload byte, the
// sequence, or the command.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedRule,
    ::testing::Values(SChangedRuleCase{"ApplicationChunkOneByteShort", CMD_PROGRAM_APPLICATION, 2,
                                       [](std::vector<std::uint8_t>& p) {
                                           // The last payload byte is dropped, then the length
                                           // field is rewritten to the new payload size (65536
                                           // becomes 65535), so the header stays consistent and
                                           // the length is what differs.
                                           p.pop_back();
                                           WriteLittleEndian32(
                                               p.data() + HEADER_OFFSET_LENGTH,
                                               static_cast<std::uint32_t>(p.size()) - USB_HEADER_SIZE);
                                           return true;
                                       },
                                       CMD_PROGRAM_APPLICATION, 2,
                                       "length field is 65535, the trace has 65536"},
                      SChangedRuleCase{"ReadBackAddressOffByOne", CMD_READ_MEMORY, 3,
                                       [](std::vector<std::uint8_t>& p) {
                                           // Read address of the third read-back, 0x60000 in the
                                           // trace, becomes 0x60001.
                                           AddToParameter(p, 0, 1);
                                           return true;
                                       },
                                       CMD_READ_MEMORY, 3, "parameter 0 is 0x60001, the trace has 0x60000"},
                      SChangedRuleCase{"BootLoadAddressOffByOne", CMD_PROGRAM_BOOT, 1,
                                       [](std::vector<std::uint8_t>& p) {
                                           // Parameter 1 of the first boot chunk, 0x40000 in the
                                           // trace, becomes 0x40001.
                                           AddToParameter(p, 1, 1);
                                           return true;
                                       },
                                       CMD_PROGRAM_BOOT, 1, "parameter 1 is 0x40001, the trace has 0x40000"},
                      SChangedRuleCase{"ChunkOffsetOffByOne", CMD_PROGRAM_APPLICATION, 3,
                                       [](std::vector<std::uint8_t>& p) {
                                           // Parameter 3 of the third application chunk is raised
                                           // by one; the expected text checks only the new value,
                                           // 0x20001.
                                           AddToParameter(p, 3, 1);
                                           return true;
                                       },
                                       CMD_PROGRAM_APPLICATION, 3, "parameter 3 is 0x20001"},
                      SChangedRuleCase{"ChunkByteChanged", CMD_PROGRAM_BOOT, 2,
                                       [](std::vector<std::uint8_t>& p) {
                                           // Flips the low bit of payload byte 100 of the second
                                           // boot chunk; the replay reports a chunk payload
                                           // difference by its CRC-32.
                                           p[USB_HEADER_SIZE + 100] ^= 1;
                                           return true;
                                       },
                                       CMD_PROGRAM_BOOT, 2, "payload CRC-32"},
                      SChangedRuleCase{"DisplayTextChanged", CMD_SHOW_TEXT, 2,
                                       [](std::vector<std::uint8_t>& p) {
                                           // The first character of the second display text
                                           // becomes 'X'; here the replay names the byte position,
                                           // payload byte 0.
                                           p[USB_HEADER_SIZE] = 'X';
                                           return true;
                                       },
                                       CMD_SHOW_TEXT, 2, "payload byte 0"},
                      SChangedRuleCase{"SequenceNotCounted", CMD_BOOT_VERSIONS, 1,
                                       [](std::vector<std::uint8_t>& p) {
                                           // Zeroes the sequence of the first boot-versions
                                           // request, which is 1 in the trace.
                                           WriteLittleEndian32(p.data() + HEADER_OFFSET_SEQUENCE, 0);
                                           return true;
                                       },
                                       CMD_BOOT_VERSIONS, 1, "sequence is 0, the trace has 1"},
                      SChangedRuleCase{"CrcAnnouncementLeftOut", CMD_SET_IMAGE_CRC, 2,
                                       [](std::vector<std::uint8_t>&) { return false; }, CMD_SET_IMAGE_CRC, 2,
                                       "command is show-text, the trace has set-image-crc"}),
    [](const ::testing::TestParamInfo<SChangedRuleCase>& param) { return param.param.title; });

// The recording host answered Yes to the downgrade question, while the replay's host answers No.
// The runs share the first two requests and part at the third.
TEST(TraceReplay, AnotherAnswerDivergesAtTheFirstRequestThatFollowsFromIt) {
    SWholeRun recorded(StandInRunSetup());
    // Field order: machine type, application version, boot mode, application build, boot version,
    // boot build, then a secondary boot version and build.
    recorded.writer.Identity() = {16, 0x02070000, 0, 14186, 0x01080000, 8462, 0, 0};
    recorded.host.answers = {true};  // installs the older version
    recorded.Run();
    const STraceRun run = OnlyRun(recorded.trace);

    CReplayWriter replay(run);
    CSimTransport wire(&replay);
    CRecordingClock clock;
    CRecordingHost host;  // answers No
    CTestAllocator allocator;
    SJobEnvironment environment{wire, clock, &host, *recorded.resourceSource, allocator};
    CUpdateJob(host, environment).Run();
    replay.Finish();

    // The question comes after identify and boot versions; the recorded run then
    // announced the application's CRC, where this one clears the display.
    ASSERT_TRUE(replay.Divergence());
    // Identify is request 1 and boot versions request 2, so the first request that follows from
    // the other answer is request 3.
    EXPECT_EQ(3u, replay.Divergence()->request);
    EXPECT_NE(std::string::npos,
              replay.Divergence()->what.find("command is show-text, the trace has set-image-crc"))
        << replay.Divergence()->what;
}

TEST(TraceReplay, ARunThatEndsBeforeTheRecordedOneDivergesAtTheRequestItNeverSent) {
    SWholeRun recorded(StandInRunSetup());
    recorded.Run();
    const STraceRun run = OnlyRun(recorded.trace);

    CReplayWriter replay(run);
    CSimTransport wire(&replay);
    // Drops the first restart on its way to the wire, so the job ends without the replay ever
    // receiving it.
    CChangedRuleTransport noRestart(wire, CMD_RESTART, 1, [](std::vector<std::uint8_t>&) { return false; });
    const CRecordingHost host = RunJobOver(noRestart, recorded);
    // Every request that was sent matched; only Finish, weighing the recorded requests left over,
    // finds the gap.
    EXPECT_FALSE(replay.Divergence());
    replay.Finish();

    ASSERT_TRUE(replay.Divergence());
    EXPECT_EQ(RequestNumber(run, CMD_RESTART, 1), replay.Divergence()->request);
    // Restart is the last recorded request, so its number equals the count of recorded requests.
    EXPECT_EQ(replay.RequestsRecorded(), replay.Divergence()->request);
    EXPECT_NE(std::string::npos, replay.Divergence()->what.find("went on with restart"))
        << replay.Divergence()->what;
}

TEST(TraceReplay, OverAWireThatTakesEveryWriteFailedAttemptsArePassedOver) {
    SWholeRun recorded(StandInRunSetup());
    // In the recording, writes of the first show-text fail, so the trace holds attempts that never
    // reached the writer.
    recorded.writer.AddFault({CMD_SHOW_TEXT, 1, EFaultKind::WriteFails, 2});
    recorded.Run();
    const STraceRun run = OnlyRun(recorded.trace);

    CReplayWriter replay(run);
    // With writes always arriving, the replay passes over the recorded failed attempts instead of
    // expecting the job to repeat them.
    replay.SetWritesAlwaysArrive(true);
    CSimTransport wire(&replay);
    const CRecordingHost host = RunJobOver(wire, recorded);
    replay.Finish();

    EXPECT_FALSE(replay.Divergence()) << replay.Divergence()->what;
    // Same host calls as the recording means the job saw the same outcome.
    EXPECT_EQ(recorded.host.calls, host.calls);
    // Failed attempts stay in the recorded count but are never matched; this run leaves two of
    // them.
    EXPECT_EQ(replay.RequestsRecorded() - 2, replay.RequestsMatched());
}

TEST(TraceReplay, AWriterUnpluggedMidRunIsUnpluggedAgainOverAWireThatTakesEveryWrite) {
    SWholeRun recorded(StandInRunSetup());
    recorded.writer.Identity() = CurrentBootSolenne();
    // The writer goes away at the second application chunk in the recording; the replay must
    // reproduce that and report itself gone.
    recorded.writer.AddFault({CMD_PROGRAM_APPLICATION, 2, EFaultKind::Gone, 0});
    recorded.Run();
    const STraceRun run = OnlyRun(recorded.trace);

    CReplayWriter replay(run);
    replay.SetWritesAlwaysArrive(true);
    CSimTransport wire(&replay);
    const CRecordingHost host = RunJobOver(wire, recorded);
    replay.Finish();

    EXPECT_FALSE(replay.Divergence()) << replay.Divergence()->what;
    EXPECT_TRUE(replay.IsGone());
    EXPECT_EQ(recorded.host.calls, host.calls);
}

TEST(TraceReplay, AReadBackWhoseBytesWereDroppedCannotBeServedAndSaysSo) {
    SWholeRun recorded(StandInRunSetup());
    recorded.writer.Identity() = CurrentBootSolenne();
    // One byte of the read-back at 0x80000 comes back changed, so the trace marks that reply's
    // payload as differing, with patches.
    recorded.writer.AddReadCorruption({0x80000, 1});
    recorded.Run();
    STraceRun run = OnlyRun(recorded.trace);
    std::uint32_t reply = 0;
    // Each differing reply is turned into one whose bytes were dropped, leaving the replay nothing
    // to answer with. `reply` is the first read-memory request's number, the one expected to fail.
    for (STraceEvent& event : run.events) {
        if (event.packet.payload.back == STracePayload::EBack::Differs) {
            event.packet.payload.back = STracePayload::EBack::Dropped;
            event.packet.payload.patches.clear();
            reply = RequestNumber(run, CMD_READ_MEMORY, 1);
        }
    }
    // Zero would mean no reply differed and the rest of the test would check nothing.
    ASSERT_NE(0u, reply);

    CReplayWriter replay(run);
    CSimTransport wire(&replay);
    const CRecordingHost host = RunJobOver(wire, recorded);

    // No Finish is needed: the divergence is found during the job, when the reply cannot be
    // served.
    ASSERT_TRUE(replay.Divergence());
    EXPECT_EQ(reply, replay.Divergence()->request);
    EXPECT_NE(std::string::npos, replay.Divergence()->what.find("kept no bytes"))
        << replay.Divergence()->what;
}

// Found by fuzz_trace_parser: an empty packet compared with an empty recorded one passed
// no buffer at all to the comparison.
TEST(TraceReplay, FuzzFind_PacketsOfFewerThan32BytesCompareByTheirBytes) {
    STracePacket empty;
    // Two empty packets, one of them given as a null buffer of size 0, compare equal: no
    // difference text.
    EXPECT_EQ("", DescribeRequestDifference(empty, nullptr, 0));
    STracePacket three;
    three.size = 3;
    three.raw = {0x43, 0x56, 0x00};
    const std::uint8_t same[] = {0x43, 0x56, 0x00};
    const std::uint8_t other[] = {0x43, 0x56, 0x01};
    EXPECT_EQ("", DescribeRequestDifference(three, same, 3));
    // Same size with a differing byte: the text gives only the two sizes, here both 3.
    EXPECT_EQ("a packet of 3 bytes, the trace has 3", DescribeRequestDifference(three, other, 3));
    // A null buffer of size 0 against a recorded 3-byte packet is described by the sizes 0 and 3.
    EXPECT_EQ("a packet of 0 bytes, the trace has 3", DescribeRequestDifference(three, nullptr, 0));
}

}  // namespace
