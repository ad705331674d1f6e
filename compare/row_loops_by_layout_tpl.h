// The switch from a row pair's layout to its loop, as sum_raw_rows takes
// it, that every version of the row loops shares: each version's file
// includes this after it has defined its loops, count_differing_bits,
// sum_byte_squares, sum_word_squares, sum_byte_products and
// sum_word_products, in an anonymous namespace, and builds its own copy.
#pragma once

#include "row_loops.h"

namespace {

inline void sum_rows_by_layout(raw_layout layout, const unsigned char* row1,
                               const unsigned char* row2, size_t width,
                               int64_t sums[6]) {
    switch (layout) {
    case raw_layout::bits:
        sums[0] = static_cast<int64_t>(count_differing_bits(row1, row2, width));
        return;
    case raw_layout::bytes:
        sums[0] = static_cast<int64_t>(sum_byte_squares(row1, row2, width));
        return;
    case raw_layout::words:
        sums[0] = static_cast<int64_t>(sum_word_squares(row1, row2, width));
        return;
    case raw_layout::rgb_bytes:
        sum_byte_products(row1, row2, width, sums);
        return;
    case raw_layout::rgb_words:
        sum_word_products(row1, row2, width, sums);
        return;
    }
}

}  // namespace
