#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Helpers shared by the image tests: the shared vector folder and exact-size heap copies
// (so AddressSanitizer catches a read or write one byte past the end). The resources
// and the allocator are the shared test doubles of tests/support.
namespace tessel_test {

// The folder of the shared LZARI vectors, from TESSEL_SHARED_DIR. Records a test
// failure (not a skip) and returns nothing when the variable or the folder is missing.
std::optional<std::filesystem::path> VectorDir();

// The bytes of a file, or nothing (with a test failure) when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path);

struct SManifestRow {
    std::string file;
    std::uint32_t rawBytes = 0;
    std::uint32_t packedBytes = 0;
    std::uint32_t crc32JamRaw = 0;
};

// The rows of MANIFEST.tsv (header skipped); empty with a test failure when unreadable.
std::vector<SManifestRow> ReadManifest();

// A heap block of exactly `size` bytes: nothing around it belongs to the test.
struct SExactBytes {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    std::uint8_t* data() const { return bytes.get(); }
};
SExactBytes ExactCopy(std::span<const std::uint8_t> bytes);
SExactBytes ExactFilled(std::size_t size, std::uint8_t fill);

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes);
std::vector<std::uint8_t> Container(std::uint32_t storedLength, std::span<const std::uint8_t> stream);

}  // namespace tessel_test
