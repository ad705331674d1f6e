// The row loops: the sums of squared differences of a pair of rows in the
// layout of raw rows, exact in integers, so that every version of them gives
// the same sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_code.h"

// The layouts of raw rows that the loops take: PBM bits, most significant
// first and padded to a byte; one plane of one-byte samples, or of two bytes
// most significant first; and RGB pixels of one- or two-byte samples.
enum class raw_layout { bits, bytes, words, rgb_bytes, rgb_words };

// Sums a pair of rows of width pixels in this layout. Of one plane, sets
// sums[0] to the sum of the squared differences of the samples, which of
// bits is the number of pixels that differ (a bit's difference squared is
// their XOR; the padding bits are ignored). Of RGB, sets sums[0] to sums[5]
// to the sums of the products RR, GG, BB, RG, RB and GB of each pixel's
// differences of red, green and blue. A row of fewer than 2^31 pixels sums in
// 64 bits.
void sum_raw_rows(raw_layout layout, const unsigned char* row1,
                  const unsigned char* row2, size_t width, int64_t sums[6]);

// The versions of sum_raw_rows, of which it calls the one in use: the
// portable loops, and where the build holds them the loops in SSE4.1, in
// AVX2 and in AVX-512, which the processor must run, and in NEON.
void sum_raw_rows_portable(raw_layout layout, const unsigned char* row1,
                           const unsigned char* row2, size_t width,
                           int64_t sums[6]);
void sum_raw_rows_sse41(raw_layout layout, const unsigned char* row1,
                        const unsigned char* row2, size_t width,
                        int64_t sums[6]);
void sum_raw_rows_avx2(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]);
void sum_raw_rows_neon(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]);
void sum_raw_rows_avx512(raw_layout layout, const unsigned char* row1,
                         const unsigned char* row2, size_t width,
                         int64_t sums[6]);

// Adds to sums the portable loops' sums of the last pixels of a row pair, at
// row1 and row2, which a vector version's whole steps leave: sums[0] of one
// plane, sums[0] to sums[5] of RGB. None are left at the end of most rows.
void add_portable_rest(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t pixels,
                       int64_t sums[6]);

// The version of these loops that the family runs, for the tests: the one
// in use where the family has it, AVX2 for AVX-512 where it has no AVX-512
// file, and otherwise the portable one. Each version's file gives its own
// (the int, which they ignore, is for the choice's macro).
vector_code row_loops_version();
vector_code row_loops_version_portable(int);
vector_code row_loops_version_sse41(int);
vector_code row_loops_version_avx2(int);
vector_code row_loops_version_neon(int);
vector_code row_loops_version_avx512(int);
