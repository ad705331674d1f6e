// The choice of the version of the row loops that sums a row pair.
#include "row_loops.h"

#include "vector_code.h"

void sum_raw_rows(raw_layout layout, const unsigned char* row1,
                  const unsigned char* row2, size_t width, int64_t sums[6]) {
    RETURN_VERSION_IN_USE(sum_raw_rows, layout, row1, row2, width, sums);
}

vector_code row_loops_version() { RETURN_VERSION_IN_USE(row_loops_version, 0); }
