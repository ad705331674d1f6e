// Reads the header of the first image in a stream.
//
//   P1, P4  plain, raw PBM   "P1" width height         one whitespace, raster
//   P2, P5  plain, raw PGM   "P2" width height maxval  one whitespace, raster
//   P3, P6  plain, raw PPM   "P3" width height maxval  one whitespace, raster
//   P7      PAM              "P7\n", then one "KEYWORD value" a line:
//                            WIDTH, HEIGHT, DEPTH, MAXVAL (each exactly once),
//                            TUPLTYPE (any number, joined by blanks),
//                            then "ENDHDR\n" and the raster
//
// Numbers are unsigned decimal. In P1 to P6, tokens are separated by
// whitespace, and '#' starts a comment that runs to the next CR or LF. In PAM,
// lines starting with '#' are comments.
#include <climits>
#include <cstdint>
#include <cstring>

#include "header.h"
#include "pam.h"
#include "plain/plain.h"
#include "raster.h"
#include "stream.h"

namespace {

const unsigned int largest_dimension = INT_MAX;
const unsigned int largest_maxval = 65535;
const size_t tuple_type_capacity = sizeof(pam_header::tuple_type);
// Longer than every keyword, with its NUL; an unknown one is shown cut to it.
const size_t keyword_capacity = 40;

// Takes a comment's '#' and the rest of its line, and returns the byte that
// ends it: a CR or LF (in PAM only LF ends a line), or -1 at the end of the
// input.
int skip_comment(pm_stream* stream, bool pam) {
    int byte;
    do byte = stream_get(stream);
    while (byte >= 0 && byte != '\n' && (pam || byte != '\r'));
    return byte;
}

// Skips whitespace and comments up to the next token of a P1 to P6 header.
void skip_to_token(pm_stream* stream) {
    for (;;) {
        int byte = stream_peek(stream);
        if (is_whitespace(byte)) {
            ++stream->next;
        } else if (byte == '#') {
            skip_comment(stream, false);
        } else {
            return;
        }
    }
}

// Reads a decimal number from 1 to largest that starts at the next byte.
unsigned int read_number(pm_stream* stream, const char* what,
                         unsigned int largest) {
    int byte = stream_peek(stream);
    if (!is_digit(byte))
        pm_error("%s: expected the %s, found %s", stream->name, what,
                 describe_byte(byte));
    unsigned int value = 0;
    for (; is_digit(byte); byte = stream_peek(stream)) {
        auto digit = static_cast<unsigned int>(byte - '0');
        if (value > (largest - digit) / 10)
            pm_error("%s: the %s is too large; the largest allowed is %u",
                     stream->name, what, largest);
        value = value * 10 + digit;
        ++stream->next;
    }
    if (value == 0)
        pm_error("%s: the %s is 0; it must be at least 1", stream->name, what);
    return value;
}

// Reads a number of a P1 to P6 header and the whitespace or comment that must
// follow it.
unsigned int read_pnm_number(pm_stream* stream, const char* what,
                             unsigned int largest) {
    skip_to_token(stream);
    unsigned int value = read_number(stream, what, largest);
    int byte = stream_peek(stream);
    if (!is_whitespace(byte) && byte != '#')
        pm_error("%s: expected whitespace after the %s, found %s", stream->name,
                 what, describe_byte(byte));
    return value;
}

// Takes the one whitespace byte between the last number and the raster; a
// comment there ends at the CR or LF that serves as that byte.
void take_raster_separator(pm_stream* stream, const char* after) {
    int byte = stream_get(stream);
    if (byte == '#') byte = skip_comment(stream, false);
    if (!is_whitespace(byte))
        pm_error("%s: expected whitespace after the %s, found %s", stream->name,
                 after, describe_byte(byte));
}

void read_pnm_header(pm_stream* stream, pam_header* header) {
    header->width =
        static_cast<int>(read_pnm_number(stream, "width", largest_dimension));
    header->height =
        static_cast<int>(read_pnm_number(stream, "height", largest_dimension));
    bool bilevel = header->format == 1 || header->format == 4;
    bool colour = header->format == 3 || header->format == 6;
    if (bilevel) {
        header->maxval = 1;
    } else {
        header->maxval = read_pnm_number(stream, "maxval", largest_maxval);
    }
    take_raster_separator(stream, bilevel ? "height" : "maxval");
    header->depth = colour ? 3 : 1;
    strcpy(header->tuple_type, bilevel  ? "BLACKANDWHITE"
                               : colour ? "RGB"
                                        : "GRAYSCALE");
}

bool is_line_blank(int byte) { return is_whitespace(byte) && byte != '\n'; }

void skip_line_blanks(pm_stream* stream) {
    while (is_line_blank(stream_peek(stream))) ++stream->next;
}

// Requires the rest of a PAM header line to be blank, and takes its newline.
void finish_pam_line(pm_stream* stream, const char* keyword) {
    skip_line_blanks(stream);
    int byte = stream_get(stream);
    if (byte != '\n' && byte >= 0)
        pm_error("%s: expected the end of the %s line, found %s", stream->name,
                 keyword, describe_byte(byte));
}

// Reads the value of a WIDTH, HEIGHT, DEPTH or MAXVAL line into *field, which
// must not have been set yet.
void read_pam_number(pm_stream* stream, const char* keyword, const char* what,
                     unsigned int largest, unsigned int* field) {
    if (*field != 0)
        pm_error("%s: the PAM header has more than one %s line", stream->name,
                 keyword);
    skip_line_blanks(stream);
    *field = read_number(stream, what, largest);
    finish_pam_line(stream, keyword);
}

// Appends the value of a TUPLTYPE line to the tuple type, after a blank if
// there is one already; trailing whitespace is not part of the value.
void read_tuple_type(pm_stream* stream, pam_header* header, size_t* length) {
    skip_line_blanks(stream);
    size_t used = *length;
    size_t kept = used;
    if (used > 0) header->tuple_type[used++] = ' ';
    for (int byte = stream_get(stream); byte >= 0 && byte != '\n';
         byte = stream_get(stream)) {
        if (byte == 0)
            pm_error("%s: the tuple type holds a NUL byte", stream->name);
        if (used >= tuple_type_capacity - 1)
            pm_error("%s: the tuple type is longer than %d bytes", stream->name,
                     static_cast<int>(tuple_type_capacity - 1));
        header->tuple_type[used++] = static_cast<char>(byte);
        if (!is_whitespace(byte)) kept = used;
    }
    header->tuple_type[kept] = '\0';
    *length = kept;
}

// Reads a keyword of a PAM header line: the bytes up to the next whitespace.
// Returns its length, keeping at most capacity bytes of it in text.
size_t read_keyword(pm_stream* stream, char* text, size_t capacity) {
    size_t length = 0;
    for (int byte = stream_peek(stream); byte >= 0 && !is_whitespace(byte);
         byte = stream_peek(stream)) {
        if (length < capacity) text[length] = static_cast<char>(byte);
        ++length;
        ++stream->next;
    }
    return length;
}

// The keyword's first length bytes, escaped, and "..." if it was cut there.
[[noreturn]] void fail_unknown_keyword(pm_stream* stream, const char* keyword,
                                       size_t length, bool cut) {
    char shown[4 * keyword_capacity];
    pm_error("%s: unknown keyword '%s%s' in the PAM header", stream->name,
             pm_escaped(keyword, length, shown, sizeof shown),
             cut ? "..." : "");
}

void read_pam_header(pm_stream* stream, pam_header* header) {
    int byte = stream_get(stream);
    if (!is_whitespace(byte))
        pm_error("%s: expected a newline after P7, found %s", stream->name,
                 describe_byte(byte));
    unsigned int width = 0, height = 0, depth = 0, maxval = 0;
    size_t type_length = 0;
    header->tuple_type[0] = '\0';
    for (;;) {
        while (is_whitespace(stream_peek(stream))) ++stream->next;
        if (stream_peek(stream) == '#') {
            skip_comment(stream, true);
            continue;
        }
        char keyword[keyword_capacity];
        size_t length = read_keyword(stream, keyword, sizeof keyword - 1);
        if (length == 0)
            pm_error("%s: the PAM header ends without an ENDHDR line",
                     stream->name);
        size_t kept = length < sizeof keyword - 1 ? length : sizeof keyword - 1;
        keyword[kept] = '\0';
        if (kept != length || strlen(keyword) != length) {
            fail_unknown_keyword(stream, keyword, kept, kept != length);
        } else if (strcmp(keyword, "ENDHDR") == 0) {
            finish_pam_line(stream, "ENDHDR");
            break;
        } else if (strcmp(keyword, "WIDTH") == 0) {
            read_pam_number(stream, "WIDTH", "width", largest_dimension,
                            &width);
        } else if (strcmp(keyword, "HEIGHT") == 0) {
            read_pam_number(stream, "HEIGHT", "height", largest_dimension,
                            &height);
        } else if (strcmp(keyword, "DEPTH") == 0) {
            read_pam_number(stream, "DEPTH", "depth", largest_dimension,
                            &depth);
        } else if (strcmp(keyword, "MAXVAL") == 0) {
            read_pam_number(stream, "MAXVAL", "maxval", largest_maxval,
                            &maxval);
        } else if (strcmp(keyword, "TUPLTYPE") == 0) {
            read_tuple_type(stream, header, &type_length);
        } else {
            fail_unknown_keyword(stream, keyword, length, false);
        }
    }
    const char* missing = width == 0    ? "WIDTH"
                          : height == 0 ? "HEIGHT"
                          : depth == 0  ? "DEPTH"
                          : maxval == 0 ? "MAXVAL"
                                        : nullptr;
    if (missing != nullptr)
        pm_error("%s: the PAM header has no %s line", stream->name, missing);
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    header->depth = static_cast<int>(depth);
    header->maxval = maxval;
    // The comparison reads three planes of an RGB tuple and one of the others.
    if (strcmp(header->tuple_type, "RGB") == 0 && depth < 3)
        pm_error(
            "%s: the tuple type RGB needs a depth of at least 3, but the "
            "depth is %u",
            stream->name, depth);
}

}  // namespace

