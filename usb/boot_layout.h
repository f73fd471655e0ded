#pragma once

#include <cstdint>
#include <optional>

// The boot layout: how boot code lies in the writer's boot blocks. ProgramBoot lays the
// image out before it sends it; the boot stage reads the blocks back and, for an early
// boot loader (load address 0), undoes the layout before it compares CRCs. Both sides
// take every size, offset and check from here.
//
// For load address 0 a layout of L bytes (L is B or 2B), every byte 0xFF unless listed:
//
//   offset 0       8 (little-endian)
//   offset 4       0x20000 when the layout spans two blocks, else 0
//   offset 8       the image's first min(n, B - R - 8) bytes
//   offset B - R   the reserve: R bytes left at 0xFF
//   offset B       the rest of the image, when L is 2B
//
// For any other load address the image lies unchanged at offset 0, padded with 0xFF.

// The boot geometry: block size B and reserve R, the gap at the end of the first
// block. The writer may report its own in its information block.
struct SBootGeometry {
    std::uint32_t blockSize;
    std::uint32_t reserve;
};

constexpr std::uint32_t DEFAULT_BOOT_BLOCK_SIZE = 0x20000;
constexpr std::uint32_t DEFAULT_BOOT_RESERVE = 2048;
constexpr SBootGeometry DEFAULT_BOOT_GEOMETRY{DEFAULT_BOOT_BLOCK_SIZE, DEFAULT_BOOT_RESERVE};

// The header of a layout for load address 0: its size (also its first word), and the
// second word of a layout that spans two blocks. The second word is this constant
// whatever the block size; the writer's boot loader expects exactly it.
constexpr std::uint32_t BOOT_LAYOUT_HEADER_SIZE = 8;
constexpr std::uint32_t BOOT_LAYOUT_TWO_BLOCKS_WORD = 0x20000;
// No boot block is larger; the bound also keeps 2B from wrapping and a layout a small
// allocation.
constexpr std::uint32_t MAX_BOOT_BLOCK_SIZE = 0x100000;
// What the layout's fill and its reserve hold, as erased flash does.
constexpr std::uint8_t BOOT_LAYOUT_FILL = 0xFF;

// The geometry comes from the writer, so it is taken only when it can be what it
// claims: a power-of-two block of at most MAX_BOOT_BLOCK_SIZE, and a reserve that
// leaves room for the header and at least one image byte in the first block
// (R < B - 8).
bool IsSoundBootGeometry(SBootGeometry geometry);

// The most image bytes a layout holds: 2B - R - 8 for load address 0, 2B otherwise.
// Only for a sound geometry.
std::uint32_t BootLayoutCapacity(SBootGeometry geometry, std::uint32_t loadAddress);

// The layout size L for an image of n bytes: B when the image fits before the reserve
// of the first block (for load address 0; within B bytes otherwise), else 2B. Nothing
// when the geometry is not sound or the image is empty or longer than the capacity.
std::optional<std::uint32_t> BootLayoutSize(SBootGeometry geometry, std::uint32_t n,
                                            std::uint32_t loadAddress);

// Lays the n image bytes out in the `layoutSize` bytes of `layout` (what BootLayoutSize
// gave for them), every other byte BOOT_LAYOUT_FILL.
void FillBootLayout(std::uint8_t* layout, std::uint32_t layoutSize, SBootGeometry geometry,
                    const std::uint8_t* image, std::uint32_t n, std::uint32_t loadAddress);

// Undoes a layout for load address 0 in the 2B bytes read back from the writer, so
// that the image starts at offset 0: when the reserve reads back as `erasedReserve`
// (R bytes of BOOT_LAYOUT_FILL) the second block moves down over it, then the header
// goes. False, with nothing moved, when the geometry is not sound or the two blocks
// do not fit in the `capacity` bytes of `readBack`.
bool UndoBootLayout(std::uint8_t* readBack, std::uint32_t capacity, SBootGeometry geometry,
                    const std::uint8_t* erasedReserve);
