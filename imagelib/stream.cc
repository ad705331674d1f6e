// Opening inputs and reading them: every input is read with read(2) into a
// buffer, which is faster than mapping a file on every machine measured, and
// ends in the raster's own message, not a signal, when a file shrinks while
// it is read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "pam.h"
#include "stream.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN
#endif
#endif
#ifdef CORVANE_ASAN
#include <sanitizer/asan_interface.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

// Small enough that the buffer stays in the processor's cache while a row is
// taken from it, large enough that a read costs little per byte: of 64 KiB
// to 1 MiB, the fastest on every pair of the benchmark. The fuzz targets'
// build sets a small one, so that their inputs, of at most 64 KiB, arrive in
// many fills, with numbers, blocks and rows across their ends.
#ifdef IMAGELIB_BUFFER_BYTES
const size_t buffer_capacity = IMAGELIB_BUFFER_BYTES;
#else
const size_t buffer_capacity = size_t{128} * 1024;
#endif
// The bytes of a page. Each read lands in the buffer at the same offset in a
// page as it starts at in the input: the kernel's copy of a page to an
// address a few bytes past its own offset in a page runs three times slower
// on AMD's family 25, each store delaying the loads after it.
const size_t page = 4096;

bool standard_input_taken = false;
// Descriptor 0 was closed when the program started: "-" names no input.
bool standard_input_closed = false;

#ifdef _WIN32
const char null_device[] = "NUL";

bool is_closed(int fd) {
    // The runtime marks a standard descriptor that has no handle with -2.
    intptr_t handle = _get_osfhandle(fd);
    return handle == -1 || handle == -2;
}
#else
const char null_device[] = "/dev/null";

bool is_closed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }
#endif

// In a build with AddressSanitizer, guard_buffer marks the buffer's bytes
// outside those it holds, from start to end, unaddressable, so that a reader
// that loads a byte past what the input gave fails there, as it would past
// the end of a buffer of its own; unguard_buffer marks them all addressable
// again, before the buffer is filled, moved or freed. Elsewhere they do
// nothing.
void guard_buffer(const pm_stream* stream) {
#ifdef CORVANE_ASAN
    ASAN_POISON_MEMORY_REGION(stream->buffer, stream->capacity + page);
    ASAN_UNPOISON_MEMORY_REGION(
        stream->start, static_cast<size_t>(stream->end - stream->start));
#else
    (void)stream;
#endif
}

void unguard_buffer(const pm_stream* stream) {
#ifdef CORVANE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(stream->buffer, stream->capacity + page);
#else
    (void)stream;
#endif
}

}  // namespace

void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!is_closed(fd)) continue;
        if (fd == 0) standard_input_closed = true;
        // Read-only, so that a report to a closed standard output still
        // fails to be written, as it would on the closed descriptor.
        int null = open(null_device, O_RDONLY | O_BINARY);
        if (null >= 0 && null != fd) {
            int moved = dup2(null, fd);
            close(null);
            null = moved;
        }
        if (null < 0)
            pm_error("cannot open %s for a closed standard descriptor: %s",
                     null_device, strerror(errno));
    }
}

pm_stream* open_streams = nullptr;

pm_stream* pm_openr(const char* name) {
    const char* shown = name;
    int fd = 0;
    if (strcmp(name, "-") == 0) {
        if (standard_input_taken)
            pm_error("only one of the files can be standard input ('-')");
        standard_input_taken = true;
        shown = "standard input";
        if (standard_input_closed)
            pm_error("%s: cannot open: %s", shown, strerror(EBADF));
    } else {
        fd = open(name, O_RDONLY | O_BINARY);
        // Windows refuses to open a directory as "permission denied".
        struct stat status;
        if (fd < 0 && errno == EACCES && stat(name, &status) == 0 &&
            S_ISDIR(status.st_mode))
            errno = EISDIR;
        if (fd < 0) pm_error("%s: cannot open: %s", name, strerror(errno));
    }
    struct stat status;
    if (fstat(fd, &status) != 0)
        pm_error("%s: cannot open: %s", shown, strerror(errno));
    if (S_ISDIR(status.st_mode))
        pm_error("%s: cannot open: %s", shown, strerror(EISDIR));

    auto* stream = static_cast<pm_stream*>(calloc(1, sizeof(pm_stream)));
    if (stream == nullptr) pm_error("%s: out of memory", shown);
    stream->next_open = open_streams;
    open_streams = stream;
    stream->name = shown;
    stream->fd = fd;
    // The size is known only for a regular file; standard input redirected
    // from one may already stand past its start.
    off_t offset = lseek(fd, 0, SEEK_CUR);
    stream->unread_size =
        S_ISREG(status.st_mode) && offset >= 0 && status.st_size >= offset
            ? static_cast<int64_t>(status.st_size - offset)
            : -1;
    stream->buffer =
        static_cast<unsigned char*>(malloc(buffer_capacity + page));
    if (stream->buffer == nullptr)
        pm_error("%s: out of memory for the input buffer", shown);
    stream->capacity = buffer_capacity;
    stream->read_offset = offset > 0 ? static_cast<size_t>(offset) % page : 0;
    stream->start = stream->next = stream->end = stream->buffer;
    guard_buffer(stream);
    return stream;
}