uint64_t raw_row_bytes(const pam_header* header) {
    auto width = static_cast<uint64_t>(header->width);
    auto depth = static_cast<uint64_t>(header->depth);
    if (header->format == 1 || header->format == 4) return (width + 7) / 8;
    return width * depth * static_cast<uint64_t>(header->bytes_per_sample);
}

uint64_t least_row_bytes(const pam_header* header) {
    if (header->format <= 3)
        return static_cast<uint64_t>(header->width) *
               static_cast<uint64_t>(header->depth);
    return raw_row_bytes(header);
}

namespace {

// Refuses a header whose row in the layout of raw rows cannot be held in this
// machine's address space, or whose raster is larger than what is left of a
// file of known size, before anything is allocated for it. Raw rows are read
// in that layout and plain ones into it, with the plain readers' slack; a
// row of tuples, which only a pair compared on tuple rows has, is checked
// where one is allocated. Of an input of unknown size, the first row must
// have arrived: a row is never allocated for data that is not there.
void check_sizes(const pam_header* header) {
    pm_stream* stream = header->stream;
    if (raw_row_bytes(header) > SIZE_MAX - plain_row_slack)
        fail_row_too_large(header);
    // No larger than the raw row, so it fits in a size_t.
    uint64_t row_bytes = least_row_bytes(header);
    int64_t remaining = stream_remaining(stream);
    if (remaining < 0) {
        if (stream_fill(stream, static_cast<size_t>(row_bytes)) < row_bytes)
            fail_raster_ends_early(header);
    } else if (row_bytes > static_cast<uint64_t>(remaining) /
                               static_cast<uint64_t>(header->height)) {
        pm_error(
            "%s: the file is too short for its header: %d rows of at "
            "least %llu bytes, but %lld bytes follow the header",
            stream->name, header->height,
            static_cast<unsigned long long>(row_bytes),
            static_cast<long long>(remaining));
    }
}

}  // namespace

void pnm_readpaminit(pm_stream* file, pam_header* header, size_t size) {
    if (size < sizeof(pam_header))
        pm_error("%s: the header record is too small", file->name);
    memset(header, 0, sizeof(pam_header));
    header->stream = file;
    int first = stream_get(file);
    int second = first == 'P' ? stream_get(file) : first;
    if (first != 'P' || second < '1' || second > '7')
        pm_error(
            "%s: not a PBM, PGM, PPM or PAM file: expected P1 to P7 at "
            "the start, found %s%s",
            file->name, first == 'P' ? "'P' and then " : "",
            describe_byte(second));
    header->format = second - '0';
    if (header->format == 7)
        read_pam_header(file, header);
    else
        read_pnm_header(file, header);
    header->bytes_per_sample = header->maxval > 255 ? 2 : 1;
    check_sizes(header);
}
