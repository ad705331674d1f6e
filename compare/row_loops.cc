// The row loops over pairs of rows in the layout of raw rows, in two
// versions that give the same sums: portable loops, which the compiler
// vectorises for each target, and where the build has an AVX2 version,
// loops in AVX2 intrinsics that take more of a row in each instruction.
//
// The AVX2 loops multiply and add pairs of 16-bit lanes into 32-bit ones
// (vpmaddwd): the differences of one-byte samples fit in 16 bits, and so do
// those of two-byte samples' high and low bytes apart, d = 256 dh + dl. Each
// such lane sums two products of at most 65025 (or 260100, of the sums of a
// pair of bytes' differences), so a block of at most 2^31 / (2 * 65025)
// products a lane keeps every lane within 32 bits; each block's lanes are
// then added in 64.
#include "row_loops.h"

#include <cstring>

#include "clones.h"
#include "pam.h"

#ifdef AVX2_VERSION
#include <immintrin.h>
#endif

namespace {

// The versions of the loops, told apart by an argument of one of these
// types.
struct portable {};
struct avx2 {};

// The number of bits set in a word, in shifts, masks and adds, which the
// compiler vectorises, as it does not a population count instruction.
inline uint64_t bits_set(uint64_t word) {
    word -= word >> 1 & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + (word >> 2 & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    word += word >> 8;
    word += word >> 16;
    word += word >> 32;
    return word & 0x7f;
}

// The portable loops, which every version of sum_raw_rows but the AVX2 one
// runs, and the AVX2 loops for what is left of a row after their last whole
// step.

// The number of pixels in which two rows of PBM bits differ. The padding
// bits of the last byte are masked out.
uint64_t count_differing_bits(portable, const unsigned char* row1,
                              const unsigned char* row2, size_t width) {
    size_t whole = width / 8;  // bytes whose eight bits are all pixels
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        uint64_t word1, word2;
        memcpy(&word1, row1 + i, 8);
        memcpy(&word2, row2 + i, 8);
        count += bits_set(word1 ^ word2);
    }
    for (; i < whole; ++i) count += bits_set(row1[i] ^ row2[i]);
    if (whole < (width + 7) / 8) {
        unsigned int pixels = 0xff00u >> (width % 8) & 0xffu;
        count += bits_set((row1[whole] ^ row2[whole]) & pixels);
    }
    return count;
}

// The sum of the squared differences of two rows of one-byte samples. Each
// square is below 2^16, so blocks of 2^16 of them sum in 32 bits, which the
// processor adds twice as many at a time as 64-bit sums.
uint64_t sum_byte_squares(portable, const unsigned char* row1,
                          const unsigned char* row2, size_t count) {
    const size_t block = size_t{1} << 16;
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += block) {
        size_t end = count - start < block ? count : start + block;
        uint32_t block_sum = 0;
        for (size_t i = start; i < end; ++i) {
            int difference = row1[i] - row2[i];
            block_sum += static_cast<uint32_t>(difference * difference);
        }
        sum += block_sum;
    }
    return sum;
}

// The same of two-byte samples. Each square is below 2^32; its high and low
// 16 bits are summed apart, in blocks of 2^16 that fit in 32 bits, which the
// processor adds twice as many at a time as 64-bit sums.
uint64_t sum_word_squares(portable, const unsigned char* row1,
                          const unsigned char* row2, size_t count) {
    const size_t block = size_t{1} << 16;
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += block) {
        size_t end = count - start < block ? count : start + block;
        uint32_t high = 0, low = 0;
        for (size_t i = start; i < end; ++i) {
            uint32_t difference =
                pm_rawword(row1 + 2 * i) - pm_rawword(row2 + 2 * i);
            uint32_t square = difference * difference;
            high += square >> 16;
            low += square & 0xffffu;
        }
        sum += (uint64_t{high} << 16) + low;
    }
    return sum;
}

