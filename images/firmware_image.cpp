#include "images/firmware_image.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "images/byte_order.h"

namespace {

constexpr std::size_t kLengthBytes = 4;

}  // namespace

std::optional<SContainerLengths> ReadContainerLengths(std::span<const std::uint8_t> container) {
    if (container.size() < kLengthBytes) {
        return std::nullopt;
    }
    return SContainerLengths{ReadLittleEndian32(container.data()),
                             CArithmeticCompression::MaxTextSize(container.size() - kLengthBytes)};
}

SFirmwareImage LoadFirmwareImage(CArithmeticCompression& decoder, std::uint32_t id, std::uint32_t slack,
                                 const IResourceSource& resources, IAllocator& allocator) {
    SFirmwareImage image;
    const auto found = resources.Find(id);
    if (!found) {
        return image;
    }
    const std::span<const std::uint8_t> bytes = *found;
    const std::optional<SContainerLengths> lengths = ReadContainerLengths(bytes);
    // A length the stream cannot reach would only have the decoder run on past its
    // end, on zero bits, into a buffer of that length.
    if (!lengths || !lengths->Holds()) {
        return image;
    }
    const std::uint32_t stored = lengths->stored;
    // A damaged stream may overrun the stored length by F - 1 bytes, so a smaller slack
    // could not hold what Decode is allowed to write.
    if (slack < CArithmeticCompression::F - 1) {
        return image;
    }
    if (stored > std::numeric_limits<std::uint32_t>::max() - slack) {
        return image;
    }
    const std::uint32_t capacity = stored + slack;
    ByteBuffer buffer = allocator.Allocate(capacity);
    if (buffer == nullptr) {
        return image;
    }
    // The stream runs to the end of the resource; a resource beyond 4 GiB is read only
    // as far as a 32-bit size reaches, never past its end.
    const std::size_t streamBytes = bytes.size() - kLengthBytes;
    const std::uint32_t inSize = streamBytes > std::numeric_limits<std::uint32_t>::max()
                                     ? std::numeric_limits<std::uint32_t>::max()
                                     : static_cast<std::uint32_t>(streamBytes);
    image.length = decoder.Decode(bytes.data() + kLengthBytes, inSize, buffer.get(), stored);
    image.data = std::move(buffer);
    image.capacity = capacity;
    image.storedLength = stored;
    return image;
}

bool IsRecordedImage(const SFirmwareImage& image, std::uint32_t crc, std::uint32_t id,
                     const IResourceSource& resources) {
    if (image.Empty() || image.length != image.storedLength) {
        return false;
    }
    const auto record = resources.FindRecord(id);
    return record && record->length == image.storedLength && record->crc == crc;
}
