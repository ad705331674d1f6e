// The shapes of the x86 row loops, over a vector of either width: included
// by each x86 version of the loops after it has defined its vector, vec
// (__m128i or __m256i), and the operations below on it in an anonymous
// namespace, so that each version's loops are these loops in its own
// instructions.
//
//   byte_differences(a, b)  the differences of the sizeof(vec) / 2 one-byte
//                           samples at a and b, in 16-bit lanes
//   low_bytes, high_bytes   each 16-bit lane's low byte and its high byte
//   add8, add16, add32,     lane by lane, in lanes of 8, 16, 32 and 64
//   add64                   bits
//   sub16                   the same, less
//   madd(a, b)              the products of a's and b's 16-bit lanes, each
//                           pair added into a 32-bit lane (pmaddwd)
//   sum_of_lanes(v)         the sum of v's signed 32-bit lanes
//   byte_bit_counts(v)      the number of bits set in each byte
//   lane_counts(v)          the sums of v's bytes, in 64-bit lanes
//   sum_of_wide_lanes(v)    the sum of v's 64-bit lanes
//   bits_counted_in_words   whether the bits of PBM rows are counted 8 bytes
//                           at a time, not in vectors
//   split_planes(a, b, c)   of the differences of sizeof(vec) / 2 RGB pixels
//                           in 16-bit lanes, in order, their red, green and
//                           blue planes, a planes record: each pixel in the
//                           same lane of all three
//
// A version whose RGB loops are of their own defines
// CORVANE_RGB_LOOPS_OF_THEIR_OWN first, and sum_byte_products and
// sum_word_products after it; it needs no split_planes, but a planes record
// of red, green and blue, for add_products.
//
// The loops multiply and add pairs of 16-bit lanes into 32-bit ones: the
// differences of one-byte samples fit in 16 bits, and so do those of
// two-byte samples' high and low bytes apart, d = 256 dh + dl. Each such
// lane sums two products of at most 65025 (or 260100, of the sums of a pair
// of bytes' differences), so a block of at most 2^31 / (2 * 65025) products
// a lane keeps every lane within 32 bits; each block's lanes are then added
// in 64. What is left of a row after the loops' last whole step goes to the
// portable loops.
#pragma once

#include <cstdint>
#include <cstring>

#include "row_loops.h"

