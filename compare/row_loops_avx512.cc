// The row loops in AVX-512 (F, BW, VL, VBMI and VBMI2, as the plain readers'
// version takes them): of bits, one plane of bytes and one of words, the x86
// loops over 64 bytes, 32 samples of 16 bits a step; of RGB, loops of their
// own, 64 pixels of one-byte samples or 32 of two-byte ones a step, each
// plane split from the pixels and widened to 16-bit lanes at once, by one
// two-source byte permute. Each vector in the loops is a named variable:
// kept in arrays, g++ keeps them on the stack, which is slower than AVX2.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "row_loops.h"

namespace {

typedef __m512i vec;

vec add8(vec a, vec b) { return _mm512_add_epi8(a, b); }
vec add16(vec a, vec b) { return _mm512_add_epi16(a, b); }
vec add32(vec a, vec b) { return _mm512_add_epi32(a, b); }
vec add64(vec a, vec b) { return _mm512_add_epi64(a, b); }
vec sub16(vec a, vec b) { return _mm512_sub_epi16(a, b); }
vec madd(vec a, vec b) { return _mm512_madd_epi16(a, b); }
vec low_bytes(vec words) {
    return _mm512_and_si512(words, _mm512_set1_epi16(0xff));
}
vec high_bytes(vec words) { return _mm512_srli_epi16(words, 8); }

// The sums of a vector's lanes, through memory: g++ 12's reductions and
// extractions start from an undefined vector, and warn of it.
uint64_t sum_of_wide_lanes(vec lanes) {
    uint64_t each[8];
    memcpy(each, &lanes, sizeof each);
    uint64_t sum = 0;
    for (uint64_t lane : each) sum += lane;
    return sum;
}

int64_t sum_of_lanes(vec lanes) {
    int32_t each[16];
    memcpy(each, &lanes, sizeof each);
    int64_t sum = 0;
    for (int32_t lane : each) sum += lane;
    return sum;
}

// The differences of 32 one-byte samples, in 16-bit lanes.
vec byte_differences(const unsigned char* a, const unsigned char* b) {
    __m256i bytes1, bytes2;
    memcpy(&bytes1, a, sizeof bytes1);
    memcpy(&bytes2, b, sizeof bytes2);
    return _mm512_sub_epi16(_mm512_cvtepu8_epi16(bytes1),
                            _mm512_cvtepu8_epi16(bytes2));
}

// By a look-up of each half byte in a shuffle: the bits of 0 to 15.
vec byte_bit_counts(vec bits) {
    const vec half_bytes =
        _mm512_set4_epi32(0x04030302, 0x03020201, 0x03020201, 0x02010100);
    const vec low_half = _mm512_set1_epi8(0x0f);
    vec low = _mm512_and_si512(bits, low_half);
    vec high = _mm512_and_si512(_mm512_srli_epi16(bits, 4), low_half);
    return _mm512_add_epi8(_mm512_shuffle_epi8(half_bytes, low),
                           _mm512_shuffle_epi8(half_bytes, high));
}

vec lane_counts(vec counts) {
    return _mm512_sad_epu8(counts, _mm512_setzero_si512());
}

// The bits of PBM rows counted in vectors, which take 64 bytes at a time.
const bool bits_counted_in_words = false;

// A pixel's differences of red, green and blue, each in the same 16-bit lane
// of its plane.
struct planes {
    vec red, green, blue;
};

}  // namespace

// The RGB loops below take the place of the x86 loops' own.
#define CORVANE_RGB_LOOPS_OF_THEIR_OWN
#include "row_loops_x86_tpl.h"

