#pragma once

#include <cstdint>
#include <ostream>
#include <span>

// Boot geometries a writer may report in its information block (block size B at offset
// 36, reserve R at offset 40; a reserve of 0 leaves the default of 2048), and what the
// rules make of each for the boot images the whole runs carry (run_images.h).
//
// At address 0, where early boot loaders take the image, the layout holds B - R - 8
// bytes in its first block (after the 8-byte header, before the reserve) and
// 2B - R - 8 in two; at 0x40000 it holds B and 2B. An image that fits the first block
// takes one block, else two; one that fits neither goes nowhere: the stage fails with
// code 111 and sends no chunk. The read-back always covers two blocks.
struct SBootGeometry {
    const char* name;
    std::uint32_t mainBootBuild;  // at most 3183: an early boot loader, layout at 0
    std::uint32_t blockSize;
    std::uint32_t reserve;
    std::uint32_t readBackPieces;  // per attempt: 2B in pieces of 64 KiB
    // Per attempt, the layout in chunks of 64 KiB for the repetitive boot image
    // (130000 bytes) and for the stand-in one (133488 bytes); 0: the layout cannot hold it.
    std::uint32_t repetitiveChunks;
    std::uint32_t standInChunks;
};

// Every geometry the whole-run tests try, early and current boot loaders alike.
std::span<const SBootGeometry> BootGeometries();

// A geometry by its name, in the test framework's reports.
void PrintTo(const SBootGeometry& geometry, std::ostream* out);
