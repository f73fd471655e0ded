/*
 * Keeps sent bytes in 64 KiB pages, each page holding a sent flag for every byte, and separately
 * keeps the exact ranges stored in one call together with their CRCs. Store updates both and drops
 * any earlier range it overlaps. KnownCrc answers only for an exact range. Differences compares a
 * read-back with the pages, counting unsent bytes as differing. Rebuild lays those patches over
 * the same pages, so against the same stored state Rebuild returns the read-back that Differences
 * was given.
 */
#include "trace/sent_memory.h"

#include <algorithm>
#include <cstring>

#include "update/update_job.h"
#include "usb/usb_codes.h"

std::optional<std::uint32_t> CSentMemory::DownloadAddress(const SUsbHeader& request) {
    if (request.command == CMD_PROGRAM_APPLICATION) {
        return CUpdateJob::APPLICATION_AREA_ADDRESS + request.parameter[3];
    }
    if (request.command == CMD_PROGRAM_BOOT) {
        return request.parameter[1] + request.parameter[3];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> CSentMemory::KnownCrc(std::uint32_t address, std::uint32_t size) const {
    const auto piece = m_pieces.find(address);
    if (piece == m_pieces.end() || piece->second.size != size) {
        return std::nullopt;
    }
    return piece->second.crc;
}

const CSentMemory::SPage* CSentMemory::FindPage(std::uint32_t index) const {
    const auto found = m_pages.find(index);
    return found == m_pages.end() ? nullptr : found->second.get();
}

void CSentMemory::Store(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size,
                        std::uint32_t crc) {
    // Pieces that this one overlaps no longer hold what their CRC says.
    const std::uint64_t storedEnd = std::uint64_t{address} + size;
    // Starting one piece before lower_bound catches a piece that begins below address but reaches
    // into it: a piece at 0x100 of 0x20 bytes is erased by a store at 0x110.
    auto piece = m_pieces.lower_bound(address);
    if (piece != m_pieces.begin()) {
        --piece;
    }
    while (piece != m_pieces.end() && piece->first < storedEnd) {
        if (std::uint64_t{piece->first} + piece->second.size > address) {
            piece = m_pieces.erase(piece);
        } else {
            ++piece;
        }
    }
    // A piece that would run past the 32-bit address space is not recorded, so KnownCrc never
    // answers for it; the part that fits still goes to the pages.
    if (storedEnd <= 0x100000000ull) {
        m_pieces[address] = SPiece{size, crc};
    }
    std::uint64_t at = address;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + size, 0x100000000ull);
    while (at < end) {
        const auto index = static_cast<std::uint32_t>(at / PAGE_SIZE);
        const auto offset = static_cast<std::uint32_t>(at % PAGE_SIZE);
        // Each step stays within one page: 0x20 bytes at 0xFFF0 are copied as 0x10 bytes into page
        // 0 and 0x10 bytes into page 1.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(PAGE_SIZE - offset, end - at));
        std::unique_ptr<SPage>& page = m_pages[index];
        if (!page) {
            page = std::make_unique_for_overwrite<SPage>();  // only the flags need clearing
            std::memset(page->sent, 0, sizeof(page->sent));
        }
        std::memcpy(page->bytes + offset, bytes + (at - address), count);
        std::memset(page->sent + offset, 1, count);
        at += count;
    }
}

std::vector<STracePatch> CSentMemory::Differences(std::uint32_t address, const std::uint8_t* piece,
                                                  std::uint32_t size) const {
    std::vector<STracePatch> patches;
    std::uint32_t runStart = 0;
    std::uint32_t runEnd = 0;  // one past the last differing byte of the open run
    bool open = false;
    const auto closeRun = [&] {
        patches.push_back({runStart, std::vector<std::uint8_t>(piece + runStart, piece + runEnd)});
        open = false;
    };
    std::uint32_t i = 0;
    while (i < size) {
        const std::uint64_t at = std::uint64_t{address} + i;
        // Bytes at or past the end of the address space have no page, so they always count as
        // differing.
        const SPage* page =
            at < 0x100000000ull ? FindPage(static_cast<std::uint32_t>(at / PAGE_SIZE)) : nullptr;
        const auto offset = static_cast<std::uint32_t>(at % PAGE_SIZE);
        const std::uint32_t count = std::min(PAGE_SIZE - offset, size - i);
        if (page != nullptr && std::memcmp(page->bytes + offset, piece + i, count) == 0 &&
            std::memchr(page->sent + offset, 0, count) == nullptr) {
            i += count;  // the common case: a whole stretch exactly as sent
            continue;
        }
        for (std::uint32_t k = 0; k < count; ++k, ++i) {
            const bool same =
                page != nullptr && page->sent[offset + k] != 0 && page->bytes[offset + k] == piece[i];
            if (same) {
                continue;
            }
            // A gap of at least JOIN_GAP unchanged bytes closes the run. Differing bytes at 2 and
            // 9 (a gap of 6) give one patch covering offsets 2 to 9; differing bytes at 2 and 12
            // (a gap of 9) give two patches.
            if (open && i - runEnd >= JOIN_GAP) {
                closeRun();
            }
            if (!open) {
                runStart = i;
                open = true;
            }
            runEnd = i + 1;
        }
    }
    if (open) {
        closeRun();
    }
    return patches;
}

bool CSentMemory::Rebuild(std::uint32_t address, std::uint32_t size, const std::vector<STracePatch>& patches,
                          std::vector<std::uint8_t>& piece) const {
    piece.assign(size, 0xFF);
    for (std::uint32_t i = 0; i < size;) {
        const std::uint64_t at = std::uint64_t{address} + i;
        const auto offset = static_cast<std::uint32_t>(at % PAGE_SIZE);
        const std::uint32_t count = std::min(PAGE_SIZE - offset, size - i);
        const SPage* page =
            at < 0x100000000ull ? FindPage(static_cast<std::uint32_t>(at / PAGE_SIZE)) : nullptr;
        if (page != nullptr) {
            for (std::uint32_t k = 0; k < count; ++k) {
                if (page->sent[offset + k] != 0) {
                    piece[i + k] = page->bytes[offset + k];
                }
            }
        }
        i += count;
    }
    for (const STracePatch& patch : patches) {
        // The offset is checked before the subtraction so size - offset cannot wrap. On false,
        // earlier patches have already been applied.
        if (patch.offset > size || patch.bytes.size() > size - patch.offset) {
            return false;
        }
        std::copy(patch.bytes.begin(), patch.bytes.end(), piece.begin() + patch.offset);
    }
    return true;
}
