// The report: the PSNR of each component from its sum of squared
// differences, or the words that it does not differ.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compare.h"

namespace {

// A component differs when its normalised mean square error is above 1e-9;
// an error that is not a number (a pair without pixels) does not differ.
bool differs(double error) { return error > 1e-9; }

// The PSNR of an error that differs. No sample, and no Y, Cb or Cr of two
// pixels, differs by more than the maxval, so the exact error is at most 1
// and the PSNR at least 0: an error above 1 is the rounding of exact sums
// above 2^53 into doubles (a pair that differs by the whole range at every
// pixel), whose PSNR is 0, not the -0.00 that its logarithm would print.
double psnr(double error) { return error < 1 ? 10 * log10(1 / error) : 0; }

// Prints measured with the component's PSNR if it differs, same otherwise.
void report_component(double error, const char* measured, const char* same) {
    if (differs(error))
        pm_message(measured, psnr(error));
    else
        pm_message("%s", same);
}

}  // namespace

void report_psnr(const pam_header* header1, const pam_header* /*header2*/,
                 double sum1, double sum2, double sum3, const char* name1,
                 const char* name2) {
    bool colour = strcmp(header1->tuple_type, "RGB") == 0;
    // In 64 bits, so that pairs of more than 2^31 - 1 pixels count right.
    auto pixels = static_cast<double>(static_cast<int64_t>(header1->width) *
                                      header1->height);
    double maxval = header1->maxval;
    double maxval_squared = maxval * maxval;
    double error1 = sum1 / pixels / maxval_squared;
    if (colour) {
        pm_message("PSNR between %s and %s:", name1, name2);
        report_component(error1, "Y  color component: %.2f dB",
                         "Y color component doesn't differ.");
        report_component(sum2 / pixels / maxval_squared,
                         "Cb color component: %.2f dB",
                         "Cb color component  doesn't differ.");
        report_component(sum3 / pixels / maxval_squared,
                         "Cr color component: %.2f dB",
                         "Cr color component doesn't differ.");
    } else if (differs(error1)) {
        pm_message("PSNR between %s and %s: %.2f dB", name1, name2,
                   psnr(error1));
    } else {
        pm_message("Images %s and %s don't differ.", name1, name2);
    }
}
