// The library's options, messages and fatal errors.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "pam.h"
#include "stream.h"
#include "vector_code.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION must name the project version"
#endif

// Turns the command line into the list of files, and carries all text to the user: report lines to
// standard output, failures to standard error. A report line that cannot be written becomes a
// failure itself, through pm_error, which never returns: it exits with status 1, or throws in a
// fuzzing build. pnm_init settles the standard descriptors first, since its own answers are
// printed through pm_message.
void pnm_init(int* argc, char** argv) {
    keep_standard_descriptors();
    int kept = 1;
    bool options = true;
    for (int i = 1; i < *argc; ++i) {
        const char* argument = argv[i];
        // Only the first "--" is dropped; a second one is kept as a file name.
        if (options && strcmp(argument, "--") == 0) {
            options = false;
        } else if (options && (strcmp(argument, "--version") == 0 ||
                               strcmp(argument, "-version") == 0)) {
            pm_message("corvane %s", CORVANE_VERSION);
            pm_message("vector code: %s", vector_code_name(vector_code_in_use));
            exit(0);
        } else if (options && (strcmp(argument, "--help") == 0 ||
                               strcmp(argument, "-h") == 0)) {
            pm_message("usage: corvane FILE1 FILE2");
            pm_message(
                "Prints the peak signal-to-noise ratio of two PBM, PGM, "
                "PPM or PAM images in dB: one value for a bilevel or "
                "greyscale pair, one each for Y, Cb and Cr for a colour "
                "pair.");
            pm_message(
                "A FILE of '-' is standard input. '--' ends the "
                "options, for a FILE whose name starts with '-'.");
            exit(0);
        } else {
            // kept never passes i, so no argument is overwritten before it is read.
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
}

void pm_message(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
    fputc('\n', stdout);
    // Flushing each line makes a failed write show here, while errno can still tell why.
    if (fflush(stdout) != 0 || ferror(stdout))
        pm_error("cannot write to standard output: %s", strerror(errno));
}

const char* pm_escaped(const char* bytes, size_t length, char* out,
                       size_t capacity) {
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        char escape[5] = {static_cast<char>(byte)};
        // A NUL byte is escaped too, so strlen below never sees an empty escape.
        if (byte < 0x20 || byte > 0x7e)
            snprintf(escape, sizeof escape, "\\x%02x", byte);
        size_t size = strlen(escape);
        // Keeps a byte for the NUL and never splits an escape: \x1b needs a capacity of 5, and at
        // 4 is left out.
        if (used + size >= capacity) break;
        memcpy(out + used, escape, size);
        used += size;
    }
    if (capacity > 0) out[used] = '\0';
    return out;
}

void pm_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
#ifdef IMAGELIB_FUZZING
    // The whole message, however long: an escaped tuple type takes four
    // bytes a byte.
    va_list measure;
    // Measuring uses up its argument list, so it gets a copy.
    va_copy(measure, arguments);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A failed measurement, below 0, leaves one byte, an empty message.
    std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1);
    vsnprintf(message.data(), message.size(), format, arguments);
    va_end(arguments);
    // The exception holds its own copy of the text, which outlives the vector.
    throw std::runtime_error(message.data());
#else
    fputs("corvane: ", stderr);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    exit(1);
#endif
}
