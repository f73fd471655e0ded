/*
 * Tests of the simulated writer, driven both through a CTesselUsb link over a CSimTransport and by
 * handing hand-built packets straight to the writer's Write and Read. The fixture opens and
 * identifies the link in SetUp, so each test starts with a connection in place. Send bypasses the
 * link to forge declared lengths, odd parameters or chunks without a download under way. The cases
 * cover memory reads and injected read faults, erases rounded to whole units, the info block,
 * download records checked against announcements, chunk rules whose breaches land in Violations,
 * restarts and a stalled write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "images/byte_buffer.h"
#include "images/crc32.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "usb/recording_clock.h"
#include "usb/tessel_usb.h"
#include "usb/usb_codes.h"

namespace {

// Members are constructed in declaration order, so the transport gets a writer that already
// exists, and the link gets both the transport and the clock.
struct WriterFixture : ::testing::Test {
    CSimWriter writer;
    CSimTransport transport{&writer};
    CRecordingClock clock;
    CTesselUsb link{transport, clock, nullptr, SystemAllocator()};

    void SetUp() override {
        ASSERT_EQ(0u, link.Open());
        ASSERT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));
    }

    // Hands the writer one packet directly and returns the header of its reply.
    SUsbHeader Send(std::uint16_t command, const std::uint32_t (&parameters)[USB_PARAMETER_COUNT],
                    const std::vector<std::uint8_t>& payload, std::uint32_t declaredLength) {
        std::vector<std::uint8_t> packet = MakeReply(command, parameters, payload);
        // The length field is overwritten after MakeReply, so a test can declare a payload length
        // that differs from the bytes actually sent, as PayloadMissing does by declaring 16 and
        // sending 8.
        WriteLittleEndian32(packet.data() + HEADER_OFFSET_LENGTH, declaredLength);
        writer.Write(packet.data(), static_cast<std::uint32_t>(packet.size()));
        // A missing reply yields a value-initialised header, so the callers' checks on the command
        // fail instead of reading a reply that does not exist.
        const auto reply = writer.Read();
        return reply ? ReadUsbHeader(reply->data()) : SUsbHeader{};
    }
    // The payload is length bytes of 0x5A, and the declared length matches it. Parameter 1 stays 0
    // because application chunks carry no address, as ChunkWithoutADownloadUnderWay checks.
    SUsbHeader SendChunk(std::uint32_t type, std::uint32_t total, std::uint32_t offset, std::uint32_t length,
                         std::uint32_t marker = DOWNLOAD_MARKER) {
        return Send(CMD_PROGRAM_APPLICATION, {type, 0, total, offset, marker},
                    std::vector<std::uint8_t>(length, 0x5A), length);
    }
    std::vector<std::uint8_t> MemoryAt(std::uint32_t address, std::uint32_t length) const {
        return writer.Memory().Read(address, length);
    }
};

TEST_F(WriterFixture, ReadMemory_ReturnsTheBytesAtTheAddress) {
    std::vector<std::uint8_t> block(0x100);
    EXPECT_TRUE(link.ReadMemory(0x80000, 0x100, block.data(), MEMORY_SELECTOR_READ_BACK));
    EXPECT_EQ(MemoryAt(0x80000, 0x100), block);
}

TEST_F(WriterFixture, ReadMemoryItCannotServe_IsRefused) {
    std::vector<std::uint8_t> block(0x100);
    const std::uint32_t end = writer.Memory().Size();
    // The first read runs 0x80 bytes past the end of the memory. The second uses selector 3
    // instead of the read-back selector.
    EXPECT_FALSE(link.ReadMemory(end - 0x80, 0x100, block.data(), MEMORY_SELECTOR_READ_BACK));
    EXPECT_FALSE(link.ReadMemory(0x80000, 0x100, block.data(), 3));
    // A direct request longer than MAX_PAYLOAD_SIZE gets CMD_ERROR. A request past the end gets
    // ERROR_OUT_OF_RANGE in parameter 0.
    EXPECT_EQ(CMD_ERROR, Send(CMD_READ_MEMORY, {0, MAX_PAYLOAD_SIZE + 1, 0, 0, 4}, {}, 0).command);
    EXPECT_EQ(CSimWriter::ERROR_OUT_OF_RANGE,
              Send(CMD_READ_MEMORY, {end - 0x80, 0x100, 0, 0, 4}, {}, 0).parameter[0]);
}

TEST_F(WriterFixture, ReadCorruption_FlipsTheByteInTheChosenPassOnly) {
    writer.AddReadCorruption({0x80010, 2});
    const std::vector<std::uint8_t> stored = MemoryAt(0x80000, 0x100);
    std::vector<std::uint8_t> block(0x100);
    ASSERT_TRUE(link.ReadMemory(0x90000, 0x100, block.data(), 4));  // does not cover it: no pass
    // Passes count only reads that cover 0x80010. Only the second such read shows byte 0x10 of the
    // block inverted; the first and third come back as stored.
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(link.ReadMemory(0x80000, 0x100, block.data(), 4));
        std::vector<std::uint8_t> expected = stored;
        if (pass == 2) {
            expected[0x10] ^= 0xFFu;
        }
        EXPECT_EQ(expected, block) << "pass " << pass;
    }
    EXPECT_EQ(stored, MemoryAt(0x80000, 0x100));  // the memory itself stays
}

struct SReadFaultCase {
    const char* name;
    EFaultKind kind;
    std::uint32_t amount;
    bool result;
    std::uint32_t copied;
    std::uint32_t flipped;  // index of an inverted byte, or 0xFFFFFFFF
};

void PrintTo(const SReadFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadFault : public WriterFixture, public ::testing::WithParamInterface<SReadFaultCase> {};

// The fault hits the second memory read after it is added. The first read is sound and uses up
// occurrence one. The block is then refilled with 0xEE, so any bytes the faulty read leaves
// untouched stand out.
TEST_P(ReadFault, MisbehavesAtTheChosenRead) {
    const SReadFaultCase& c = GetParam();
    writer.AddFault({CMD_READ_MEMORY, 2, c.kind, c.amount});
    std::vector<std::uint8_t> block(0x100, 0xEE);
    ASSERT_TRUE(link.ReadMemory(0x80000, 0x100, block.data(), 4));
    std::fill(block.begin(), block.end(), std::uint8_t{0xEE});
    EXPECT_EQ(c.result, link.ReadMemory(0x80000, 0x100, block.data(), 4));
    std::vector<std::uint8_t> expected = MemoryAt(0x80000, 0x100);
    // Example: ShorterBlock with amount 0x10 expects 0xF0 bytes copied, the last 0x10 still 0xEE,
    // and false from the read.
    std::fill(expected.begin() + c.copied, expected.end(), std::uint8_t{0xEE});
    if (c.flipped < expected.size()) {
        expected[c.flipped] ^= 0xFFu;
    }
    EXPECT_EQ(expected, block);
}

// OtherAddress fills all 0x100 bytes yet the read fails. FlippedByte makes the link report success
// with byte 5 inverted.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFault,
    ::testing::Values(SReadFaultCase{"ShorterBlock", EFaultKind::ShortBlock, 0x10, false, 0xF0, 0xFFFFFFFF},
                      SReadFaultCase{"OtherAddress", EFaultKind::OtherAddress, 0x100, false, 0x100,
                                     0xFFFFFFFF},
                      SReadFaultCase{"FlippedByte", EFaultKind::FlipByte, 5, true, 0x100, 5}),
    [](const ::testing::TestParamInfo<SReadFaultCase>& param) { return std::string(param.param.name); });

TEST_F(WriterFixture, Erase_ClearsWholeUnitsAndIsRecorded) {
    // A length of 0x20001 spills one byte into a second 0x20000 unit, so both units, 0x80000 to
    // 0xBFFFF, become 0xFF. The bytes just before and just after keep their old-firmware values,
    // and the record holds the rounded length 0x40000.
    EXPECT_TRUE(link.Erase(0x80000, 0x20001));
    EXPECT_EQ(std::vector<std::uint8_t>(0x40000, 0xFF), MemoryAt(0x80000, 0x40000));
    EXPECT_EQ(CSimMemory::OldFirmwareByte(0xC0000), MemoryAt(0xC0000, 1)[0]);
    EXPECT_EQ(CSimMemory::OldFirmwareByte(0x7FFFF), MemoryAt(0x7FFFF, 1)[0]);
    ASSERT_EQ(1u, writer.Summary().erases.size());
    EXPECT_EQ(0x80000u, writer.Summary().erases[0].address);
    EXPECT_EQ(0x40000u, writer.Summary().erases[0].length);
}

TEST_F(WriterFixture, EraseOutsideTheMemory_IsRefusedWithItsCodeInParameterTwo) {
    std::uint32_t error = 0;
    // An erase starting exactly at Size() is already outside the memory. The error code comes back
    // through the link's optional out-parameter, and no erase is recorded.
    EXPECT_FALSE(link.Erase(writer.Memory().Size(), 1, &error));
    EXPECT_EQ(CSimWriter::ERROR_OUT_OF_RANGE, error);
    EXPECT_TRUE(writer.Summary().erases.empty());
}

TEST_F(WriterFixture, InfoBlock_CarriesTheConfiguredGeometry) {
    // This sets a 64-byte info block whose reported boot block size sits at offset 36 and whose
    // reserve sits at offset 40, both little-endian.
    writer.Behaviour().infoLength = 64;
    writer.Behaviour().reportedBootBlockSize = 0x10000;
    writer.Behaviour().reportedBootReserve = 1024;
    std::vector<std::uint8_t> area(64, 0xEE);
    EXPECT_EQ(64u, link.GetInfo(INFO_BOOT_GEOMETRY, area.data(), 64));
    EXPECT_EQ(0x10000u, ReadLittleEndian32(area.data() + 36));
    EXPECT_EQ(1024u, ReadLittleEndian32(area.data() + 40));
    EXPECT_EQ(0u, link.GetInfo(3, area.data(), 64));  // a selector this writer does not serve
}

TEST_F(WriterFixture, Download_IsCheckedAgainstTheAnnouncedCrc) {
    std::vector<std::uint8_t> image(70000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    CCrc32 crc;
    crc.Update(image.data(), image.size());

    // The same image is downloaded three times: with the right CRC announced, with one bit of it
    // flipped, and with nothing announced. Each announcement serves a single download. The writer
    // takes all three, and only its records tell them apart.
    link.SetImageCrc(crc.Value());
    ASSERT_EQ(RESULT_OK, link.ProgramApplication(image.data(), 70000, 16));
    link.SetImageCrc(crc.Value() ^ 1);
    ASSERT_EQ(RESULT_OK, link.ProgramApplication(image.data(), 70000, 16));
    ASSERT_EQ(RESULT_OK, link.ProgramApplication(image.data(), 70000, 16));  // nothing announced

    const std::vector<SDownloadRecord>& downloads = writer.Summary().downloads;
    ASSERT_EQ(3u, downloads.size());
    EXPECT_TRUE(downloads[0].MatchesAnnouncement());
    EXPECT_FALSE(downloads[1].MatchesAnnouncement());
    EXPECT_FALSE(downloads[2].announcedCrc.has_value());
    for (const SDownloadRecord& download : downloads) {
        EXPECT_EQ(crc.Value(), download.crc);
        EXPECT_TRUE(download.complete);
        EXPECT_EQ(CSimMemory::APPLICATION_ADDRESS, download.address);
    }
    // The comparison reads at 0x80000, the address every download record above had to hold.
    EXPECT_EQ(image, MemoryAt(0x80000, 70000));
    EXPECT_TRUE(writer.Violations().empty());
}

TEST_F(WriterFixture, DownloadCutShort_IsNotComplete) {
    // The second chunk gets no reply, so the link stops there. Two 65536-byte chunks were taken
    // and the third was never sent, so the record counts 131072 received bytes and is not
    // complete.
    writer.AddFault({CMD_PROGRAM_APPLICATION, 2, EFaultKind::NoReply, 0});
    const std::vector<std::uint8_t> image(3 * 65536, 1);
    EXPECT_EQ(RESULT_NO_CHUNK_REPLY, link.ProgramApplication(image.data(), 3 * 65536, 16));
    ASSERT_EQ(1u, writer.Summary().downloads.size());
    EXPECT_FALSE(writer.Summary().downloads[0].complete);
    EXPECT_EQ(2 * 65536u, writer.Summary().downloads[0].received);
}

TEST_F(WriterFixture, RefusingToProgram_LeavesTheMemory) {
    // ProgramApplication returns the non-zero programRefusal (3 here) as its result. There is no
    // download record, and the memory is untouched.
    writer.Behaviour().programRefusal = 3;
    const std::vector<std::uint8_t> before = MemoryAt(0x80000, 100);
    const std::vector<std::uint8_t> image(100, 1);
    EXPECT_EQ(3, link.ProgramApplication(image.data(), 100, 16));
    EXPECT_EQ(before, MemoryAt(0x80000, 100));
    EXPECT_TRUE(writer.Summary().downloads.empty());
}

TEST_F(WriterFixture, DownloadBeyondTheMemory_IsRefusedWithoutViolation) {
    // The boot chunk's address lies 8 bytes before the end, with 16 bytes to write. This range
    // error is refused without being recorded, unlike the chunk-rule breaches below.
    const SUsbHeader reply = Send(CMD_PROGRAM_BOOT, {16, writer.Memory().Size() - 8, 16, 0, DOWNLOAD_MARKER},
                                  std::vector<std::uint8_t>(16, 1), 16);
    EXPECT_EQ(CMD_ERROR, reply.command);
    EXPECT_EQ(CSimWriter::ERROR_OUT_OF_RANGE, reply.parameter[0]);
    EXPECT_TRUE(writer.Violations().empty());
}

// Malformed chunks: each is refused and recorded.
struct SChunkCase {
    const char* name;
    std::uint32_t type, total, offset, length, marker;
    std::uint32_t sentBytes;  // payload bytes that actually go with the header
};

void PrintTo(const SChunkCase& c, std::ostream* out) {
    *out << c.name;
}

class MalformedChunk : public WriterFixture, public ::testing::WithParamInterface<SChunkCase> {};

TEST_P(MalformedChunk, IsRefusedAndRecordedAsViolation) {
    const SChunkCase& c = GetParam();
    // A first chunk of 16 bytes out of a 64-byte total starts a download. Each case's second chunk
    // is judged against it: it must be type 16, total 64, offset 16, carry the marker, and have a
    // non-zero length that fits and is fully sent.
    ASSERT_EQ(CMD_CHUNK_ACCEPTED, SendChunk(16, 64, 0, 16).command);  // a sound start
    const SUsbHeader reply = Send(CMD_PROGRAM_APPLICATION, {c.type, 0, c.total, c.offset, c.marker},
                                  std::vector<std::uint8_t>(c.sentBytes, 1), c.length);
    EXPECT_EQ(CMD_ERROR, reply.command);
    EXPECT_EQ(CSimWriter::ERROR_BAD_CHUNK, reply.parameter[0]);
    EXPECT_EQ(1u, writer.Violations().size());
}

// OffsetGap jumps to 32 and OffsetOverlaps goes back to 8. PastTheTotal would end at 80 out of 64.
// PayloadMissing declares 16 bytes but sends 8.
INSTANTIATE_TEST_SUITE_P(Table, MalformedChunk,
                         ::testing::Values(SChunkCase{"NoMarker", 16, 64, 16, 16, 0, 16},
                                           SChunkCase{"OtherType", 17, 64, 16, 16, DOWNLOAD_MARKER, 16},
                                           SChunkCase{"OffsetGap", 16, 64, 32, 16, DOWNLOAD_MARKER, 16},
                                           SChunkCase{"OffsetOverlaps", 16, 64, 8, 16, DOWNLOAD_MARKER, 16},
                                           SChunkCase{"TotalChanged", 16, 80, 16, 16, DOWNLOAD_MARKER, 16},
                                           SChunkCase{"PastTheTotal", 16, 64, 16, 64, DOWNLOAD_MARKER, 64},
                                           SChunkCase{"EmptyChunk", 16, 64, 16, 0, DOWNLOAD_MARKER, 0},
                                           SChunkCase{"PayloadMissing", 16, 64, 16, 16, DOWNLOAD_MARKER, 8}),
                         [](const ::testing::TestParamInfo<SChunkCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(WriterFixture, ChunkWithoutADownloadUnderWay_IsAViolation) {
    // No download has started, so even a well-formed chunk at offset 16 is a breach. The second
    // packet also sets parameter 1, an address, and is a second breach.
    EXPECT_EQ(CMD_ERROR, SendChunk(16, 64, 16, 16).command);
    EXPECT_EQ(1u, writer.Violations().size());
    EXPECT_EQ(CMD_ERROR, Send(CMD_PROGRAM_APPLICATION, {16, 4, 64, 0, DOWNLOAD_MARKER},
                              std::vector<std::uint8_t>(16, 1), 16)
                             .command);  // application chunks carry no address
    EXPECT_EQ(2u, writer.Violations().size());
}

TEST_F(WriterFixture, Restart_IsAcknowledgedAndRecorded) {
    EXPECT_TRUE(link.Restart(0));
    EXPECT_TRUE(writer.Summary().restarted);
    EXPECT_EQ(0u, writer.Summary().restartRefusals);
}

TEST_F(WriterFixture, RestartRefused_CarriesTheStatusBits) {
    // With refuseRestart set, the writer replies CMD_ERROR with WRITER_ERROR_BUSY in parameter 0
    // and restartStatusBits in parameter 1. The test reads that reply from the link's receive
    // buffer after Restart returns false.
    writer.Behaviour().refuseRestart = true;
    writer.Behaviour().restartStatusBits = 2;
    EXPECT_FALSE(link.Restart(0));
    const SUsbHeader reply = ReadUsbHeader(link.ReceiveBuffer());
    EXPECT_EQ(CMD_ERROR, reply.command);
    EXPECT_EQ(WRITER_ERROR_BUSY, reply.parameter[0]);
    EXPECT_EQ(2u, reply.parameter[1]);
    EXPECT_FALSE(writer.Summary().restarted);
    EXPECT_EQ(1u, writer.Summary().restartRefusals);
}

}  // namespace

namespace {

// A writer that stops taking data: the write that meets it waits out the transport's
// time-out once and fails; from then on the writer is as good as unplugged, so nothing
// else waits.
TEST(SimStall, BlockedWriteWaitsTheTimeOutOnce_ThenTheWriterIsGone) {
    CSimWriter writer;
    // Only the first boot-versions request stalls. Opening and identifying meet no fault, so they
    // need no wait, as the empty pauses list shows.
    writer.AddFault({CMD_BOOT_VERSIONS, 1, EFaultKind::Stalls, 0});
    CSimTransport transport(&writer);
    CRecordingClock timeouts;
    // A separate clock records the transport's reply time-outs, apart from the link's clock, so
    // the single REPLY_TIMEOUT_MS wait can be counted on its own.
    transport.SetReplyTimeoutClock(&timeouts);
    CRecordingClock clock;
    CTesselUsb link(transport, clock, nullptr, SystemAllocator());
    ASSERT_EQ(0u, link.Open());
    ASSERT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(timeouts.pauses.empty());

    std::uint32_t version = 0;
    EXPECT_NE(RESULT_OK, link.GetBootVersions(&version, nullptr, nullptr, nullptr));
    EXPECT_TRUE(writer.IsGone());
    EXPECT_EQ(timeouts.pauses, (std::vector<std::uint32_t>{REPLY_TIMEOUT_MS}));
    EXPECT_EQ(writer.RequestsOf(CMD_BOOT_VERSIONS).size(), 0u);  // nothing of it was taken
}

}  // namespace
