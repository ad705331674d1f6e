// Reads plain rasters, one row at a time, into the layout of the same row
// of their raw twins:
//
//   P1 plain PBM   width bits a row as '0' and '1', whitespace optional,
//                  read as P4's: a '1', black, as a bit of 1, most
//                  significant first, the bits past the width 0
//   P2, P3 plain   decimal samples separated by whitespace, read as P5's and
//                  P6's: one byte each, or two bytes most significant first
//                  when maxval > 255
//
// A block of 64 bytes at a time where the buffer holds one, by the block
// readers of the version in use, and byte by byte where a block cannot be
// taken, which gives every message.
#include <cstdint>
#include <cstring>

#include "pam.h"
#include "plain.h"
#include "plain_blocks.h"
#include "stream.h"
#include "vector_code.h"

namespace {

// Moves the stream to *at, makes more of it available, and points *at and
// *end at what is. Returns false at the end of the input.
bool refill(pm_stream* stream, const unsigned char** at,
            const unsigned char** end) {
    stream->next = *at;
    size_t available = stream_fill(stream, 1);
    *at = stream->next;
    *end = stream->end;
    return available > 0;
}

// Takes one bit byte by byte, with the messages of a bad or missing one:
// 1 for a '1', black.
unsigned int read_plain_bit(const pam_header* header) {
    pm_stream* stream = header->stream;
    int byte = stream_get(stream);
    while (is_whitespace(byte)) byte = stream_get(stream);
    if (byte < 0) fail_raster_ends_early(header);
    if (byte != '0' && byte != '1')
        pm_error("%s: expected a bit (0 or 1) in row %d, found %s",
                 stream->name, stream->rows_read + 1, describe_byte(byte));
    return byte == '1' ? 1 : 0;
}

// Takes one decimal sample byte by byte, with the messages of a bad or
// missing one.
sample read_plain_sample(const pam_header* header) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    const unsigned char* end = stream->end;
    do {
        while (at < end && is_whitespace(*at)) ++at;
    } while (at == end && refill(stream, &at, &end));
    if (at == end) fail_raster_ends_early(header);
    if (!is_digit(*at)) {
        stream->next = at;
        pm_error("%s: expected a sample in row %d, found %s", stream->name,
                 stream->rows_read + 1, describe_byte(*at));
    }
    unsigned int value = 0;
    do {
        for (; at < end && is_digit(*at); ++at) {
            value = value * 10 + static_cast<unsigned int>(*at - '0');
            if (value > header->maxval) fail_above_maxval(header);
        }
    } while (at == end && refill(stream, &at, &end));
    stream->next = at;
    return value;
}

// Turns the bits of each of a row's bytes into the opposite order, in
// shifts and masks.
void reverse_bits(unsigned char* row, size_t bytes) {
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

// The portable block readers: out of line where the build holds other
// versions, so that the readers' loops stay as small where one of those is
// in use, and inlined where they are the only ones.
#if defined(CORVANE_AVX2) || defined(CORVANE_SSE41) || defined(CORVANE_NEON)
#define PORTABLE_BLOCKS __attribute__((noinline))
#else
#define PORTABLE_BLOCKS inline __attribute__((always_inline))
#endif

PORTABLE_BLOCKS size_t portable_sample_blocks(const pam_header* header,
                                              unsigned char* out,
                                              size_t count) {
    return sample_blocks<portable_mask>(header, out, count);
}

PORTABLE_BLOCKS size_t portable_bit_blocks(pm_stream* stream,
                                           unsigned char* out, size_t position,
                                           size_t count) {
    return bit_block_loop<portable_mask>(stream, out, position, count);
}

// The block readers of the version in use.
size_t read_sample_blocks(const pam_header* header, unsigned char* out,
                          size_t count) {
#ifdef CORVANE_AVX2
    if (vector_code_in_use == vector_code::avx2)
        return read_sample_blocks_avx2(header, out, count);
#endif
#ifdef CORVANE_SSE41
    if (vector_code_in_use == vector_code::sse41)
        return read_sample_blocks_sse41(header, out, count);
#endif
#ifdef CORVANE_NEON
    if (vector_code_in_use == vector_code::neon)
        return read_sample_blocks_neon(header, out, count);
#endif
    return portable_sample_blocks(header, out, count);
}

size_t read_bit_blocks(pm_stream* stream, unsigned char* out, size_t position,
                       size_t count) {
#ifdef CORVANE_AVX2
    if (vector_code_in_use == vector_code::avx2)
        return read_bit_blocks_avx2(stream, out, position, count);
#endif
#ifdef CORVANE_SSE41
    if (vector_code_in_use == vector_code::sse41)
        return read_bit_blocks_sse41(stream, out, position, count);
#endif
#ifdef CORVANE_NEON
    if (vector_code_in_use == vector_code::neon)
        return read_bit_blocks_neon(stream, out, position, count);
#endif
    return portable_bit_blocks(stream, out, position, count);
}

void reverse_row_bits(unsigned char* row, size_t bytes) {
#ifdef CORVANE_AVX2
    if (vector_code_in_use == vector_code::avx2)
        return reverse_bits_avx2(row, bytes);
#endif
#ifdef CORVANE_SSE41
    if (vector_code_in_use == vector_code::sse41)
        return reverse_bits_sse41(row, bytes);
#endif
#ifdef CORVANE_NEON
    if (vector_code_in_use == vector_code::neon)
        return reverse_bits_neon(row, bytes);
#endif
    reverse_bits(row, bytes);
}

}  // namespace

// Reads a plain PBM row a block at a time where the buffer holds a block,
// and byte by byte elsewhere and where a block holds no bit it can take:
// the reader never waits for input past the bit it needs, as a program
// that writes an image into a pipe and waits for the answer needs. The bits
// are placed a byte's first bit lowest, the order in which the blocks give
// them, and turned at the end into a raw row's order.
void read_plain_bits(const pam_header* header, unsigned char* out) {
    auto width = static_cast<size_t>(header->width);
    size_t row_bytes = (width + 7) / 8;
    memset(out, 0, row_bytes + plain_row_slack);
    for (size_t i = 0; i < width;) {
        i += read_bit_blocks(header->stream, out, i, width - i);
        if (i < width) {
            out[i / 8] = static_cast<unsigned char>(
                out[i / 8] | read_plain_bit(header) << (i % 8));
            ++i;
        }
    }
    reverse_row_bits(out, row_bytes);
}

// Reads count decimal samples a block at a time where the buffer holds a
// block, and byte by byte elsewhere and where a block holds no number it can
// take, a number split between two fills of the buffer included: the reader
// never waits for input past the sample it needs.
void read_plain_samples(const pam_header* header, unsigned char* out,
                        size_t count) {
    auto bytes = static_cast<size_t>(header->bytes_per_sample);
    for (size_t i = 0; i < count;) {
        i += read_sample_blocks(header, out + bytes * i, count - i);
        if (i < count) store_sample(out, i++, read_plain_sample(header), bytes);
    }
}
