#pragma once

#include <cstdint>

// LZARI decoder (LZ77 over a 4096-byte window with adaptive arithmetic coding),
// bit-exact with the published 1989 algorithm for streams made by its encoder.
//
// Contract, whatever the stream holds:
//  - Decode never reads in_data at or beyond in_size. Bits asked for past the end of
//    the input read as 0.
//  - Decode never writes more than text_size + 59 bytes to out_data (a match is copied
//    whole, so a damaged stream may pass text_size by up to F - 1 bytes); the caller's
//    buffer must hold text_size + 59 bytes.
//  - The result is the number of bytes written; 0 (nothing written) for a null pointer
//    or a zero size.
// A damaged stream is not detected here: the caller compares what it got with what
// the build recorded.
class CArithmeticCompression {
public:
    static constexpr std::uint32_t N = 4096;
    static constexpr std::uint32_t F = 60;
    static constexpr std::uint32_t THRESHOLD = 2;
    static constexpr std::uint32_t N_CHAR = 256 - THRESHOLD + F;
    static constexpr std::uint32_t M = 15;
    static constexpr std::uint32_t Q1 = 1u << M;
    static constexpr std::uint32_t Q2 = 2 * Q1;
    static constexpr std::uint32_t Q3 = 3 * Q1;
    static constexpr std::uint32_t Q4 = 4 * Q1;
    static constexpr std::uint32_t MAX_CUM = Q1 - 1;

    // The most bytes one stream byte can stand for, whoever made the stream. The coder
    // keeps its range above Q1 and takes one stream bit per doubling of it, so a code of
    // probability p takes at least -log2(p + 1 / Q1) bits, and an encoder writes at
    // least every bit the decoder's doublings take. The likeliest character code leaves
    // frequency 1 (never less) to each of the other N_CHAR - 1 under a total of at most
    // MAX_CUM: p <= 32454 / 32767, so a literal's one byte takes at least 0.0138 bits.
    // A match of the longest length, F = 60 bytes, takes that for its code plus its
    // position, the likeliest of which (distance 1, 49 of 28,568) takes at least 9.16
    // bits: 6.5 bytes per bit against a literal's 72.5. So 8 / 0.0138 < 580 bytes per
    // stream byte. (Measured: one byte repeated as literals comes to about 414; the
    // published encoder, which codes repeats as matches, to about 52.)
    static constexpr std::uint32_t MAX_TEXT_PER_STREAM_BYTE = 580;
    // The most a stream of `in_size` bytes can unpack to.
    static constexpr std::uint64_t MaxTextSize(std::uint64_t in_size) {
        return in_size * MAX_TEXT_PER_STREAM_BYTE;
    }

    CArithmeticCompression();
    virtual ~CArithmeticCompression();

    std::uint32_t Decode(const std::uint8_t* in_data, std::uint32_t in_size, std::uint8_t* out_data,
                         std::uint32_t text_size);

private:
    // The next byte of the input, 0 past its end.
    std::uint32_t NextByte();
    // The steps of the published algorithm.
    std::uint32_t GetBit();
    std::uint32_t GetBits(std::uint32_t count);
    void StartDecode();
    void StartModel();
    std::uint32_t DecodeChar();
    std::uint32_t DecodePosition();
    std::uint32_t BinarySearchSym(std::uint32_t x) const;
    std::uint32_t BinarySearchPos(std::uint32_t x) const;
    void UpdateModel(std::uint32_t s);
    // Shared by DecodeChar and DecodePosition: doubles the interval until it spans
    // more than a quarter of the range, taking one stream bit per doubling.
    void Renormalise();

    // Fields of the published algorithm, in its order. Every table is a fixed array, so
    // Decode allocates nothing and every index it forms stays within these bounds.
    const std::uint8_t* in_data;
    std::uint8_t* out_data;
    std::uint32_t text_size;
    std::uint32_t in_pos;
    std::uint32_t out_count;
    std::uint32_t in_size;
    std::uint8_t text_buf[N];
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t value;
    std::int32_t char_to_sym[N_CHAR];
    std::int32_t sym_to_char[N_CHAR + 1];
    std::uint32_t sym_freq[N_CHAR + 1];
    std::uint32_t sym_cum[N_CHAR + 1];
    std::uint32_t position_cum[N + 1];
    std::uint32_t bit_buffer;
    std::uint32_t bit_mask;
};
