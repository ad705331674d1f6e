// The comparison's own steps: refusing a pair it cannot compare, and
// reporting the pair's PSNR from its sums of squared differences.
#pragma once

#include <cstdint>

#include "pam.h"

// A signed 128-bit integer in two's complement, as two 64-bit halves.
struct exact_sum {
    uint64_t high, low;
};

// The exact sums over a colour pair of the products of each pixel's
// differences of red, green and blue: RR, GG, BB, RG, RB and GB. The sums of
// squared differences of Y, Cb and Cr follow from them, each component being
// a linear form of the three differences.
struct colour_sums {
    exact_sum products[6];
};

// Adds the squared differences of the first samples of a row pair to *sum,
// exactly. Each square is kept modulo 2^32, as an unsigned 32-bit integer.
void add_first_sample_row(const tuple* row1, const tuple* row2, int width,
                          exact_sum* sum);

// Adds the products of an RGB row pair's differences to sums, exactly, so
// that the order in which pixels are added does not matter.
void add_colour_row(const tuple* row1, const tuple* row2, int width,
                    colour_sums* sums);

// The sums of squared differences of Y, Cb and Cr on the scale of the
// samples, from the conversion's exact fractions: each within two ulps of
// the exact value.
void colour_sum_values(const colour_sums* sums, double values[3]);

// Reads the rows of a pair that check_compatibility has passed side by side,
// one row of each image at a time, and sets sums to the sums of squared
// differences of Y, Cb and Cr for an RGB pair, and for another pair to that
// of the first samples and 0, 0. A pair laid out alike (the same depth, of
// one plane or of three for RGB, and both PBM or neither), plain or raw, is
// compared on its rows in the layout of raw rows, as pnm_readrawrow gives
// them; any other pair through tuple rows, as sum_tuple_differences does.
void sum_squared_differences(const pam_header* header1,
                             const pam_header* header2, double sums[3]);

// The same sums of any pair, always through tuple rows, one allocated for
// each image.
void sum_tuple_differences(const pam_header* header1, const pam_header* header2,
                           double sums[3]);

// Returns only if the two images have the same width, height, maxval and
// tuple type, and that type is BLACKANDWHITE, GRAYSCALE or RGB; otherwise ends
// the program with a message about the first test that fails.
void check_compatibility(const pam_header* header1, const pam_header* header2);

// Prints the PSNR of each component, or that it does not differ: one line for
// a bilevel or greyscale pair, a heading and Y, Cb and Cr lines for an RGB
// pair. The sums are those of the squared differences of Y (or of the first
// sample), Cb and Cr.
void report_psnr(const pam_header* header1, const pam_header* header2,
                 double sum1, double sum2, double sum3, const char* name1,
                 const char* name2);
