// The operations of the plain readers' blocks that the x86 versions share,
// over a vector of either width, from the instructions that each version
// file has defined on its own vector, vec, in an anonymous namespace:
// byte_mask (pmovmskb), min_u8, unpacklo8, unpackhi8 and maddubs. Each x86
// version includes this, and then the blocks' shapes,
// plain_blocks_vectors_tpl.h.
#pragma once

#include "plain_blocks_tpl.h"

namespace {

inline __attribute__((always_inline)) uint64_t block_mask(
    const vec flags[block_bytes / sizeof(vec)]) {
    uint64_t mask = 0;
#pragma GCC unroll 4
    for (size_t part = 0; part < block_bytes / sizeof(vec); ++part)
        mask |= uint64_t{byte_mask(flags[part])} << (sizeof(vec) * part);
    return mask;
}

inline __attribute__((always_inline)) vec at_most_u8(vec a, vec b) {
    return equal8(min_u8(a, b), a);
}

inline __attribute__((always_inline)) vec lookup8(vec table, vec index) {
    return shuffle8(table, index);
}

inline __attribute__((always_inline)) vec widen_low(vec bytes) {
    return unpacklo8(bytes, vec{});
}

inline __attribute__((always_inline)) vec widen_high(vec bytes) {
    return unpackhi8(bytes, vec{});
}

inline __attribute__((always_inline)) vec hundreds_low(vec ones, vec hundreds) {
    return maddubs(unpacklo8(ones, hundreds), splat16(100 << 8 | 1));
}

inline __attribute__((always_inline)) vec hundreds_high(vec ones,
                                                        vec hundreds) {
    return maddubs(unpackhi8(ones, hundreds), splat16(100 << 8 | 1));
}

typedef __m128i value_vec;

template <size_t bytes>
inline __attribute__((always_inline)) void store_moved(
    unsigned char* to, value_vec values, const unsigned char* shuffle) {
    __m128i moved = _mm_shuffle_epi8(
        values, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle)));
    if (bytes == 1) {
        auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(moved));
        memcpy(to, &four, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), moved);
    }
}

}  // namespace
