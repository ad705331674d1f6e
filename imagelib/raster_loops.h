// The loops over the samples of raw rows: the largest of them, for the
// check against the maxval, and their widening into a tuple row.
#pragma once

#include <cstddef>

#include "pam.h"
#include "vector_code.h"

// The largest sample of the first bytes at in, of sample_bytes bytes each,
// most significant first.
unsigned int largest_raw_sample(const unsigned char* in, size_t bytes,
                                int sample_bytes);

// Widens count samples of sample_bytes bytes each, most significant first,
// into the samples at out.
void widen_raw_samples(const unsigned char* in, sample* out, size_t count,
                       int sample_bytes);

// The versions of those, of which they call the one in use: the portable
// loops, and where the build holds them the same loops built for SSE4.1 and
// for AVX2, which the processor must run.
unsigned int largest_raw_sample_portable(const unsigned char* in, size_t bytes,
                                         int sample_bytes);
void widen_raw_samples_portable(const unsigned char* in, sample* out,
                                size_t count, int sample_bytes);
unsigned int largest_raw_sample_sse41(const unsigned char* in, size_t bytes,
                                      int sample_bytes);
void widen_raw_samples_sse41(const unsigned char* in, sample* out, size_t count,
                             int sample_bytes);
unsigned int largest_raw_sample_avx2(const unsigned char* in, size_t bytes,
                                     int sample_bytes);
void widen_raw_samples_avx2(const unsigned char* in, sample* out, size_t count,
                            int sample_bytes);

// The version of these loops that the family runs, for the tests: the one
// in use where the family has it, AVX2 for AVX-512 where it has no AVX-512
// file, and otherwise the portable one. Each version's file gives its own
// (the int, which they ignore, is for the choice's macro).
vector_code raster_loops_version();
vector_code raster_loops_version_portable(int);
vector_code raster_loops_version_sse41(int);
vector_code raster_loops_version_avx2(int);
