// Every input that ever made a fuzz target of tests/fuzz fail is kept here as a named
// test, replayed through the same checks as the target (tests/fuzz/fuzz_checks.h).
// So far the targets have found no failure; the cases below are no finds but the
// inputs at the harness's own edges, named for the harness they pin.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/fuzz/fuzz_checks.h"

namespace {

struct SFuzzCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

const SFuzzCase kHarnessEdges[] = {
    {"empty", {}},
    {"length_only", {0x05, 0x00, 0x00, 0x00}},
    {"zero_length_with_stream", {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
    {"one_byte_all_ones", {0x01, 0x00, 0x00, 0x00, 0xFF}},
    {"longest_match_at_farthest_position", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"huge_length", {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34}},
    {"vector_03_abc", {0x03, 0x00, 0x00, 0x00, 0xB0, 0xA8, 0xC2, 0x00}},
};

TEST(DecodeHarness, EdgeInputs_KeepTheDecodersContract) {
    for (const auto& item : kHarnessEdges) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(tessel_fuzz::CheckDecode(item.bytes.data(), item.bytes.size()), "");
    }
}

TEST(LoadImageHarness, EdgeInputs_KeepTheLoadersContract) {
    for (const auto& item : kHarnessEdges) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(tessel_fuzz::CheckLoadImage(item.bytes.data(), item.bytes.size()), "");
    }
}

}  // namespace
