// The image library: reads PBM, PGM, PPM and PAM images one row at a time,
// holds their rows, converts colour tuples to YCbCr and prints the program's
// messages. Every operation that fails ends the program through pm_error, so
// callers never check a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One plane of one pixel, from 0 to the image's maxval.
typedef uint32_t sample;
// The samples of one pixel, first plane first.
typedef sample* tuple;

// An input opened by pm_openr; its layout belongs to the library.
struct pm_stream;

// One image's header, filled by pnm_readpaminit. The program reads the first
// four fields; the rest is how the row operations find the stream and layout.
struct pam_header {
    int height;
    int width;
    unsigned int maxval;
    char tuple_type[256];

    int depth;             // planes per tuple
    int format;            // the digit of the magic number, 1 to 7
    int bytes_per_sample;  // in the raw forms: 1, or 2 when maxval > 255
    pm_stream* stream;
};

// Opens the null device on each standard descriptor that is closed, so that
// no input is ever read from one the command line did not name; then takes
// the library's own options out of the argument vector: --version,
// -version, --help, -h, and "--", which ends them. Exits 0 after --version or
// --help; every other argument is left in place.
void pnm_init(int* argc, char** argv);

// Opens a file for reading, "-" being standard input. Ends the program if the
// file cannot be opened, is a directory, or is the second "-".
pm_stream* pm_openr(const char* name);

// Closes a stream from pm_openr and frees what it holds. The program never
// needs to, since its streams end with the process; a caller that reads many
// files in one process does.
void pm_close(pm_stream* stream);

// Reads the header of the first image in the stream into *header, whose size
// is size bytes. PBM yields the tuple type "BLACKANDWHITE", PGM "GRAYSCALE"
// and PPM "RGB". Ends the program on a bad or oversized header.
void pnm_readpaminit(pm_stream* file, pam_header* header, size_t size);

// Returns a row of header->width tuples, laid out one after another, evenly
// spaced, in one block (callers may step through it from row[0]).
// Ends the program if it cannot be allocated. Free it with pm_freerow.
tuple* pnm_allocpamrow(const pam_header* header);

// Reads the image's next row into a row from pnm_allocpamrow for this header.
// Ends the program on bad data or a raster that ends early.
void pnm_readpamrow(const pam_header* header, tuple* row);

// Reads the image's next row and returns its bytes in the layout of a raw
// row: (width + 7) / 8 bytes of bits, most significant first, a bit of 1
// black, for PBM, and otherwise width * depth samples of bytes_per_sample
// bytes each, most significant first. The bytes of a raw image (P4 to P7)
// lie in the stream's buffer as they stand in the file, not copied; a plain
// image's (P1 to P3) are converted into a row that the stream holds, its
// bits past the width 0. Either stays valid until the stream is read again.
// Ends the program, with the messages of pnm_readpamrow, on bad data or a
// raster that ends early.
const unsigned char* pnm_readrawrow(const pam_header* header);

// The number of the image's next rows, up to most, that pnm_readrawrows can
// take at once: raw rows that the stream's buffer holds whole, and whose
// samples cannot be above the maxval, so that no message can come of them.
// None of a plain image, or of one whose samples must be checked, which are
// read one row at a time, so that a fault is reported in the order of rows.
int pnm_rawrowsready(const pam_header* header, int most);

// Takes the image's next count rows, which pnm_rawrowsready has counted, and
// returns the first: the others follow it, in the layout of pnm_readrawrow.
// They stay valid until the stream is read again.
const unsigned char* pnm_readrawrows(const pam_header* header, int count);

// The two-byte sample at bytes of a raw row, most significant byte first;
// loaded whole, so that a vectorised loop swaps its bytes in one shuffle.
inline sample pm_rawword(const unsigned char* bytes) {
    uint16_t word;
    memcpy(&word, bytes, 2);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap16(word);
#endif
    return word;
}

// The conversion from RGB to YCbCr (full-range BT.601, the colour
// differences centred on 0) as exact fractions, numerators of R, G and B:
//   Y  = (  299 R +   587 G +   114 B) / 1000    0.299, 0.587, 0.114
//   Cb = (-5273 R - 10352 G + 15625 B) / 31250   -0.168736, -0.331264, 0.5
//   Cr = (15625 R - 13084 G -  2541 B) / 31250   0.5, -0.418688, -0.081312
// On samples of at most 65535 every numerator fits in 32 bits, so sums of
// squared differences can be taken exactly on integers.
const int32_t pm_y_numerators[3] = {299, 587, 114};
const int32_t pm_cb_numerators[3] = {-5273, -10352, 15625};
const int32_t pm_cr_numerators[3] = {15625, -13084, -2541};
const int32_t pm_y_denominator = 1000;
const int32_t pm_cbcr_denominator = 31250;

// Converts an RGB tuple to luma and colour differences on the scale of its
// samples, each the nearest double to its exact fraction.
inline void pnm_YCbCrtuple(const tuple rgb, double* y, double* cb, double* cr) {
    auto red = static_cast<int32_t>(rgb[0]);
    auto green = static_cast<int32_t>(rgb[1]);
    auto blue = static_cast<int32_t>(rgb[2]);
    *y = (pm_y_numerators[0] * red + pm_y_numerators[1] * green +
          pm_y_numerators[2] * blue) /
         double{pm_y_denominator};
    *cb = (pm_cb_numerators[0] * red + pm_cb_numerators[1] * green +
           pm_cb_numerators[2] * blue) /
          double{pm_cbcr_denominator};
    *cr = (pm_cr_numerators[0] * red + pm_cr_numerators[1] * green +
           pm_cr_numerators[2] * blue) /
          double{pm_cbcr_denominator};
}

void pm_freerow(tuple* row);

// Writes one line of the report to standard output. A line that cannot be
// written ends the program.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes length bytes taken from a file fit to quote in a message, so that a
// file cannot act on a terminal through one: each byte outside printable
// ASCII (0x20 to 0x7E) becomes an escape such as \x1b, and the rest stand as
// they are. Writes the text and a NUL to out, cut to its capacity, which
// 4 * length + 1 bytes always suffice for; returns out.
const char* pm_escaped(const char* bytes, size_t length, char* out,
                       size_t capacity);

// Writes "corvane: " and one line to standard error and exits with status 1.
[[noreturn]] void pm_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#ifdef IMAGELIB_FUZZING
// Closes every stream and frees every row still held, after a run that
// pm_error ended by throwing std::runtime_error.
void pm_release_all();
#endif
