// Holds rows and reads rasters, one row at a time.
//
//   P1 plain PBM   width bits a row as '0' and '1', whitespace optional
//   P4 raw PBM     (width + 7) / 8 bytes a row, most significant bit first,
//                  the bits past the width ignored
//   P2, P3 plain   decimal samples separated by whitespace
//   P5, P6, P7     raw samples, one byte each, or two bytes most significant
//                  first when maxval > 255
//
// A PBM bit of 1 is black, which is the sample 0 of a BLACKANDWHITE tuple.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clones.h"
#include "pam.h"
#include "stream.h"

void fail_raster_ends_early(const pam_header* header) {
    pm_error("%s: the raster ends early, in row %d of %d", header->stream->name,
             header->stream->rows_read + 1, header->height);
}

namespace {

[[noreturn]] void fail_above_maxval(const pam_header* header) {
    pm_error("%s: row %d holds a sample above the maxval %u",
             header->stream->name, header->stream->rows_read + 1,
             header->maxval);
}

// The largest of count one-byte samples, and of count two-byte samples most
// significant byte first: loops that the compiler vectorises.
VECTOR_CLONES unsigned int largest_byte(const unsigned char* in, size_t count) {
    unsigned char largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = in[i] > largest ? in[i] : largest;
    return largest;
}

VECTOR_CLONES unsigned int largest_word(const unsigned char* in, size_t count) {
    unsigned int largest = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned int word = pm_rawword(in + 2 * i);
        largest = word > largest ? word : largest;
    }
    return largest;
}

// Ends the program if one of the first count samples at in is above the
// maxval; checks nothing where no sample of that width can be.
void check_maxval(const pam_header* header, const unsigned char* in,
                  size_t count) {
    if (header->format == 4) return;
    unsigned int largest = 0;
    if (header->bytes_per_sample == 1 && header->maxval < 255)
        largest = largest_byte(in, count);
    else if (header->bytes_per_sample == 2 && header->maxval < 65535)
        largest = largest_word(in, count);
    if (largest > header->maxval) fail_above_maxval(header);
}

// Widens a raw row's samples into the tuple row.
VECTOR_CLONES void widen_bytes(const unsigned char* in, sample* out,
                               size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
}

VECTOR_CLONES void widen_words(const unsigned char* in, sample* out,
                               size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = pm_rawword(in + 2 * i);
}

// The eight samples of each byte of a raw PBM row, most significant bit
// first: a bit of 1, black, is the sample 0.
struct byte_samples {
    sample of[256][8];
};

constexpr byte_samples make_byte_samples() {
    byte_samples table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            table.of[byte][bit] = (byte >> (7 - bit) & 1) == 0 ? 1 : 0;
    return table;
}

constexpr byte_samples bit_samples = make_byte_samples();

// All but a row's last byte hold eight pixels; the last holds the rest.
void widen_bits(const unsigned char* in, sample* out, size_t width) {
    size_t whole = width / 8;
    for (size_t i = 0; i < whole; ++i)
        memcpy(out + 8 * i, bit_samples.of[in[i]], sizeof(sample) * 8);
    if (8 * whole < width)
        memcpy(out + 8 * whole, bit_samples.of[in[whole]],
               sizeof(sample) * (width - 8 * whole));
}

void read_plain_bits(const pam_header* header, sample* out) {
    pm_stream* stream = header->stream;
    for (int column = 0; column < header->width; ++column) {
        int byte = stream_get(stream);
        while (is_whitespace(byte)) byte = stream_get(stream);
        if (byte < 0) fail_raster_ends_early(header);
        if (byte != '0' && byte != '1')
            pm_error("%s: expected a bit (0 or 1) in row %d, found %s",
                     stream->name, stream->rows_read + 1, describe_byte(byte));
        out[column] = byte == '0' ? 1 : 0;
    }
}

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