namespace {

// Samples, of 16 bits each, in a vector, which each step takes.
const size_t step = sizeof(vec) / 2;

inline vec load(const unsigned char* in) {
    vec bytes;
    memcpy(&bytes, in, sizeof bytes);
    return bytes;
}

inline vec differing_bits(const unsigned char* row1, const unsigned char* row2,
                          size_t at) {
    return load(row1 + at) ^ load(row2 + at);
}

// Counters of bits in carry-save form: each bit position of the vectors
// holds a count of 0 to 15 of the bits added there, in ones, twos, fours and
// eights.
struct bit_counters {
    vec ones, twos, fours, eights;
};

// Adds a and b to *counter, one bit of the count in each position, and
// returns the carries out of it: a full adder of three vectors of bits.
inline vec add_two(vec* counter, vec a, vec b) {
    vec sum = a ^ b;
    vec carries = (a & b) | (sum & *counter);
    *counter = sum ^ *counter;
    return carries;
}

// Adds the differing bits of the 2, 4, 8 or 16 vectors from at to counters,
// and returns the carries out of the last counter they reach: the bits to
// count 4, 8 or 16 times.
inline vec add_2(bit_counters* counters, const unsigned char* row1,
                 const unsigned char* row2, size_t at) {
    return add_two(&counters->ones, differing_bits(row1, row2, at),
                   differing_bits(row1, row2, at + sizeof(vec)));
}

inline vec add_4(bit_counters* counters, const unsigned char* row1,
                 const unsigned char* row2, size_t at) {
    vec first = add_2(counters, row1, row2, at);
    return add_two(&counters->twos, first,
                   add_2(counters, row1, row2, at + 2 * sizeof(vec)));
}

inline vec add_8(bit_counters* counters, const unsigned char* row1,
                 const unsigned char* row2, size_t at) {
    vec first = add_4(counters, row1, row2, at);
    return add_two(&counters->fours, first,
                   add_4(counters, row1, row2, at + 4 * sizeof(vec)));
}

inline vec add_16(bit_counters* counters, const unsigned char* row1,
                  const unsigned char* row2, size_t at) {
    vec first = add_8(counters, row1, row2, at);
    return add_two(&counters->eights, first,
                   add_8(counters, row1, row2, at + 8 * sizeof(vec)));
}

// Counts the bits 8 bytes at a time, by the processor's population count,
// which takes fewer instructions than the carry-save counters below where
// vectors are of 16 bytes.
uint64_t count_bits_in_words(const unsigned char* row1,
                             const unsigned char* row2, size_t width) {
    size_t whole = width / 8;
    uint64_t count = 0;
    size_t i = 0;
#pragma GCC unroll 8
    for (; whole - i >= 8; i += 8) {
        uint64_t word1, word2;
        memcpy(&word1, row1 + i, 8);
        memcpy(&word2, row2 + i, 8);
        count += static_cast<uint64_t>(__builtin_popcountll(word1 ^ word2));
    }
    int64_t sums[6] = {static_cast<int64_t>(count)};
    add_portable_rest(raw_layout::bits, row1 + i, row2 + i, width - 8 * i,
                      sums);
    return static_cast<uint64_t>(sums[0]);
}

// Counts 16 vectors at a time into carry-save counters (Harley and Seal's
// method, as Mula, Kurz and Lemire vectorise it), counting only the bits to
// count 16 times by a look-up, then the counters, and any vectors left one
// at a time by a look-up.
uint64_t count_bits_in_vectors(const unsigned char* row1,
                               const unsigned char* row2, size_t width) {
    const size_t counted = 16 * sizeof(vec);
    size_t whole = width / 8;
    vec sixteens = vec{}, counts = vec{};
    size_t i = 0;
    if (whole >= counted) {
        bit_counters counters = {vec{}, vec{}, vec{}, vec{}};
        for (; whole - i >= counted; i += counted)
            sixteens = add64(
                sixteens,
                lane_counts(byte_bit_counts(add_16(&counters, row1, row2, i))));
        // The counters' counts in each byte, 8 eights + 4 fours + 2 twos +
        // ones, at most 120; with up to 15 more vectors' counts of at most 8.
        counts = byte_bit_counts(counters.eights);
        counts = add8(add8(counts, counts), byte_bit_counts(counters.fours));
        counts = add8(add8(counts, counts), byte_bit_counts(counters.twos));
        counts = add8(add8(counts, counts), byte_bit_counts(counters.ones));
    }
    for (; whole - i >= sizeof(vec); i += sizeof(vec))
        counts = add8(counts, byte_bit_counts(differing_bits(row1, row2, i)));
    uint64_t count = 16 * sum_of_wide_lanes(sixteens) +
                     sum_of_wide_lanes(lane_counts(counts));
    int64_t sums[6] = {static_cast<int64_t>(count)};
    add_portable_rest(raw_layout::bits, row1 + i, row2 + i, width - 8 * i,
                      sums);
    return static_cast<uint64_t>(sums[0]);
}

// Adds to lanes the squares of the differences of the step one-byte samples
// at a and b, two to a lane.
inline vec add_byte_squares(vec lanes, const unsigned char* a,
                            const unsigned char* b) {
    vec differences = byte_differences(a, b);
    return add32(lanes, madd(differences, differences));
}

// Sums the squares of the differences of step samples at a time.
uint64_t sum_byte_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    const size_t unrolled = 4 * step, block = step << 14;
    uint64_t sum = 0;
    size_t i = 0;
    while (count - i >= step) {
        size_t left = count - i < block ? count - i : block;
        size_t unrolled_end = i + left / unrolled * unrolled;
        size_t end = i + left / step * step;
        vec lanes = vec{};
        for (; i < unrolled_end; i += unrolled) {
            lanes = add_byte_squares(lanes, row1 + i, row2 + i);
            lanes = add_byte_squares(lanes, row1 + i + step, row2 + i + step);
            lanes = add_byte_squares(lanes, row1 + i + 2 * step,
                                     row2 + i + 2 * step);
            lanes = add_byte_squares(lanes, row1 + i + 3 * step,
                                     row2 + i + 3 * step);
        }
        for (; i < end; i += step)
            lanes = add_byte_squares(lanes, row1 + i, row2 + i);
        sum += static_cast<uint64_t>(sum_of_lanes(lanes));
    }
    int64_t sums[6] = {static_cast<int64_t>(sum)};
    add_portable_rest(raw_layout::bytes, row1 + i, row2 + i, count - i, sums);
    return static_cast<uint64_t>(sums[0]);
}

// The differences of the high bytes and of the low bytes of the step
// two-byte samples at a and b, in 16-bit lanes.
struct byte_parts {
    vec high, low;
};

inline byte_parts word_differences(const unsigned char* a,
                                   const unsigned char* b) {
    vec words1 = load(a), words2 = load(b);
    // A 16-bit lane holds a sample's high byte first, in its low half.
    return {sub16(low_bytes(words1), low_bytes(words2)),
            sub16(high_bytes(words1), high_bytes(words2))};
}

// The sums in 32-bit lanes of dh^2, dh dl and dl^2.
struct word_square_lanes {
    vec high, product, low;
};

inline void add_word_squares(word_square_lanes* lanes, const unsigned char* a,
                             const unsigned char* b) {
    byte_parts d = word_differences(a, b);
    lanes->high = add32(lanes->high, madd(d.high, d.high));
    lanes->product = add32(lanes->product, madd(d.high, d.low));
    lanes->low = add32(lanes->low, madd(d.low, d.low));
}

