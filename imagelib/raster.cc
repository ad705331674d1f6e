// Holds rows and reads rasters one row at a time: raw rows as they stand,
// plain ones through plain.cc into the same layout, and either widened into
// tuple rows.
//
//   P4 raw PBM     (width + 7) / 8 bytes a row, most significant bit first,
//                  the bits past the width ignored
//   P5, P6, P7     raw samples, one byte each, or two bytes most significant
//                  first when maxval > 255
//
// A PBM bit of 1 is black, which is the sample 0 of a BLACKANDWHITE tuple.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "header.h"
#include "pam.h"
#include "plain/plain.h"
#include "raster.h"
#include "raster_loops.h"
#include "stream.h"

void fail_raster_ends_early(const pam_header* header) {
    pm_error("%s: the raster ends early, in row %d of %d", header->stream->name,
             header->stream->rows_read + 1, header->height);
}

void fail_above_maxval(const pam_header* header) {
    pm_error("%s: row %d holds a sample above the maxval %u",
             header->stream->name, header->stream->rows_read + 1,
             header->maxval);
}

void fail_row_too_large(const pam_header* header) {
    pm_error("%s: a row of %d tuples of depth %d is too large for this machine",
             header->stream->name, header->width, header->depth);
}

namespace {

// Whether a sample of the header's raw rows can be above its maxval: not of
// a PBM, nor where the maxval is the largest value of a sample's bytes.
inline bool samples_can_exceed_maxval(const pam_header* header) {
    return header->format != 4 &&
           header->maxval < (header->bytes_per_sample == 1 ? 255u : 65535u);
}

// Ends the program if one of the samples in the first bytes at in is above
// the maxval.
void check_maxval(const pam_header* header, const unsigned char* in,
                  size_t bytes) {
    if (!samples_can_exceed_maxval(header)) return;
    unsigned int largest =
        largest_raw_sample(in, bytes, header->bytes_per_sample);
    if (largest > header->maxval) fail_above_maxval(header);
}

// Takes the next bytes of the stream as a row.
inline const unsigned char* take_row(pm_stream* stream, size_t bytes) {
    const unsigned char* row = stream->next;
    stream->next += bytes;
    ++stream->rows_read;
    return row;
}

// Reads a raw row of bytes that is not all in the buffer yet, or whose
// samples must be checked against the maxval: out of line, so that
// pnm_readrawrow takes any other row in a few instructions.
__attribute__((noinline)) const unsigned char* read_raw_row_slowly(
    const pam_header* header, size_t bytes) {
    pm_stream* stream = header->stream;
    size_t available = stream_fill(stream, bytes);
    if (available < bytes) {
        // Of a row cut short, a sample above the maxval in what did arrive
        // is reported first, as it would be by a reader that took the row a
        // sample at a time.
        check_maxval(header, stream->next, available);
        fail_raster_ends_early(header);
    }
    check_maxval(header, stream->next, bytes);
    return take_row(stream, bytes);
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

// Reads a plain row into the layout of its raw twin, in a row that the
// stream holds, made when its first row is read: no larger than the first
// row's text, which has arrived by then. Not inlined, so that the raw rows
// that pnm_readrawrow returns cost no more for it.
__attribute__((noinline)) const unsigned char* read_plain_row(
    const pam_header* header) {
    pm_stream* stream = header->stream;
    size_t count =
        static_cast<size_t>(header->width) * static_cast<size_t>(header->depth);
    if (stream->plain_row == nullptr) {
        // pnm_readpaminit has checked that the row and its slack fit in a
        // size_t.
        auto bytes = static_cast<size_t>(raw_row_bytes(header));
        stream->plain_row =
            static_cast<unsigned char*>(malloc(bytes + plain_row_slack));
        if (stream->plain_row == nullptr)
            pm_error("%s: out of memory for a row of %llu bytes", stream->name,
                     static_cast<unsigned long long>(bytes));
    }
    if (header->format == 1)
        read_plain_bits(header, stream->plain_row);
    else
        read_plain_samples(header, stream->plain_row, count);
    ++stream->rows_read;
    return stream->plain_row;
}

}  // namespace

tuple* pnm_allocpamrow(const pam_header* header) {
    auto width = static_cast<size_t>(header->width);
    auto depth = static_cast<size_t>(header->depth);
    if (depth > (SIZE_MAX - sizeof(tuple)) / sizeof(sample) ||
        width > SIZE_MAX / (sizeof(tuple) + depth * sizeof(sample)))
        fail_row_too_large(header);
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
    if (header->format <= 3) return read_plain_row(header);
    pm_stream* stream = header->stream;
    // pnm_readpaminit has checked that a row fits in a size_t.
    auto bytes = static_cast<size_t>(raw_row_bytes(header));
    if (static_cast<size_t>(stream->end - stream->next) < bytes ||
        samples_can_exceed_maxval(header))
        return read_raw_row_slowly(header, bytes);
    return take_row(stream, bytes);
}

int pnm_rawrowsready(const pam_header* header, int most) {
    if (header->format <= 3 || samples_can_exceed_maxval(header)) return 0;
    const pm_stream* stream = header->stream;
    auto held = static_cast<uint64_t>(stream->end - stream->next);
    uint64_t rows = held / raw_row_bytes(header);
    return rows < static_cast<uint64_t>(most) ? static_cast<int>(rows) : most;
}

const unsigned char* pnm_readrawrows(const pam_header* header, int count) {
    pm_stream* stream = header->stream;
    const unsigned char* rows = stream->next;
    stream->next +=
        static_cast<size_t>(count) * static_cast<size_t>(raw_row_bytes(header));
    stream->rows_read += count;
    return rows;
}

void pnm_readpamrow(const pam_header* header, tuple* row) {
    sample* out = row[0];
    size_t count =
        static_cast<size_t>(header->width) * static_cast<size_t>(header->depth);
    const unsigned char* in = pnm_readrawrow(header);
    if (header->format == 1 || header->format == 4)
        widen_bits(in, out, static_cast<size_t>(header->width));
    else
        widen_raw_samples(in, out, count, header->bytes_per_sample);
}

void pm_freerow(tuple* row) {
    drop_row(row);
    free(row);
}
