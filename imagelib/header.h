// What the header reader tells the raster readers of a header's rows.
#pragma once

#include <cstdint>

#include "pam.h"

// The bytes of a row in the layout of raw rows, which plain rows are read
// into too: (width + 7) / 8 for a PBM, and otherwise width * depth samples
// of bytes_per_sample bytes.
uint64_t raw_row_bytes(const pam_header* header);

// The fewest bytes a row's raster can take: raw rows have a fixed size, and
// every sample of a plain row takes at least one byte.
uint64_t least_row_bytes(const pam_header* header);
