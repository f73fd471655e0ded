#include "tests/support/boot_geometries.h"

namespace {

constexpr std::uint32_t EARLY = 3183, CURRENT = 8000;

const SBootGeometry kGeometries[] = {
    // 64 KiB blocks: two of them, less the header and a 1024-byte reserve, hold 130040
    // bytes at address 0: the repetitive image fits, the stand-in one does not.
    {"EarlySmallBlocksSmallReserve", EARLY, 0x10000, 1024, 2, 2, 0},
    // ...and with the default reserve only 129016: neither fits.
    {"EarlySmallBlocksDefaultReserve", EARLY, 0x10000, 0, 2, 0, 0},
    // At 0x40000 two 64 KiB blocks hold 131072 bytes.
    {"CurrentSmallBlocksDefaultReserve", CURRENT, 0x10000, 0, 2, 2, 0},
    // Default blocks: a 1024 reserve leaves 130040 bytes in the first block, enough for
    // the repetitive image alone; a 4096 one 126968 and the default 129016, so both
    // images spill into the second block, as they do at 0x40000 past 131072 bytes.
    {"EarlyDefaultBlocksSmallReserve", EARLY, 0x20000, 1024, 4, 2, 4},
    {"EarlyDefaultBlocksLargeReserve", EARLY, 0x20000, 4096, 4, 4, 4},
    {"EarlyDefaultBlocksDefaultReserve", EARLY, 0x20000, 0, 4, 4, 4},
    {"CurrentDefaultBlocksSmallReserve", CURRENT, 0x20000, 1024, 4, 2, 4},
    // A reserve of 96 KiB leaves 32760 bytes before it: most of the image lies in the
    // second block, which the gap closing must move down whole.
    {"EarlyReserveOfMostOfTheBlock", EARLY, 0x20000, 0x18000, 4, 4, 4},
    // 256 KiB blocks: one block holds either image (the second header word is 0 at
    // address 0); the read-back is 512 KiB.
    {"EarlyLargeBlocksLargeReserve", EARLY, 0x40000, 4096, 8, 4, 4},
    {"CurrentLargeBlocksDefaultReserve", CURRENT, 0x40000, 0, 8, 4, 4},
    // 32 KiB blocks: 64 KiB in all, no image fits at any address.
    {"EarlyBlocksTooSmall", EARLY, 0x8000, 1024, 1, 0, 0},
    {"CurrentBlocksTooSmall", CURRENT, 0x8000, 0, 1, 0, 0},
};

}  // namespace

std::span<const SBootGeometry> BootGeometries() {
    return kGeometries;
}

void PrintTo(const SBootGeometry& geometry, std::ostream* out) {
    *out << geometry.name;
}
