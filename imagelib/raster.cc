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
#include <cstdlib>

#include "clones.h"
#include "pam.h"
#include "stream.h"

void fail_raster_ends_early(const pam_header* header) {
    pm_error("%s: the raster ends early, in row %d of %d",
             header->stream->name, header->stream->rows_read + 1,
             header->height);
}

namespace {

[[noreturn]] void fail_above_maxval(const pam_header* header) {
    pm_error("%s: row %d holds a sample above the maxval %u",
             header->stream->name, header->stream->rows_read + 1,
             header->maxval);
}

// The loops over a row's bytes are written so that the compiler vectorises
// them: a plain widening copy, and a maximum taken apart from it.
AVX2_CLONE void read_raw_bytes(const pam_header* header, sample* out, size_t count) {
    pm_stream* stream = header->stream;
    while (count > 0) {
        size_t available = stream_fill(stream, 1);
        if (available == 0) fail_raster_ends_early(header);
        size_t n = available < count ? available : count;
        const unsigned char* in = stream->next;
        for (size_t i = 0; i < n; ++i) out[i] = in[i];
        if (header->maxval < 255) {
            unsigned char largest = 0;
            for (size_t i = 0; i < n; ++i)
                largest = in[i] > largest ? in[i] : largest;
            if (largest > header->maxval) fail_above_maxval(header);
        }
        stream->next += n;
        out += n;
        count -= n;
    }
}

AVX2_CLONE void read_raw_words(const pam_header* header, sample* out, size_t count) {
    pm_stream* stream = header->stream;
    while (count > 0) {
        size_t available = stream_fill(stream, 2) / 2;
        if (available == 0) fail_raster_ends_early(header);
        size_t n = available < count ? available : count;
        const unsigned char* in = stream->next;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<sample>(in[2 * i] << 8 | in[2 * i + 1]);
        if (header->maxval < 65535) {
            sample largest = 0;
            for (size_t i = 0; i < n; ++i)
                largest = out[i] > largest ? out[i] : largest;
            if (largest > header->maxval) fail_above_maxval(header);
        }
        stream->next += 2 * n;
        out += n;
        count -= n;
    }
}

AVX2_CLONE void read_raw_bits(const pam_header* header, sample* out) {
    pm_stream* stream = header->stream;
    auto width = static_cast<size_t>(header->width);
    size_t column = 0;
    while (column < width) {
        size_t available = stream_fill(stream, 1);
        if (available == 0) fail_raster_ends_early(header);
        size_t bytes = (width - column + 7) / 8;
        size_t n = available < bytes ? available : bytes;
        for (size_t i = 0; i < n; ++i) {
            unsigned int white = ~stream->next[i] & 0xffu;
            size_t bits = width - column < 8 ? width - column : 8;
            for (size_t bit = 0; bit < bits; ++bit)
                out[column + bit] = white >> (7 - bit) & 1u;
            column += bits;
        }
        stream->next += n;
    }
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

void read_plain_samples(const pam_header* header, sample* out, size_t count) {
    pm_stream* stream = header->stream;
    for (size_t i = 0; i < count; ++i) {
        int byte = stream_peek(stream);
        while (is_whitespace(byte)) {
            ++stream->next;
            byte = stream_peek(stream);
        }
        if (byte < 0) fail_raster_ends_early(header);
        if (!is_digit(byte))
            pm_error("%s: expected a sample in row %d, found %s", stream->name,
                     stream->rows_read + 1, describe_byte(byte));
        unsigned int value = 0;
        for (; is_digit(byte); byte = stream_peek(stream)) {
            value = value * 10 + static_cast<unsigned int>(byte - '0');
            if (value > header->maxval) fail_above_maxval(header);
            ++stream->next;
        }
        out[i] = value;
    }
}

}  // namespace

tuple* pnm_allocpamrow(const pam_header* header) {
    // pnm_readpaminit has checked that this size fits in a size_t.
    auto width = static_cast<size_t>(header->width);
    auto depth = static_cast<size_t>(header->depth);
    size_t bytes = width * (sizeof(tuple) + depth * sizeof(sample));
    auto* row = static_cast<tuple*>(malloc(bytes > 0 ? bytes : 1));
    if (row == nullptr)
        pm_error("%s: out of memory for a row of %llu bytes",
                 header->stream->name, static_cast<unsigned long long>(bytes));
    hold_row(row);
    auto* samples = reinterpret_cast<sample*>(row + width);
    for (size_t column = 0; column < width; ++column)
        row[column] = samples + column * depth;
    return row;
}

void pnm_readpamrow(const pam_header* header, tuple* row) {
    sample* out = row[0];
    size_t count = static_cast<size_t>(header->width) *
                   static_cast<size_t>(header->depth);
    switch (header->format) {
    case 1: read_plain_bits(header, out); break;
    case 2:
    case 3: read_plain_samples(header, out, count); break;
    case 4: read_raw_bits(header, out); break;
    default:
        if (header->bytes_per_sample == 1)
            read_raw_bytes(header, out, count);
        else
            read_raw_words(header, out, count);
    }
    ++header->stream->rows_read;
}

void pm_freerow(tuple* row) {
    drop_row(row);
    free(row);
}
