// The sums of squared differences of a pair's rows: of the first samples of
// bilevel and greyscale tuples, and of Y, Cb and Cr of RGB tuples; taken on
// tuple rows, or where both images are laid out alike, on their rows in the
// layout of raw rows by the row loops: raw images' bytes as they stand in
// the files, plain images' as they are read into it. Both ways sum in exact
// integers, so they give the same sums.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compare.h"
#include "row_loops.h"
#include "tuple_loops.h"

namespace {

void add(exact_sum* sum, exact_sum value) {
    sum->low += value.low;
    sum->high += value.high + (sum->low < value.low ? 1 : 0);
}

exact_sum from_int64(int64_t value) {
    return {value < 0 ? ~uint64_t{0} : 0, static_cast<uint64_t>(value)};
}

// The value of a sum that is not negative: the nearest double below 2^64,
// and within two ulps of it above.
double value_of(exact_sum sum) {
    return static_cast<double>(sum.high) * 18446744073709551616.0 +
           static_cast<double>(sum.low);
}

// value * factor, modulo 2^128 as two's complement arithmetic is.
exact_sum times(exact_sum value, int32_t factor) {
    auto magnitude =
        static_cast<uint64_t>(factor < 0 ? -int64_t{factor} : int64_t{factor});
    uint64_t low_part = (value.low & 0xffffffffu) * magnitude;
    uint64_t high_part = (value.low >> 32) * magnitude;
    exact_sum product = {value.high * magnitude + (high_part >> 32),
                         low_part + (high_part << 32)};
    if (product.low < low_part) ++product.high;
    if (factor < 0) {
        product = {~product.high, ~product.low};
        add(&product, {0, 1});
    }
    return product;
}

void add_products(colour_sums* sums, const int64_t row_sums[6]) {
    for (int i = 0; i < 6; ++i)
        add(&sums->products[i], from_int64(row_sums[i]));
}

// Whether an image is a PBM, plain or raw, whose raw rows hold bits.
bool is_pbm(const pam_header* header) {
    return header->format == 1 || header->format == 4;
}

// Whether a pair's rows can be compared in the layout of raw rows, as raw
// images' bytes stand in the files and plain images are read into it: both
// PBM or neither, and of one plane a tuple, or three for RGB.
// check_compatibility has made the maxvals, so the sample sizes, equal.
bool compares_raw_rows(const pam_header* header1, const pam_header* header2) {
    bool colour = strcmp(header1->tuple_type, "RGB") == 0;
    return is_pbm(header1) == is_pbm(header2) &&
           header1->depth == (colour ? 3 : 1) &&
           header2->depth == header1->depth;
}

// The layout of a pair's raw rows, which compares_raw_rows allows.
raw_layout layout_of(const pam_header* header, bool colour) {
    bool words = header->bytes_per_sample == 2;
    if (colour) return words ? raw_layout::rgb_words : raw_layout::rgb_bytes;
    if (is_pbm(header)) return raw_layout::bits;
    return words ? raw_layout::words : raw_layout::bytes;
}

// The number of a pair's next raw rows, up to most, to take and sum as one
// run, as both images have them ready; 0 where one has none. A run's pixels
// are fewer than 2^31.
int rows_in_run(const pam_header* header1, const pam_header* header2,
                int most) {
    int ready =
        pnm_rawrowsready(header1, std::min(most, INT_MAX / header1->width));
    return ready == 0 ? 0 : pnm_rawrowsready(header2, ready);
}

// The sums of a pair, on rows in the raw layout, which raw images' rows
// have where they lie in the input buffers, with no row allocated, or
// through tuple rows.
void sum_rows(const pam_header* header1, const pam_header* header2,
              bool raw_rows, double sums[3]) {
    bool colour = strcmp(header1->tuple_type, "RGB") == 0;
    tuple* row1 = raw_rows ? nullptr : pnm_allocpamrow(header1);
    tuple* row2 = raw_rows ? nullptr : pnm_allocpamrow(header2);
    raw_layout layout = layout_of(header1, colour);
    auto width = static_cast<size_t>(header1->width);
    // Only raw images' rows are summed in runs, and PBM rows only where they
    // have no padding bits.
    bool joined = header1->format >= 4 && header2->format >= 4 &&
                  (layout != raw_layout::bits || width % 8 == 0);
    exact_sum first_sum = {0, 0};
    colour_sums exact_sums = {};
    for (int row = 0; row < header1->height;) {
        if (raw_rows) {
            int run = joined
                          ? rows_in_run(header1, header2, header1->height - row)
                          : 0;
            const unsigned char* raw1 = run > 0 ? pnm_readrawrows(header1, run)
                                                : pnm_readrawrow(header1);
            const unsigned char* raw2 = run > 0 ? pnm_readrawrows(header2, run)
                                                : pnm_readrawrow(header2);
            run = std::max(run, 1);
            int64_t row_sums[6];
            sum_raw_rows(layout, raw1, raw2, static_cast<size_t>(run) * width,
                         row_sums);
            if (colour)
                add_products(&exact_sums, row_sums);
            else
                add(&first_sum, from_int64(row_sums[0]));
            row += run;
            continue;
        }
        pnm_readpamrow(header1, row1);
        pnm_readpamrow(header2, row2);
        if (colour)
            add_colour_row(row1, row2, header1->width, &exact_sums);
        else
            add_first_sample_row(row1, row2, header1->width, &first_sum);
        ++row;
    }
    sums[0] = value_of(first_sum);
    sums[1] = sums[2] = 0.0;
    if (colour) colour_sum_values(&exact_sums, sums);
    if (!raw_rows) {
        pm_freerow(row1);
        pm_freerow(row2);
    }
}

}  // namespace

void add_first_sample_row(const tuple* row1, const tuple* row2, int width,
                          exact_sum* sum) {
    add(sum, {0, first_sample_sum(row1, row2, width)});
}

void add_colour_row(const tuple* row1, const tuple* row2, int width,
                    colour_sums* sums) {
    int64_t row_sums[6];
    colour_sums_of_row(row1, row2, width, row_sums);
    add_products(sums, row_sums);
}

void colour_sum_values(const colour_sums* sums, double values[3]) {
    const int32_t* numerators[3] = {pm_y_numerators, pm_cb_numerators,
                                    pm_cr_numerators};
    for (int k = 0; k < 3; ++k) {
        // (a R + b G + c B)^2 summed is a^2 RR + b^2 GG + c^2 BB + 2ab RG +
        // 2ac RB + 2bc GB; each factor is below 2^29 in magnitude.
        const int32_t* n = numerators[k];
        const int32_t factors[6] = {n[0] * n[0],     n[1] * n[1],
                                    n[2] * n[2],     2 * n[0] * n[1],
                                    2 * n[0] * n[2], 2 * n[1] * n[2]};
        exact_sum total = {0, 0};
        for (int i = 0; i < 6; ++i)
            add(&total, times(sums->products[i], factors[i]));
        double denominator = k == 0 ? pm_y_denominator : pm_cbcr_denominator;
        values[k] = value_of(total) / (denominator * denominator);
    }
}

void sum_tuple_differences(const pam_header* header1, const pam_header* header2,
                           double sums[3]) {
    sum_rows(header1, header2, false, sums);
}

void sum_squared_differences(const pam_header* header1,
                             const pam_header* header2, double sums[3]) {
    sum_rows(header1, header2, compares_raw_rows(header1, header2), sums);
}