// The sums of the products RR, GG, BB, RG, RB, GB of each pixel's
// differences over two rows of one-byte RGB samples. The differences of a
// stretch of pixels are taken first, all at once, into 16 bits, which the
// processor then parts into red, green and blue faster than it does bytes.
// Each product is at most 65025 in magnitude, so a stretch sums in 32 bits.
void sum_byte_products(portable, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]) {
    const size_t stretch = 1024;
    int16_t differences[3 * stretch];
    for (int i = 0; i < 6; ++i) sums[i] = 0;
    for (size_t start = 0; start < width; start += stretch) {
        size_t pixels = width - start < stretch ? width - start : stretch;
        const unsigned char* samples1 = row1 + 3 * start;
        const unsigned char* samples2 = row2 + 3 * start;
        for (size_t i = 0; i < 3 * pixels; ++i)
            differences[i] = static_cast<int16_t>(samples1[i] - samples2[i]);
        int32_t rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
        for (size_t x = 0; x < pixels; ++x) {
            int red = differences[3 * x];
            int green = differences[3 * x + 1];
            int blue = differences[3 * x + 2];
            rr += red * red;
            gg += green * green;
            bb += blue * blue;
            rg += red * green;
            rb += red * blue;
            gb += green * blue;
        }
        sums[0] += rr, sums[1] += gg, sums[2] += bb;
        sums[3] += rg, sums[4] += rb, sums[5] += gb;
    }
}

// The same of two-byte samples, most significant byte first, whose products
// are summed in 64 bits, as those of tuple rows are.
void sum_word_products(portable, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]) {
    int64_t rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
    for (size_t x = 0; x < width; ++x) {
        const unsigned char* pixel1 = row1 + 6 * x;
        const unsigned char* pixel2 = row2 + 6 * x;
        auto red =
            static_cast<int32_t>(pm_rawword(pixel1) - pm_rawword(pixel2));
        auto green = static_cast<int32_t>(pm_rawword(pixel1 + 2) -
                                          pm_rawword(pixel2 + 2));
        auto blue = static_cast<int32_t>(pm_rawword(pixel1 + 4) -
                                         pm_rawword(pixel2 + 4));
        rr += int64_t{red} * red;
        gg += int64_t{green} * green;
        bb += int64_t{blue} * blue;
        rg += int64_t{red} * green;
        rb += int64_t{red} * blue;
        gb += int64_t{green} * blue;
    }
    sums[0] = rr, sums[1] = gg, sums[2] = bb;
    sums[3] = rg, sums[4] = rb, sums[5] = gb;
}

#ifdef AVX2_VERSION

// The sum of the eight signed 32-bit lanes of lanes, in 64 bits.
AVX2_VERSION inline int64_t sum_of_lanes(__m256i lanes) {
    __m256i wide = _mm256_add_epi64(
        _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)),
        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)));
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide),
                                 _mm256_extracti128_si256(wide, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// The differences of 16 one-byte samples at a and b, in 16-bit lanes: the
// first 8 in the low 128 bits, the next 8 in the high.
AVX2_VERSION inline __m256i byte_differences(const unsigned char* a,
                                             const unsigned char* b) {
    __m128i bytes1, bytes2;
    memcpy(&bytes1, a, sizeof bytes1);
    memcpy(&bytes2, b, sizeof bytes2);
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes1),
                            _mm256_cvtepu8_epi16(bytes2));
}

AVX2_VERSION inline __m256i load(const unsigned char* in) {
    __m256i bytes;
    memcpy(&bytes, in, sizeof bytes);
    return bytes;
}

// The number of bits set in each byte of bits, by a look-up of each half
// byte in a shuffle.
AVX2_VERSION inline __m256i byte_bit_counts(__m256i bits) {
    const __m256i half_bytes =
        _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                         1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low_half = _mm256_set1_epi8(0x0f);
    __m256i low = _mm256_and_si256(bits, low_half);
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(bits, 4), low_half);
    return _mm256_add_epi8(_mm256_shuffle_epi8(half_bytes, low),
                           _mm256_shuffle_epi8(half_bytes, high));
}

