#include "usb/boot_layout.h"

#include <algorithm>
#include <cstring>

#include "images/byte_order.h"

namespace {

// Image bytes that fit in the first block, before its reserve (load address 0).
std::uint32_t FirstPart(SBootGeometry geometry) {
    return geometry.blockSize - geometry.reserve - BOOT_LAYOUT_HEADER_SIZE;
}

}  // namespace

bool IsSoundBootGeometry(SBootGeometry geometry) {
    const std::uint32_t b = geometry.blockSize;
    const bool powerOfTwo = b != 0 && (b & (b - 1)) == 0;
    return powerOfTwo && b > BOOT_LAYOUT_HEADER_SIZE && b <= MAX_BOOT_BLOCK_SIZE &&
           geometry.reserve < b - BOOT_LAYOUT_HEADER_SIZE;
}

std::uint32_t BootLayoutCapacity(SBootGeometry geometry, std::uint32_t loadAddress) {
    const std::uint32_t twoBlocks = 2 * geometry.blockSize;
    return loadAddress == 0 ? twoBlocks - geometry.reserve - BOOT_LAYOUT_HEADER_SIZE : twoBlocks;
}

std::optional<std::uint32_t> BootLayoutSize(SBootGeometry geometry, std::uint32_t n,
                                            std::uint32_t loadAddress) {
    if (!IsSoundBootGeometry(geometry) || n == 0 || n > BootLayoutCapacity(geometry, loadAddress)) {
        return std::nullopt;
    }
    const std::uint32_t b = geometry.blockSize;
    const std::uint32_t working = n > FirstPart(geometry) ? 2 * b : n;
    return (b + working - 1) & ~(b - 1);
}

void FillBootLayout(std::uint8_t* layout, std::uint32_t layoutSize, SBootGeometry geometry,
                    const std::uint8_t* image, std::uint32_t n, std::uint32_t loadAddress) {
    std::memset(layout, BOOT_LAYOUT_FILL, layoutSize);
    if (loadAddress != 0) {
        std::memcpy(layout, image, n);
        return;
    }
    const bool twoBlocks = layoutSize > geometry.blockSize;
    WriteLittleEndian32(layout, BOOT_LAYOUT_HEADER_SIZE);
    WriteLittleEndian32(layout + 4, twoBlocks ? BOOT_LAYOUT_TWO_BLOCKS_WORD : 0);
    const std::uint32_t firstPart = std::min(n, FirstPart(geometry));
    std::memcpy(layout + BOOT_LAYOUT_HEADER_SIZE, image, firstPart);
    if (twoBlocks) {
        // The reserve at the end of the first block stays filled; the rest of the image
        // opens the second block.
        std::memcpy(layout + geometry.blockSize, image + firstPart, n - firstPart);
    }
}

bool UndoBootLayout(std::uint8_t* readBack, std::uint32_t capacity, SBootGeometry geometry,
                    const std::uint8_t* erasedReserve) {
    const std::uint32_t b = geometry.blockSize;
    const std::uint32_t r = geometry.reserve;
    if (!IsSoundBootGeometry(geometry) || 2ull * b > capacity) {
        return false;
    }
    // The reserve at the end of the first block reads back as erased flash when the
    // writer kept the gap; then the second block closes it up.
    if (std::memcmp(readBack + (b - r), erasedReserve, r) == 0) {
        std::memmove(readBack + (b - r), readBack + b, b);
    }
    std::memmove(readBack, readBack + BOOT_LAYOUT_HEADER_SIZE, 2 * b - BOOT_LAYOUT_HEADER_SIZE);
    return true;
}
