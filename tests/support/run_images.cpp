/*
 * Builds each of the two image sets once: the raw boot and application images, from the generator
 * or from a seeded repeating pattern, with their LZARI-packed forms. RawCrc gives the CRC the
 * build records for a raw image.
 */
#include "tests/support/run_images.h"

#include <cstddef>
#include <utility>

#include "images/crc32.h"
#include "tools/firmware_gen.h"
#include "tools/lzari_packer.h"

namespace {

// Blocks of 1000 bytes that mostly repeat the block before them, with a few bytes
// changed in each: long matches for the packer, yet no two blocks alike.
std::vector<std::uint8_t> RepetitiveImage(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    const auto next = [&state] {
        // A linear congruential step; its top byte is the next random byte.
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (std::size_t i = 0; i < size; ++i) {
        // Past the first block each byte copies the one 1000 before it, and every 97th index is
        // drawn afresh: byte 1067 (97 × 11) is new, while byte 1068 equals byte 68.
        bytes[i] = i < 1000 ? static_cast<std::uint8_t>(next()) : bytes[i - 1000];
        if (i % 97 == 0) {
            bytes[i] = static_cast<std::uint8_t>(next());
        }
    }
    return bytes;
}

SRunImages Packed(std::vector<std::uint8_t> boot, std::vector<std::uint8_t> application) {
    SRunImages images;
    images.boot = std::move(boot);
    images.application = std::move(application);
    // Packs the stored copies, not the parameters, which the moves may have left empty.
    images.packedBoot = PackLzari(images.boot);
    images.packedApplication = PackLzari(images.application);
    return images;
}

}  // namespace

const SRunImages& SRunImages::StandIn() {
    // Built on first use and kept for the program's life, so every test shares one packing.
    static const SRunImages images = [] {
        std::vector<std::uint8_t> application = GenerateApplicationImage();
        application.resize(200000);
        return Packed(GenerateBootImage(), std::move(application));
    }();
    return images;
}

const SRunImages& SRunImages::Repetitive() {
    static const SRunImages images = Packed(RepetitiveImage(130000, 0xB0B0), RepetitiveImage(140000, 0xA0A0));
    return images;
}

std::uint32_t RawCrc(const std::vector<std::uint8_t>& bytes) {
    CCrc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Value();
}
