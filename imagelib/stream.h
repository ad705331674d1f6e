// The library's input: every input, a regular file, a pipe or a terminal,
// read with read(2) into a buffer; and the byte-level helpers that the header
// and raster readers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pam.h"

struct pm_stream {
    const char* name;  // as messages show it
    int fd;
    unsigned char* buffer;  // what has been read, capacity bytes and a page
    size_t capacity;
    const unsigned char* start;  // the first byte of the last fill's
    const unsigned char* next;   // the first unread byte
    const unsigned char* end;    // one past the last byte read
    size_t read_offset;   // where the next read starts in the input, modulo
                          // a page
    bool at_end;          // there are no bytes past end
    int64_t unread_size;  // bytes of the file past end, or -1 when the size
                          // of the input is not known
    int rows_read;
    unsigned char* plain_row;  // a plain image's row in the raw layout
    pm_stream* next_open;
};

// The streams that pm_openr has opened and pm_close has not closed, newest
// first. The library holds them until the process ends.
extern pm_stream* open_streams;

// Opens the null device read-only on each of descriptors 0, 1 and 2 that is
// closed, so that no input opened later takes one of them; a closed
// descriptor 0 makes "-" refused as it would be unopened. Called once, at
// start-up, before any input is opened.
void keep_standard_descriptors();

// Makes at least want bytes available from next, unless the input ends first;
// the buffer grows past its usual capacity only for a want larger than that.
// Returns how many bytes are available.
size_t stream_fill(pm_stream* stream, size_t want);

// The bytes left in the input, counting the buffer, or -1 when not known.
int64_t stream_remaining(const pm_stream* stream);

// The next byte without taking it, or -1 at the end of the input.
inline int stream_peek(pm_stream* stream) {
    if (stream->next == stream->end && stream_fill(stream, 1) == 0) return -1;
    return *stream->next;
}

// Takes the next byte, or returns -1 at the end of the input.
inline int stream_get(pm_stream* stream) {
    int byte = stream_peek(stream);
    if (byte >= 0) ++stream->next;
    return byte;
}

inline bool is_whitespace(int byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

inline bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

// Describes a byte for a message: 'x' for a printable one, "byte 0x00" for
// another, "the end of the file" for -1. Returns a static buffer.
const char* describe_byte(int byte);

// The fuzzing build ends a fatal error by throwing instead of exiting, and
// keeps a list of the rows it has handed out, so that pm_release_all can give
// back what a run left behind. Elsewhere these do nothing.
#ifdef IMAGELIB_FUZZING
void hold_row(tuple* row);
void drop_row(tuple* row);
#else
inline void hold_row(tuple*) {}
inline void drop_row(tuple*) {}
#endif