namespace {

struct byte_table {
    alignas(64) unsigned char of[64];
};

// The indices of a two-source byte permute that take one sample of each of
// 32 RGB pixels of one-byte samples, from byte first of the 128 bytes of two
// vectors on, pixel i's to the low byte of 16-bit lane i.
constexpr byte_table rgb_byte_indices(size_t first, size_t plane) {
    byte_table table{};
    for (size_t i = 0; i < 32; ++i)
        table.of[2 * i] = static_cast<unsigned char>(first + 3 * i + plane);
    return table;
}

// The same of 16 pixels of two-byte samples: the high byte of pixel i's
// sample to the low byte of 16-bit lane i, its low byte to that of lane 16 +
// i.
constexpr byte_table rgb_word_indices(size_t first, size_t plane) {
    byte_table table{};
    for (size_t i = 0; i < 16; ++i) {
        table.of[2 * i] = static_cast<unsigned char>(first + 6 * i + 2 * plane);
        table.of[32 + 2 * i] =
            static_cast<unsigned char>(first + 6 * i + 2 * plane + 1);
    }
    return table;
}

constexpr byte_table byte_reds_0 = rgb_byte_indices(0, 0),
                     byte_greens_0 = rgb_byte_indices(0, 1),
                     byte_blues_0 = rgb_byte_indices(0, 2),
                     byte_reds_32 = rgb_byte_indices(32, 0),
                     byte_greens_32 = rgb_byte_indices(32, 1),
                     byte_blues_32 = rgb_byte_indices(32, 2);
constexpr byte_table word_reds_0 = rgb_word_indices(0, 0),
                     word_greens_0 = rgb_word_indices(0, 1),
                     word_blues_0 = rgb_word_indices(0, 2),
                     word_reds_32 = rgb_word_indices(32, 0),
                     word_greens_32 = rgb_word_indices(32, 1),
                     word_blues_32 = rgb_word_indices(32, 2);

inline vec load_table(const byte_table& table) {
    return _mm512_load_si512(table.of);
}

// The bytes of the 128 of low and high that indices name, each in the low
// byte of a 16-bit lane and its high byte 0.
inline vec widened(vec low, vec high, vec indices) {
    return _mm512_maskz_permutex2var_epi8(0x5555555555555555u, low, indices,
                                          high);
}

// The differences of a plane's samples of two rows' pixels, from the 128
// bytes of two vectors of each.
inline vec plane_differences(vec low1, vec high1, vec low2, vec high2,
                             vec indices) {
    return sub16(widened(low1, high1, indices), widened(low2, high2, indices));
}

// Sums the products of the differences of 64 pixels at a time: three
// vectors of each row, pixels 0 to 31 from the first two, 32 to 63 from the
// last two. Each 32-bit lane adds 4 products of at most 65025 a step, so a
// block of 2^13 steps keeps it within 32 bits.
void sum_byte_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t pixels = 64, block = pixels << 13;
    const vec reds_0 = load_table(byte_reds_0),
              greens_0 = load_table(byte_greens_0),
              blues_0 = load_table(byte_blues_0),
              reds_32 = load_table(byte_reds_32),
              greens_32 = load_table(byte_greens_32),
              blues_32 = load_table(byte_blues_32);
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= pixels) {
        size_t end =
            x + (width - x < block ? width - x : block) / pixels * pixels;
        product_lanes lanes = no_products();
        for (; x < end; x += pixels) {
            const unsigned char* samples1 = row1 + 3 * x;
            const unsigned char* samples2 = row2 + 3 * x;
            vec first1 = load(samples1), second1 = load(samples1 + 64),
                third1 = load(samples1 + 128);
            vec first2 = load(samples2), second2 = load(samples2 + 64),
                third2 = load(samples2 + 128);
            add_products(
                &lanes,
                {plane_differences(first1, second1, first2, second2, reds_0),
                 plane_differences(first1, second1, first2, second2, greens_0),
                 plane_differences(first1, second1, first2, second2, blues_0)});
            add_products(
                &lanes,
                {plane_differences(second1, third1, second2, third2, reds_32),
                 plane_differences(second1, third1, second2, third2, greens_32),
                 plane_differences(second1, third1, second2, third2,
                                   blues_32)});
        }
        add_lane_sums(sums, lanes, 1);
    }
    add_portable_rest(raw_layout::rgb_bytes, row1 + 3 * x, row2 + 3 * x,
                      width - x, sums);
}

