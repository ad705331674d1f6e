// The plain readers' blocks in SSE4.1: a block's 64 bytes in four vectors
// of 16. Of samples, the value of each number that ends in the block converted
// at once, and the values moved to the row together, 8 bytes of the block at
// a time, by a byte shuffle that the mask of the number ends in those 8
// bytes picks from a table; of bits, those that stand evenly, in every byte
// or every second one, taken a block at a time. A block that is not regular
// (a byte that is neither a digit nor whitespace, a longer run of digits
// than the values can take, a value above the maxval) is left to the
// portable block reader, which finds what stops it.
#include <smmintrin.h>

#include "plain_blocks_tpl.h"

namespace {

typedef __m128i vec;

#define VECTOR_INLINE inline __attribute__((always_inline))

VECTOR_INLINE vec load(const unsigned char* in) {
    return _mm_loadu_si128(reinterpret_cast<const vec*>(in));
}
VECTOR_INLINE void store(unsigned char* out, vec bytes) {
    _mm_storeu_si128(reinterpret_cast<vec*>(out), bytes);
}
VECTOR_INLINE vec splat8(char byte) { return _mm_set1_epi8(byte); }
VECTOR_INLINE vec splat16(short word) { return _mm_set1_epi16(word); }
VECTOR_INLINE vec repeated(const unsigned char sixteen[16]) {
    return _mm_loadu_si128(reinterpret_cast<const vec*>(sixteen));
}
VECTOR_INLINE vec add8(vec a, vec b) { return _mm_add_epi8(a, b); }
VECTOR_INLINE vec sub8(vec a, vec b) { return _mm_sub_epi8(a, b); }
VECTOR_INLINE vec add16(vec a, vec b) { return _mm_add_epi16(a, b); }
VECTOR_INLINE vec equal8(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
VECTOR_INLINE vec greater16(vec a, vec b) { return _mm_cmpgt_epi16(a, b); }
VECTOR_INLINE vec min_u8(vec a, vec b) { return _mm_min_epu8(a, b); }
VECTOR_INLINE vec max_u8(vec a, vec b) { return _mm_max_epu8(a, b); }
VECTOR_INLINE vec max_u16(vec a, vec b) { return _mm_max_epu16(a, b); }
VECTOR_INLINE vec adds_u16(vec a, vec b) { return _mm_adds_epu16(a, b); }
VECTOR_INLINE vec subs_u8(vec a, vec b) { return _mm_subs_epu8(a, b); }
VECTOR_INLINE vec subs_u16(vec a, vec b) { return _mm_subs_epu16(a, b); }
VECTOR_INLINE vec mullo16(vec a, vec b) { return _mm_mullo_epi16(a, b); }
VECTOR_INLINE vec maddubs(vec a, vec b) { return _mm_maddubs_epi16(a, b); }
VECTOR_INLINE vec unpacklo8(vec a, vec b) { return _mm_unpacklo_epi8(a, b); }
VECTOR_INLINE vec unpackhi8(vec a, vec b) { return _mm_unpackhi_epi8(a, b); }
VECTOR_INLINE vec shuffle8(vec a, vec b) { return _mm_shuffle_epi8(a, b); }
template <int n>
VECTOR_INLINE vec shift_right16(vec a) {
    return _mm_srli_epi16(a, n);
}
template <int n>
VECTOR_INLINE vec shift_left16(vec a) {
    return _mm_slli_epi16(a, n);
}
VECTOR_INLINE bool all_ones(vec a) {
    return _mm_testc_si128(a, _mm_set1_epi8(-1)) != 0;
}
VECTOR_INLINE uint32_t byte_mask(vec flags) {
    return static_cast<uint32_t>(_mm_movemask_epi8(flags));
}

template <int n>
VECTOR_INLINE vec shifted_on(vec now, vec before, size_t part) {
    if (part == 0) return _mm_slli_si128(now, n);
    return _mm_alignr_epi8(now, before, 16 - n);
}

// The unpacking gave the values of bytes 0 to 7 in low, 8 to 15 in high.
VECTOR_INLINE void store_values(vec low, vec high, __m128i values[2]) {
    values[0] = low;
    values[1] = high;
}

// The bytes packed by signed saturation of their 16-bit lanes, which keeps
// the sign of a lane's high byte.
VECTOR_INLINE uint32_t parity_flags(vec a, vec b) {
    return byte_mask(_mm_packs_epi16(a, b));
}

}  // namespace

#include "plain_blocks_x86_tpl.h"

#include "plain_blocks_vectors_tpl.h"

size_t read_sample_blocks_sse41(const pam_header* header, unsigned char* out,
                                size_t count) {
    return regular_blocks(header, out, count);
}

size_t read_bit_blocks_sse41(pm_stream* stream, unsigned char* out,
                             size_t position, size_t count) {
    return even_bit_block_loop(stream, out, position, count);
}

void reverse_bits_sse41(unsigned char* row, size_t bytes) {
    reverse_row_bits(row, bytes);
}

vector_code plain_blocks_version_sse41(int) { return vector_code::sse41; }
