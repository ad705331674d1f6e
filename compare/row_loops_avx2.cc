// The row loops in AVX2: 16 samples of 16 bits, or 32 bytes of bits, a step.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "row_loops.h"

namespace {

typedef __m256i vec;

vec add8(vec a, vec b) { return _mm256_add_epi8(a, b); }
vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
vec add32(vec a, vec b) { return _mm256_add_epi32(a, b); }
vec add64(vec a, vec b) { return _mm256_add_epi64(a, b); }
vec sub16(vec a, vec b) { return _mm256_sub_epi16(a, b); }
vec madd(vec a, vec b) { return _mm256_madd_epi16(a, b); }
vec low_bytes(vec words) {
    return _mm256_and_si256(words, _mm256_set1_epi16(0xff));
}
vec high_bytes(vec words) { return _mm256_srli_epi16(words, 8); }

// The sum of the two 64-bit lanes of half, in 32- and 64-bit builds alike.
int64_t sum_of_halves(__m128i half) {
    int64_t lanes[2];
    memcpy(lanes, &half, sizeof lanes);
    return lanes[0] + lanes[1];
}

uint64_t sum_of_wide_lanes(vec lanes) {
    return static_cast<uint64_t>(sum_of_halves(_mm_add_epi64(
        _mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1))));
}

int64_t sum_of_lanes(vec lanes) {
    return static_cast<int64_t>(sum_of_wide_lanes(_mm256_add_epi64(
        _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)),
        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)))));
}

// The first 8 differences in the low 128 bits, the next 8 in the high.
vec byte_differences(const unsigned char* a, const unsigned char* b) {
    __m128i bytes1, bytes2;
    memcpy(&bytes1, a, sizeof bytes1);
    memcpy(&bytes2, b, sizeof bytes2);
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes1),
                            _mm256_cvtepu8_epi16(bytes2));
}

// By a look-up of each half byte in a shuffle.
vec byte_bit_counts(vec bits) {
    const vec half_bytes =
        _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                         1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const vec low_half = _mm256_set1_epi8(0x0f);
    vec low = _mm256_and_si256(bits, low_half);
    vec high = _mm256_and_si256(_mm256_srli_epi16(bits, 4), low_half);
    return _mm256_add_epi8(_mm256_shuffle_epi8(half_bytes, low),
                           _mm256_shuffle_epi8(half_bytes, high));
}

vec lane_counts(vec counts) {
    return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

// The bits of PBM rows counted in vectors, which take 32 bytes at a time.
const bool bits_counted_in_words = false;

struct planes {
    vec red, green, blue;
};

// 48 lanes from first to last in the low and then the high 128 bits of the
// three vectors. Each 128 bits of a plane holds one of the eight pixels 0 to
// 7, or 8 to 15, in each of its lanes, in the same order in all three planes.
planes split_planes(vec first, vec second, vec third) {
    // Pixels 0 to 7 in the low 128 bits of x, y and z, 8 to 15 in the high.
    vec x = _mm256_blend_epi32(first, second, 0xf0);
    vec y = _mm256_permute2x128_si256(first, third, 0x21);
    vec z = _mm256_blend_epi32(second, third, 0xf0);
    // Lane i of x holds the sample 8 * 0 + i of the eight pixels, of y
    // 8 * 1 + i, of z 8 * 2 + i: each plane takes a lane from each where its
    // samples are, in pixels 0, 3, 6, 1, 4, 7, 2, 5 for red; green and blue
    // in that order come from 5, 0, 3, ... and 2, 5, 0, ..., rotated.
    vec red = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x92), z, 0x24);
    vec green = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x24), z, 0x49);
    vec blue = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x49), z, 0x92);
    return {red, _mm256_alignr_epi8(green, green, 2),
            _mm256_alignr_epi8(blue, blue, 4)};
}

}  // namespace

#include "row_loops_x86_tpl.h"

#include "row_loops_by_layout_tpl.h"

void sum_raw_rows_avx2(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]) {
    sum_rows_by_layout(layout, row1, row2, width, sums);
}

vector_code row_loops_version_avx2(int) { return vector_code::avx2; }
