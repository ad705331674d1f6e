// The loops over raw rows' samples, built for the build's own processor:
// the version that every build holds.
#include "raster_loops_tpl.h"

unsigned int largest_raw_sample_portable(const unsigned char* in, size_t bytes,
                                         int sample_bytes) {
    return largest_sample(in, bytes, sample_bytes);
}

void widen_raw_samples_portable(const unsigned char* in, sample* out,
                                size_t count, int sample_bytes) {
    widen_samples(in, out, count, sample_bytes);
}

vector_code raster_loops_version_portable(int) { return vector_code::portable; }
