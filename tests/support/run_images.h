#pragma once

#include <cstdint>
#include <vector>

// The images a whole run carries, raw and packed as the build packs them.
struct SRunImages {
    std::vector<std::uint8_t> boot;
    std::vector<std::uint8_t> application;
    std::vector<std::uint8_t> packedBoot;
    std::vector<std::uint8_t> packedApplication;

    // The stand-in boot image at its full 133488 bytes and the first 200000 bytes of the
    // stand-in application (four chunks), so a run stays quick under the sanitizers.
    static const SRunImages& StandIn();
    // A boot image just long enough for the two-block layout (130000 bytes) and an
    // application of three chunks (140000 bytes). Their content repeats a lot, so
    // unpacking them costs little and hundreds of runs stay quick.
    static const SRunImages& Repetitive();
};

// The CRC-32 register over `bytes`, as the build records an image.
std::uint32_t RawCrc(const std::vector<std::uint8_t>& bytes);
