// The loops over raw rows' samples, built for SSE4.1.
#include "raster_loops_tpl.h"

unsigned int largest_raw_sample_sse41(const unsigned char* in, size_t bytes,
                                      int sample_bytes) {
    // Here the length is in bytes: 6 bytes of two-byte samples make 3 words, and none give 0.
    return largest_sample(in, bytes, sample_bytes);
}

void widen_raw_samples_sse41(const unsigned char* in, sample* out, size_t count,
                             int sample_bytes) {
    // Here count is in samples, so two-byte ones read 2 * count bytes.
    widen_samples(in, out, count, sample_bytes);
}

vector_code raster_loops_version_sse41(int) { return vector_code::sse41; }
