// The raster readers' fatal errors, which the plain readers end in too.
#pragma once

#include "pam.h"

// Ends the program: the header's raster ends before its current row does.
[[noreturn]] void fail_raster_ends_early(const pam_header* header);

// Ends the program: the header's current row holds a sample above its maxval.
[[noreturn]] void fail_above_maxval(const pam_header* header);

// Ends the program: a row of the header's tuples, or its row in the layout of
// raw rows, cannot be held in this machine's address space.
[[noreturn]] void fail_row_too_large(const pam_header* header);
