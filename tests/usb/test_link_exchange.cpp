/*
 * Tests the lifecycle and packet exchange of the CTesselUsb link against a scripted transport and
 * a recording clock. Open does nothing on an open link and returns the platform error on failure.
 * Close, or destruction, pauses 2000 ms only when the link was open. SendRequest retries a
 * zero-length write after a reset control request, and a command still reads its reply after
 * failed writes. The remaining tests pin down the sequence counter, the size checks on replies,
 * and the acceptance of replies with any magic or sequence.
 */
#include <gtest/gtest.h>

#include "images/byte_buffer.h"
#include "tests/usb/scripted_transport.h"
#include "usb/recording_clock.h"
#include "usb/tessel_usb.h"

namespace {

struct LinkFixture : ::testing::Test {
    CScriptedTransport transport;
    CRecordingClock clock;
    CTesselUsb link{transport, clock, nullptr, SystemAllocator()};

    void OpenLink() { ASSERT_EQ(0u, link.Open()); }
    // Reads the sequence field of a recorded request at its header offset.
    static std::uint32_t SequenceOf(const std::vector<std::uint8_t>& packet) {
        return ReadLittleEndian32(packet.data() + HEADER_OFFSET_SEQUENCE);
    }
};

TEST_F(LinkFixture, OpenOnOpenLink_ReturnsZeroWithoutPlatformCall) {
    OpenLink();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(0u, link.Open());
    // A single transport open shows that the second Open returned early.
    EXPECT_EQ(1u, transport.opens);
}

TEST_F(LinkFixture, OpenFailure_ReturnsPlatformErrorAndStaysClosed) {
    // Open returns the platform's error code unchanged.
    transport.openError = 259;
    EXPECT_EQ(259u, link.Open());
    EXPECT_FALSE(link.IsOpen());
    // Commands on a closed link touch no device and report a missing reply.
    EXPECT_EQ(RESULT_INVALID_REPLY, link.Identify(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(transport.writes.empty());
    EXPECT_EQ(0u, transport.reads);
}

TEST_F(LinkFixture, Close_PausesTwoSecondsOnlyWhenOpen) {
    EXPECT_EQ(0u, link.Close());
    EXPECT_TRUE(clock.pauses.empty());
    // Closing a link that was never opened neither pauses nor reaches the transport.
    EXPECT_EQ(0u, transport.closes);

    OpenLink();
    EXPECT_EQ(0u, link.Close());
    EXPECT_EQ(std::vector<std::uint32_t>{2000}, clock.pauses);
    EXPECT_EQ(1u, transport.closes);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(LinkFixture, Destruction_ClosesAnOpenLinkWithItsPause) {
    CScriptedTransport other;
    CRecordingClock otherClock;
    {
        // An inner scope, so the destructor runs before the checks.
        CTesselUsb scoped(other, otherClock, nullptr, SystemAllocator());
        scoped.Open();
    }
    EXPECT_EQ(1u, other.closes);
    EXPECT_EQ(std::vector<std::uint32_t>{2000}, otherClock.pauses);
}

TEST_F(LinkFixture, WriteFailingThreeTimes_TwoControlRequestsThenZero) {
    OpenLink();
    // Every write returns 0: a CONTROL_RESET goes between attempts, three writes are made in all,
    // no reset follows the last, and SendRequest returns 0.
    transport.writeResults = {0, 0, 0};
    EXPECT_EQ(0u, link.SendRequest());
    EXPECT_EQ(3u, transport.writes.size());
    EXPECT_EQ((std::vector<std::uint32_t>{CONTROL_RESET, CONTROL_RESET}), transport.controls);
}

TEST_F(LinkFixture, ShortWrite_IsNotRepeated) {
    OpenLink();
    // A first write of 0 is retried once after a reset; the 5 that follows is accepted as it is,
    // though short.
    transport.writeResults = {0, 5};
    EXPECT_EQ(5u, link.SendRequest());
    EXPECT_EQ(2u, transport.writes.size());
    EXPECT_EQ(std::vector<std::uint32_t>{CONTROL_RESET}, transport.controls);
}

TEST_F(LinkFixture, FailedWrite_CommandStillReadsAndTheReadDecides) {
    OpenLink();
    // All writes fail, yet Identify still reads the scripted reply and succeeds on it.
    transport.writeResults = {0, 0, 0};
    transport.replies.push_back(CScriptedTransport::Packet(CMD_IDENTIFY, 16, 0x02050000, 0, 14000));
    EXPECT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(16u, link.GetMachineType());
}

TEST_F(LinkFixture, SequenceCounter_CountsNonEmptyReadsAcrossReconnection) {
    // Trace: write 0 carries 0, and the 31-byte read moves the counter to 1. Write 1 carries 1 and
    // its empty read leaves the counter alone. Write 2 carries 1, and the good reply moves the
    // counter to 2. After Close and Open, write 3 carries 2.
    OpenLink();
    // A read of 1 to 31 bytes is no reply, yet it moves the counter; an empty read does not.
    transport.replies.push_back(std::vector<std::uint8_t>(31, 0));
    EXPECT_EQ(RESULT_INVALID_REPLY, link.Identify(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(RESULT_INVALID_REPLY, link.Identify(nullptr, nullptr, nullptr, nullptr));  // nothing read
    transport.replies.push_back(CScriptedTransport::Packet(CMD_IDENTIFY, 16));
    EXPECT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));
    link.Close();
    OpenLink();
    link.Identify(nullptr, nullptr, nullptr, nullptr);

    ASSERT_EQ(4u, transport.writes.size());
    EXPECT_EQ(0u, SequenceOf(transport.writes[0]));  // the first request of a link carries 0
    EXPECT_EQ(1u, SequenceOf(transport.writes[1]));
    EXPECT_EQ(1u, SequenceOf(transport.writes[2]));
    EXPECT_EQ(2u, SequenceOf(transport.writes[3]));  // numbering continues after a reopen
    // The packet magic sits at offset 0 as a 16-bit little-endian value.
    EXPECT_EQ(PACKET_MAGIC, ReadLittleEndian16(transport.writes[3].data()));
}

TEST_F(LinkFixture, ReadReply_ReturnsDeclaredSizeOfAWholeReply) {
    OpenLink();
    transport.replies.push_back(
        CScriptedTransport::Packet(CMD_SHOW_TEXT, 0, 0, 0, 0, 0, std::vector<std::uint8_t>(10)));
    // A 10-byte payload gives 42, so the header accounts for 32 bytes.
    EXPECT_EQ(42u, link.ReadReply());
    // More bytes than declared: the declared size counts.
    auto longer = CScriptedTransport::Packet(CMD_SHOW_TEXT, 0, 0, 0, 0, 0, std::vector<std::uint8_t>(4));
    longer.resize(longer.size() + 100);
    transport.replies.push_back(longer);
    // A declared payload of 4 bytes gives 36; the 100 extra bytes are not counted.
    EXPECT_EQ(36u, link.ReadReply());
}

TEST_F(LinkFixture, ReadReply_DeclaringMorePayloadThanArrived_IsNoReply) {
    OpenLink();
    struct SCase {
        std::uint32_t declared;
        std::size_t arrivedPayload;
    };
    // Each case declares more payload than arrived. The two values near 2^32 would wrap to a small
    // total if 32 header bytes were added in 32 bits, and they must still be refused.
    const SCase cases[] = {{11, 10}, {65536, 0}, {0xFFFFFFE0u, 8}, {0xFFFFFFFFu, 65536}};
    std::uint32_t sequence = link.GetSequence();
    for (const SCase& c : cases) {
        auto packet = CScriptedTransport::Packet(CMD_IDENTIFY, 16, 0, 0, 0, 0,
                                                 std::vector<std::uint8_t>(c.arrivedPayload));
        WriteLittleEndian32(packet.data() + HEADER_OFFSET_LENGTH, c.declared);
        transport.replies.push_back(packet);
        EXPECT_EQ(0u, link.ReadReply()) << c.declared;
        // Each refused reply still moves the sequence counter by one, as any non-empty read does.
        EXPECT_EQ(++sequence, link.GetSequence());
    }
}

TEST_F(LinkFixture, ReplyWithWrongMagicAndSequence_IsAccepted) {
    OpenLink();
    auto packet = CScriptedTransport::Packet(CMD_IDENTIFY, 17, 0x02050000, 0, 14000);
    // Magic and sequence are overwritten with other values; Identify still succeeds, so neither is
    // checked in a reply.
    WriteLittleEndian16(packet.data(), 0xBEEF);
    WriteLittleEndian32(packet.data() + HEADER_OFFSET_SEQUENCE, 0xDEADBEEF);
    transport.replies.push_back(packet);
    EXPECT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(17u, link.GetMachineType());
}

}  // namespace
