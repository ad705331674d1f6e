// The loops over tuple rows, built for the build's own processor: the
// version that every build holds, in a file of its own, as the others are,
// so that a 32-bit build can give it the flags that suit it.
#include "tuple_loops_tpl.h"

uint64_t first_sample_sum_portable(const tuple* row1, const tuple* row2,
                                   int width) {
    return first_sample_row_sum(row1, row2, width);
}

void colour_sums_of_row_portable(const tuple* row1, const tuple* row2,
                                 int width, int64_t row_sums[6]) {
    colour_row_sums(row1, row2, width, row_sums);
}

vector_code tuple_loops_version_portable(int) { return vector_code::portable; }
