// Reads arbitrary bytes as one image, in the layout of raw rows, from a file
// and through a pipe, through every version of the vector code that the
// processor runs, and requires of each the portable version's rows, the same
// sums of each row against the one before it, and the same message where it
// stops. Where the input's last byte asks for them, rows far longer than the
// input, of its first row's pixels at the extremes, are summed too, so that
// every block of the vector loops' lanes is reached and filled.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "header.h"
#include "pam.h"
#include "row_loops.h"
#include "stream.h"
#include "vector_code.h"

namespace {

// What a version reads of an input: its rows' bytes and sums, one after
// another, and the message that ends the reading, if one does.
struct reading {
    std::string rows, sums, message;
};

// The layout in which the row loops sum the image's raw rows, if they do.
bool layout_of(const pam_header& header, raw_layout* layout) {
    bool words = header.bytes_per_sample == 2;
    if (header.format == 1 || header.format == 4)
        *layout = raw_layout::bits;
    else if (header.depth == 1)
        *layout = words ? raw_layout::words : raw_layout::bytes;
    else if (header.depth == 3)
        *layout = words ? raw_layout::rgb_words : raw_layout::rgb_bytes;
    else
        return false;
    return true;
}

// The longest block of pixels that a version's loops sum in 32-bit lanes,
// by layout: of 2^17 pixels for RGB of two-byte samples, of about 2^19
// elsewhere.
size_t longest_block(raw_layout layout) {
    return layout == raw_layout::rgb_words ? size_t{1} << 17 : size_t{1} << 19;
}

// Sums two rows of units halves of the layout's longest block of pixels and
// the input's length modulo 61 more, whose pixels are those of row, a raw
// row of header's layout, over and over, each sample at the extreme that it
// is nearer, 0 or the maxval, in the first, and at the other in the second:
// every product as large as a sample's can be, of the signs that the
// first row's samples give. Appends the sums to *sums.
void sum_long_rows(const pam_header& header, raw_layout layout,
                   const unsigned char* row, size_t units, size_t size,
                   std::string* sums) {
    auto width = static_cast<size_t>(header.width);
    size_t pixels = units * longest_block(layout) / 2 + size % 61;
    std::vector<unsigned char> rows[2];
    if (layout == raw_layout::bits) {
        rows[0].assign((pixels + 7) / 8, 0);
        for (size_t x = 0; x < pixels; ++x) {
            size_t at = x % width;
            unsigned int bit = row[at / 8] >> (7 - at % 8) & 1;
            rows[0][x / 8] =
                static_cast<unsigned char>(rows[0][x / 8] | bit << (7 - x % 8));
        }
        for (unsigned char byte : rows[0])
            rows[1].push_back(static_cast<unsigned char>(~byte));
    } else {
        auto depth = static_cast<size_t>(header.depth);
        bool words = header.bytes_per_sample == 2;
        for (size_t x = 0; x < pixels; ++x) {
            for (size_t plane = 0; plane < depth; ++plane) {
                size_t at = (x % width * depth + plane) * (words ? 2 : 1);
                unsigned int value =
                    words
                        ? static_cast<unsigned int>(row[at] << 8 | row[at + 1])
                        : row[at];
                unsigned int extreme =
                    2 * value > header.maxval ? header.maxval : 0;
                unsigned int values[2] = {extreme, header.maxval - extreme};
                for (int image = 0; image < 2; ++image) {
                    if (words)
                        rows[image].push_back(
                            static_cast<unsigned char>(values[image] >> 8));
                    rows[image].push_back(
                        static_cast<unsigned char>(values[image] & 0xff));
                }
            }
        }
    }
    int64_t long_sums[6] = {};
    sum_raw_rows(layout, rows[0].data(), rows[1].data(), pixels, long_sums);
    sums->append(reinterpret_cast<const char*>(long_sums), sizeof long_sums);
}

reading read_with(vector_code code, const uint8_t* data, size_t size,
                  bool through_pipe) {
    vector_code_in_use = code;
    reading result;
    int fd = -1;
    std::string name = through_pipe ? pipe_file(data, size, &fd)
                                    : memory_file(data, size, &fd);
    try {
        pam_header header;
        pnm_readpaminit(pm_openr(name.c_str()), &header, sizeof header);
        auto row_bytes = static_cast<size_t>(raw_row_bytes(&header));
        raw_layout layout = raw_layout::bits;
        bool summed = layout_of(header, &layout);
        std::string before;
        for (int y = 0; y < header.height; ++y) {
            const unsigned char* row = pnm_readrawrow(&header);
            std::string bytes(reinterpret_cast<const char*>(row), row_bytes);
            if (summed && y > 0) {
                int64_t sums[6] = {};
                sum_raw_rows(
                    layout,
                    reinterpret_cast<const unsigned char*>(before.data()), row,
                    static_cast<size_t>(header.width), sums);
                result.sums.append(reinterpret_cast<const char*>(sums),
                                   sizeof sums);
            }
            result.rows += bytes;
            before = bytes;
            // One in four inputs, by its last byte, which also says how long.
            if (summed && y == 0 && !through_pipe &&
                data[size - 1] / 8 % 4 == 0 && data[size - 1] % 8 > 0)
                sum_long_rows(header, layout, row, data[size - 1] % 8, size,
                              &result.sums);
        }
    } catch (const std::runtime_error& error) {
        result.message = error.what();
    }
    pm_release_all();
    close(fd);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool through_pipe : {false, true}) {
        reading portable =
            read_with(vector_code::portable, data, size, through_pipe);
        for (vector_code code : {vector_code::sse41, vector_code::avx2,
                                 vector_code::avx512, vector_code::neon}) {
            if (!runs_vector_code(code)) continue;
            reading other = read_with(code, data, size, through_pipe);
            const char* differs = other.rows != portable.rows   ? "rows"
                                  : other.sums != portable.sums ? "sums"
                                  : other.message != portable.message
                                      ? "message"
                                      : nullptr;
            if (differs != nullptr) {
                fprintf(stderr,
                        "the %s version's %s are not the portable one's, "
                        "read from a %s\n",
                        vector_code_name(code), differs,
                        through_pipe ? "pipe" : "file");
                abort();
            }
        }
    }
    vector_code_in_use = best_vector_code();
    return 0;
}