// The sums of the bytes of counts, in 64-bit lanes.
AVX2_VERSION inline __m256i lane_counts(__m256i counts) {
    return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

AVX2_VERSION inline __m256i differing_bits(const unsigned char* row1,
                                           const unsigned char* row2,
                                           size_t at) {
    return _mm256_xor_si256(load(row1 + at), load(row2 + at));
}

// Counters of bits in carry-save form: each bit position of the vectors
// holds a count of 0 to 15 of the bits added there, in ones, twos, fours and
// eights.
struct bit_counters {
    __m256i ones, twos, fours, eights;
};

// Adds a and b to *counter, one bit of the count in each position, and
// returns the carries out of it: a full adder of three vectors of bits.
AVX2_VERSION inline __m256i add_two(__m256i* counter, __m256i a, __m256i b) {
    __m256i sum = _mm256_xor_si256(a, b);
    __m256i carries = _mm256_or_si256(_mm256_and_si256(a, b),
                                      _mm256_and_si256(sum, *counter));
    *counter = _mm256_xor_si256(sum, *counter);
    return carries;
}

// Adds the differing bits of the 2, 4, 8 or 16 vectors of 32 bytes from at
// to counters, and returns the carries out of the last counter they reach:
// the bits to count 4, 8 or 16 times.
AVX2_VERSION inline __m256i add_2(bit_counters* counters,
                                  const unsigned char* row1,
                                  const unsigned char* row2, size_t at) {
    return add_two(&counters->ones, differing_bits(row1, row2, at),
                   differing_bits(row1, row2, at + 32));
}

AVX2_VERSION inline __m256i add_4(bit_counters* counters,
                                  const unsigned char* row1,
                                  const unsigned char* row2, size_t at) {
    __m256i first = add_2(counters, row1, row2, at);
    return add_two(&counters->twos, first,
                   add_2(counters, row1, row2, at + 64));
}

AVX2_VERSION inline __m256i add_8(bit_counters* counters,
                                  const unsigned char* row1,
                                  const unsigned char* row2, size_t at) {
    __m256i first = add_4(counters, row1, row2, at);
    return add_two(&counters->fours, first,
                   add_4(counters, row1, row2, at + 128));
}

AVX2_VERSION inline __m256i add_16(bit_counters* counters,
                                   const unsigned char* row1,
                                   const unsigned char* row2, size_t at) {
    __m256i first = add_8(counters, row1, row2, at);
    return add_two(&counters->eights, first,
                   add_8(counters, row1, row2, at + 256));
}

// Counts 512 bytes at a time into carry-save counters (Harley and Seal's
// method, as Mula, Kurz and Lemire vectorise it), counting only the bits to
// count 16 times by a look-up, then the counters, and any 32 bytes left one
// at a time by a look-up.
AVX2_VERSION uint64_t count_differing_bits(avx2, const unsigned char* row1,
                                           const unsigned char* row2,
                                           size_t width) {
    const size_t step = 32, counted = 16 * step;
    size_t whole = width / 8;
    __m256i zero = _mm256_setzero_si256();
    __m256i sixteens = zero, counts = zero;
    size_t i = 0;
    if (whole >= counted) {
        bit_counters counters = {zero, zero, zero, zero};
        for (; whole - i >= counted; i += counted)
            sixteens = _mm256_add_epi64(
                sixteens,
                lane_counts(byte_bit_counts(add_16(&counters, row1, row2, i))));
        // The counters' counts in each byte, 8 eights + 4 fours + 2 twos +
        // ones, at most 120; with up to 15 more vectors' counts of at most 8.
        counts = byte_bit_counts(counters.eights);
        counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts),
                                 byte_bit_counts(counters.fours));
        counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts),
                                 byte_bit_counts(counters.twos));
        counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts),
                                 byte_bit_counts(counters.ones));
    }
    for (; whole - i >= step; i += step)
        counts = _mm256_add_epi8(
            counts, byte_bit_counts(differing_bits(row1, row2, i)));
    __m256i totals =
        _mm256_add_epi64(_mm256_slli_epi64(sixteens, 4), lane_counts(counts));
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(totals),
                                 _mm256_extracti128_si256(totals, 1));
    auto count = static_cast<uint64_t>(_mm_cvtsi128_si64(half) +
                                       _mm_extract_epi64(half, 1));
    return count +
           count_differing_bits(portable{}, row1 + i, row2 + i, width - 8 * i);
}

