// The choice of the version of the loops over tuple rows.
#include "tuple_loops.h"

#include "vector_code.h"

uint64_t first_sample_sum(const tuple* row1, const tuple* row2, int width) {
    RETURN_VERSION_IN_USE(first_sample_sum, row1, row2, width);
}

void colour_sums_of_row(const tuple* row1, const tuple* row2, int width,
                        int64_t row_sums[6]) {
    RETURN_VERSION_IN_USE(colour_sums_of_row, row1, row2, width, row_sums);
}

vector_code tuple_loops_version() {
    RETURN_VERSION_IN_USE(tuple_loops_version, 0);
}
