// The plain raster readers, which pnm_readpamrow calls for P1, P2 and P3.
#pragma once

#include <cstddef>

#include "pam.h"

// Reads a plain PBM row (P1) of header->width bits into out, a bit of 1,
// black, as the sample 0.
void read_plain_bits(const pam_header* header, sample* out);

// Reads count decimal samples of a plain PGM or PPM row (P2, P3) into out.
void read_plain_samples(const pam_header* header, sample* out, size_t count);
