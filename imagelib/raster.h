// The raster readers' fatal errors, which the plain readers end in too.
#pragma once

#include "pam.h"

// Ends the program: the header's raster ends before its current row does.
[[noreturn]] void fail_raster_ends_early(const pam_header* header);

// Ends the program: the header's current row holds a sample above its maxval.
[[noreturn]] void fail_above_maxval(const pam_header* header);