// Adds to lanes the squares of the differences of the 16 one-byte samples
// at a and b, two to a lane.
AVX2_VERSION inline __m256i add_byte_squares(__m256i lanes,
                                             const unsigned char* a,
                                             const unsigned char* b) {
    __m256i differences = byte_differences(a, b);
    return _mm256_add_epi32(lanes, _mm256_madd_epi16(differences, differences));
}

// Sums the squares of the differences of 16 samples at a time.
AVX2_VERSION uint64_t sum_byte_squares(avx2, const unsigned char* row1,
                                       const unsigned char* row2,
                                       size_t count) {
    const size_t step = 16, unrolled = 4 * step, block = size_t{1} << 18;
    uint64_t sum = 0;
    size_t i = 0;
    while (count - i >= step) {
        size_t left = count - i < block ? count - i : block;
        size_t unrolled_end = i + left / unrolled * unrolled;
        size_t end = i + left / step * step;
        __m256i lanes = _mm256_setzero_si256();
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
    return sum + sum_byte_squares(portable{}, row1 + i, row2 + i, count - i);
}

// The differences of the high bytes and of the low bytes of the 16
// two-byte samples at a and b, in 16-bit lanes.
struct byte_parts {
    __m256i high, low;
};

AVX2_VERSION inline byte_parts word_differences(const unsigned char* a,
                                                const unsigned char* b) {
    const __m256i low_byte = _mm256_set1_epi16(0xff);
    __m256i words1 = load(a), words2 = load(b);
    // A 16-bit lane holds a sample's high byte first, in its low half.
    return {_mm256_sub_epi16(_mm256_and_si256(words1, low_byte),
                             _mm256_and_si256(words2, low_byte)),
            _mm256_sub_epi16(_mm256_srli_epi16(words1, 8),
                             _mm256_srli_epi16(words2, 8))};
}

// The sums in 32-bit lanes of dh^2, dh dl and dl^2.
struct word_square_lanes {
    __m256i high, product, low;
};

AVX2_VERSION inline void add_word_squares(word_square_lanes* lanes,
                                          const unsigned char* a,
                                          const unsigned char* b) {
    byte_parts d = word_differences(a, b);
    lanes->high =
        _mm256_add_epi32(lanes->high, _mm256_madd_epi16(d.high, d.high));
    lanes->product =
        _mm256_add_epi32(lanes->product, _mm256_madd_epi16(d.high, d.low));
    lanes->low = _mm256_add_epi32(lanes->low, _mm256_madd_epi16(d.low, d.low));
}

// Sums the squares of the differences of 16 two-byte samples at a time, as
// 65536 dh^2 + 512 dh dl + dl^2 of the differences of their high and low
// bytes.
AVX2_VERSION uint64_t sum_word_squares(avx2, const unsigned char* row1,
                                       const unsigned char* row2,
                                       size_t count) {
    const size_t step = 16, unrolled = 2 * step, block = size_t{1} << 18;
    int64_t sum = 0;
    size_t i = 0;
    while (count - i >= step) {
        size_t left = count - i < block ? count - i : block;
        size_t unrolled_end = i + left / unrolled * unrolled;
        size_t end = i + left / step * step;
        word_square_lanes lanes = {_mm256_setzero_si256(),
                                   _mm256_setzero_si256(),
                                   _mm256_setzero_si256()};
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
    return static_cast<uint64_t>(sum) +
           sum_word_squares(portable{}, row1 + 2 * i, row2 + 2 * i, count - i);
}

// The red, green and blue planes of 16 pixels of 16-bit lanes, 48 lanes
// from first to last in the low and then the high 128 bits of three
// vectors. Each 128 bits of a plane holds one of the eight pixels 0 to 7, or
// 8 to 15, in each of its lanes, in the same order in all three planes.
struct planes {
    __m256i red, green, blue;
};

AVX2_VERSION inline planes split_planes(__m256i first, __m256i second,
                                        __m256i third) {
    // Pixels 0 to 7 in the low 128 bits of x, y and z, 8 to 15 in the high.
    __m256i x = _mm256_blend_epi32(first, second, 0xf0);
    __m256i y = _mm256_permute2x128_si256(first, third, 0x21);
    __m256i z = _mm256_blend_epi32(second, third, 0xf0);
    // Lane i of x holds the sample 8 * 0 + i of the eight pixels, of y
    // 8 * 1 + i, of z 8 * 2 + i: each plane takes a lane from each where its
    // samples are, in pixels 0, 3, 6, 1, 4, 7, 2, 5 for red; green and blue
    // in that order come from 5, 0, 3, ... and 2, 5, 0, ..., rotated.
    __m256i red = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x92), z, 0x24);
    __m256i green = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x24), z, 0x49);
    __m256i blue = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x49), z, 0x92);
    return {red, _mm256_alignr_epi8(green, green, 2),
            _mm256_alignr_epi8(blue, blue, 4)};
}

