/*
 * Builds test images in a temporary folder, turns thrown errors into message text, and repeats
 * checks under each vector code the machine runs. The folder is made on first request, shared
 * through one static object, and removed when the process that made it exits normally. Image bytes
 * are built in memory by one function and put on disk by another. The comparison helper reads two
 * such files by path and holds two ways of summing their differences against each other.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "compare.h"
#include "vector_code.h"

namespace {

struct folder_owner {
    std::string path;
    pid_t owner = 0;
    ~folder_owner() {
        // Death tests fork; only the process that made the folder removes it.
        if (!path.empty() && getpid() == owner)
            std::filesystem::remove_all(path);
    }
};

folder_owner folder;

}  // namespace

const std::string& test_folder() {
    if (folder.path.empty()) {
        // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
        // string. The path is stored only once that succeeds, so a failed call leaves it empty and
        // the next one tries again.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX")
                .string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a test folder");
        folder.path = pattern;
        folder.owner = getpid();
    }
    return folder.path;
}

std::string write_test_file(const std::string& name, const std::string& bytes) {
    std::string path = test_folder() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr ||
        fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
    return path;
}

// Samples come row by row, width * depth to a row, and that product must not be 0 if there are
// any. The seed settles the whitespace of the plain formats, so equal arguments give equal bytes.
std::string encode_image(int format, int width, int height, unsigned maxval,
                         int depth, const std::string& tuple_type,
                         const std::vector<uint32_t>& samples, uint32_t seed) {
    std::string bytes;
    if (format == 7) {
        bytes = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                std::to_string(height) + "\nDEPTH " + std::to_string(depth) +
                "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                tuple_type + "\nENDHDR\n";
    } else {
        bool bilevel = format == 1 || format == 4;
        bytes = "P" + std::to_string(format) + "\n" + std::to_string(width) +
                " " + std::to_string(height) + "\n" +
                (bilevel ? "" : std::to_string(maxval) + "\n");
    }
    const char* separators[] = {" ", "\n", "  \t", "\r\n"};
    auto row_samples = static_cast<size_t>(width) * static_cast<size_t>(depth);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t value = samples[i];
        // The unsigned product wraps at 2^32; the choices below take bits 16, 20 and 21, as the
        // lowest bits of such a generator repeat quickly.
        seed = seed * 1103515245 + 12345;
        size_t column = i % row_samples;
        if (format == 4) {
            // A bit of 1 is black, the sample 0; the padding bits are set.
            if (column % 8 == 0) bytes += '\xff';
            // With a width of 10, columns 0 and 8 each start a byte, and a nonzero sample in
            // column 9 clears 0x40, leaving 0xbf.
            if (value != 0)
                bytes.back() =
                    static_cast<char>(bytes.back() & ~(0x80 >> column % 8));
        } else if (format == 1) {
            bytes += value == 0 ? "1" : "0";
            // One-digit samples may touch, so whitespace is optional here; decimal numbers below
            // need it after each value.
            if (seed >> 16 & 1) bytes += separators[seed >> 20 & 3];
        } else if (format <= 3) {
            bytes += std::to_string(value) + separators[seed >> 20 & 3];
        } else {
            if (maxval > 255) bytes += static_cast<char>(value >> 8);
            bytes += static_cast<char>(value & 0xff);
        }
    }
    return bytes;
}

// An empty result means that run returned without throwing; exceptions of other types pass
// through.
std::string fatal_error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& error) {
        pm_release_all();
        return "corvane: " + std::string(error.what()) + "\n";
    }
    return "";
}

void for_each_vector_code(const std::function<void()>& body) {
    for (vector_code code :
         {vector_code::portable, vector_code::sse41, vector_code::avx2,
          vector_code::avx512, vector_code::neon}) {
        if (!runs_vector_code(code)) continue;
        SCOPED_TRACE(std::string("vector code: ") + vector_code_name(code));
        vector_code_in_use = code;
        body();
    }
    // Goes back to the best code, not to whichever was in use before the call.
    vector_code_in_use = best_vector_code();
}

void expect_sums_both_ways(const std::string& path1, const std::string& path2,
                           double sums[3], pam_header headers[2]) {
    for_each_vector_code([&] {
        double tuple_sums[3];
        for (double* into : {sums, tuple_sums}) {
            // Both files are opened afresh for each method, since the first has already read
            // through the streams.
            pm_stream* file1 = pm_openr(path1.c_str());
            pm_stream* file2 = pm_openr(path2.c_str());
            pnm_readpaminit(file1, &headers[0], sizeof headers[0]);
            pnm_readpaminit(file2, &headers[1], sizeof headers[1]);
            if (into == sums)
                sum_squared_differences(&headers[0], &headers[1], into);
            else
                sum_tuple_differences(&headers[0], &headers[1], into);
            pm_close(file1);
            pm_close(file2);
        }
        // The doubles must match exactly, with no tolerance. The caller is left with the sums and
        // headers of the last version run.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sums[k], tuple_sums[k]) << k;
    });
}
