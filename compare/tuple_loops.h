// The loops over tuple rows: the sums of squared differences of a pair of
// rows as the library gives them, tuples of samples, exact in integers.
#pragma once

#include <cstdint>

#include "pam.h"
#include "vector_code.h"

// The sum over a row pair of the squared differences of the first samples,
// each square modulo 2^32.
uint64_t first_sample_sum(const tuple* row1, const tuple* row2, int width);

// The sums over an RGB row pair of the products RR, GG, BB, RG, RB and GB
// of each pixel's differences of red, green and blue, in 64 bits: a row of
// up to 2^31 - 1 pixels holds them.
void colour_sums_of_row(const tuple* row1, const tuple* row2, int width,
                        int64_t row_sums[6]);

// The versions of those, of which they call the one in use: the portable
// loops, and where the build holds them the same loops built for SSE4.1 and
// for AVX2, which the processor must run.
uint64_t first_sample_sum_portable(const tuple* row1, const tuple* row2,
                                   int width);
void colour_sums_of_row_portable(const tuple* row1, const tuple* row2,
                                 int width, int64_t row_sums[6]);
uint64_t first_sample_sum_sse41(const tuple* row1, const tuple* row2,
                                int width);
void colour_sums_of_row_sse41(const tuple* row1, const tuple* row2, int width,
                              int64_t row_sums[6]);
uint64_t first_sample_sum_avx2(const tuple* row1, const tuple* row2, int width);
void colour_sums_of_row_avx2(const tuple* row1, const tuple* row2, int width,
                             int64_t row_sums[6]);

// The version of these loops that the family runs, for the tests: the one
// in use where the family has it, AVX2 for AVX-512 where it has no AVX-512
// file, and otherwise the portable one. Each version's file gives its own
// (the int, which they ignore, is for the choice's macro).
vector_code tuple_loops_version();
vector_code tuple_loops_version_portable(int);
vector_code tuple_loops_version_sse41(int);
vector_code tuple_loops_version_avx2(int);
