#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "trace/trace_model.h"
#include "usb/usb_header.h"

// What the host has sent to each address of the writer in one run, so a read-back can
// be told apart as "the same as sent" and kept as its length and CRC only. The recorder
// and the replay keep one each, fed by the same requests, so a read-back recorded as
// the same (or as differing by some bytes) is served again from what the replayed run
// sent.
class CSentMemory {
public:
    // Where a download chunk's bytes land in the writer: the application area plus the
    // chunk's offset for an application chunk, the load address plus the offset for a
    // boot chunk; nothing for any other request.
    static std::optional<std::uint32_t> DownloadAddress(const SUsbHeader& request);

    // Keeps `size` bytes as sent to `address`, whose CRC-32 is `crc`. Bytes past the end
    // of the address space are not kept.
    void Store(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t crc);

    // The CRC-32 of [address, address + size) when exactly that range was stored in one
    // piece and nothing has been stored over any part of it since; a read-back that is
    // the same as sent then needs no CRC of its own, which halves what recording costs.
    std::optional<std::uint32_t> KnownCrc(std::uint32_t address, std::uint32_t size) const;

    // Every byte of `piece` (read from `address`) that differs from what was sent there,
    // or lies where nothing was sent, in runs; runs fewer than `join` bytes apart are
    // joined. Empty when the piece is exactly what was sent.
    std::vector<STracePatch> Differences(std::uint32_t address, const std::uint8_t* piece,
                                         std::uint32_t size) const;

    // What was sent to [address, address + size), with `patches` laid over it; bytes
    // where nothing was sent and no patch lies are 0xFF. False when a patch lies
    // outside the piece.
    bool Rebuild(std::uint32_t address, std::uint32_t size, const std::vector<STracePatch>& patches,
                 std::vector<std::uint8_t>& piece) const;

    void Clear() {
        m_pages.clear();
        m_pieces.clear();
    }

private:
    static constexpr std::uint32_t PAGE_SIZE = 0x10000;
    struct SPage {
        std::uint8_t bytes[PAGE_SIZE];
        std::uint8_t sent[PAGE_SIZE];  // 1 where a byte was sent: memchr finds a gap fast
    };
    // Patches are joined across gaps shorter than this: a new patch costs more than a
    // few bytes kept twice.
    static constexpr std::uint32_t JOIN_GAP = 8;

    const SPage* FindPage(std::uint32_t index) const;

    std::map<std::uint32_t, std::unique_ptr<SPage>> m_pages;
    struct SPiece {
        std::uint32_t size;
        std::uint32_t crc;
    };
    std::map<std::uint32_t, SPiece> m_pieces;  // by address; none overlaps another
};
