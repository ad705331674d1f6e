// The row loops in SSE4.1: 8 samples of 16 bits, or 16 bytes of bits, a step.
#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "row_loops.h"

namespace {

typedef __m128i vec;

vec add8(vec a, vec b) { return _mm_add_epi8(a, b); }
vec add16(vec a, vec b) { return _mm_add_epi16(a, b); }
vec add32(vec a, vec b) { return _mm_add_epi32(a, b); }
vec add64(vec a, vec b) { return _mm_add_epi64(a, b); }
vec sub16(vec a, vec b) { return _mm_sub_epi16(a, b); }
vec madd(vec a, vec b) { return _mm_madd_epi16(a, b); }
vec low_bytes(vec words) { return _mm_and_si128(words, _mm_set1_epi16(0xff)); }
vec high_bytes(vec words) { return _mm_srli_epi16(words, 8); }

// In 32- and 64-bit builds alike.
uint64_t sum_of_wide_lanes(vec lanes) {
    uint64_t halves[2];
    memcpy(halves, &lanes, sizeof halves);
    return halves[0] + halves[1];
}

int64_t sum_of_lanes(vec lanes) {
    return static_cast<int64_t>(sum_of_wide_lanes(
        _mm_add_epi64(_mm_cvtepi32_epi64(lanes),
                      _mm_cvtepi32_epi64(_mm_srli_si128(lanes, 8)))));
}

vec byte_differences(const unsigned char* a, const unsigned char* b) {
    return _mm_sub_epi16(
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const vec*>(a))),
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const vec*>(b))));
}

// By a look-up of each half byte in a shuffle.
vec byte_bit_counts(vec bits) {
    const vec half_bytes =
        _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const vec low_half = _mm_set1_epi8(0x0f);
    vec low = _mm_and_si128(bits, low_half);
    vec high = _mm_and_si128(_mm_srli_epi16(bits, 4), low_half);
    return _mm_add_epi8(_mm_shuffle_epi8(half_bytes, low),
                        _mm_shuffle_epi8(half_bytes, high));
}

vec lane_counts(vec counts) {
    return _mm_sad_epu8(counts, _mm_setzero_si128());
}

// The bits of PBM rows counted 8 bytes at a time by POPCNT, which takes
// fewer instructions than carry-save counters of 16 bytes.
const bool bits_counted_in_words = true;

struct planes {
    vec red, green, blue;
};

planes split_planes(vec x, vec y, vec z) {
    // Lane i of x holds the sample 8 * 0 + i of the eight pixels, of y
    // 8 * 1 + i, of z 8 * 2 + i: each plane takes a lane from each where its
    // samples are, in pixels 0, 3, 6, 1, 4, 7, 2, 5 for red; green and blue
    // in that order come from 5, 0, 3, ... and 2, 5, 0, ..., rotated.
    vec red = _mm_blend_epi16(_mm_blend_epi16(x, y, 0x92), z, 0x24);
    vec green = _mm_blend_epi16(_mm_blend_epi16(x, y, 0x24), z, 0x49);
    vec blue = _mm_blend_epi16(_mm_blend_epi16(x, y, 0x49), z, 0x92);
    return {red, _mm_alignr_epi8(green, green, 2),
            _mm_alignr_epi8(blue, blue, 4)};
}

}  // namespace

#include "row_loops_x86_tpl.h"

#include "row_loops_by_layout_tpl.h"

void sum_raw_rows_sse41(raw_layout layout, const unsigned char* row1,
                        const unsigned char* row2, size_t width,
                        int64_t sums[6]) {
    sum_rows_by_layout(layout, row1, row2, width, sums);
}

vector_code row_loops_version_sse41(int) { return vector_code::sse41; }
