// The plain raster readers, which the row operations call for P1, P2 and P3:
// each reads a row into the layout of the same row of its raw twin.
#pragma once

#include <cstddef>

#include "pam.h"

// The bytes past a raw row's own that a row given to the plain readers
// holds, which they write a vector at a time: the AVX-512 reader stores 64
// bytes at a time.
const size_t plain_row_slack = 64;

// Reads a plain PBM row (P1) into out as P4 holds it: (width + 7) / 8 bytes,
// a '1' (black) as a bit of 1, most significant first, the bits past the
// width 0. out holds plain_row_slack bytes more.
void read_plain_bits(const pam_header* header, unsigned char* out);

// Reads count decimal samples of a plain PGM or PPM row (P2, P3) into out as
// P5 and P6 hold them: bytes_per_sample bytes each, most significant first.
// out holds plain_row_slack bytes more.
void read_plain_samples(const pam_header* header, unsigned char* out,
                        size_t count);
