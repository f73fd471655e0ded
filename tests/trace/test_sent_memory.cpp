/*
 * Checks the record of bytes sent to the writer. It covers where each download command puts its
 * bytes, how a piece read back is compared against the kept bytes as a list of patches, how
 * Rebuild lays those patches over the kept bytes, and when a stored piece's CRC is still reported.
 */
#include <gtest/gtest.h>

#include <vector>

#include "trace/sent_memory.h"
#include "usb/usb_codes.h"

namespace {

TEST(SentMemory, DownloadsLandWhereTheirCommandsPutThem) {
    SUsbHeader application;
    application.command = CMD_PROGRAM_APPLICATION;
    application.parameter[1] = 0x12345;  // not an address for the application
    application.parameter[3] = 0x20000;
    // The application lands 0x80000 past its offset in parameter[3], so 0x80000 + 0x20000 =
    // 0xA0000, and parameter[1] plays no part.
    EXPECT_EQ(0xA0000u, CSentMemory::DownloadAddress(application));
    SUsbHeader boot;
    boot.command = CMD_PROGRAM_BOOT;
    boot.parameter[1] = 0x40000;
    boot.parameter[3] = 0x10000;
    // A boot download lands at parameter[1] plus parameter[3]: 0x40000 + 0x10000 = 0x50000.
    EXPECT_EQ(0x50000u, CSentMemory::DownloadAddress(boot));
    SUsbHeader read;
    read.command = CMD_READ_MEMORY;
    // A command that downloads nothing yields no address at all, not address 0.
    EXPECT_FALSE(CSentMemory::DownloadAddress(read));
}

TEST(SentMemory, APieceAsSentHasNoDifferencesAcrossPages) {
    CSentMemory memory;
    std::vector<std::uint8_t> bytes(0x18000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by 7 gives neighbouring bytes different values, so a byte kept at the wrong
        // offset would show up as a difference.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The range 0xF000 to 0x26FFF crosses both the 0x10000 and the 0x20000 boundaries.
    memory.Store(0xF000, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                 0x1234);  // spans three pages
    EXPECT_TRUE(memory.Differences(0xF000, bytes.data(), static_cast<std::uint32_t>(bytes.size())).empty());
    std::vector<std::uint8_t> rebuilt;
    // With no patches, Rebuild gives back exactly the bytes that were stored.
    ASSERT_TRUE(memory.Rebuild(0xF000, static_cast<std::uint32_t>(bytes.size()), {}, rebuilt));
    EXPECT_EQ(bytes, rebuilt);
}

TEST(SentMemory, KeepsDifferingAndUnsentBytesAndJoinsNearRuns) {
    CSentMemory memory;
    std::vector<std::uint8_t> sent(64, 0x11);
    memory.Store(0x1000, sent.data(), 64, 0);
    // Read 80 bytes from 0x1000: 16 at the end were never sent.
    std::vector<std::uint8_t> piece(80, 0x11);
    piece[3] = 0x22;
    piece[6] = 0x33;  // 2 bytes after the first: joined into one run with the one between
    piece[40] = 0x44;
    for (std::size_t i = 64; i < 80; ++i) {
        piece[i] = 0x11;  // the same value as the rest, but nothing was sent there
    }
    // Bytes 4 and 5 match but lie between two differences, so they join the run starting at 3.
    // Byte 40 is too far away to join. Bytes 64 to 79 are reported although equal, because nothing
    // is kept there.
    const std::vector<STracePatch> patches = memory.Differences(0x1000, piece.data(), 80);
    const std::vector<STracePatch> expected = {
        {3, {0x22, 0x11, 0x11, 0x33}},
        {40, {0x44}},
        {64, std::vector<std::uint8_t>(16, 0x11)},
    };
    EXPECT_EQ(expected, patches);
    std::vector<std::uint8_t> rebuilt;
    // Laying the patches over the stored bytes reproduces the piece exactly as it was read.
    ASSERT_TRUE(memory.Rebuild(0x1000, 80, patches, rebuilt));
    EXPECT_EQ(piece, rebuilt);
}

TEST(SentMemory, AStoredPiecesCrcIsKnownUntilSomethingIsStoredOverIt) {
    CSentMemory memory;
    const std::vector<std::uint8_t> bytes(0x100, 0x11);
    memory.Store(0x1000, bytes.data(), 0x100, 0xAAAA);
    memory.Store(0x1100, bytes.data(), 0x100, 0xBBBB);
    memory.Store(0x1200, bytes.data(), 0x100, 0xCCCC);
    EXPECT_EQ(0xAAAAu, memory.KnownCrc(0x1000, 0x100));
    EXPECT_FALSE(memory.KnownCrc(0x1000, 0x80));  // only the whole piece
    EXPECT_FALSE(memory.KnownCrc(0x1080, 0x100));
    memory.Store(0x11F0, bytes.data(), 0x20, 0xDDDD);  // over the end of one, the start of the next
    EXPECT_EQ(0xAAAAu, memory.KnownCrc(0x1000, 0x100));
    // The store at 0x11F0..0x120F touches both neighbours, so both lose their CRC. The piece at
    // 0x1000 ends at 0x10FF and keeps its CRC.
    EXPECT_FALSE(memory.KnownCrc(0x1100, 0x100));
    EXPECT_FALSE(memory.KnownCrc(0x1200, 0x100));
    EXPECT_EQ(0xDDDDu, memory.KnownCrc(0x11F0, 0x20));
    memory.Store(0x1000, bytes.data(), 0x100, 0xEEEE);  // sent again
    EXPECT_EQ(0xEEEEu, memory.KnownCrc(0x1000, 0x100));
}

TEST(SentMemory, RebuildRefusesAPatchOutsideThePiece) {
    CSentMemory memory;
    std::vector<std::uint8_t> rebuilt;
    // With nothing stored, a 2-byte patch at offset 3 would reach byte 5 of a 4-byte piece, so it
    // is refused. One at offset 2 ends exactly at 4 and is accepted.
    EXPECT_FALSE(memory.Rebuild(0, 4, {{3, {1, 2}}}, rebuilt));
    EXPECT_TRUE(memory.Rebuild(0, 4, {{2, {1, 2}}}, rebuilt));
    // Bytes that were never sent come back as 0xFF.
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF, 1, 2}), rebuilt);
}

TEST(SentMemory, TheEndOfTheAddressSpaceIsNotKept) {
    CSentMemory memory;
    const std::vector<std::uint8_t> bytes(32, 0x5A);
    memory.Store(0xFFFFFFF0u, bytes.data(), 32, 0);
    // Only the 16 bytes below 2^32 are kept and the rest do not wrap to address 0, so they count
    // as unsent and form the single patch.
    const auto patches = memory.Differences(0xFFFFFFF0u, bytes.data(), 32);
    ASSERT_EQ(1u, patches.size());
    EXPECT_EQ(16u, patches[0].offset);  // the 16 bytes past the end were never kept
}

}  // namespace