void pm_close(pm_stream* stream) {
    pm_stream** link = &open_streams;
    while (*link != stream) link = &(*link)->next_open;
    *link = stream->next_open;
    if (stream->fd != 0) close(stream->fd);
    unguard_buffer(stream);
    free(stream->buffer);
    free(stream->plain_row);
    free(stream);
}

// Moves the have unread bytes to the start of the buffer, or as far past it
// as puts the next read at the offset in a page that it has in the input.
void keep_unread(pm_stream* stream, size_t have) {
    auto address = reinterpret_cast<uintptr_t>(stream->buffer);
    size_t lead = (stream->read_offset - have - address) % page;
    memmove(stream->buffer + lead, stream->next, have);
    stream->start = stream->next = stream->buffer + lead;
    stream->end = stream->next + have;
}

// Doubles the buffer, whose capacity bytes all stand unread.
void grow_buffer(pm_stream* stream) {
    size_t have = stream->capacity;
    if (have > (SIZE_MAX - page) / 2)
        pm_error("%s: out of memory for the input buffer", stream->name);
    size_t doubled = 2 * have;
    size_t lead = static_cast<size_t>(stream->next - stream->buffer);
    auto* buffer =
        static_cast<unsigned char*>(realloc(stream->buffer, doubled + page));
    if (buffer == nullptr)
        pm_error("%s: out of memory for %llu bytes of input", stream->name,
                 static_cast<unsigned long long>(doubled));
    stream->buffer = buffer;
    stream->capacity = doubled;
    stream->next = buffer + lead;
    keep_unread(stream, have);
}

size_t stream_fill(pm_stream* stream, size_t want) {
    size_t have = static_cast<size_t>(stream->end - stream->next);
    if (have >= want || stream->at_end) return have;
    unguard_buffer(stream);
    keep_unread(stream, have);
    while (have < want && !stream->at_end) {
        // The buffer grows only as bytes arrive, so that a header cannot
        // make it larger than twice the input.
        if (have == stream->capacity) grow_buffer(stream);
        unsigned char* free_space =
            stream->buffer + (stream->end - stream->buffer);
        ssize_t got = read(stream->fd, free_space,
                           static_cast<unsigned>(stream->capacity - have));
        if (got < 0) {
            if (errno == EINTR) continue;
            pm_error("%s: cannot read: %s", stream->name, strerror(errno));
        }
        if (got == 0) {
            stream->at_end = true;
            break;
        }
        have += static_cast<size_t>(got);
        stream->end += got;
        stream->read_offset =
            (stream->read_offset + static_cast<size_t>(got)) % page;
        if (stream->unread_size >= 0)
            stream->unread_size =
                stream->unread_size > got ? stream->unread_size - got : 0;
    }
    guard_buffer(stream);
    return have;
}

int64_t stream_remaining(const pm_stream* stream) {
    if (stream->unread_size < 0) return -1;
    return stream->unread_size + (stream->end - stream->next);
}

const char* describe_byte(int byte) {
    static char text[32];
    if (byte < 0) return "the end of the file";
    if (byte >= 0x21 && byte <= 0x7e)
        snprintf(text, sizeof text, "'%c'", byte);
    else
        snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(byte));
    return text;
}
