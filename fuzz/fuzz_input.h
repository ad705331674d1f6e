// Hands a fuzzer's bytes to the library the way a file reaches it: by a name
// that pm_openr opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Writes the bytes to an in-memory regular file. Returns the name that opens
// it; *fd is the descriptor to close after the run.
inline std::string memory_file(const uint8_t* data, size_t size, int* fd) {
    *fd = memfd_create("fuzz-input", 0);
    if (*fd < 0 || write(*fd, data, size) != static_cast<ssize_t>(size))
        abort();
    return "/proc/self/fd/" + std::to_string(*fd);
}

// Writes the bytes into a pipe and closes its writing end, so the input has
// no size the reader can know. Returns the name that opens the reading end;
// *fd is that end, to close after the run.
inline std::string pipe_file(const uint8_t* data, size_t size, int* fd) {
    int ends[2];
    if (pipe(ends) != 0) abort();
    if (size > 65536 &&
        fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size)) < 0)
        abort();
    if (write(ends[1], data, size) != static_cast<ssize_t>(size)) abort();
    close(ends[1]);
    *fd = ends[0];
    return "/proc/self/fd/" + std::to_string(*fd);
}
