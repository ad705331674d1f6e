// The comparison's own steps: refusing a pair it cannot compare, and
// reporting the pair's PSNR from its sums of squared differences.
#pragma once

#include "pam.h"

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
