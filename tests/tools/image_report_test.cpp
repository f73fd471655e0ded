/*
 * Tests InspectImage and FormatReport one id at a time. A 3000-byte sample is packed into the test
 * resources, with or without a record, and the report must say whether the container was found,
 * loaded and matching, with the matching status word in its text. A container too short, or one
 * declaring more than its stream can hold, is found but not loaded, and the second is refused
 * before any allocation. The last test runs the same inspection over the build's own images.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_allocator.h"
#include "tests/support/test_resources.h"
#include "tests/tools/bitwise_crc32.h"
#include "tools/image_report.h"
#include "tools/lzari_packer.h"

namespace {

std::vector<std::uint8_t> SampleImage() {
    std::vector<std::uint8_t> image;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        image.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 4)));
    }
    return image;
}

// One row of the record table: whether the container is present, which record goes with it, if
// any, and the verdict and status text expected.
struct SReportCase {
    std::string name;
    bool carried;
    std::optional<SImageRecord> record;
    bool expect_matches;
    std::string expect_status;
};

class ImageReport : public ::testing::Test {
protected:
    SImageReport Inspect(std::uint32_t id) {
        SFirmwareImage image;
        return InspectImage(decoder, resources, SystemAllocator(), id, image);
    }

    CArithmeticCompression decoder;
    CTestResources resources;
    const std::vector<std::uint8_t> raw = SampleImage();
    // The record an exact match needs: the sample's length and its bitwise CRC-32.
    const SImageRecord true_record{static_cast<std::uint32_t>(raw.size()), BitwiseCrc32(raw)};
};

TEST_F(ImageReport, RecordCases_ReportMatchOnlyForTheRecordedImage) {
    const SReportCase cases[] = {
        {"recorded", true, true_record, true, " ok\n"},
        {"other crc", true, SImageRecord{true_record.length, true_record.crc ^ 1u}, false, "MISMATCH"},
        {"other length", true, SImageRecord{true_record.length + 1, true_record.crc}, false, "MISMATCH"},
        {"no record", true, std::nullopt, false, "NO RECORD"},
        {"not carried", false, true_record, false, "not carried"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from empty resources, so it never sees an earlier row's container or
        // record.
        resources.Clear();
        if (c.carried) {
            resources.Add(IDR_BOOT_IMAGE, PackLzari(raw));
        }
        if (c.record) {
            resources.AddRecord(IDR_BOOT_IMAGE, *c.record);
        }
        const SImageReport report = Inspect(IDR_BOOT_IMAGE);
        EXPECT_EQ(report.found, c.carried);
        EXPECT_EQ(report.matches, c.expect_matches);
        // Length and CRC describe the unpacked bytes whatever the record says, so even a
        // mismatching row must report the sample's true values.
        if (c.carried) {
            EXPECT_EQ(report.unpacked_length, raw.size());
            EXPECT_EQ(report.crc, true_record.crc);
        }
        EXPECT_NE(FormatReport(report).find(c.expect_status), std::string::npos) << FormatReport(report);
    }
}

TEST_F(ImageReport, ContainerShorterThanItsLength_IsFoundButNotLoaded) {
    // Three bytes are fewer than a container's 4-byte length field, so nothing can be unpacked.
    resources.Add(IDR_PICTURE, std::vector<std::uint8_t>{1, 2, 3});
    resources.AddRecord(IDR_PICTURE, true_record);
    const SImageReport report = Inspect(IDR_PICTURE);
    EXPECT_TRUE(report.found);
    EXPECT_FALSE(report.loaded);
    EXPECT_FALSE(report.matches);
    EXPECT_NE(FormatReport(report).find("cannot be unpacked"), std::string::npos);
}

TEST_F(ImageReport, ContainerDeclaringMoreThanItsStreamHolds_IsRefusedUnread_AndNamed) {
    // 3 stream bytes stand for at most 3 * 580 bytes.
    resources.Add(IDR_PICTURE, std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    resources.AddRecord(IDR_PICTURE, true_record);
    CTestAllocator allocator;
    SFirmwareImage image;
    const SImageReport report = InspectImage(decoder, resources, allocator, IDR_PICTURE, image);
    // No allocation request and an empty image show that the declared 4294967295 bytes were
    // refused before any buffer was sought.
    EXPECT_TRUE(allocator.Requests().empty());
    EXPECT_TRUE(image.Empty());
    EXPECT_TRUE(report.found);
    EXPECT_FALSE(report.loaded);
    EXPECT_FALSE(report.matches);
    EXPECT_EQ(FormatReport(report),
              " 171           7  refused: image 171 declares 4294967295 bytes unpacked; a container of this "
              "size holds at most 1740\n");

    // One byte less and it is unpacked (into nothing much, and not the recorded image).
    resources.Add(IDR_PICTURE, std::vector<std::uint8_t>{0xCC, 0x06, 0x00, 0x00, 1, 2, 3});
    // This container declares exactly the 1740-byte limit for its 3 stream bytes, as stored_length
    // confirms, so it is unpacked; the result is not the sample, so it reports MISMATCH.
    const SImageReport within = Inspect(IDR_PICTURE);
    EXPECT_TRUE(within.loaded);
    EXPECT_EQ(within.stored_length, 1740u);
    EXPECT_NE(FormatReport(within).find("MISMATCH"), std::string::npos) << FormatReport(within);
}

// The whole chain of the build: generated or supplied raw image, packer, carried
// container, decoder, record.
TEST(BuiltInImages, EveryCarriedImage_UnpacksToItsRecordedImage) {
    CArithmeticCompression decoder;
    for (const std::uint32_t id : kCarriedImageIds) {
        SCOPED_TRACE(id);
        SFirmwareImage image;
        // The containers and records both come from the build itself, so a match covers the whole
        // chain from raw image to record.
        const SImageReport report = InspectImage(decoder, BuiltInResources(), SystemAllocator(), id, image);
        EXPECT_TRUE(report.matches) << FormatReport(report);
    }
}

}  // namespace
