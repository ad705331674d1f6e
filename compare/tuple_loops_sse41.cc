// The loops over tuple rows, built for SSE4.1.
#include "tuple_loops_tpl.h"

// Gives external names to this file's own copy of the shared loops, which the choice of version
// can then call.
uint64_t first_sample_sum_sse41(const tuple* row1, const tuple* row2,
                                int width) {
    return first_sample_row_sum(row1, row2, width);
}

void colour_sums_of_row_sse41(const tuple* row1, const tuple* row2, int width,
                              int64_t row_sums[6]) {
    // Overwrites all six sums, so a caller totalling several rows must add them up itself.
    colour_row_sums(row1, row2, width, row_sums);
}

vector_code tuple_loops_version_sse41(int) { return vector_code::sse41; }
