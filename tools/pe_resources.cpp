/*
 * Locates resources inside a Windows PE file held entirely in memory, checking every offset before
 * reading it. Open walks the DOS header, PE signature, COFF header and optional header to find the
 * resource data directory, records each section's virtual address, usable extent and file offset,
 * and maps the resource directory into the file. MapRva turns an RVA and size into a span of the
 * file through the first section that contains the RVA. Find descends the three-level
 * type/name/language tree of that directory, returning either the mapped bytes or an error naming
 * the resource. Every read goes through CBoundedBytes, so malformed input produces an error string
 * instead of an out-of-range access.
 */
#include "tools/pe_resources.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "images/byte_order.h"

namespace {

constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kPe32PlusMagic = 0x020B;
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeOffsetField = 0x3C;  // e_lfanew
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;  // in the optional header's data directories
constexpr std::uint64_t kDataDirectorySize = 8;
// NumberOfRvaAndSizes, followed by the data directories; PE32+ has a 64-bit image base
// and stack and heap sizes, PE32 32-bit ones and BaseOfData.
constexpr std::uint64_t kPe32PlusDirectoryCount = 108;
// These are offsets within the optional header, counted from its magic.
constexpr std::uint64_t kPe32DirectoryCount = 92;

// The entry counts sit at offsets 12 (named entries) and 14 (id entries).
constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;  // entry name: a string; entry target: a subdirectory
constexpr int kResourceLevels = 3;               // type, name, language

// Little-endian reads that fail rather than read outside `bytes`.
class CBoundedBytes {
public:
    explicit CBoundedBytes(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // This never adds offset and length, so a huge length cannot wrap past the end. For example,
    // with size 100, offset 98 and length 4, the check 4 <= 2 fails.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    std::optional<std::uint16_t> U16(std::uint64_t offset) const {
        if (!Holds(offset, 2)) {
            return std::nullopt;
        }
        return ReadLittleEndian16(m_bytes.data() + offset);
    }
    std::optional<std::uint32_t> U32(std::uint64_t offset) const {
        if (!Holds(offset, 4)) {
            return std::nullopt;
        }
        return ReadLittleEndian32(m_bytes.data() + offset);
    }
    // Only for ranges that Holds.
    std::span<const std::uint8_t> Slice(std::uint64_t offset, std::uint64_t length) const {
        // subspan is not checked here, so callers must test Holds first.
        return m_bytes.subspan(offset, length);
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string ResourceName(std::uint32_t type, std::uint32_t name) {
    return "resource " + std::to_string(type) + "/" + std::to_string(name);
}

}  // namespace

std::optional<CPeResources> CPeResources::Open(std::span<const std::uint8_t> file, std::string& error) {
    const CBoundedBytes bytes(file);
    if (!bytes.Holds(0, kDosHeaderSize)) {
        error = "file too short for a DOS header (" + std::to_string(file.size()) + " bytes)";
        return std::nullopt;
    }
    if (bytes.U16(0) != kDosMagic) {
        error = "no MZ signature: not a Windows executable";
        return std::nullopt;
    }
    // The dereference cannot fail because the 64-byte DOS header, which includes offset 0x3C, was
    // already checked. pe_offset is 64-bit, so pe_offset + 4 cannot overflow.
    const std::uint64_t pe_offset = *bytes.U32(kPeOffsetField);
    const auto signature = bytes.U32(pe_offset);
    if (!signature) {
        error = "PE header offset " + Hex(pe_offset) + " lies outside the file";
        return std::nullopt;
    }
    if (*signature != kPeSignature) {
        error = "no PE signature at " + Hex(pe_offset);
        return std::nullopt;
    }
    const std::uint64_t coff = pe_offset + 4;
    if (!bytes.Holds(coff, kCoffHeaderSize)) {
        error = "COFF header runs past the end of the file";
        return std::nullopt;
    }
    // Both fields lie inside the 20-byte COFF header that was just checked.
    const std::uint16_t section_count = *bytes.U16(coff + 2);
    const std::uint16_t optional_size = *bytes.U16(coff + 16);
    const std::uint64_t optional = coff + kCoffHeaderSize;
    if (!bytes.Holds(optional, optional_size)) {
        error = "optional header (" + std::to_string(optional_size) + " bytes) runs past the end of the file";
        return std::nullopt;
    }
    // Reading through a slice makes fields beyond the declared optional header size fail, even
    // when the file continues past it.
    const CBoundedBytes optional_header(bytes.Slice(optional, optional_size));
    const auto magic = optional_header.U16(0);
    std::uint64_t count_field = 0;
    if (magic == kPe32PlusMagic) {
        count_field = kPe32PlusDirectoryCount;
    } else if (magic == kPe32Magic) {
        count_field = kPe32DirectoryCount;
    } else {
        // magic is empty only when the optional header is shorter than two bytes.
        error = magic ? "unknown optional header magic " + Hex(*magic)
                      : "optional header too short for its magic";
        return std::nullopt;
    }
    const auto directory_count = optional_header.U32(count_field);
    if (!directory_count) {
        error =
            "optional header too short (" + std::to_string(optional_size) + " bytes) for its fixed fields";
        return std::nullopt;
    }
    // The entry lies past the count field and two earlier 8-byte directories, at 128 for PE32+ and
    // 112 for PE32.
    const std::uint64_t resource_entry = count_field + 4 + kResourceDirectoryIndex * kDataDirectorySize;
    std::uint32_t resource_rva = 0;
    std::uint32_t resource_size = 0;
    // An image that declares too few directories to include index 2 is treated as having no
    // resources.
    if (*directory_count > kResourceDirectoryIndex) {
        if (!optional_header.Holds(resource_entry, kDataDirectorySize)) {
            error = "optional header too short for the resource directory entry";
            return std::nullopt;
        }
        resource_rva = *optional_header.U32(resource_entry);
        resource_size = *optional_header.U32(resource_entry + 4);
    }

    const std::uint64_t section_table = optional + optional_size;
    // section_count is at most 65535, so the product stays far below any overflow in 64 bits.
    if (!bytes.Holds(section_table, section_count * kSectionHeaderSize)) {
        error =
            "section table (" + std::to_string(section_count) + " sections) runs past the end of the file";
        return std::nullopt;
    }
    std::vector<SSection> sections;
    sections.reserve(section_count);
    for (std::uint64_t i = 0; i < section_count; ++i) {
        const std::uint64_t header = section_table + i * kSectionHeaderSize;
        const std::uint32_t virtual_size = *bytes.U32(header + 8);
        const std::uint32_t raw_size = *bytes.U32(header + 16);
        // Raw data beyond the virtual size is file alignment padding, not section.
        const std::uint32_t extent = virtual_size == 0 ? raw_size : std::min(virtual_size, raw_size);
        // The fields are filled as virtual address (+12), extent and raw data pointer (+20), the
        // three values MapRva reads.
        sections.push_back({*bytes.U32(header + 12), extent, *bytes.U32(header + 20)});
    }

    CPeResources resources(file, std::move(sections));
    // A file without a resource directory still opens, and Find on it then returns an empty
    // result.
    if (resource_rva == 0 && resource_size == 0) {
        return resources;
    }
    const auto directory = resources.MapRva(resource_rva, resource_size, "resource directory", error);
    if (!directory) {
        return std::nullopt;
    }
    // Only the root's 16-byte header is required here; deeper directories are checked as Find
    // reaches them.
    if (directory->size() < kDirectoryHeaderSize) {
        error = "resource directory too small for its root (" + std::to_string(resource_size) + " bytes)";
        return std::nullopt;
    }
    resources.m_directory = *directory;
    return resources;
}

std::optional<std::span<const std::uint8_t>> CPeResources::MapRva(std::uint32_t rva, std::uint32_t size,
                                                                  const char* what,
                                                                  std::string& error) const {
    const std::string range =
        std::string(what) + " (RVA " + Hex(rva) + ", " + std::to_string(size) + " bytes)";
    for (const SSection& section : m_sections) {
        // The check subtracts rather than adds, so it cannot overflow, and a section with extent 0
        // never matches. The first section that contains the RVA wins.
        if (rva < section.virtual_address || rva - section.virtual_address >= section.extent) {
            continue;
        }
        const std::uint64_t into = rva - section.virtual_address;
        // For example, with a virtual address of 0x1000, extent 0x200, RVA 0x1180 and size 0x100,
        // into is 0x180 and only 0x80 remains, so the range is refused.
        if (size > section.extent - into) {
            error = range + " runs past the end of its section";
            return std::nullopt;
        }
        // Both terms fit in 64 bits, so the sum cannot wrap before the file bounds are checked.
        const std::uint64_t offset = section.raw_offset + into;
        const CBoundedBytes bytes(m_file);
        if (!bytes.Holds(offset, size)) {
            error = range + " lies outside the file";
            return std::nullopt;
        }
        return bytes.Slice(offset, size);
    }
    error = range + " lies in no section of the file";
    return std::nullopt;
}

SPeResource CPeResources::Find(std::uint32_t type, std::uint32_t name) const {
    SPeResource found;
    // found is returned as it was constructed, so a file without resources looks like a resource
    // that was not found.
    if (m_directory.empty()) {
        return found;
    }
    const std::string what = ResourceName(type, name);
    const CBoundedBytes tree(m_directory);
    // Only type and name are matched; the language level takes its first entry.
    const std::array<std::uint32_t, kResourceLevels - 1> wanted{type, name};
    // This holds the directory offsets visited at each level, and a repeat of an ancestor's offset
    // is reported as a loop before anything is read. Level 0 is the root at offset 0.
    std::array<std::uint64_t, kResourceLevels> path{};  // offsets of the directories walked
    std::uint64_t directory = 0;
    for (int level = 0; level < kResourceLevels; ++level) {
        for (int ancestor = 0; ancestor < level; ++ancestor) {
            if (path[ancestor] == directory) {
                found.error =
                    what + ": resource directory at " + Hex(directory) + " loops back to an ancestor";
                return found;
            }
        }
        path[level] = directory;
        if (!tree.Holds(directory, kDirectoryHeaderSize)) {
            found.error =
                what + ": resource directory at " + Hex(directory) + " lies outside the resource data";
            return found;
        }
        // Named and id entries are stored in one array, so the two counts are added. At most
        // 131070 entries of 8 bytes keeps the product small.
        const std::uint64_t entry_count =
            std::uint64_t{*tree.U16(directory + 12)} + *tree.U16(directory + 14);
        const std::uint64_t entries = directory + kDirectoryHeaderSize;
        if (!tree.Holds(entries, entry_count * kDirectoryEntrySize)) {
            found.error = what + ": the " + std::to_string(entry_count) +
                          " entries of the resource directory at " + Hex(directory) +
                          " run past the resource data";
            return found;
        }
        std::optional<std::uint32_t> target;
        for (std::uint64_t i = 0; i < entry_count && !target; ++i) {
            const std::uint64_t entry = entries + i * kDirectoryEntrySize;
            const std::uint32_t entry_name = *tree.U32(entry);
            // The last level lists languages; any one will do.
            const bool last = level == kResourceLevels - 1;
            // Named entries have the high bit set and never match an id, so a name equal to a
            // wanted value is skipped.
            if (last || ((entry_name & kHighBit) == 0 && entry_name == wanted[level])) {
                target = *tree.U32(entry + 4);
            }
        }
        // When nothing matches, found is returned without an error, so callers can tell an absent
        // resource from a broken tree.
        if (!target) {
            return found;
        }
        const bool subdirectory = (*target & kHighBit) != 0;
        if (level < kResourceLevels - 1 && !subdirectory) {
            found.error = what + ": a data entry stands where level " + std::to_string(level + 2) +
                          " of the resource tree belongs";
            return found;
        }
        if (level == kResourceLevels - 1 && subdirectory) {
            found.error =
                what + ": the resource tree goes deeper than " + std::to_string(kResourceLevels) + " levels";
            return found;
        }
        // Offsets in the tree are relative to the start of the resource directory, the same base
        // that tree reads from.
        directory = *target & ~kHighBit;
    }
    // After the language level, the target holds the offset of a 16-byte data entry: the RVA at +0
    // and the size at +4.
    const std::uint64_t data_entry = directory;
    if (!tree.Holds(data_entry, kDataEntrySize)) {
        found.error = what + ": data entry at " + Hex(data_entry) + " lies outside the resource data";
        return found;
    }
    const auto data = MapRva(*tree.U32(data_entry), *tree.U32(data_entry + 4), "data", found.error);
    if (!data) {
        // MapRva's message is prefixed, for example "resource 10/1: data (RVA 0x5000, 64 bytes)
        // lies in no section of the file".
        found.error = what + ": " + found.error;
        return found;
    }
    found.bytes = data;
    return found;
}
