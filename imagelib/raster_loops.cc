// The choice of the version of the loops over raw rows' samples.
#include "raster_loops.h"

#include "vector_code.h"

unsigned int largest_raw_sample(const unsigned char* in, size_t bytes,
                                int sample_bytes) {
    RETURN_VERSION_IN_USE(largest_raw_sample, in, bytes, sample_bytes);
}

void widen_raw_samples(const unsigned char* in, sample* out, size_t count,
                       int sample_bytes) {
    RETURN_VERSION_IN_USE(widen_raw_samples, in, out, count, sample_bytes);
}

vector_code raster_loops_version() {
    RETURN_VERSION_IN_USE(raster_loops_version, 0);
}
