// The plain readers' blocks in AVX2: a block's 64 bytes in two vectors of
// 32. Of samples, the value of each number that ends in the block converted
// at once, and the values moved to the row together, 8 bytes of the block at
// a time, by a byte shuffle that the mask of the number ends in those 8
// bytes picks from a table; of bits, those that stand evenly, in every byte
// or every second one, taken a block at a time. A block that is not regular
// (a byte that is neither a digit nor whitespace, a longer run of digits
// than the values can take, a value above the maxval) is left to the
// portable block reader, which finds what stops it.
#include <immintrin.h>

#include "plain_blocks_tpl.h"

namespace {

typedef __m256i vec;

#define VECTOR_INLINE inline __attribute__((always_inline))

VECTOR_INLINE vec load(const unsigned char* in) {
    return _mm256_loadu_si256(reinterpret_cast<const vec*>(in));
}
VECTOR_INLINE void store(unsigned char* out, vec bytes) {
    _mm256_storeu_si256(reinterpret_cast<vec*>(out), bytes);
}
VECTOR_INLINE vec splat8(char byte) { return _mm256_set1_epi8(byte); }
VECTOR_INLINE vec splat16(short word) { return _mm256_set1_epi16(word); }
// Set from two halves, not broadcast, so that the compiler takes a
// constant's bytes as a constant.
VECTOR_INLINE vec repeated(const unsigned char sixteen[16]) {
    __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
    return _mm256_set_m128i(half, half);
}
VECTOR_INLINE vec add8(vec a, vec b) { return _mm256_add_epi8(a, b); }
VECTOR_INLINE vec sub8(vec a, vec b) { return _mm256_sub_epi8(a, b); }
VECTOR_INLINE vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
VECTOR_INLINE vec equal8(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
VECTOR_INLINE vec greater16(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
VECTOR_INLINE vec min_u8(vec a, vec b) { return _mm256_min_epu8(a, b); }
VECTOR_INLINE vec max_u8(vec a, vec b) { return _mm256_max_epu8(a, b); }
VECTOR_INLINE vec max_u16(vec a, vec b) { return _mm256_max_epu16(a, b); }
VECTOR_INLINE vec adds_u16(vec a, vec b) { return _mm256_adds_epu16(a, b); }
VECTOR_INLINE vec subs_u8(vec a, vec b) { return _mm256_subs_epu8(a, b); }
VECTOR_INLINE vec subs_u16(vec a, vec b) { return _mm256_subs_epu16(a, b); }
VECTOR_INLINE vec mullo16(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
VECTOR_INLINE vec maddubs(vec a, vec b) { return _mm256_maddubs_epi16(a, b); }
VECTOR_INLINE vec unpacklo8(vec a, vec b) { return _mm256_unpacklo_epi8(a, b); }
VECTOR_INLINE vec unpackhi8(vec a, vec b) { return _mm256_unpackhi_epi8(a, b); }
VECTOR_INLINE vec shuffle8(vec a, vec b) { return _mm256_shuffle_epi8(a, b); }
template <int n>
VECTOR_INLINE vec shift_right16(vec a) {
    return _mm256_srli_epi16(a, n);
}
template <int n>
VECTOR_INLINE vec shift_left16(vec a) {
    return _mm256_slli_epi16(a, n);
}
VECTOR_INLINE bool all_ones(vec a) {
    return _mm256_testc_si256(a, _mm256_set1_epi8(-1)) != 0;
}
VECTOR_INLINE uint32_t byte_mask(vec flags) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(flags));
}

// Both vectors' two 16-byte lanes as one; the first part shifts in 0s
// without a register of them.
template <int n>
VECTOR_INLINE vec shifted_on(vec now, vec before, size_t part) {
    if (part == 0)
        return _mm256_alignr_epi8(
            now, _mm256_permute2x128_si256(now, now, 0x08), 16 - n);
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21),
                              16 - n);
}

// The unpacking gave the values of bytes 0 to 7 and 16 to 23 in low, and 8
// to 15 and 24 to 31 in high.
VECTOR_INLINE void store_values(vec low, vec high, __m128i values[4]) {
    values[0] = _mm256_castsi256_si128(low);
    values[1] = _mm256_castsi256_si128(high);
    values[2] = _mm256_extracti128_si256(low, 1);
    values[3] = _mm256_extracti128_si256(high, 1);
}

// The bytes packed by signed saturation of their 16-bit lanes, which keeps
// the sign of a lane's high byte; the packing interleaves the two vectors'
// 16-byte lanes.
VECTOR_INLINE uint32_t parity_flags(vec a, vec b) {
    return byte_mask(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xd8));
}

}  // namespace

#include "plain_blocks_x86_tpl.h"

#include "plain_blocks_vectors_tpl.h"

size_t read_sample_blocks_avx2(const pam_header* header, unsigned char* out,
                               size_t count) {
    return regular_blocks(header, out, count);
}

size_t read_bit_blocks_avx2(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count) {
    return even_bit_block_loop(stream, out, position, count);
}

void reverse_bits_avx2(unsigned char* row, size_t bytes) {
    reverse_row_bits(row, bytes);
}

vector_code plain_blocks_version_avx2(int) { return vector_code::avx2; }
