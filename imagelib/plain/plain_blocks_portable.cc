// The portable block readers of plain rasters: the shared block readers
// over a mask as wide as the processor's registers.
#include "plain_blocks_tpl.h"

// Out of line where the build holds other versions, so that the plain
// readers' loops stay as small where one of those is in use.
#if defined(CORVANE_AVX2) || defined(CORVANE_SSE41) || defined(CORVANE_NEON)
#define PORTABLE_BLOCKS __attribute__((noinline))
#else
#define PORTABLE_BLOCKS
#endif

PORTABLE_BLOCKS size_t read_sample_blocks_portable(const pam_header* header,
                                                   unsigned char* out,
                                                   size_t count) {
    return sample_blocks<register_mask>(header, out, count);
}

PORTABLE_BLOCKS size_t read_bit_blocks_portable(pm_stream* stream,
                                                unsigned char* out,
                                                size_t position, size_t count) {
    return bit_block_loop<register_mask>(stream, out, position, count);
}

// In shifts and masks, 8 bytes at a time, into the row's slack.
void reverse_bits_portable(unsigned char* row, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t word = load_little_endian(row + i);
        word = (word >> 1 & 0x5555555555555555u) | (word & 0x5555555555555555u)
                                                       << 1;
        word = (word >> 2 & 0x3333333333333333u) | (word & 0x3333333333333333u)
                                                       << 2;
        word = (word >> 4 & 0x0f0f0f0f0f0f0f0fu) | (word & 0x0f0f0f0f0f0f0f0fu)
                                                       << 4;
        store_little_endian(row + i, word);
    }
}

vector_code plain_blocks_version_portable(int) { return vector_code::portable; }