// The sums in 32-bit lanes of the products RR, GG, BB, RG, RB and GB of
// pixels in planes.
struct product_lanes {
    __m256i rr, gg, bb, rg, rb, gb;
};

AVX2_VERSION inline product_lanes no_products() {
    __m256i zero = _mm256_setzero_si256();
    return {zero, zero, zero, zero, zero, zero};
}

AVX2_VERSION inline void add_products(product_lanes* lanes, const planes& p) {
    lanes->rr = _mm256_add_epi32(lanes->rr, _mm256_madd_epi16(p.red, p.red));
    lanes->gg =
        _mm256_add_epi32(lanes->gg, _mm256_madd_epi16(p.green, p.green));
    lanes->bb = _mm256_add_epi32(lanes->bb, _mm256_madd_epi16(p.blue, p.blue));
    lanes->rg = _mm256_add_epi32(lanes->rg, _mm256_madd_epi16(p.red, p.green));
    lanes->rb = _mm256_add_epi32(lanes->rb, _mm256_madd_epi16(p.red, p.blue));
    lanes->gb = _mm256_add_epi32(lanes->gb, _mm256_madd_epi16(p.green, p.blue));
}

// Adds factor times the sums of lanes to sums.
AVX2_VERSION inline void add_lane_sums(int64_t sums[6],
                                       const product_lanes& lanes,
                                       int64_t factor) {
    const __m256i each[6] = {lanes.rr, lanes.gg, lanes.bb,
                             lanes.rg, lanes.rb, lanes.gb};
    for (int k = 0; k < 6; ++k) sums[k] += factor * sum_of_lanes(each[k]);
}

// Sums the products of the differences of 16 pixels at a time.
AVX2_VERSION void sum_byte_products(avx2, const unsigned char* row1,
                                    const unsigned char* row2, size_t width,
                                    int64_t sums[6]) {
    const size_t step = 16, block = size_t{1} << 18;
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
                             byte_differences(samples1 + 16, samples2 + 16),
                             byte_differences(samples1 + 32, samples2 + 32)));
        }
        add_lane_sums(sums, lanes, 1);
    }
    int64_t rest[6];
    sum_byte_products(portable{}, row1 + 3 * x, row2 + 3 * x, width - x, rest);
    for (int k = 0; k < 6; ++k) sums[k] += rest[k];
}

