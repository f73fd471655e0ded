/*
 * Helpers for the image tests: find the shared LZARI vector folder through an environment
 * variable, read files and the tab-separated manifest kept there, and build byte blocks.
 * ReadManifest depends on VectorDir. Both report trouble with ADD_FAILURE and return an empty
 * result rather than aborting, so the calling test goes on and fails. ExactCopy and ExactFilled
 * allocate heap arrays of the requested size, so any access past the end lands outside the
 * allocation. Container puts a four-byte little-endian length in front of a stream.
 */
#include "tests/images/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessel_test {

// An unset variable and an empty one are treated alike. The folder must exist as a directory, not
// merely as a path.
std::optional<std::filesystem::path> VectorDir() {
    const char* shared = std::getenv("TESSEL_SHARED_DIR");
    if (shared == nullptr || *shared == '\0') {
        ADD_FAILURE() << "TESSEL_SHARED_DIR is not set; the LZARI vectors cannot be found";
        return std::nullopt;
    }
    const std::filesystem::path dir = std::filesystem::path(shared) / "lzari-vectors";
    if (!std::filesystem::is_directory(dir)) {
        ADD_FAILURE() << "no vector folder at " << dir;
        return std::nullopt;
    }
    return dir;
}

// The whole file is read in binary mode, so no newline translation happens. An empty file gives an
// empty vector, not nothing.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<SManifestRow> ReadManifest() {
    std::vector<SManifestRow> rows;
    const auto dir = VectorDir();
    if (!dir) {
        return rows;
    }
    std::ifstream file(*dir / "MANIFEST.tsv");
    if (!file) {
        ADD_FAILURE() << "cannot read MANIFEST.tsv";
        return rows;
    }
    std::string line;
    std::getline(file, line);  // column names
    while (std::getline(file, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        // Only columns 0, 1, 2 and 5 are read, so a line needs at least six fields for column 5 to
        // exist.
        if (fields.size() < 6) {
            ADD_FAILURE() << "short manifest line: " << line;
            continue;
        }
        SManifestRow row;
        row.file = fields[0];
        row.rawBytes = static_cast<std::uint32_t>(std::stoul(fields[1]));
        row.packedBytes = static_cast<std::uint32_t>(std::stoul(fields[2]));
        // The CRC column is parsed as hexadecimal and the two sizes as decimal. std::stoul throws
        // std::invalid_argument on a field with no digits, instead of recording a failure.
        row.crc32JamRaw = static_cast<std::uint32_t>(std::stoul(fields[5], nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

SExactBytes ExactCopy(std::span<const std::uint8_t> bytes) {
    SExactBytes copy;
    copy.size = bytes.size();
    // An empty copy still gets a (never read) byte, so its pointer is not null.
    copy.bytes = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), copy.bytes.get());
    return copy;
}

// This follows the same allocation rule as ExactCopy: a zero size still allocates one byte, which
// stays value-initialised because the fill covers only size bytes.
SExactBytes ExactFilled(std::size_t size, std::uint8_t fill) {
    SExactBytes block;
    block.size = size;
    block.bytes = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    std::fill(block.bytes.get(), block.bytes.get() + size, fill);
    return block;
}

// Byte 0 is least significant, so bytes 01 02 03 04 give 0x04030201. The caller must supply four
// readable bytes.
std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Example: stored length 3 with stream B0 A8 gives 03 00 00 00 B0 A8. The stored length need not
// match the stream's size, which lets tests build inconsistent containers.
std::vector<std::uint8_t> Container(std::uint32_t storedLength, std::span<const std::uint8_t> stream) {
    // Sized once and filled in place: growing a four-byte vector by the stream makes
    // GCC 12 at -O3 report a memcpy out of bounds that cannot happen.
    std::vector<std::uint8_t> bytes(4 + stream.size());
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(storedLength >> (8 * i));
    }
    std::copy(stream.begin(), stream.end(), bytes.begin() + 4);
    return bytes;
}

}  // namespace tessel_test
