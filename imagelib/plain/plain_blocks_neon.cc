// The plain readers' blocks in NEON, which every 64-bit ARM processor has:
// a block's 64 bytes in four vectors of 16, read as the x86 versions read
// them. NEON has no instruction that gathers a vector's byte flags into bits
// (pmovmskb): a block's flags are weighted by their places in each 8 bytes
// and added in pairs until each 8 bytes' flags are one byte.
#include <arm_neon.h>

#include "plain_blocks_tpl.h"

namespace {

typedef uint8x16_t vec;

#define VECTOR_INLINE inline __attribute__((always_inline))

VECTOR_INLINE uint16x8_t words(vec a) { return vreinterpretq_u16_u8(a); }
VECTOR_INLINE vec bytes(uint16x8_t a) { return vreinterpretq_u8_u16(a); }

VECTOR_INLINE vec load(const unsigned char* in) { return vld1q_u8(in); }
VECTOR_INLINE void store(unsigned char* out, vec bytes) {
    vst1q_u8(out, bytes);
}
VECTOR_INLINE vec splat8(char byte) {
    return vdupq_n_u8(static_cast<unsigned char>(byte));
}
VECTOR_INLINE vec splat16(short word) {
    return bytes(vdupq_n_u16(static_cast<uint16_t>(word)));
}
VECTOR_INLINE vec repeated(const unsigned char sixteen[16]) {
    return vld1q_u8(sixteen);
}
VECTOR_INLINE vec add8(vec a, vec b) { return vaddq_u8(a, b); }
VECTOR_INLINE vec sub8(vec a, vec b) { return vsubq_u8(a, b); }
VECTOR_INLINE vec add16(vec a, vec b) {
    return bytes(vaddq_u16(words(a), words(b)));
}
VECTOR_INLINE vec equal8(vec a, vec b) { return vceqq_u8(a, b); }
VECTOR_INLINE vec greater16(vec a, vec b) {
    return bytes(vcgtq_s16(vreinterpretq_s16_u8(a), vreinterpretq_s16_u8(b)));
}
VECTOR_INLINE vec at_most_u8(vec a, vec b) { return vcleq_u8(a, b); }
VECTOR_INLINE vec max_u8(vec a, vec b) { return vmaxq_u8(a, b); }
VECTOR_INLINE vec max_u16(vec a, vec b) {
    return bytes(vmaxq_u16(words(a), words(b)));
}
VECTOR_INLINE vec adds_u16(vec a, vec b) {
    return bytes(vqaddq_u16(words(a), words(b)));
}
VECTOR_INLINE vec subs_u8(vec a, vec b) { return vqsubq_u8(a, b); }
VECTOR_INLINE vec subs_u16(vec a, vec b) {
    return bytes(vqsubq_u16(words(a), words(b)));
}
VECTOR_INLINE vec mullo16(vec a, vec b) {
    return bytes(vmulq_u16(words(a), words(b)));
}
template <int n>
VECTOR_INLINE vec shift_right16(vec a) {
    return bytes(vshrq_n_u16(words(a), n));
}
template <int n>
VECTOR_INLINE vec shift_left16(vec a) {
    return bytes(vshlq_n_u16(words(a), n));
}
// A look-up takes an index of 16 or more as 0: for a shuffle, the index's
// bits 4 to 6 are cleared first, as pshufb ignores them.
VECTOR_INLINE vec lookup8(vec table, vec index) {
    return vqtbl1q_u8(table, index);
}
VECTOR_INLINE vec shuffle8(vec table, vec index) {
    return vqtbl1q_u8(table, vandq_u8(index, vdupq_n_u8(0x8f)));
}
VECTOR_INLINE vec widen_low(vec a) { return bytes(vmovl_u8(vget_low_u8(a))); }
VECTOR_INLINE vec widen_high(vec a) { return bytes(vmovl_high_u8(a)); }
VECTOR_INLINE vec hundreds_low(vec ones, vec hundreds) {
    return bytes(vmlal_u8(vmovl_u8(vget_low_u8(ones)), vget_low_u8(hundreds),
                          vget_low_u8(vdupq_n_u8(100))));
}
VECTOR_INLINE vec hundreds_high(vec ones, vec hundreds) {
    return bytes(vmlal_high_u8(vmovl_high_u8(ones), hundreds, vdupq_n_u8(100)));
}
VECTOR_INLINE bool all_ones(vec a) { return vminvq_u8(a) == 0xff; }

// Each byte's weight, its place in its 8 bytes as a bit.
alignas(16) constexpr unsigned char byte_places[16] = {
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

VECTOR_INLINE uint64_t block_mask(const vec flags[4]) {
    const vec places = vld1q_u8(byte_places);
    vec pairs =
        vpaddq_u8(vandq_u8(flags[0], places), vandq_u8(flags[1], places));
    vec more =
        vpaddq_u8(vandq_u8(flags[2], places), vandq_u8(flags[3], places));
    vec quads = vpaddq_u8(pairs, more);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
}

template <int n>
VECTOR_INLINE vec shifted_on(vec now, vec before, size_t part) {
    if (part == 0) return vextq_u8(vdupq_n_u8(0), now, 16 - n);
    return vextq_u8(before, now, 16 - n);
}

typedef uint8x16_t value_vec;

// The widening gave the values of bytes 0 to 7 in low, 8 to 15 in high.
VECTOR_INLINE void store_values(vec low, vec high, value_vec values[2]) {
    values[0] = low;
    values[1] = high;
}

template <size_t bytes>
VECTOR_INLINE void store_moved(unsigned char* to, value_vec values,
                               const unsigned char* shuffle) {
    uint8x8_t moved = vqtbl1_u8(values, vld1_u8(shuffle));
    if (bytes == 1) {
        uint32_t four = vget_lane_u32(vreinterpret_u32_u8(moved), 0);
        memcpy(to, &four, 4);
    } else {
        vst1_u8(to, moved);
    }
}

// The odd bytes of a and then b, each 8 bytes' weighted flags added into a
// byte.
VECTOR_INLINE uint32_t parity_flags(vec a, vec b) {
    const vec places = vld1q_u8(byte_places);
    vec odd = vandq_u8(vuzp2q_u8(a, b), places);
    vec pairs = vpaddq_u8(odd, odd);
    vec quads = vpaddq_u8(pairs, pairs);
    return vgetq_lane_u16(vreinterpretq_u16_u8(vpaddq_u8(quads, quads)), 0);
}

}  // namespace

#include "plain_blocks_vectors_tpl.h"

size_t read_sample_blocks_neon(const pam_header* header, unsigned char* out,
                               size_t count) {
    return regular_blocks(header, out, count);
}

size_t read_bit_blocks_neon(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count) {
    return even_bit_block_loop(stream, out, position, count);
}

void reverse_bits_neon(unsigned char* row, size_t bytes) {
    reverse_row_bits(row, bytes);
}

vector_code plain_blocks_version_neon(int) { return vector_code::neon; }
