// The plain readers' blocks in SSE4.1: the portable block readers, built for
// SSE4.1, and a row's bits turned 16 bytes at a time by byte shuffles.
#include <smmintrin.h>

#include "plain_blocks.h"

size_t read_sample_blocks_sse41(const pam_header* header, unsigned char* out,
                                size_t count) {
    return sample_blocks(header, out, count);
}

size_t read_bit_blocks_sse41(pm_stream* stream, unsigned char* out,
                             size_t position, size_t count) {
    return bit_block_loop(stream, out, position, count);
}

// Each half of a byte looked up, into the row's slack.
void reverse_bits_sse41(unsigned char* row, size_t bytes) {
    // Each value of 4 bits with its bits in the opposite order, moved up 4
    // bits and not, the first lowest.
    const __m128i low_reversed =
        _mm_set_epi64x(static_cast<int64_t>(0xf070b030d0509010u),
                       static_cast<int64_t>(0xe060a020c0408000u));
    const __m128i high_reversed =
        _mm_set_epi64x(0x0f070b030d050901, 0x0e060a020c040800);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    for (size_t i = 0; i < bytes; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(row + i);
        __m128i bits = _mm_loadu_si128(at);
        __m128i low = _mm_and_si128(bits, nibble);
        __m128i high = _mm_and_si128(_mm_srli_epi16(bits, 4), nibble);
        _mm_storeu_si128(at,
                         _mm_or_si128(_mm_shuffle_epi8(low_reversed, low),
                                      _mm_shuffle_epi8(high_reversed, high)));
    }
}
