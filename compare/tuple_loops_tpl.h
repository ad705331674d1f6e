// The loops over tuple rows, which the compiler vectorises, that every
// version of them shares: each version's file includes this, built with its
// instruction set's flags, so all of it is in an anonymous namespace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuple_loops.h"

namespace {

// The distance between a row's tuples: the library lays them out evenly,
// one after another, so the loops below can step through its samples.
inline ptrdiff_t tuple_stride(const tuple* row, int width) {
    return width > 1 ? row[1] - row[0] : 0;
}

// The sum over a row of the squared differences of its first samples, each
// square kept modulo 2^32, as an unsigned 32-bit integer, and summed exactly
// in 64 bits. Inlined where the strides are constants, so that the compiler
// vectorises.
inline uint64_t sum_first_sample_squares(const sample* samples1,
                                         ptrdiff_t stride1,
                                         const sample* samples2,
                                         ptrdiff_t stride2, int width) {
    uint64_t sum = 0;
    for (int column = 0; column < width; ++column) {
        auto difference = static_cast<uint32_t>(static_cast<int32_t>(
            samples1[column * stride1] - samples2[column * stride2]));
        sum += static_cast<uint32_t>(difference * difference);
    }
    return sum;
}

// The sums over a row of the products RR, GG, BB, RG, RB, GB of each
// pixel's differences. Samples are at most 65535, so each product is below
// 2^32 in magnitude, and a row of up to 2^31 - 1 pixels sums them in 64 bits.
// Inlined where the strides are constants, so that the compiler vectorises.
inline void sum_difference_products(const sample* samples1, ptrdiff_t stride1,
                                    const sample* samples2, ptrdiff_t stride2,
                                    int width, int64_t sums[6]) {
    int64_t rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
    for (int column = 0; column < width; ++column) {
        const sample* tuple1 = samples1 + column * stride1;
        const sample* tuple2 = samples2 + column * stride2;
        auto red = static_cast<int32_t>(tuple1[0] - tuple2[0]);
        auto green = static_cast<int32_t>(tuple1[1] - tuple2[1]);
        auto blue = static_cast<int32_t>(tuple1[2] - tuple2[2]);
        rr += int64_t{red} * red;
        gg += int64_t{green} * green;
        bb += int64_t{blue} * blue;
        rg += int64_t{red} * green;
        rb += int64_t{red} * blue;
        gb += int64_t{green} * blue;
    }
    sums[0] = rr, sums[1] = gg, sums[2] = bb;
    sums[3] = rg, sums[4] = rb, sums[5] = gb;
}

// The sum over a row pair of the squared differences of the first samples,
// each square modulo 2^32.
inline uint64_t first_sample_row_sum(const tuple* row1, const tuple* row2,
                                     int width) {
    ptrdiff_t stride1 = tuple_stride(row1, width);
    ptrdiff_t stride2 = tuple_stride(row2, width);
    // One plane a tuple, as in every PBM and PGM, is the common case.
    if (stride1 == 1 && stride2 == 1)
        return sum_first_sample_squares(row1[0], 1, row2[0], 1, width);
    return sum_first_sample_squares(row1[0], stride1, row2[0], stride2, width);
}

// The sums over an RGB row pair of the products of each pixel's differences.
inline void colour_row_sums(const tuple* row1, const tuple* row2, int width,
                            int64_t row_sums[6]) {
    ptrdiff_t stride1 = tuple_stride(row1, width);
    ptrdiff_t stride2 = tuple_stride(row2, width);
    // Three planes a tuple, as in every PPM, is the common case.
    if (stride1 == 3 && stride2 == 3)
        sum_difference_products(row1[0], 3, row2[0], 3, width, row_sums);
    else
        sum_difference_products(row1[0], stride1, row2[0], stride2, width,
                                row_sums);
}

}  // namespace
