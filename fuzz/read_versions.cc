// Reads arbitrary bytes as one image, in the layout of raw rows, through
// every version of the vector code that the processor runs, and requires of
// each the portable version's rows, the same sums of each row against the
// one before it, and the same message where it stops.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

reading read_with(vector_code code, const uint8_t* data, size_t size) {
    vector_code_in_use = code;
    reading result;
    int fd = -1;
    std::string name = memory_file(data, size, &fd);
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
    reading portable = read_with(vector_code::portable, data, size);
    for (vector_code code : {vector_code::sse41, vector_code::avx2,
                             vector_code::avx512, vector_code::neon}) {
        if (!runs_vector_code(code)) continue;
        reading other = read_with(code, data, size);
        const char* differs = other.rows != portable.rows         ? "rows"
                              : other.sums != portable.sums       ? "sums"
                              : other.message != portable.message ? "message"
                                                                  : nullptr;
        if (differs != nullptr) {
            fprintf(stderr, "the %s version's %s are not the portable one's\n",
                    vector_code_name(code), differs);
            abort();
        }
    }
    vector_code_in_use = best_vector_code();
    return 0;
}
