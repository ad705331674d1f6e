// The sums of squared differences of a pair's rows: of the first samples of
// bilevel and greyscale tuples, and of Y, Cb and Cr of RGB tuples.
#include <cstddef>
#include <cstdint>

#include "clones.h"
#include "compare.h"

namespace {

// The distance between a row's tuples: the library lays them out evenly,
// one after another, so the loops below can step through its samples.
ptrdiff_t tuple_stride(const tuple* row, int width) {
    return width > 1 ? row[1] - row[0] : 0;
}

// Adds high * 2^32 + low to sum.
void add_exact(exact_sum* sum, uint64_t high, uint64_t low) {
    uint64_t add_low = low + (high << 32);
    uint64_t add_high = (high >> 32) + (add_low < low ? 1 : 0);
    sum->low += add_low;
    sum->high += add_high + (sum->low < add_low ? 1 : 0);
}

// The squares of one pixel's three differences, Y, Cb and Cr, scaled to
// integers. Samples are at most 65535, so |Y| <= 1000 * 65535 and
// |Cb|, |Cr| <= 31250 * 65535 fit in 32 bits, and each square is below 2^62.
struct pixel_squares {
    uint64_t of[3];
};

inline pixel_squares colour_squares(const sample* tuple1,
                                    const sample* tuple2) {
    auto red = static_cast<int32_t>(tuple1[0] - tuple2[0]);
    auto green = static_cast<int32_t>(tuple1[1] - tuple2[1]);
    auto blue = static_cast<int32_t>(tuple1[2] - tuple2[2]);
    int32_t y = pm_y_numerators[0] * red + pm_y_numerators[1] * green +
                pm_y_numerators[2] * blue;
    int32_t cb = pm_cb_numerators[0] * red + pm_cb_numerators[1] * green +
                 pm_cb_numerators[2] * blue;
    int32_t cr = pm_cr_numerators[0] * red + pm_cr_numerators[1] * green +
                 pm_cr_numerators[2] * blue;
    return {{static_cast<uint64_t>(int64_t{y} * y),
             static_cast<uint64_t>(int64_t{cb} * cb),
             static_cast<uint64_t>(int64_t{cr} * cr)}};
}

}  // namespace

AVX2_CLONE void add_first_sample_row(const tuple* row1, const tuple* row2,
                                     int width, double* sum) {
    const sample* samples1 = row1[0];
    const sample* samples2 = row2[0];
    ptrdiff_t stride1 = tuple_stride(row1, width);
    ptrdiff_t stride2 = tuple_stride(row2, width);
    uint64_t row_sum = 0;
    // The common case of one plane a tuple has its own loop: with a stride
    // known to be 1 the compiler vectorises it, which halves the run time.
    if (stride1 == 1 && stride2 == 1) {
        for (int column = 0; column < width; ++column) {
            auto difference = static_cast<uint32_t>(
                static_cast<int32_t>(samples1[column] - samples2[column]));
            row_sum += static_cast<uint32_t>(difference * difference);
        }
    } else {
        for (int column = 0; column < width; ++column) {
            auto difference = static_cast<uint32_t>(static_cast<int32_t>(
                samples1[column * stride1] - samples2[column * stride2]));
            row_sum += static_cast<uint32_t>(difference * difference);
        }
    }
    *sum += static_cast<double>(row_sum);
}

AVX2_CLONE void add_colour_row(const tuple* row1, const tuple* row2, int width,
                               colour_sums* sums) {
    const sample* samples1 = row1[0];
    const sample* samples2 = row2[0];
    ptrdiff_t stride1 = tuple_stride(row1, width);
    ptrdiff_t stride2 = tuple_stride(row2, width);
    // Each square is split at bit 32, so that a row of up to 2^31 pixels
    // sums both halves in 64 bits; the row's sums then join the exact ones.
    uint64_t high[3] = {0, 0, 0};
    uint64_t low[3] = {0, 0, 0};
    // Three planes a tuple, as in every PPM, have their own loop, which the
    // compiler vectorises.
    if (stride1 == 3 && stride2 == 3) {
        for (int column = 0; column < width; ++column) {
            pixel_squares squares =
                colour_squares(samples1 + 3 * column, samples2 + 3 * column);
            for (int k = 0; k < 3; ++k) {
                high[k] += squares.of[k] >> 32;
                low[k] += squares.of[k] & 0xffffffffu;
            }
        }
    } else {
        for (int column = 0; column < width; ++column) {
            pixel_squares squares = colour_squares(samples1 + column * stride1,
                                                   samples2 + column * stride2);
            for (int k = 0; k < 3; ++k) {
                high[k] += squares.of[k] >> 32;
                low[k] += squares.of[k] & 0xffffffffu;
            }
        }
    }
    for (int k = 0; k < 3; ++k) add_exact(&sums->of[k], high[k], low[k]);
}

void colour_sum_values(const colour_sums* sums, double values[3]) {
    const double two_to_64 = 18446744073709551616.0;
    for (int k = 0; k < 3; ++k) {
        double denominator = k == 0 ? pm_y_denominator : pm_cbcr_denominator;
        values[k] = (static_cast<double>(sums->of[k].high) * two_to_64 +
                     static_cast<double>(sums->of[k].low)) /
                    (denominator * denominator);
    }
}
