#include "images/crc32.h"

#include <array>

#include "images/byte_order.h"
#include "images/crc32_table.h"

namespace {

// CRC32_TABLE and seven tables derived from it, so Update can take eight bytes per
// step, still with one look-up per byte: entry i of table k is the register after byte
// i and k zero bytes. Built at compile time like the table itself, so every CCrc32 on
// any thread reads the same finished tables and nothing is built at run time.
using SlicingTables = std::array<Crc32Table, 8>;

constexpr SlicingTables MakeSlicingTables() {
    SlicingTables tables{};
    tables[0] = CRC32_TABLE;
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ CRC32_TABLE[previous & 0xFFu];
        }
    }
    return tables;
}

constexpr SlicingTables kTables = MakeSlicingTables();

}  // namespace

void CCrc32::Update(const std::uint8_t* data, std::size_t length) {
    // Plain pointers into the tables: an unoptimised build (the sanitizer tests) would
    // otherwise make two calls of std::array's operator[] for every look-up.
    const std::uint32_t* const t[8] = {kTables[0].data(), kTables[1].data(), kTables[2].data(),
                                       kTables[3].data(), kTables[4].data(), kTables[5].data(),
                                       kTables[6].data(), kTables[7].data()};
    std::uint32_t crc = m_crc;
    for (; length >= 8; data += 8, length -= 8) {
        const std::uint32_t low = crc ^ ReadLittleEndian32(data);
        const std::uint32_t high = ReadLittleEndian32(data + 4);
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    for (; length > 0; ++data, --length) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFFu];
    }
    m_crc = crc;
}
