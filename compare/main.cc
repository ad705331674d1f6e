// corvane: prints the peak signal-to-noise ratio of two images, reading them
// side by side one row at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clones.h"
#include "compare.h"

namespace {

// The distance between a row's tuples: the library lays them out evenly,
// one after another, so the loops below can step through its samples.
ptrdiff_t tuple_stride(const tuple* row, int width) {
    return width > 1 ? row[1] - row[0] : 0;
}

// Adds the squared differences of the first samples of a row pair to *sum.
// Each square is kept modulo 2^32, as an unsigned 32-bit integer; a row's
// squares are summed exactly in 64 bits before they join the sum.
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

// Adds the squared differences of Y, Cb and Cr of an RGB row pair to sums,
// one pixel after another. The differences of a block of pixels are worked
// out first, in a loop the compiler can vectorise; the sums then take them
// in column order, so that they are exactly what a pixel-by-pixel loop gives.
AVX2_CLONE void add_colour_row(const tuple* row1, const tuple* row2, int width,
                               double sums[3]) {
    const int block = 256;
    const sample* samples1 = row1[0];
    const sample* samples2 = row2[0];
    ptrdiff_t stride1 = tuple_stride(row1, width);
    ptrdiff_t stride2 = tuple_stride(row2, width);
    double squares[3][block];
    for (int start = 0; start < width; start += block) {
        int n = width - start < block ? width - start : block;
        const sample* tuples1 = samples1 + start * stride1;
        const sample* tuples2 = samples2 + start * stride2;
        for (int i = 0; i < n; ++i) {
            double y1, cb1, cr1, y2, cb2, cr2;
            pnm_YCbCrtuple(const_cast<sample*>(tuples1 + i * stride1), &y1,
                           &cb1, &cr1);
            pnm_YCbCrtuple(const_cast<sample*>(tuples2 + i * stride2), &y2,
                           &cb2, &cr2);
            squares[0][i] = (y1 - y2) * (y1 - y2);
            squares[1][i] = (cb1 - cb2) * (cb1 - cb2);
            squares[2][i] = (cr1 - cr2) * (cr1 - cr2);
        }
        for (int i = 0; i < n; ++i) {
            sums[0] += squares[0][i];
            sums[1] += squares[1][i];
            sums[2] += squares[2][i];
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);
    if (argc - 1 < 2)
        pm_error("Takes two arguments:  specifications of the two files.");
    const char* name1 = argv[1];
    const char* name2 = argv[2];

    pm_stream* file1 = pm_openr(name1);
    pm_stream* file2 = pm_openr(name2);
    pam_header header1, header2;
    pnm_readpaminit(file1, &header1, sizeof header1);
    pnm_readpaminit(file2, &header2, sizeof header2);
    check_compatibility(&header1, &header2);
    bool colour = strcmp(header1.tuple_type, "RGB") == 0;

    tuple* row1 = pnm_allocpamrow(&header1);
    tuple* row2 = pnm_allocpamrow(&header2);
    double sums[3] = {0.0, 0.0, 0.0};
    for (int row = 0; row < header1.height; ++row) {
        pnm_readpamrow(&header1, row1);
        pnm_readpamrow(&header2, row2);
        if (colour)
            add_colour_row(row1, row2, header1.width, sums);
        else
            add_first_sample_row(row1, row2, header1.width, &sums[0]);
    }
    report_psnr(&header1, &header2, sums[0], sums[1], sums[2], name1, name2);

    pm_freerow(row1);
    pm_freerow(row2);
    return 0;
}