// Sums the squares of the differences of step two-byte samples at a time,
// as 65536 dh^2 + 512 dh dl + dl^2 of the differences of their high and low
// bytes.
uint64_t sum_word_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    const size_t unrolled = 2 * step, block = step << 14;
    int64_t sum = 0;
    size_t i = 0;
    while (count - i >= step) {
        size_t left = count - i < block ? count - i : block;
        size_t unrolled_end = i + left / unrolled * unrolled;
        size_t end = i + left / step * step;
        word_square_lanes lanes = {vec{}, vec{}, vec{}};
        for (; i < unrolled_end; i += unrolled) {
            add_word_squares(&lanes, row1 + 2 * i, row2 + 2 * i);
            add_word_squares(&lanes, row1 + 2 * (i + step),
                             row2 + 2 * (i + step));
        }
        for (; i < end; i += step)
            add_word_squares(&lanes, row1 + 2 * i, row2 + 2 * i);
        sum += 65536 * sum_of_lanes(lanes.high) +
               512 * sum_of_lanes(lanes.product) + sum_of_lanes(lanes.low);
    }
    int64_t sums[6] = {sum};
    add_portable_rest(raw_layout::words, row1 + 2 * i, row2 + 2 * i, count - i,
                      sums);
    return static_cast<uint64_t>(sums[0]);
}

// The sums in 32-bit lanes of the products RR, GG, BB, RG, RB and GB of
// pixels in planes.
struct product_lanes {
    vec rr, gg, bb, rg, rb, gb;
};

inline product_lanes no_products() {
    return {vec{}, vec{}, vec{}, vec{}, vec{}, vec{}};
}

inline void add_products(product_lanes* lanes, const planes& p) {
    lanes->rr = add32(lanes->rr, madd(p.red, p.red));
    lanes->gg = add32(lanes->gg, madd(p.green, p.green));
    lanes->bb = add32(lanes->bb, madd(p.blue, p.blue));
    lanes->rg = add32(lanes->rg, madd(p.red, p.green));
    lanes->rb = add32(lanes->rb, madd(p.red, p.blue));
    lanes->gb = add32(lanes->gb, madd(p.green, p.blue));
}

// Adds factor times the sums of lanes to sums.
inline void add_lane_sums(int64_t sums[6], const product_lanes& lanes,
                          int64_t factor) {
    const vec each[6] = {lanes.rr, lanes.gg, lanes.bb,
                         lanes.rg, lanes.rb, lanes.gb};
    for (int k = 0; k < 6; ++k) sums[k] += factor * sum_of_lanes(each[k]);
}

#ifndef CORVANE_RGB_LOOPS_OF_THEIR_OWN
// Sums the products of the differences of step pixels at a time.
void sum_byte_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t block = step << 14;
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= step) {
        size_t end = x + (width - x < block ? width - x : block) / step * step;
        product_lanes lanes = no_products();
        for (; x < end; x += step) {
            const unsigned char* samples1 = row1 + 3 * x;
            const unsigned char* samples2 = row2 + 3 * x;
            add_products(
                &lanes,
                split_planes(byte_differences(samples1, samples2),
                             byte_differences(samples1 + step, samples2 + step),
                             byte_differences(samples1 + 2 * step,
                                              samples2 + 2 * step)));
        }
        add_lane_sums(sums, lanes, 1);
    }
    add_portable_rest(raw_layout::rgb_bytes, row1 + 3 * x, row2 + 3 * x,
                      width - x, sums);
}

// Sums the products of the differences of step pixels of two-byte samples
// at a time. Of differences x = 256 xh + xl and y = 256 yh + yl of the high
// and low bytes, x y = 65536 xh yh + 256 (xh yl + xl yh) + xl yl, and the
// middle term is (xh + xl)(yh + yl) - xh yh - xl yl: so that x y = 65280 xh
// yh + 256 (xh + xl)(yh + yl) - 255 xl yl, of three sums of products.
void sum_word_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t block = step << 12;
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= step) {
        size_t end = x + (width - x < block ? width - x : block) / step * step;
        product_lanes highs = no_products(), lows = no_products(),
                      both = no_products();
        for (; x < end; x += step) {
            const unsigned char* samples1 = row1 + 6 * x;
            const unsigned char* samples2 = row2 + 6 * x;
            byte_parts d[3] = {
                word_differences(samples1, samples2),
                word_differences(samples1 + 2 * step, samples2 + 2 * step),
                word_differences(samples1 + 4 * step, samples2 + 4 * step)};
            planes h = split_planes(d[0].high, d[1].high, d[2].high);
            planes l = split_planes(d[0].low, d[1].low, d[2].low);
            add_products(&highs, h);
            add_products(&lows, l);
            add_products(&both, {add16(h.red, l.red), add16(h.green, l.green),
                                 add16(h.blue, l.blue)});
        }
        add_lane_sums(sums, highs, 65280);
        add_lane_sums(sums, both, 256);
        add_lane_sums(sums, lows, -255);
    }
    add_portable_rest(raw_layout::rgb_words, row1 + 6 * x, row2 + 6 * x,
                      width - x, sums);
}
#endif

// The number of pixels in which two rows of PBM bits differ.
uint64_t count_differing_bits(const unsigned char* row1,
                              const unsigned char* row2, size_t width) {
    return bits_counted_in_words ? count_bits_in_words(row1, row2, width)
                                 : count_bits_in_vectors(row1, row2, width);
}

}  // namespace
