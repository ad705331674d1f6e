// The loops over raw rows' samples, which the compiler vectorises, that
// every version of them shares: each version's file includes this, built
// with its instruction set's flags, so all of it is in an anonymous
// namespace.
#pragma once

#include <cstddef>

#include "raster_loops.h"

namespace {

// A two-byte sample, most significant byte first: pm_rawword's own, in this
// namespace, so that each version's file builds its own copy, not one that
// the linker could take for another version's callers.
inline unsigned int word_sample(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) << 8 | bytes[1];
}

// The largest of count one-byte samples, and of count two-byte samples most
// significant byte first: loops that the compiler vectorises.
inline unsigned int largest_byte(const unsigned char* in, size_t count) {
    unsigned char largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = in[i] > largest ? in[i] : largest;
    return largest;
}

inline unsigned int largest_word(const unsigned char* in, size_t count) {
    unsigned int largest = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned int word = word_sample(in + 2 * i);
        largest = word > largest ? word : largest;
    }
    return largest;
}

// The largest sample of the first bytes at in, of sample_bytes bytes each.
inline unsigned int largest_sample(const unsigned char* in, size_t bytes,
                                   int sample_bytes) {
    return sample_bytes == 1 ? largest_byte(in, bytes)
                             : largest_word(in, bytes / 2);
}

// Widens a raw row's samples into the tuple row.
inline void widen_bytes(const unsigned char* in, sample* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
}

inline void widen_words(const unsigned char* in, sample* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = word_sample(in + 2 * i);
}

// Widens count samples of sample_bytes bytes each into the tuple row.
inline void widen_samples(const unsigned char* in, sample* out, size_t count,
                          int sample_bytes) {
    if (sample_bytes == 1)
        widen_bytes(in, out, count);
    else
        widen_words(in, out, count);
}

}  // namespace
