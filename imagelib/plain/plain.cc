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
#include "plain_blocks_tpl.h"
#include "raster.h"
#include "stream.h"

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
    // The row's bytes, into which the bit readers OR the bits: the bytes past
    // them they store back as they load them, and the turn of the bits
    // writes there what it will.
    memset(out, 0, row_bytes);
    for (size_t i = 0; i < width;) {
        i += read_bit_blocks(header->stream, out, i, width - i);
        if (i < width) {
            out[i / 8] = static_cast<unsigned char>(
                out[i / 8] | read_plain_bit(header) << (i % 8));
            ++i;
        }
    }
    reverse_bits(out, row_bytes);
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
