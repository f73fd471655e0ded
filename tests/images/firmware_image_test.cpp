/*
 * Tests LoadFirmwareImage and IsRecordedImage on vector files and on hand-built containers. Each
 * test registers a container under a resource id in CTestResources, sometimes with a record of
 * length and CRC, and loads it through a CArithmeticCompression decoder, a slack and an allocator.
 * It then checks the stored length, unpacked length and capacity, the allocation requests, and
 * whether IsRecordedImage accepts the result. Refused inputs must give an Empty image with zero
 * length and capacity, mostly without asking the allocator for anything. The IsRecordedImageTest
 * fixture builds an image by hand so that each of IsRecordedImage's conditions can be broken
 * alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "images/crc32.h"
#include "images/firmware_image.h"
#include "tests/images/test_encoder.h"
#include "tests/images/test_support.h"
#include "tests/support/test_allocator.h"
#include "tests/support/test_resources.h"

namespace {

using tessel_test::Container;

constexpr std::uint32_t kId = IDR_BOOT_IMAGE;
// Added to the stored length to give the capacity: 133488 stored bytes ask for 133744.
constexpr std::uint32_t kBootSlack = 256;

// A vector's unpacked bytes, its container file and the CRC of the unpacked bytes; all stay empty
// or 0 when the directory or either file is missing, so the ASSERT_FALSE on container stops the
// test.
struct SVector {
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> container;
    std::uint32_t crc = 0;
};

// Reads NAME and NAME.lzari from the vector directory and fills the result only when both files
// were read.
SVector LoadVector(const char* name) {
    SVector vector;
    const auto dir = tessel_test::VectorDir();
    if (!dir) {
        return vector;
    }
    auto raw = tessel_test::ReadFile(*dir / name);
    auto packed = tessel_test::ReadFile(*dir / (std::string(name) + ".lzari"));
    if (raw && packed) {
        vector.raw = std::move(*raw);
        vector.container = std::move(*packed);
        CCrc32 crc;
        crc.Update(vector.raw.data(), vector.raw.size());
        vector.crc = crc.Value();
    }
    return vector;
}

// CRC over the first length bytes only, not the capacity; a length of 0 gives the start value
// 0xFFFFFFFF.
std::uint32_t CrcOfImage(const SFirmwareImage& image) {
    CCrc32 crc;
    crc.Update(image.data.get(), image.length);
    return crc.Value();
}

TEST(LoadFirmwareImage, NormalLoadUnpacksTheStoredLength) {
    const auto vector = LoadVector("09_code_133488.bin");
    ASSERT_FALSE(vector.container.empty());
    CTestResources resources;
    resources.Add(kId, vector.container);
    resources.AddRecord(kId, {static_cast<std::uint32_t>(vector.raw.size()), vector.crc});
    CTestAllocator allocator;
    CArithmeticCompression decoder;

    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator);
    ASSERT_FALSE(image.Empty());
    // Exactly one request, of stored length plus slack.
    EXPECT_EQ(allocator.Requests(), std::vector<std::size_t>{133488u + kBootSlack});
    EXPECT_EQ(image.storedLength, 133488u);
    EXPECT_EQ(image.length, 133488u);
    EXPECT_EQ(image.capacity, 133488u + kBootSlack);
    EXPECT_TRUE(std::equal(vector.raw.begin(), vector.raw.end(), image.data.get()));
    EXPECT_EQ(CrcOfImage(image), 0x63879902u);
    EXPECT_TRUE(IsRecordedImage(image, CrcOfImage(image), kId, resources));
}

// The second load must come out right after the first left its state in the shared decoder.
TEST(LoadFirmwareImage, OneDecoderServesTwoLoads) {
    const auto boot = LoadVector("09_code_133488.bin");
    const auto app = LoadVector("10_image_385088.bin");
    ASSERT_FALSE(boot.container.empty());
    ASSERT_FALSE(app.container.empty());
    CTestResources resources;
    resources.Add(IDR_BOOT_IMAGE, boot.container);
    resources.Add(IDR_APPLICATION_IMAGE, app.container);
    CArithmeticCompression decoder;
    const auto first = LoadFirmwareImage(decoder, IDR_BOOT_IMAGE, 256, resources, SystemAllocator());
    const auto second = LoadFirmwareImage(decoder, IDR_APPLICATION_IMAGE, 1024, resources, SystemAllocator());
    ASSERT_FALSE(first.Empty());
    ASSERT_FALSE(second.Empty());
    EXPECT_EQ(CrcOfImage(first), boot.crc);
    EXPECT_EQ(CrcOfImage(second), app.crc);
    EXPECT_EQ(second.capacity, 385088u + 1024u);
}

TEST(LoadFirmwareImage, MissingResourceIsEmpty) {
    CTestResources resources;
    CTestAllocator allocator;
    CArithmeticCompression decoder;
    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.length, 0u);
    EXPECT_EQ(image.capacity, 0u);
    EXPECT_EQ(allocator.Allocations(), 0u);
}

// Sizes 0 to 3 cannot hold the 4-byte stored length, so nothing is allocated.
TEST(LoadFirmwareImage, ResourceShorterThanFourBytesIsEmpty) {
    for (std::size_t size = 0; size < 4; ++size) {
        SCOPED_TRACE(size);
        CTestResources resources;
        resources.Add(kId, std::vector<std::uint8_t>(size, 0));
        CTestAllocator allocator;
        CArithmeticCompression decoder;
        EXPECT_TRUE(LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator).Empty());
        EXPECT_EQ(allocator.Allocations(), 0u);
    }
}

// 0xFFFFFFFF - 256 + 1 plus the slack of 256 is 2^32, which wraps in 32 bits; 0xFFFFFFFF plus
// slack wraps further. Both must be refused before the allocator is used.
TEST(LoadFirmwareImage, LengthPlusSlackBeyond32BitsIsEmpty) {
    CTestResources resources;
    resources.Add(kId, Container(0xFFFFFFFFu - kBootSlack + 1, std::vector<std::uint8_t>{1, 2, 3}));
    resources.Add(kId + 1, Container(0xFFFFFFFFu, std::vector<std::uint8_t>{1, 2, 3}));
    CTestAllocator allocator;
    allocator.failAll = true;
    CArithmeticCompression decoder;
    EXPECT_TRUE(LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator).Empty());
    EXPECT_TRUE(LoadFirmwareImage(decoder, kId + 1, kBootSlack, resources, allocator).Empty());
    EXPECT_EQ(allocator.Allocations(), 0u);
}

// 0xFFFFFFFF - 256 plus 256 is exactly 0xFFFFFFFF, which still fits; 7405116 stream bytes times
// 580 is 4294967280, not below 4294967039, so the length check lets it through to the allocator.
TEST(LoadFirmwareImage, LengthPlusSlackOfExactly32BitsIsAttempted) {
    CTestResources resources;
    // A stream long enough to stand for that many bytes (580 per stream byte).
    resources.Add(kId, Container(0xFFFFFFFFu - kBootSlack, std::vector<std::uint8_t>(7405116, 0x55)));
    CTestAllocator allocator;
    allocator.failAll = true;  // so the test never holds 4 GiB
    CArithmeticCompression decoder;
    EXPECT_TRUE(LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator).Empty());
    EXPECT_EQ(allocator.Requests(), std::vector<std::size_t>{0xFFFFFFFFu});
}

// Ten bytes over a 3-byte stream: a slack of 58 is refused without allocating, 59 is accepted, and
// the unpacked length may then exceed 10 but stays within capacity.
TEST(LoadFirmwareImage, SlackTooSmallForAnOverrunIsEmpty) {
    CTestResources resources;
    resources.Add(kId, Container(10, std::vector<std::uint8_t>{1, 2, 3}));
    CTestAllocator allocator;
    CArithmeticCompression decoder;
    EXPECT_TRUE(LoadFirmwareImage(decoder, kId, 58, resources, allocator).Empty());
    EXPECT_EQ(allocator.Allocations(), 0u);
    const auto image = LoadFirmwareImage(decoder, kId, 59, resources, allocator);
    EXPECT_FALSE(image.Empty());
    EXPECT_GE(image.length, 10u);
    EXPECT_LE(image.length, image.capacity);
}

// One request of 3 + 256 = 259 bytes fails; the empty result is then refused by IsRecordedImage
// even with the CRC of "abc".
TEST(LoadFirmwareImage, AllocationFailureIsEmptyAndUnpacksNothing) {
    const auto vector = LoadVector("03_abc.txt");
    ASSERT_FALSE(vector.container.empty());
    CTestResources resources;
    resources.Add(kId, vector.container);
    CTestAllocator allocator;
    allocator.failAll = true;
    CArithmeticCompression decoder;
    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(allocator.Requests(), std::vector<std::size_t>{3u + kBootSlack});
    EXPECT_EQ(image.length, 0u);
    EXPECT_EQ(image.capacity, 0u);
    EXPECT_FALSE(IsRecordedImage(image, 0xCADBBE3Du, kId, resources));
}

// A zero length needs no stream: the capacity is the slack alone and the CRC is the start value,
// which the record {0, 0xFFFFFFFF} matches.
TEST(LoadFirmwareImage, StoredLengthZeroIsAnEmptyImageWithTheStartCrc) {
    CTestResources resources;
    resources.Add(kId, std::vector<std::uint8_t>{0, 0, 0, 0});
    resources.AddRecord(kId, {0, 0xFFFFFFFFu});
    CArithmeticCompression decoder;
    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, SystemAllocator());
    ASSERT_FALSE(image.Empty());
    EXPECT_EQ(image.length, 0u);
    EXPECT_EQ(image.storedLength, 0u);
    EXPECT_EQ(image.capacity, kBootSlack);
    EXPECT_EQ(CrcOfImage(image), 0xFFFFFFFFu);
    EXPECT_TRUE(IsRecordedImage(image, CrcOfImage(image), kId, resources));
}

// No stream bytes can stand for 0 unpacked bytes, below 100, so not even a request is made.
TEST(LoadFirmwareImage, LengthWithoutStreamUnpacksNothing) {
    CTestResources resources;
    resources.Add(kId, Container(100, {}));
    resources.AddRecord(kId, {100, 0x12345678u});
    CTestAllocator allocator;
    CArithmeticCompression decoder;
    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.length, 0u);
    EXPECT_TRUE(allocator.Requests().empty());
    EXPECT_FALSE(IsRecordedImage(image, 0x12345678u, kId, resources));
}

// A stream byte stands for at most 580 unpacked bytes. A container that declares more
// is refused before anything is allocated or decoded, so a few bytes cannot ask for
// gigabytes and a decode of zero bits past their end.
TEST(LoadFirmwareImage, LengthTheStreamCannotReach_IsEmpty_NothingAllocated) {
    // Stream bytes, declared length, and whether one allocation request is expected.
    struct SCase {
        std::size_t stream;
        std::uint32_t stored;
        bool attempted;
    };
    // Pairs on each side of 580 per byte, such as 1228 * 580 = 712240; 100000 bytes give exactly
    // 58000000, which is still attempted.
    const SCase cases[] = {
        {0, 0, true},
        {0, 1, false},
        {1, 580, true},
        {1, 581, false},
        {3, 1740, true},
        {3, 1741, false},
        {1228, 712240, true},
        {1228, 712241, false},
        {3, 0xFFFFFFFFu - kBootSlack, false},
        {100000, 58000000, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stream << " stream bytes, " << c.stored << " declared");
        CTestResources resources;
        resources.Add(kId, Container(c.stored, std::vector<std::uint8_t>(c.stream, 0xA5)));
        CTestAllocator allocator;  // only whether it was asked matters
        // Every request fails, so no case decodes; only the request count tells whether the bound
        // let it through.
        allocator.failAll = true;
        CArithmeticCompression decoder;
        EXPECT_TRUE(LoadFirmwareImage(decoder, kId, kBootSlack, resources, allocator).Empty());
        EXPECT_EQ(allocator.Requests().size(), c.attempted ? 1u : 0u);

        // ReadContainerLengths applies the same bound: possible is 580 times the stream bytes, and
        // Holds is true when stored is not above it.
        const auto lengths = ReadContainerLengths(Container(c.stored, std::vector<std::uint8_t>(c.stream)));
        ASSERT_TRUE(lengths.has_value());
        EXPECT_EQ(lengths->stored, c.stored);
        EXPECT_EQ(lengths->possible, 580u * c.stream);
        EXPECT_EQ(lengths->Holds(), c.attempted);
    }
    // Three bytes are too short for the length field, so there are no lengths at all.
    EXPECT_FALSE(ReadContainerLengths(std::vector<std::uint8_t>{1, 2, 3}).has_value());
}

// The bound is the format's, not one encoder's: one byte repeated and coded as literals
// (which the published encoder would code as matches, at about 52 bytes per stream
// byte) comes close to it and must still load.
TEST(LoadFirmwareImage, FormatsDensestStream_StillLoads) {
    // One million literal codes of the same byte, written by the test encoder.
    constexpr std::uint32_t kLength = 1000000;
    tessel_test::CTestLzariEncoder encoder;
    for (std::uint32_t i = 0; i < kLength; ++i) {
        encoder.Literal(0x41);
    }
    const std::vector<std::uint8_t> stream = encoder.Finish();
    // More than 350 unpacked bytes per stream byte, near the 580 bound.
    EXPECT_GT(kLength / stream.size(), 350u);
    CTestResources resources;
    resources.Add(kId, Container(kLength, stream));
    CArithmeticCompression decoder;
    const auto image = LoadFirmwareImage(decoder, kId, kBootSlack, resources, SystemAllocator());
    ASSERT_FALSE(image.Empty());
    EXPECT_EQ(image.length, kLength);
    EXPECT_TRUE(
        std::all_of(image.data.get(), image.data.get() + kLength, [](std::uint8_t b) { return b == 0x41; }));
}

// IsRecordedImage over an image built by hand, one condition broken at a time.
class IsRecordedImageTest : public ::testing::Test {
protected:
    // Sixteen bytes unpacked out of a capacity of 80, matching a record of {16, 0xABCDEF01}; each
    // test passes the CRC in rather than computing it from the bytes.
    void SetUp() override {
        image.data = SystemAllocator().Allocate(16 + 64);
        image.capacity = 16 + 64;
        image.length = 16;
        image.storedLength = 16;
        resources.AddRecord(kId, {16, 0xABCDEF01u});
    }
    SFirmwareImage image;
    CTestResources resources;
};

TEST_F(IsRecordedImageTest, TrueWhenEverythingAgrees) {
    EXPECT_TRUE(IsRecordedImage(image, 0xABCDEF01u, kId, resources));
}

// Length and stored length now differ, while stored length still matches the record.
TEST_F(IsRecordedImageTest, FalseWhenUnpackedLengthDiffersFromStored) {
    image.length = 17;  // a damaged stream's last match ran past the stored length
    EXPECT_FALSE(IsRecordedImage(image, 0xABCDEF01u, kId, resources));
}

// Length and stored length agree with each other, but 15 is not the record's 16.
TEST_F(IsRecordedImageTest, FalseWhenStoredLengthDiffersFromRecord) {
    image.length = 15;
    image.storedLength = 15;
    EXPECT_FALSE(IsRecordedImage(image, 0xABCDEF01u, kId, resources));
}

TEST_F(IsRecordedImageTest, FalseWhenCrcDiffers) {
    EXPECT_FALSE(IsRecordedImage(image, 0xABCDEF00u, kId, resources));
}

// The next id has no record.
TEST_F(IsRecordedImageTest, FalseWithoutRecord) {
    EXPECT_FALSE(IsRecordedImage(image, 0xABCDEF01u, kId + 1, resources));
}

// Without data the image is Empty, even though its lengths and the CRC still match.
TEST_F(IsRecordedImageTest, FalseForAnEmptyResult) {
    image.data.reset();
    EXPECT_FALSE(IsRecordedImage(image, 0xABCDEF01u, kId, resources));
}

}  // namespace
