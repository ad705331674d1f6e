// Files that the tests write for themselves, and the sums they read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pam.h"

// A folder of this test process's own, made on first use and removed when the
// process that made it ends.
const std::string& test_folder();

// Writes bytes to the file of that name in the test folder; returns its path.
std::string write_test_file(const std::string& name, const std::string& bytes);

// The bytes of an image in the form whose magic number has this digit, 1 to
// 7, holding these samples: every plane of every tuple of every row. Plain
// samples are separated by runs of whitespace whose lengths the seed picks;
// the padding bits of raw PBM rows are set, for the reader to ignore. The
// tuple type is written into a PAM only.
std::string encode_image(int format, int width, int height, unsigned maxval,
                         int depth, const std::string& tuple_type,
                         const std::vector<uint32_t>& samples,
                         uint32_t seed = 1);

// Reads the pair of images at these paths twice, and expects the sums of
// squared differences as the program takes them (from raw rows where it
// can) to be the same doubles as those taken through tuple rows. Puts the
// former in sums, and the headers of the pair in headers.
void expect_sums_both_ways(const std::string& path1, const std::string& path2,
                           double sums[3], pam_header headers[2]);

// What the program would print on standard error of the fatal error that
// run ends in, "corvane: " and the message and a newline, or "" where run
// ends without one. The library as the tests link it throws a fatal error,
// as the fuzzing build's does; this gives back what the run left open.
std::string fatal_error_of(const std::function<void()>& run);

// Runs body once with each version of the vector code that this build holds
// and this processor runs in use, the portable one first, each under a trace
// of its name; then puts the best one back in use. Every version must give
// the portable one's rows, sums and messages.
void for_each_vector_code(const std::function<void()>& body);
