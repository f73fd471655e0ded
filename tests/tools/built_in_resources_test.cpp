/*
 * Checks the images built into the program against the raw files the build packed. For each id in
 * kCarried, its record must hold the raw file's length and CRC-32, and its container must equal
 * byte for byte what PackLzari makes of that file. The container's declared length must also match
 * the record and fit what its stream can hold. Ids outside the table must yield neither a
 * container nor a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/firmware_image.h"
#include "images/resource_source.h"
#include "tests/tools/bitwise_crc32.h"
#include "tools/file_io.h"
#include "tools/lzari_packer.h"

namespace {

struct SCarried {
    std::uint32_t id;
    std::string raw_path;
};

const SCarried kCarried[] = {
    {IDR_APPLICATION_IMAGE, TESSEL_RAW_APPLICATION},
    {IDR_BOOT_IMAGE, TESSEL_RAW_BOOT},
    {IDR_PICTURE, TESSEL_RAW_PICTURE},
};

TEST(BuiltInResources, Records_HoldLengthAndCrcOfTheRawFilesThatWerePacked) {
    for (const auto& carried : kCarried) {
        SCOPED_TRACE(carried.raw_path);
        // ASSERT ends the whole test at the first raw file that cannot be read, before the
        // optional is dereferenced; SCOPED_TRACE names which path it was.
        const auto raw = ReadWholeFile(carried.raw_path);
        ASSERT_TRUE(raw.has_value());
        const auto record = BuiltInResources().FindRecord(carried.id);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->length, raw->size());
        EXPECT_EQ(record->crc, BitwiseCrc32(*raw));
    }
}

TEST(BuiltInResources, Containers_AreThePackedRawFiles) {
    for (const auto& carried : kCarried) {
        SCOPED_TRACE(carried.raw_path);
        const auto raw = ReadWholeFile(carried.raw_path);
        ASSERT_TRUE(raw.has_value());
        const auto container = BuiltInResources().Find(carried.id);
        ASSERT_TRUE(container.has_value());
        // The check only passes if packing the same raw bytes again gives the very bytes the build
        // embedded, so the packer's output must not vary between runs.
        const auto packed = PackLzari(*raw);
        EXPECT_TRUE(std::equal(container->begin(), container->end(), packed.begin(), packed.end()));
    }
}

// The loader refuses a container that declares more than its stream can unpack to
// (580 bytes per stream byte); the images the build packs are well within that.
TEST(BuiltInResources, Containers_DeclareTheirRecordedLength_WithinWhatTheirStreamsHold) {
    for (const auto& carried : kCarried) {
        SCOPED_TRACE(carried.raw_path);
        const auto container = BuiltInResources().Find(carried.id);
        const auto record = BuiltInResources().FindRecord(carried.id);
        ASSERT_TRUE(container.has_value());
        ASSERT_TRUE(record.has_value());
        const auto lengths = ReadContainerLengths(*container);
        ASSERT_TRUE(lengths.has_value());
        EXPECT_EQ(lengths->stored, record->length);
        EXPECT_TRUE(lengths->Holds());
        // A container's first 4 bytes hold its declared length, so only size() - 4 bytes are
        // stream; the record's length is widened to 64 bits before the comparison.
        EXPECT_LE(std::uint64_t{record->length}, 580u * (container->size() - 4));
    }
}

TEST(BuiltInResources, OtherIds_AreNotCarried) {
    // 0 and 0xFFFFFFFF are the extremes of an id, and 168 and 172 lie just outside the carried ids
    // 169 to 171.
    for (const std::uint32_t id : {0u, 1u, 168u, 172u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(BuiltInResources().Find(id).has_value());
        EXPECT_FALSE(BuiltInResources().FindRecord(id).has_value());
    }
}

}  // namespace
