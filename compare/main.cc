// corvane: prints the peak signal-to-noise ratio of two images, reading them
// side by side one row at a time.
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
    double sums[3];
    sum_squared_differences(&header1, &header2, sums);
    report_psnr(&header1, &header2, sums[0], sums[1], sums[2], name1, name2);
    return 0;
}