// Of each of the lanes' sums, the 32-bit lanes that the mask keeps, the
// others 0.
inline product_lanes kept_lanes(const product_lanes& lanes, __mmask16 kept) {
    return {_mm512_maskz_mov_epi32(kept, lanes.rr),
            _mm512_maskz_mov_epi32(kept, lanes.gg),
            _mm512_maskz_mov_epi32(kept, lanes.bb),
            _mm512_maskz_mov_epi32(kept, lanes.rg),
            _mm512_maskz_mov_epi32(kept, lanes.rb),
            _mm512_maskz_mov_epi32(kept, lanes.gb)};
}

// Sums the products of the differences of 32 pixels of two-byte samples at
// a time, as x y = 65280 xh yh + 256 (xh + xl)(yh + yl) - 255 xl yl of the
// differences of their high and low bytes (see the x86 loops). Each plane's
// differences hold 16 pixels' high bytes' in their low 256 bits and their
// low bytes' in the high 256, so that one multiply-add of two of them gives
// the products of high bytes in the low 8 lanes and of low bytes in the
// high 8; the sums xh + xl of both halves of the step are the two halves of
// each, added. A lane adds 4 products of at most 65025 a step, or 2 of at
// most 510^2: a block of 2^12 steps.
void sum_word_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t pixels = 32, block = pixels << 12;
    const vec reds_0 = load_table(word_reds_0),
              greens_0 = load_table(word_greens_0),
              blues_0 = load_table(word_blues_0),
              reds_32 = load_table(word_reds_32),
              greens_32 = load_table(word_greens_32),
              blues_32 = load_table(word_blues_32);
    // The low 256 bits of two vectors, and their high 256 bits.
    const vec low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const vec high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= pixels) {
        size_t end =
            x + (width - x < block ? width - x : block) / pixels * pixels;
        product_lanes parts = no_products(), both = no_products();
        for (; x < end; x += pixels) {
            const unsigned char* samples1 = row1 + 6 * x;
            const unsigned char* samples2 = row2 + 6 * x;
            vec first1 = load(samples1), second1 = load(samples1 + 64),
                third1 = load(samples1 + 128);
            vec first2 = load(samples2), second2 = load(samples2 + 64),
                third2 = load(samples2 + 128);
            vec red_0 =
                plane_differences(first1, second1, first2, second2, reds_0);
            vec green_0 =
                plane_differences(first1, second1, first2, second2, greens_0);
            vec blue_0 =
                plane_differences(first1, second1, first2, second2, blues_0);
            vec red_16 =
                plane_differences(second1, third1, second2, third2, reds_32);
            vec green_16 =
                plane_differences(second1, third1, second2, third2, greens_32);
            vec blue_16 =
                plane_differences(second1, third1, second2, third2, blues_32);
            add_products(&parts, {red_0, green_0, blue_0});
            add_products(&parts, {red_16, green_16, blue_16});
            add_products(
                &both,
                {add16(_mm512_permutex2var_epi64(red_0, low_halves, red_16),
                       _mm512_permutex2var_epi64(red_0, high_halves, red_16)),
                 add16(
                     _mm512_permutex2var_epi64(green_0, low_halves, green_16),
                     _mm512_permutex2var_epi64(green_0, high_halves, green_16)),
                 add16(
                     _mm512_permutex2var_epi64(blue_0, low_halves, blue_16),
                     _mm512_permutex2var_epi64(blue_0, high_halves, blue_16))});
        }
        // The products of high bytes in the low 8 lanes, of low bytes in
        // the high 8.
        add_lane_sums(sums, kept_lanes(parts, 0x00ff), 65280);
        add_lane_sums(sums, kept_lanes(parts, 0xff00), -255);
        add_lane_sums(sums, both, 256);
    }
    add_portable_rest(raw_layout::rgb_words, row1 + 6 * x, row2 + 6 * x,
                      width - x, sums);
}

}  // namespace

#include "row_loops_by_layout_tpl.h"

void sum_raw_rows_avx512(raw_layout layout, const unsigned char* row1,
                         const unsigned char* row2, size_t width,
                         int64_t sums[6]) {
    sum_rows_by_layout(layout, row1, row2, width, sums);
}

vector_code row_loops_version_avx512(int) { return vector_code::avx512; }
