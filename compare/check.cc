// The compatibility check: refuses a pair of images that the comparison
// cannot handle, with a message about the first test that fails.
#include <cstring>

#include "compare.h"

namespace {

const char* shown_tuple_type(const pam_header* header, char* out,
                             size_t capacity) {
    return pm_escaped(header->tuple_type,
                      strnlen(header->tuple_type, sizeof header->tuple_type),
                      out, capacity);
}

}  // namespace

void check_compatibility(const pam_header* header1, const pam_header* header2) {
    if (header1->width != header2->width)
        pm_error(
            "images are not the same width, so can't be compared.  The "
            "first is %d columns wide, while the second is %d columns "
            "wide.",
            header1->width, header2->width);
    if (header1->height != header2->height)
        pm_error(
            "images are not the same height, so can't be compared.  The "
            "first is %d rows high, while the second is %d rows high.",
            header1->height, header2->height);
    if (header1->maxval != header2->maxval)
        pm_error(
            "images do not have the same maxval.  This programs works "
            "only on like maxvals.  The first image has maxval %u, while "
            "the second has %u.  Use Tamrisk to change the maxval of one "
            "of them.",
            header1->maxval, header2->maxval);
    // The tuple types come from the files: the messages show them escaped,
    // while the tests compare their own bytes.
    char shown1[4 * sizeof header1->tuple_type];
    char shown2[4 * sizeof header2->tuple_type];
    if (strcmp(header1->tuple_type, header2->tuple_type) != 0)
        pm_error(
            "images are not of the same type.  The tuple types are '%s' "
            "and '%s', respectively.",
            shown_tuple_type(header1, shown1, sizeof shown1),
            shown_tuple_type(header2, shown2, sizeof shown2));
    if (strcmp(header1->tuple_type, "BLACKANDWHITE") != 0 &&
        strcmp(header1->tuple_type, "GRAYSCALE") != 0 &&
        strcmp(header1->tuple_type, "RGB") != 0)
        pm_error("Images are not of a PNM type.  Tuple type is '%s'",
                 shown_tuple_type(header1, shown1, sizeof shown1));
}