// Sums the products of the differences of 16 pixels of two-byte samples at
// a time. Of differences x = 256 xh + xl and y = 256 yh + yl of the high and
// low bytes, x y = 65536 xh yh + 256 (xh yl + xl yh) + xl yl, and the middle
// term is (xh + xl)(yh + yl) - xh yh - xl yl: so that x y = 65280 xh yh +
// 256 (xh + xl)(yh + yl) - 255 xl yl, of three sums of products.
AVX2_VERSION void sum_word_products(avx2, const unsigned char* row1,
                                    const unsigned char* row2, size_t width,
                                    int64_t sums[6]) {
    const size_t step = 16, block = size_t{1} << 16;
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= step) {
        size_t end = x + (width - x < block ? width - x : block) / step * step;
        product_lanes highs = no_products(), lows = no_products(),
                      both = no_products();
        for (; x < end; x += step) {
            const unsigned char* samples1 = row1 + 6 * x;
            const unsigned char* samples2 = row2 + 6 * x;
            byte_parts d[3] = {word_differences(samples1, samples2),
                               word_differences(samples1 + 32, samples2 + 32),
                               word_differences(samples1 + 64, samples2 + 64)};
            planes h = split_planes(d[0].high, d[1].high, d[2].high);
            planes l = split_planes(d[0].low, d[1].low, d[2].low);
            add_products(&highs, h);
            add_products(&lows, l);
            add_products(&both, {_mm256_add_epi16(h.red, l.red),
                                 _mm256_add_epi16(h.green, l.green),
                                 _mm256_add_epi16(h.blue, l.blue)});
        }
        add_lane_sums(sums, highs, 65280);
        add_lane_sums(sums, both, 256);
        add_lane_sums(sums, lows, -255);
    }
    int64_t rest[6];
    sum_word_products(portable{}, row1 + 6 * x, row2 + 6 * x, width - x, rest);
    for (int k = 0; k < 6; ++k) sums[k] += rest[k];
}

#endif

template <typename version>
inline __attribute__((always_inline)) void raw_row_sums(
    version loops, raw_layout layout, const unsigned char* row1,
    const unsigned char* row2, size_t width, int64_t sums[6]) {
    switch (layout) {
    case raw_layout::bits:
        sums[0] = static_cast<int64_t>(
            count_differing_bits(loops, row1, row2, width));
        return;
    case raw_layout::bytes:
        sums[0] =
            static_cast<int64_t>(sum_byte_squares(loops, row1, row2, width));
        return;
    case raw_layout::words:
        sums[0] =
            static_cast<int64_t>(sum_word_squares(loops, row1, row2, width));
        return;
    case raw_layout::rgb_bytes:
        sum_byte_products(loops, row1, row2, width, sums);
        return;
    case raw_layout::rgb_words:
        sum_word_products(loops, row1, row2, width, sums);
        return;
    }
}

// The versions of the loops for each target, of which the program picks one
// when it starts.
#ifdef V4_VERSION
V4_VERSION void row_sums(raw_layout layout, const unsigned char* row1,
                         const unsigned char* row2, size_t width,
                         int64_t sums[6]) {
    raw_row_sums(portable{}, layout, row1, row2, width, sums);
}
#endif

#ifdef AVX2_VERSION
AVX2_VERSION void row_sums(raw_layout layout, const unsigned char* row1,
                           const unsigned char* row2, size_t width,
                           int64_t sums[6]) {
    raw_row_sums(avx2{}, layout, row1, row2, width, sums);
}
#endif

PORTABLE_VERSION void row_sums(raw_layout layout, const unsigned char* row1,
                               const unsigned char* row2, size_t width,
                               int64_t sums[6]) {
    raw_row_sums(portable{}, layout, row1, row2, width, sums);
}

}  // namespace

// Called here, where every version is seen, so that the call picks one.
void sum_raw_rows(raw_layout layout, const unsigned char* row1,
                  const unsigned char* row2, size_t width, int64_t sums[6]) {
    row_sums(layout, row1, row2, width, sums);
}
