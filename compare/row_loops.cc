// The choice of the version of the row loops that sums a row pair.
#include "row_loops.h"

#include "vector_code.h"

void sum_raw_rows(raw_layout layout, const unsigned char* row1,
                  const unsigned char* row2, size_t width, int64_t sums[6]) {
#ifdef CORVANE_AVX2
    if (vector_code_in_use == vector_code::avx2)
        return sum_raw_rows_avx2(layout, row1, row2, width, sums);
#endif
#ifdef CORVANE_SSE41
    if (vector_code_in_use == vector_code::sse41)
        return sum_raw_rows_sse41(layout, row1, row2, width, sums);
#endif
#ifdef CORVANE_NEON
    if (vector_code_in_use == vector_code::neon)
        return sum_raw_rows_neon(layout, row1, row2, width, sums);
#endif
    sum_raw_rows_portable(layout, row1, row2, width, sums);
}
