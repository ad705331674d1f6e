#include <cstring>

#include "compare.h"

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
    if (strcmp(header1->tuple_type, header2->tuple_type) != 0)
        pm_error(
            "images are not of the same type.  The tuple types are '%s' "
            "and '%s', respectively.",
            header1->tuple_type, header2->tuple_type);
    if (strcmp(header1->tuple_type, "BLACKANDWHITE") != 0 &&
        strcmp(header1->tuple_type, "GRAYSCALE") != 0 &&
        strcmp(header1->tuple_type, "RGB") != 0)
        pm_error("Images are not of a PNM type.  Tuple type is '%s'",
                 header1->tuple_type);
}
