/*
 * Runs ListExecutable over synthetic Windows programs, in both the PE32+ and the PE32 layout, that
 * carry three packed test images and a version record. It checks what the listing holds: a table
 * of ids with packed and unpacked sizes, an ok or failing verdict, the product version line, and
 * the errors gathered. Each test starts from the fixture's fully matching set and damages one
 * thing before listing: a record's CRC, an image, the version record, one data entry or the
 * headers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_resources.h"
#include "tests/tools/bitwise_crc32.h"
#include "tests/tools/synthetic_pe.h"
#include "tests/tools/this_build_version.h"
#include "tools/executable_images.h"
#include "tools/image_report.h"
#include "tools/lzari_packer.h"
#include "tools/pe_resources.h"

namespace {

// Each id gets its own length (500 + id, so 669 bytes for 169) and its own contents, so a
// container listed under the wrong id would not match that id's record.
std::vector<std::uint8_t> RawImage(std::uint32_t id) {
    std::vector<std::uint8_t> raw(500 + id);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<std::uint8_t>((i * id) ^ (i >> 3));
    }
    return raw;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A synthetic program carrying three packed images and a version record, checked
// against the records of those very images unless a test changes them.
class ExecutableListing : public ::testing::TestWithParam<EPeFormat> {
protected:
    // The records are computed from the same raw bytes that get packed, so with no damage every
    // image matches. The version record is pushed after the images, which makes it the last
    // resource.
    ExecutableListing() {
        for (const std::uint32_t id : kCarriedImageIds) {
            const auto raw = RawImage(id);
            resources.push_back({kResourceTypeRcData, id, 0x0409, PackLzari(raw)});
            records.AddRecord(id, {static_cast<std::uint32_t>(raw.size()), BitwiseCrc32(raw)});
        }
        resources.push_back(
            {kResourceTypeVersion, kVersionRecordName, 0x0409, BuildVersionRecord(ThisBuildVersion())});
    }

    // The program is rebuilt on every call, so whatever a test changes in resources or records
    // before calling takes effect; the built file is also kept in pe.
    SExecutableListing List() {
        pe = BuildSyntheticPe(resources, GetParam());
        return ListExecutable(decoder, pe.bytes, records, SystemAllocator());
    }

    CArithmeticCompression decoder;
    std::vector<SSyntheticResource> resources;
    CTestResources records;  // the records alone: the containers are in the program
    SSyntheticPe pe;
};

TEST_P(ExecutableListing, TheBuildsImagesAndAVersionRecord_ListAsMatching) {
    const SExecutableListing listing = List();
    EXPECT_TRUE(listing.ok) << listing.table;
    EXPECT_TRUE(listing.errors.empty());
    for (const std::uint32_t id : kCarriedImageIds) {
        const auto raw = RawImage(id);
        char line[64];
        // The expected table line for an id: the id right-aligned in 4 columns, then the packed
        // and unpacked sizes in 10 columns each, separated by two spaces.
        std::snprintf(line, sizeof line, "%4u  %10zu  %10zu", static_cast<unsigned>(id),
                      PackLzari(raw).size(), raw.size());
        EXPECT_TRUE(Contains(listing.table, line)) << line << "\n" << listing.table;
    }
    // The table has exactly five lines, including the three image lines and the product version
    // line that closes it.
    EXPECT_EQ(std::count(listing.table.begin(), listing.table.end(), '\n'), 5) << listing.table;
    // The last image line ends in ok, and the dotted product version follows it directly as the
    // table's final line.
    EXPECT_TRUE(Contains(listing.table, "  ok\nproduct version " + DottedVersion(ThisBuildVersion()) + "\n"))
        << listing.table;
}

TEST_P(ExecutableListing, AnImageThisBuildDidNotRecord_Fails) {
    // Flipping one bit of the recorded CRC leaves the carried container intact, but it no longer
    // matches any record.
    records.Record(IDR_BOOT_IMAGE).crc ^= 1;
    const SExecutableListing listing = List();
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(Contains(listing.table, "MISMATCH")) << listing.table;
}

TEST_P(ExecutableListing, AMissingImage_IsListedAsNotCarriedAndFails) {
    // Index 2 is RCDATA 171, because the constructor pushes the carried ids in order and only then
    // the version record.
    resources.erase(resources.begin() + 2);  // the picture
    const SExecutableListing listing = List();
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(Contains(listing.table, " 171  not carried")) << listing.table;
}

TEST_P(ExecutableListing, NoVersionRecord_Fails) {
    // The version record was pushed last, so pop_back removes it and nothing else.
    resources.pop_back();
    const SExecutableListing listing = List();
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(Contains(listing.table, "product version unknown")) << listing.table;
    ASSERT_EQ(listing.errors.size(), 1u);
    EXPECT_TRUE(Contains(listing.errors[0], "no version record"));
}

TEST_P(ExecutableListing, AnUnreadableVersionRecord_FailsAndSaysWhy) {
    // At 30 bytes the version resource is still found, but its block no longer fits, so the single
    // error comes from reading the record, not from the lookup.
    resources.back().bytes.resize(30);
    const SExecutableListing listing = List();
    EXPECT_FALSE(listing.ok);
    ASSERT_EQ(listing.errors.size(), 1u);
    EXPECT_TRUE(Contains(listing.errors[0], "version block length")) << listing.errors[0];
}

TEST_P(ExecutableListing, ADamagedPathToOneImage_NamesItAndFails) {
    pe = BuildSyntheticPe(resources, GetParam());
    // Offset 4 of a data entry is its size. Nearly 4 GiB runs past its section, so resources[1],
    // RCDATA 170, cannot be reached, while the version is still read.
    Put32(pe.bytes, pe.resources[1].data_entry + 4, 0xFFFFFFF0u);
    const SExecutableListing listing = ListExecutable(decoder, pe.bytes, records, SystemAllocator());
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(Contains(listing.table, " 170  not carried")) << listing.table;
    EXPECT_TRUE(Contains(listing.table, "product version " + DottedVersion(ThisBuildVersion())))
        << listing.table;
    ASSERT_EQ(listing.errors.size(), 1u);
    EXPECT_TRUE(Contains(listing.errors[0], "resource 10/170")) << listing.errors[0];
}

TEST_P(ExecutableListing, UnreadableHeaders_ListNothingAndFail) {
    pe = BuildSyntheticPe(resources, GetParam());
    // 100 bytes keep the DOS header but cut into the PE headers that begin at 0x40, so the file
    // cannot be opened and the table stays empty.
    pe.bytes.resize(100);
    const SExecutableListing listing = ListExecutable(decoder, pe.bytes, records, SystemAllocator());
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(listing.table, "");
    ASSERT_EQ(listing.errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExecutableListing,
                         ::testing::Values(EPeFormat::kPe32Plus, EPeFormat::kPe32),
                         [](const ::testing::TestParamInfo<EPeFormat>& param) {
                             // Each parameterised test runs once per layout, and the suffix of its
                             // name says which.
                             return param.param == EPeFormat::kPe32Plus ? std::string("Pe32Plus")
                                                                        : std::string("Pe32");
                         });

}  // namespace
