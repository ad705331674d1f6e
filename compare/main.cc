// corvane: prints the peak signal-to-noise ratio of two images, reading them
// side by side one row at a time.
#include <cstring>

#include "compare.h"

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
    colour_sums exact_sums = {};
    for (int row = 0; row < header1.height; ++row) {
        pnm_readpamrow(&header1, row1);
        pnm_readpamrow(&header2, row2);
        if (colour)
            add_colour_row(row1, row2, header1.width, &exact_sums);
        else
            add_first_sample_row(row1, row2, header1.width, &sums[0]);
    }
    if (colour) colour_sum_values(&exact_sums, sums);
    report_psnr(&header1, &header2, sums[0], sums[1], sums[2], name1, name2);

    pm_freerow(row1);
    pm_freerow(row2);
    return 0;
}