// The 8 bytes at in as an integer whose lowest byte is the first, on every
// processor.
uint64_t load_little_endian(const unsigned char* in) {
    uint64_t bytes;
    memcpy(&bytes, in, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    return bytes;
}

// Reads a number of 1 to 7 digits from the 8 bytes at in, without a branch
// on its length, which is what a text of random samples mispredicts most.
// Returns its length, or 0 when the 8 bytes start with no digit or with 8 of
// them. The three multiplications join digits in pairs, fours and eights.
size_t parse_short_number(const unsigned char* in, unsigned int* value) {
    uint64_t digits = load_little_endian(in) ^ 0x3030303030303030u;
    // '0'..'9' are now 0..9. The high bit of each byte up to the first
    // non-digit is set just where that byte is not a digit; carries only run
    // into the bytes after it.
    uint64_t non_digits =
        ((digits + 0x7676767676767676u) | digits) & 0x8080808080808080u;
    if (non_digits == 0) return 0;
    auto length = static_cast<size_t>(__builtin_ctzll(non_digits)) / 8;
    if (length == 0) return 0;
    uint64_t number = digits << (8 * (8 - length));
    number = (number & 0x0f0f0f0f0f0f0f0fu) * 2561 >> 8;
    number = (number & 0x00ff00ff00ff00ffu) * 6553601 >> 16;
    *value = static_cast<unsigned int>(
        (number & 0x0000ffff0000ffffu) * 42949672960001u >> 32);
    return length;
}

// Parses decimal samples straight from the stream's bytes, a number split
// between two fills of the buffer included.
void read_plain_samples(const pam_header* header, sample* out, size_t count) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    const unsigned char* end = stream->end;
    for (size_t i = 0; i < count; ++i) {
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
        size_t length = end - at >= 8 ? parse_short_number(at, &value) : 0;
        if (length > 0) {
            if (value > header->maxval) fail_above_maxval(header);
            at += length;
            out[i] = value;
            continue;
        }
        do {
            for (; at < end && is_digit(*at); ++at) {
                value = value * 10 + static_cast<unsigned int>(*at - '0');
                if (value > header->maxval) fail_above_maxval(header);
            }
        } while (at == end && refill(stream, &at, &end));
        out[i] = value;
    }
    stream->next = at;
}

}  // namespace

tuple* pnm_allocpamrow(const pam_header* header) {
    // pnm_readpaminit has checked that this size fits in a size_t.
    auto width = static_cast<size_t>(header->width);
    auto depth = static_cast<size_t>(header->depth);
    size_t bytes = width * (sizeof(tuple) + depth * sizeof(sample));
    // The samples start on a cache line: the row loops store and load them a
    // vector at a time, and a vector that straddles two lines costs two.
    const size_t line = 64;
    auto* row = bytes <= SIZE_MAX - line
                    ? static_cast<tuple*>(malloc(bytes + line))
                    : nullptr;
    if (row == nullptr)
        pm_error("%s: out of memory for a row of %llu bytes",
                 header->stream->name, static_cast<unsigned long long>(bytes));
    hold_row(row);
    auto* pointers_end = reinterpret_cast<unsigned char*>(row + width);
    size_t skip =
        (line - reinterpret_cast<uintptr_t>(pointers_end) % line) % line;
    auto* samples = reinterpret_cast<sample*>(pointers_end + skip);
    for (size_t column = 0; column < width; ++column)
        row[column] = samples + column * depth;
    return row;
}

const unsigned char* pnm_readrawrow(const pam_header* header) {
    pm_stream* stream = header->stream;
    // pnm_readpaminit has checked that a row fits in a size_t.
    auto bytes = static_cast<size_t>(least_row_bytes(header));
    size_t available = stream_fill(stream, bytes);
    if (available < bytes) {
        // Of a row cut short, a sample above the maxval in what did arrive
        // is reported first, as it would be by a reader that took the row a
        // sample at a time.
        check_maxval(header, stream->next,
                     available / static_cast<size_t>(header->bytes_per_sample));
        fail_raster_ends_early(header);
    }
    const unsigned char* row = stream->next;
    check_maxval(header, row,
                 bytes / static_cast<size_t>(header->bytes_per_sample));
    stream->next += bytes;
    ++stream->rows_read;
    return row;
}

void pnm_readpamrow(const pam_header* header, tuple* row) {
    sample* out = row[0];
    size_t count =
        static_cast<size_t>(header->width) * static_cast<size_t>(header->depth);
    if (header->format <= 3) {
        if (header->format == 1)
            read_plain_bits(header, out);
        else
            read_plain_samples(header, out, count);
        ++header->stream->rows_read;
        return;
    }
    const unsigned char* in = pnm_readrawrow(header);
    if (header->format == 4)
        widen_bits(in, out, static_cast<size_t>(header->width));
    else if (header->bytes_per_sample == 1)
        widen_bytes(in, out, count);
    else
        widen_words(in, out, count);
}

void pm_freerow(tuple* row) {
    drop_row(row);
    free(row);
}
