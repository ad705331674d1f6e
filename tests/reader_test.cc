// The image reader: headers and rasters of every form, and its refusals.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pam.h"
#include "plain/plain.h"
#include "plain/plain_blocks.h"
#include "stream.h"
#include "test_files.h"

using testing::ElementsAreArray;
using namespace std::string_literals;

namespace {

struct image {
    pam_header header;
    std::vector<sample> samples;  // every row, every tuple, every plane
    std::string raw;       // the raw rows' bytes, when they are asked for
    int rows_in_runs = 0;  // of those, the rows taken in runs of more than one
};

// How read_image reads an image's rows: as tuples; in the layout of raw
// rows, one at a time; or so, in runs of up to 1, 2, ... 7 rows in turn, as
// many as are ready, and one at a time where none is.
enum class rows { tuples, raw, raw_runs };

// Reads every row of an image into samples, or its rows in the layout of raw
// rows, as raw images hold them and plain ones are read into.
image read_image(const std::string& path, rows how = rows::tuples) {
    image result;
    pm_stream* file = pm_openr(path.c_str());
    pnm_readpaminit(file, &result.header, sizeof result.header);
    const pam_header& header = result.header;
    if (how != rows::tuples) {
        auto row_bytes = header.format == 1 || header.format == 4
                             ? (static_cast<size_t>(header.width) + 7) / 8
                             : static_cast<size_t>(header.width * header.depth *
                                                   header.bytes_per_sample);
        for (int y = 0, turn = 0; y < header.height; ++turn) {
            int most = std::min(header.height - y, 1 + turn % 7);
            int run =
                how == rows::raw_runs ? pnm_rawrowsready(&header, most) : 0;
            EXPECT_LE(run, most);
            const unsigned char* bytes = run > 0 ? pnm_readrawrows(&header, run)
                                                 : pnm_readrawrow(&header);
            run = std::max(run, 1);
            result.raw.append(reinterpret_cast<const char*>(bytes),
                              row_bytes * static_cast<size_t>(run));
            result.rows_in_runs += run > 1 ? run : 0;
            y += run;
        }
        pm_close(file);
        return result;
    }
    tuple* row = pnm_allocpamrow(&header);
    for (int y = 0; y < header.height; ++y) {
        pnm_readpamrow(&header, row);
        for (int x = 0; x < header.width; ++x)
            for (int plane = 0; plane < header.depth; ++plane)
                result.samples.push_back(row[x][plane]);
    }
    pm_freerow(row);
    pm_close(file);
    return result;
}

std::string error_for(const std::string& path, const std::string& message) {
    return "corvane: " + path + ": " + message + "\n";
}

struct good_case {
    const char* name;
    std::string bytes;
    int width, height, depth;
    unsigned int maxval;
    std::string tuple_type;
    std::vector<sample> samples;
};

void PrintTo(const good_case& c, std::ostream* out) { *out << c.name; }

void expect_reads(const good_case& c) {
    SCOPED_TRACE(c.name);
    for_each_vector_code([&] {
        image got = read_image(write_test_file(c.name, c.bytes));
        EXPECT_EQ(got.header.width, c.width);
        EXPECT_EQ(got.header.height, c.height);
        EXPECT_EQ(got.header.depth, c.depth);
        EXPECT_EQ(got.header.maxval, c.maxval);
        EXPECT_EQ(std::string(got.header.tuple_type), c.tuple_type);
        EXPECT_THAT(got.samples, ElementsAreArray(c.samples));
    });
}

class reads : public testing::TestWithParam<good_case> {};

TEST_P(reads, header_and_samples) { expect_reads(GetParam()); }

const std::string long_type(255, 'T');
const std::string pam_start_1x1 = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\n";

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    every_form, reads,
    testing::Values(
        // PBM: 1 is black, the sample 0.
        good_case{"plain_pbm", "P1\n3 2\n0 1 1\n1 0 0\n", 3, 2, 1, 1,
                  "BLACKANDWHITE", {1, 0, 0, 0, 1, 1}},
        good_case{"plain_pbm_no_blanks", "P1 3 2\n011100", 3, 2, 1, 1,
                  "BLACKANDWHITE", {1, 0, 0, 0, 1, 1}},
        good_case{"raw_pbm_whole_bytes", "P4 8 1\n\x0f", 8, 1, 1, 1,
                  "BLACKANDWHITE", {1, 1, 1, 1, 0, 0, 0, 0}},
        // Ten bits a row take two bytes; the six padding bits are set, and
        // must not be read as pixels.
        good_case{"raw_pbm_padded", "P4 10 2\n\xa0\x7f\x00\x40"s,
                  10, 2, 1, 1, "BLACKANDWHITE",
                  {0, 1, 0, 1, 1, 1, 1, 1, 1, 0,
                   1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        // Three bytes a row, the last with three pixels and set padding.
        good_case{"raw_pbm_rows_of_three_bytes",
                  "P4 19 2\n\xa5\x0f\x3f\x5a\xf0\xdf"s, 19, 2, 1, 1,
                  "BLACKANDWHITE",
                  {0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0,
                   1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1}},
        good_case{"plain_pgm", "P2\n# a comment\n3 1\n300\n0 150\n300\n", 3, 1,
                  1, 300, "GRAYSCALE", {0, 150, 300}},
        // Samples of every length, read eight bytes at a time where they can.
        good_case{"plain_every_length",
                  "P2 7 1 65535\n0 7 42 999 1234 65535 000000000042\n", 7, 1, 1,
                  65535, "GRAYSCALE", {0, 7, 42, 999, 1234, 65535, 42}},
        // A sample of one digit and one blank is the least a plain row
        // can take, whatever the maxval.
        good_case{"plain_pgm_16_bit_tight", "P2 3 2 65535 1 2 3 4 5 6", 3, 2, 1,
                  65535, "GRAYSCALE", {1, 2, 3, 4, 5, 6}},
        good_case{"plain_ppm_16_bit_tight", "P3 2 1 300 1 2 3 4 5 6", 2, 1, 3,
                  300, "RGB", {1, 2, 3, 4, 5, 6}},
        good_case{"raw_pgm", "P5 3 1 255\n\x00\x7f\xff"s, 3, 1, 1, 255,
                  "GRAYSCALE", {0, 127, 255}},
        // Two-byte samples are most significant byte first.
        good_case{"raw_pgm_16_bit", "P5 2 1 65535\n\x01\x02\xff\xfe", 2, 1, 1,
                  65535, "GRAYSCALE", {258, 65534}},
        good_case{"plain_ppm", "P3 2 1 255 1 2 3\t4\n5 6", 2, 1, 3, 255, "RGB",
                  {1, 2, 3, 4, 5, 6}},
        good_case{"raw_ppm_16_bit", "P6 1 1 256\n\x01\x00\x00\x01\x00\xff"s, 1,
                  1, 3, 256, "RGB", {256, 1, 255}},
        // Exactly one whitespace byte ends the header, whatever follows it.
        good_case{"first_sample_is_newline", "P5 1 1 255\n\n", 1, 1, 1, 255,
                  "GRAYSCALE", {10}},
        good_case{"crlf_after_maxval", "P5 1 1 255\r\n", 1, 1, 1, 255,
                  "GRAYSCALE", {10}},
        good_case{"comment_after_maxval", "P5 1 1 255#note\n\x07", 1, 1, 1,
                  255, "GRAYSCALE", {7}},
        good_case{"comments_between_tokens",
                  "P5#a\n1#b\n1 #c\r255\n\x07", 1, 1, 1, 255, "GRAYSCALE",
                  {7}},
        // A CR ends a comment, and is then the whitespace before the raster.
        good_case{"comment_ended_by_cr", "P5 1 1 255#note\r\x07", 1, 1, 1,
                  255, "GRAYSCALE", {7}},
        good_case{"comment_holding_nul", "P5 1 1 #a\0b\n255\n\x07"s, 1, 1, 1,
                  255, "GRAYSCALE", {7}},
        good_case{"leading_zeros", "P5 0003 01 000255\n\x01\x02\x03", 3, 1, 1,
                  255, "GRAYSCALE", {1, 2, 3}},
        // Only the first image is read; what follows it is never looked at.
        good_case{"second_image_after",
                  "P5 1 1 255\n\x07P5 1 1 255\n\x08junk", 1, 1, 1, 255,
                  "GRAYSCALE", {7}},
        good_case{"pam_rgb_alpha",
                  "P7\n# made by hand\n\nWIDTH 1\n  HEIGHT 1\nDEPTH 4\n"
                  "MAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04",
                  1, 1, 4, 255, "RGB_ALPHA", {1, 2, 3, 4}},
        // TUPLTYPE lines are joined by one blank, their trailing blanks cut.
        good_case{"pam_tuple_type_joined",
                  "P7\nTUPLTYPE GRAYSCALE  \r\nTUPLTYPE\tMY TYPE\nWIDTH 1\n"
                  "HEIGHT 1\nDEPTH 1\nMAXVAL 9\nENDHDR\n\x09",
                  1, 1, 1, 9, "GRAYSCALE MY TYPE", {9}},
        // Only LF ends a PAM line, so the HEIGHT after the CR is comment.
        good_case{"pam_comment_holding_cr_and_nul",
                  "P7\n# x\rHEIGHT 5\0\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 9\n"
                  "ENDHDR\n\x09"s,
                  1, 1, 1, 9, "", {9}},
        good_case{"pam_no_tuple_type",
                  "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n"
                  "\x12\x34\x56\x78",
                  1, 1, 2, 65535, "", {0x1234, 0x5678}},
        good_case{"pam_longest_tuple_type",
                  "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE " +
                      long_type + "\nENDHDR\n\x01",
                  1, 1, 1, 1, long_type, {1}}),
    [](const testing::TestParamInfo<good_case>& info) {
        return std::string(info.param.name);
    });
// clang-format on

// Headers of megabytes, built here rather than in the table above, so that a
// test process that runs another test does not spend its start-up on them.
TEST(reads, headers_of_megabytes) {
    // clang-format off
    const good_case cases[] = {
        {"width_with_100000_leading_zeros",
         "P5 " + std::string(100000, '0') + "2 1 255\n\x01\x02", 2, 1, 1, 255,
         "GRAYSCALE", {1, 2}},
        {"comment_of_20_megabytes",
         "P5 1 1 #" + std::string(20 << 20, 'c') + "\n255\n\x07", 1, 1, 1, 255,
         "GRAYSCALE", {7}},
        {"pam_200000_empty_tuple_type_lines",
         pam_start_1x1 + repeated("TUPLTYPE\n", 200000) +
             "MAXVAL 1\nENDHDR\n\x01",
         1, 1, 1, 1, "", {1}}};
    // clang-format on
    for (const good_case& c : cases) expect_reads(c);
}

// The same picture in every form of one kind holds the same samples.
TEST(reads, same_picture_in_every_form) {
    const std::string pam = "P7\nWIDTH 3\nHEIGHT 2\n";
    const std::vector<std::vector<std::string>> kinds = {
        {"P1 3 2\n1 0 1 0 1 0", "P4 3 2\n\xa0\x40",
         pam + "DEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
             "\x00\x01\x00\x01\x00\x01"s},
        {"P2 3 2 65535\n0 1 256 65535 2 3",
         "P5 3 2 65535\n" + "\x00\x00\x00\x01\x01\x00\xff\xff"s
                            "\x00\x02\x00\x03"s,
         pam + "DEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
             "\x00\x00\x00\x01\x01\x00\xff\xff\x00\x02\x00\x03"s},
        {"P3 3 2 9\n1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8",
         "P6 3 2 9\n" + "\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                        "\x00\x01\x02\x03\x04\x05\x06\x07\x08"s,
         pam + "DEPTH 3\nMAXVAL 9\nTUPLTYPE RGB\nENDHDR\n" +
             "\x01\x02\x03\x04\x05\x06\x07\x08\x09"
             "\x00\x01\x02\x03\x04\x05\x06\x07\x08"s}};
    for (const auto& forms : kinds) {
        image first = read_image(write_test_file("form0", forms[0]));
        for (size_t i = 1; i < forms.size(); ++i) {
            SCOPED_TRACE(forms[i]);
            image other = read_image(
                write_test_file("form" + std::to_string(i), forms[i]));
            EXPECT_STREQ(other.header.tuple_type, first.header.tuple_type);
            EXPECT_EQ(other.header.maxval, first.header.maxval);
            EXPECT_EQ(other.header.depth, first.header.depth);
            EXPECT_EQ(other.samples, first.samples);
        }
    }
}

// Images larger than the reader's buffer, so that rows, samples and numbers
// straddle its ends: each form against its expected samples.
TEST(reads, across_buffer_boundaries) {
    for_each_vector_code([&] {
        const int width = 1000, height = 700;
        std::vector<sample> expected;
        std::string plain = "P2\n# odd\n1000 700 65535\n";
        std::string raw = "P5 1000 700 65535\n";  // odd, so samples straddle
        for (int i = 0; i < width * height; ++i) {
            auto value = static_cast<sample>(i * 7919LL % 65536 >> (i % 17));
            expected.push_back(value);
            plain += std::to_string(value) + (i % 13 == 0 ? "\n" : " ");
            raw += static_cast<char>(value >> 8);
            raw += static_cast<char>(value & 0xff);
        }
        ASSERT_GT(plain.size(), 2u << 20);
        EXPECT_EQ(read_image(write_test_file("big_plain.pgm", plain)).samples,
                  expected);
        EXPECT_EQ(read_image(write_test_file("big_raw.pgm", raw)).samples,
                  expected);
    });
}

// Reads an image that another thread writes into a pipe, so that the reader
// meets an input of unknown size that arrives in pieces of any length.
image read_image_through_pipe(const std::string& bytes,
                              rows how = rows::tuples) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&bytes, &ends] {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t wrote =
                write(ends[1], bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;  // the reader has stopped reading
            done += static_cast<size_t>(wrote);
        }
        close(ends[1]);
    });
    image got;
    try {
        got = read_image("/dev/fd/" + std::to_string(ends[0]), how);
    } catch (...) {
        // The reader has stopped: the writer meets a closed pipe and ends.
        close(ends[0]);
        writer.join();
        throw;
    }
    close(ends[0]);
    writer.join();
    return got;
}

// An image in the given form, its samples from a fixed pattern in which
// every value from 0 to maxval can occur.
good_case patterned(const char* name, int format, int width, int height,
                    unsigned int maxval, int depth = 0) {
    bool bilevel = format == 1 || format == 4;
    bool colour = format == 3 || format == 6;
    if (depth == 0) depth = colour ? 3 : 1;
    if (bilevel) maxval = 1;
    good_case c{name,
                "",
                width,
                height,
                depth,
                maxval,
                format == 7 ? "RGB_ALPHA"
                : bilevel   ? "BLACKANDWHITE"
                : colour    ? "RGB"
                            : "GRAYSCALE",
                {}};
    uint64_t state = 88172645463325252u;
    for (int i = 0; i < width * height * depth; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c.samples.push_back(
            static_cast<sample>(state % (uint64_t{maxval} + 1)));
    }
    c.bytes = encode_image(format, width, height, maxval, depth, c.tuple_type,
                           c.samples);
    return c;
}

// A sample or a byte as a number, for a message.
unsigned int as_number(sample value) { return value; }
unsigned int as_number(char byte) { return static_cast<unsigned char>(byte); }

// Compares many samples, or the bytes of raw rows, and on a difference says
// where the first one is rather than printing them all.
template <typename values>
void expect_same_values(const values& got, const values& expected) {
    ASSERT_EQ(got.size(), expected.size());
    auto first = std::mismatch(got.begin(), got.end(), expected.begin());
    if (first.first != got.end())
        ADD_FAILURE() << "value " << first.first - got.begin() << " is "
                      << as_number(*first.first) << ", expected "
                      << as_number(*first.second);
}

// Images several times the size of the reader's 128 KiB buffer, whose rows
// start and end anywhere in a fill of it, from a file and through a pipe,
// every sample checked; and, through a pipe, images whose first row alone
// is larger than the buffer, which must grow for it.
TEST(reads, rows_across_the_read_buffer) {
    // clang-format off
    const std::vector<good_case> cases = {
        patterned("raw_pbm", 4, 8 * 300 + 3, 1500, 1),
        patterned("raw_pbm_whole_bytes", 4, 8 * 333, 1500, 1),
        patterned("raw_pgm", 5, 1001, 500, 255),
        patterned("raw_pgm_maxval_200", 5, 1001, 500, 200),
        patterned("raw_pgm_16_bit", 5, 777, 400, 65535),
        patterned("raw_ppm", 6, 999, 200, 200),
        patterned("raw_ppm_16_bit", 6, 555, 200, 1000),
        patterned("pam_depth_4", 7, 333, 300, 300, 4),
        patterned("plain_pbm", 1, 1001, 500, 1),
        patterned("plain_pgm", 2, 1000, 200, 65535),
        patterned("plain_ppm", 3, 333, 200, 255)};
    const std::vector<good_case> wide_first_rows = {
        patterned("wide_raw_pbm", 4, 8 * 140000 + 5, 3, 1),
        patterned("wide_raw_pgm", 5, 300001, 3, 255),
        patterned("wide_raw_ppm_16_bit", 6, 30001, 3, 65535)};
    // clang-format on
    for_each_vector_code([&] {
        for (const good_case& c : cases) {
            ASSERT_GT(c.bytes.size(), 3u << 17) << c.name;
            SCOPED_TRACE(c.name);
            image got = read_image(write_test_file(c.name, c.bytes));
            EXPECT_EQ(got.header.depth, c.depth);
            EXPECT_EQ(got.header.maxval, c.maxval);
            EXPECT_EQ(std::string(got.header.tuple_type), c.tuple_type);
            expect_same_values(got.samples, c.samples);
        }
        for (const auto& set : {&cases, &wide_first_rows}) {
            for (const good_case& c : *set) {
                SCOPED_TRACE(std::string(c.name) + " through a pipe");
                image got = read_image_through_pipe(c.bytes);
                EXPECT_EQ(got.header.width, c.width);
                EXPECT_EQ(got.header.height, c.height);
                expect_same_values(got.samples, c.samples);
            }
        }
        // Raw rows, as they stand in the file, which ends with the raster, one
        // at a time and in runs: of most rows from a file, where the buffer
        // holds them, and of any number through a pipe; but for a maxval that
        // a sample's bytes can pass, whose rows are checked one at a time.
        for (const auto& set : {&cases, &wide_first_rows}) {
            for (const good_case& c : *set) {
                if (c.bytes[1] < '4') continue;
                std::string path = write_test_file(c.name, c.bytes);
                for (rows how : {rows::raw, rows::raw_runs}) {
                    SCOPED_TRACE(std::string(c.name) + " as raw rows" +
                                 (how == rows::raw_runs ? ", in runs" : ""));
                    image from_file = read_image(path, how);
                    size_t raster = from_file.raw.size();
                    ASSERT_LT(raster, c.bytes.size());
                    EXPECT_TRUE(from_file.raw ==
                                c.bytes.substr(c.bytes.size() - raster));
                    EXPECT_TRUE(read_image_through_pipe(c.bytes, how).raw ==
                                c.bytes.substr(c.bytes.size() - raster));
                    bool checked =
                        c.maxval != 1 && c.maxval != 255 && c.maxval != 65535;
                    if (how == rows::raw_runs && set == &cases && !checked)
                        EXPECT_GT(from_file.rows_in_runs, c.height / 2);
                    else
                        EXPECT_EQ(from_file.rows_in_runs, 0);
                }
            }
        }
    });
}

struct bad_case {
    const char* name;
    std::string bytes;
    std::string message;
};

void PrintTo(const bad_case& c, std::ostream* out) { *out << c.name; }

// Each refusal is the same whether the rows are read as tuples or raw.
void expect_refuses(const bad_case& c) {
    SCOPED_TRACE(c.name);
    for_each_vector_code([&] {
        std::string path = write_test_file(c.name, c.bytes);
        EXPECT_EQ(fatal_error_of([&] { read_image(path); }),
                  error_for(path, c.message));
        EXPECT_EQ(fatal_error_of([&] { read_image(path, rows::raw); }),
                  error_for(path, c.message));
    });
}

class refuses : public testing::TestWithParam<bad_case> {};

TEST_P(refuses, with_a_message_naming_the_file) { expect_refuses(GetParam()); }

const std::string& pam_header_start = pam_start_1x1;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    bad_headers, refuses,
    testing::Values(
        bad_case{"empty", "",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found the end of the file"},
        bad_case{"not_p", "GIF89a",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'G'"},
        bad_case{"q5", "Q5 1 1 255\n\x01",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'Q'"},
        bad_case{"lower_case_p5", "p5 1 1 255\n\x01",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'p'"},
        bad_case{"p0", "P0 1 1 255\n\x01",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'P' and then '0'"},
        // Printable ASCII, shown as itself, is '!' to '~'.
        bad_case{"first_byte_blank", " P5 1 1 255\n\x01",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found byte 0x20"},
        bad_case{"first_byte_bang", "!P5",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found '!'"},
        bad_case{"first_byte_tilde", "~P5",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found '~'"},
        bad_case{"first_byte_del", "\x7fP5",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found byte 0x7F"},
        bad_case{"p8", "P8 1 1 255\n\x01",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'P' and then '8'"},
        bad_case{"pf", "PF\n1 1\n-1.0\n",
                 "not a PBM, PGM, PPM or PAM file: expected P1 to P7 at the "
                 "start, found 'P' and then 'F'"},
        bad_case{"magic_only", "P5",
                 "expected the width, found the end of the file"},
        bad_case{"signed_width", "P5 -1 1 255\n\x01",
                 "expected the width, found '-'"},
        bad_case{"plus_height", "P5 1 +1 255\n\x01",
                 "expected the height, found '+'"},
        bad_case{"zero_width", "P5 0 1 255\n", "the width is 0; it must be at least 1"},
        bad_case{"zero_height", "P2 1 0 255\n",
                 "the height is 0; it must be at least 1"},
        bad_case{"zero_maxval", "P5 1 1 0\n\x00"s,
                 "the maxval is 0; it must be at least 1"},
        bad_case{"maxval_65536", "P5 1 1 65536\n\x00\x00"s,
                 "the maxval is too large; the largest allowed is 65535"},
        bad_case{"width_2_to_31", "P5 2147483648 1 255\n\x00"s,
                 "the width is too large; the largest allowed is 2147483647"},
        bad_case{"many_digits", "P4 1 99999999999999999999999\n\x00"s,
                 "the height is too large; the largest allowed is 2147483647"},
        bad_case{"glued_junk", "P5 1 1 255x\x01",
                 "expected whitespace after the maxval, found 'x'"},
        bad_case{"nul_in_number", "P5 1\0 1 255\n\x01"s,
                 "expected whitespace after the width, found byte 0x00"},
        bad_case{"high_byte_in_number", "P5 1\xe9 1 255\n\x01",
                 "expected whitespace after the width, found byte 0xE9"},
        bad_case{"cut_in_maxval", "P5 1 1 25",
                 "expected whitespace after the maxval, found the end of the "
                 "file"},
        bad_case{"comment_to_the_end", "P5 1 1 # no end",
                 "expected the maxval, found the end of the file"},
        bad_case{"pbm_no_separator", "P4 8 1",
                 "expected whitespace after the height, found the end of the "
                 "file"},
        bad_case{"too_short_for_header", "P5 2 2 255\n\x01\x02\x03",
                 "the file is too short for its header: 2 rows of at least 2 "
                 "bytes, but 3 bytes follow the header"},
        bad_case{"short_inside_a_16_bit_sample", "P5 2 1 65535\n\x00\x01\x00"s,
                 "the file is too short for its header: 1 rows of at least 4 "
                 "bytes, but 3 bytes follow the header"},
        // Larger than the reader's buffer: what it holds counts too.
        bad_case{"too_short_beyond_the_buffer",
                 "P5 1000 200 255\n" + std::string(199999, '\x01'),
                 "the file is too short for its header: 200 rows of at least "
                 "1000 bytes, but 199999 bytes follow the header"},
        bad_case{"huge_in_tiny_file", "P5 65536 65536 255\n\x01\x02\x03\x04",
                 "the file is too short for its header: 65536 rows of at "
                 "least 65536 bytes, but 4 bytes follow the header"},
        bad_case{"pam_no_newline", "P7WIDTH 1",
                 "expected a newline after P7, found 'W'"},
        bad_case{"pam_width_4294967295",
                 "P7\nWIDTH 4294967295\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n",
                 "the width is too large; the largest allowed is 2147483647"},
        bad_case{"pam_depth_0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\n",
                 "the depth is 0; it must be at least 1"},
        bad_case{"pam_missing_maxval", pam_header_start + "ENDHDR\n\x01",
                 "the PAM header has no MAXVAL line"},
        bad_case{"pam_missing_width", "P7\nHEIGHT 1\nENDHDR\n",
                 "the PAM header has no WIDTH line"},
        bad_case{"pam_repeated_keyword", pam_header_start + "DEPTH 1\n",
                 "the PAM header has more than one DEPTH line"},
        bad_case{"pam_unknown_keyword", pam_header_start + "COLOR 1\n",
                 "unknown keyword 'COLOR' in the PAM header"},
        // Bytes a terminal would act on are shown as escapes.
        bad_case{"pam_unprintable_keyword", pam_header_start + "\x1b[2J\x01\x9b\n",
                 "unknown keyword '\\x1b[2J\\x01\\x9b' in the PAM header"},
        bad_case{"pam_keyword_with_nul", pam_header_start + "WIDTH\0 1\n"s,
                 "unknown keyword 'WIDTH\\x00' in the PAM header"},
        // 39 bytes of a keyword are kept, and a longer one is shown cut.
        bad_case{"pam_keyword_of_39_bytes", pam_header_start + std::string(39, 'K') + "\n",
                 "unknown keyword '" + std::string(39, 'K') + "' in the PAM header"},
        bad_case{"pam_keyword_of_40_bytes", pam_header_start + std::string(40, 'K') + "\n",
                 "unknown keyword '" + std::string(39, 'K') + "...' in the PAM header"},
        bad_case{"pam_long_keyword", pam_header_start + std::string(100, 'K') + "\n",
                 "unknown keyword '" + std::string(39, 'K') + "...' in the PAM header"},
        bad_case{"pam_without_endhdr", pam_header_start + "MAXVAL 1\n",
                 "the PAM header ends without an ENDHDR line"},
        bad_case{"pam_junk_after_value", "P7\nWIDTH 1 2\n",
                 "expected the end of the WIDTH line, found '2'"},
        bad_case{"pam_nul_ending_a_line", "P7\nWIDTH 1\0\n"s,
                 "expected the end of the WIDTH line, found byte 0x00"},
        bad_case{"pam_tuple_type_with_nul",
                 pam_header_start + "TUPLTYPE GRAY\0SCALE\n"s,
                 "the tuple type holds a NUL byte"},
        bad_case{"pam_junk_after_endhdr", pam_header_start + "ENDHDR now\n",
                 "expected the end of the ENDHDR line, found 'n'"},
        bad_case{"pam_rgb_depth_1",
                 pam_header_start + "MAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01",
                 "the tuple type RGB needs a depth of at least 3, but the "
                 "depth is 1"},
        bad_case{"pam_tuple_type_256_bytes",
                 pam_header_start + "TUPLTYPE " + std::string(256, 'T') + "\n",
                 "the tuple type is longer than 255 bytes"},
        // Rows of 2^32 bytes, and of nearly 2^63, which wrap a 32-bit size_t.
        bad_case{"pam_row_of_2_to_32_bytes",
                 "P7\nWIDTH 65536\nHEIGHT 1\nDEPTH 65536\nMAXVAL 255\n"
                 "ENDHDR\n",
                 sizeof(size_t) == 4
                     ? "a row of 65536 tuples of depth 65536 is too large for "
                       "this machine"
                     : "the file is too short for its header: 1 rows of at "
                       "least 4294967296 bytes, but 0 bytes follow the header"},
        bad_case{"pam_row_of_2_to_63_bytes",
                 "P7\nWIDTH 2147483647\nHEIGHT 1\nDEPTH 2147483647\n"
                 "MAXVAL 65535\nENDHDR\n",
                 sizeof(size_t) == 4
                     ? "a row of 2147483647 tuples of depth 2147483647 is too "
                       "large for this machine"
                     : "the file is too short for its header: 1 rows of at "
                       "least 9223372028264841218 bytes, but 0 bytes follow "
                       "the header"},
        bad_case{"pam_tuple_types_join_too_long",
                 pam_header_start + "TUPLTYPE " + std::string(200, 'T') +
                     "\nTUPLTYPE " + std::string(55, 'T') + "\n",
                 "the tuple type is longer than 255 bytes"}),
    [](const testing::TestParamInfo<bad_case>& info) {
        return std::string(info.param.name);
    });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    bad_rasters, refuses,
    testing::Values(
        bad_case{"raw_above_maxval", "P5 2 2 200\n\x01\x02\x03\xc9",
                 "row 2 holds a sample above the maxval 200"},
        bad_case{"raw_16_bit_above_maxval", "P6 1 1 1000\n\x03\xe8\x00\x00\x03\xe9"s,
                 "row 1 holds a sample above the maxval 1000"},
        bad_case{"plain_above_maxval", "P2 2 1 5\n5 6",
                 "row 1 holds a sample above the maxval 5"},
        bad_case{"plain_above_maxval_mid_row", "P2 3 1 100\n99 101 7        ",
                 "row 1 holds a sample above the maxval 100"},
        bad_case{"plain_16_bit_above_maxval", "P3 1 1 65535\n0 65536 0",
                 "row 1 holds a sample above the maxval 65535"},
        bad_case{"pam_blackandwhite_sample_2",
                 pam_header_start + "MAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x02",
                 "row 1 holds a sample above the maxval 1"},
        bad_case{"plain_non_digit", "P2 2 1 255\n1 x",
                 "expected a sample in row 1, found 'x'"},
        bad_case{"plain_ends_early", "P2 2 2 255\n1 2 3",
                 "the raster ends early, in row 2 of 2"},
        bad_case{"plain_bit_2", "P1 2 1\n02",
                 "expected a bit (0 or 1) in row 1, found '2'"},
        bad_case{"plain_bits_end_early", "P1 2 2\n0 1 1  ",
                 "the raster ends early, in row 2 of 2"},
        // The same faults where rows are long enough to be read a block of
        // bytes at a time.
        bad_case{"plain_above_maxval_in_a_block",
                 "P2 40 3 100\n" + repeated("7 ", 80) + "99 100 101" +
                     repeated(" 1", 37),
                 "row 3 holds a sample above the maxval 100"},
        bad_case{"plain_more_digits_than_any_sample",
                 "P2 40 2 65535\n" + repeated("65535 ", 50) +
                     "123456789012 " + repeated("1 ", 29),
                 "row 2 holds a sample above the maxval 65535"},
        bad_case{"plain_ends_inside_a_number",
                 "P3 40 2 255\n" + repeated("255 ", 238) + "25",
                 "the raster ends early, in row 2 of 2"},
        bad_case{"plain_nul_in_a_block",
                 "P2 40 2 255\n" + repeated("1 ", 60) + "2\0 3"s +
                     repeated(" 4", 20),
                 "expected a sample in row 2, found byte 0x00"},
        bad_case{"plain_bits_nul_in_a_block",
                 "P1 64 2\n" + repeated("0 1 ", 40) + "1\0"s +
                     repeated(" 0", 80),
                 "expected a bit (0 or 1) in row 2, found byte 0x00"},
        // A byte that is not a blank before a run of bits without blanks,
        // where a blank would be passed over.
        bad_case{"plain_bits_bad_byte_before_a_run",
                 "P1 64 2\n" + repeated("1", 64) + "x" + repeated("0", 64),
                 "expected a bit (0 or 1) in row 2, found 'x'"}),
    [](const testing::TestParamInfo<bad_case>& info) {
        return std::string(info.param.name);
    });
// clang-format on

// As for the good headers: megabytes, built where they are needed.
TEST(refuses, headers_of_megabytes) {
    const bad_case cases[] = {
        {"pam_tuple_type_of_a_megabyte",
         pam_header_start + "TUPLTYPE " + std::string(1 << 20, 'T') + "\n",
         "the tuple type is longer than 255 bytes"},
        {"pam_200000_tuple_type_lines",
         pam_header_start + repeated("TUPLTYPE A\n", 200000),
         "the tuple type is longer than 255 bytes"}};
    for (const bad_case& c : cases) expect_refuses(c);
}

// A file that another process cuts short while it is read ends in the
// raster's message, not in a signal.
TEST(refuses, a_file_that_shrinks_while_it_is_read) {
    const std::string head = "P5 1000 1000 255\n";
    std::string path = write_test_file(
        "shrinks.pgm", head + std::string(size_t{1000} * 1000, '\x07'));
    EXPECT_EQ(fatal_error_of([&] {
                  pm_stream* file = pm_openr(path.c_str());
                  pam_header header;
                  pnm_readpaminit(file, &header, sizeof header);
                  // 299 whole rows and half of the 300th are left.
                  ASSERT_EQ(truncate(path.c_str(),
                                     static_cast<off_t>(head.size() + 299500)),
                            0);
                  tuple* row = pnm_allocpamrow(&header);
                  for (int y = 0; y < header.height; ++y)
                      pnm_readpamrow(&header, row);
              }),
              error_for(path, "the raster ends early, in row 300 of 1000"));
}

// Through a pipe a raster can end inside any row: the sample above the
// maxval that did arrive before the end is reported first, as tuple rows and
// as raw ones.
TEST(refuses, rows_cut_short_through_a_pipe) {
    for_each_vector_code([&] {
        const bad_case cases[] = {
            {"cut", "P5 4 2 200\n\x01\x02\x03\x04\x05",
             "the raster ends early, in row 2 of 2"},
            {"cut_after_a_bad_sample", "P5 4 2 200\n\x01\x02\x03\x04\x05\xc9",
             "row 2 holds a sample above the maxval 200"},
            {"cut_16_bit", "P6 1 2 1000\n\x03\xe8\x00\x00\x03\xe8\x03\xe8\x00"s,
             "the raster ends early, in row 2 of 2"},
            {"cut_16_bit_after_a_bad_sample",
             "P6 1 2 1000\n\x03\xe8\x00\x00\x03\xe8\x03\xe9\x00"s,
             "row 2 holds a sample above the maxval 1000"},
            {"cut_pbm", "P4 9 3\n\x01\x02\x03\x04\x05",
             "the raster ends early, in row 3 of 3"}};
        for (const bad_case& c : cases) {
            for (rows how : {rows::tuples, rows::raw, rows::raw_runs}) {
                SCOPED_TRACE(std::string(c.name) + " read as rows " +
                             std::to_string(static_cast<int>(how)));
                EXPECT_THAT(
                    fatal_error_of(
                        [&] { read_image_through_pipe(c.bytes, how); }),
                    testing::AllOf(testing::StartsWith("corvane: /dev/fd/"),
                                   testing::EndsWith(": " + c.message + "\n")));
            }
        }
    });
}

// A row of tuples that this machine's address space cannot hold is refused
// where one is allocated, with the header's numbers: one of 2^29 tuples of
// depth 1 in a 32-bit build. A 64-bit one holds the size of any row of
// tuples, 2^64 - 4 bytes of 2^31 - 1 tuples of depth 2^31 - 1 at most, and
// finds no memory for it.
TEST(refuses, a_row_of_tuples_too_large_for_this_machine) {
    std::string path = write_test_file("small.pgm", "P5 1 1 255\n\x01");
    pm_stream* file = pm_openr(path.c_str());
    pam_header header;
    pnm_readpaminit(file, &header, sizeof header);
    bool narrow = sizeof(void*) == 4;
    header.width = narrow ? 536870912 : 2147483647;
    header.depth = narrow ? 1 : 2147483647;
    EXPECT_EQ(fatal_error_of([&] { pnm_allocpamrow(&header); }),
              error_for(path, narrow ? "a row of 536870912 tuples of depth 1 "
                                       "is too large for this machine"
                                     : "out of memory for a row of "
                                       "18446744073709551612 bytes"));
}

TEST(refuses, a_missing_file_with_the_system_reason) {
    std::string path = test_folder() + "/missing.pgm";
    EXPECT_EQ(fatal_error_of([&] { pm_openr(path.c_str()); }),
              error_for(path, "cannot open: No such file or directory"));
}

TEST(refuses, an_endless_device) {
    EXPECT_EQ(fatal_error_of([&] { read_image("/dev/zero"); }),
              error_for("/dev/zero",
                        "not a PBM, PGM, PPM or PAM file: expected P1 to "
                        "P7 at the start, found byte 0x00"));
}

TEST(refuses, a_file_without_read_permission) {
    if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
    std::string path = write_test_file("secret.pgm", "P5 1 1 255\n\x01");
    chmod(path.c_str(), 0);
    EXPECT_EQ(fatal_error_of([&] { pm_openr(path.c_str()); }),
              error_for(path, "cannot open: Permission denied"));
}

TEST(refuses, a_directory) {
    EXPECT_EQ(fatal_error_of([&] { pm_openr(test_folder().c_str()); }),
              error_for(test_folder(), "cannot open: Is a directory"));
}

// Plain texts of random samples, laid out as any writer may: every kind of
// whitespace, in runs of 1 to 70 bytes or none between bits, and numbers with
// up to 12 leading zeros, in rows on and beside the 64 bytes that the reader
// classifies at once. The reader must give the samples they were made from.
struct plain_text {
    int format, width, height;
    unsigned int maxval;
    std::string bytes;
    std::vector<sample> samples;
};

struct random_source {
    uint32_t state;
    uint32_t below(uint32_t limit) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state % limit;
    }
};

std::string random_whitespace(random_source& random, bool may_be_empty) {
    const char kinds[] = " \t\n\v\f\r";
    uint32_t length =
        random.below(8) == 0 ? 1 + random.below(70) : 1 + random.below(2);
    if (may_be_empty && random.below(2) == 0) length = 0;
    std::string run;
    for (uint32_t i = 0; i < length; ++i) run += kinds[random.below(6)];
    return run;
}

// Of P1, 1 bit in bits_a_blank on average is followed by whitespace.
plain_text random_plain(random_source& random, int format, int width,
                        int height, unsigned int maxval,
                        uint32_t bits_a_blank = 2) {
    plain_text text{format, width, height, maxval, "", {}};
    text.bytes = "P" + std::to_string(format) + " " + std::to_string(width) +
                 " " + std::to_string(height) +
                 (format == 1 ? "" : " " + std::to_string(maxval)) + "\n";
    int depth = format == 3 ? 3 : 1;
    for (int i = 0; i < width * height * depth; ++i) {
        sample value = random.below(maxval + 1);
        if (random.below(4) == 0) value = random.below(2) == 0 ? 0 : maxval;
        text.samples.push_back(value);
        if (format == 1) {
            text.bytes += value == 1 ? "0" : "1";
            if (random.below(bits_a_blank) == 0)
                text.bytes += random_whitespace(random, false);
            continue;
        }
        if (random.below(8) == 0)
            text.bytes += std::string(random.below(13), '0');
        text.bytes += std::to_string(value) + random_whitespace(random, false);
    }
    return text;
}

// The rows of these samples in the layout of raw rows: for a PBM, bits most
// significant first, 1 for the sample 0 (black), the padding bits 0; else
// one byte a sample, or two most significant first above 255.
std::string raw_layout(const plain_text& text) {
    std::string bytes;
    size_t row_samples = static_cast<size_t>(text.width) *
                         static_cast<size_t>(text.format == 3 ? 3 : 1);
    for (size_t i = 0; i < text.samples.size(); ++i) {
        sample value = text.samples[i];
        size_t column = i % row_samples;
        if (text.format == 1) {
            if (column % 8 == 0) bytes += '\0';
            if (value == 0)
                bytes.back() =
                    static_cast<char>(bytes.back() | 0x80 >> column % 8);
            continue;
        }
        if (text.maxval > 255) bytes += static_cast<char>(value >> 8);
        bytes += static_cast<char>(value & 0xff);
    }
    return bytes;
}

// Each text read as tuple rows and as raw rows, from a file and through a
// pipe, in rows of bits or samples around 8, 32, 64 and 128; of P1, texts
// with whitespace after every other bit, and texts in which a block of 64
// bits lands at any bit of a byte.
TEST(reads, random_plain_texts) {
    random_source random{20261216};
    const int widths[] = {1,  7,  8,  9,   21,  31,  32, 33,
                          63, 64, 65, 127, 128, 129, 400};
    struct kind {
        int format;
        unsigned int maxval;
        uint32_t bits_a_blank;
    };
    // The maxvals on either side of where samples take 4 digits and 5, and
    // one of 5 digits that ends in 0000.
    const kind kinds[] = {
        {1, 1, 2},     {1, 1, 80},    {2, 255, 2},  {2, 256, 2},
        {2, 999, 2},   {2, 1000, 2},  {2, 9999, 2}, {2, 10000, 2},
        {2, 65535, 2}, {3, 255, 2},   {3, 256, 2},  {3, 1000, 2},
        {3, 60000, 2}, {3, 65535, 2}, {2, 1, 2},    {3, 1, 2}};
    for (const kind& k : kinds) {
        for (int width : widths) {
            // Enough rows for more than two fills of the read buffer, of
            // 128 KiB.
            int height = 1 + 300000 / (width * (k.format == 3 ? 3 : 1) *
                                       (k.format == 1 ? 2 : 5));
            plain_text text = random_plain(random, k.format, width, height,
                                           k.maxval, k.bits_a_blank);
            SCOPED_TRACE(testing::Message()
                         << "P" << k.format << ", maxval " << k.maxval << ", "
                         << width << " x " << height << ", 1 bit in "
                         << k.bits_a_blank << " before whitespace");
            std::string path = write_test_file("random.pnm", text.bytes);
            std::string raw = raw_layout(text);
            for_each_vector_code([&] {
                expect_same_values(read_image(path).samples, text.samples);
                expect_same_values(read_image_through_pipe(text.bytes).samples,
                                   text.samples);
                expect_same_values(read_image(path, rows::raw).raw, raw);
                expect_same_values(
                    read_image_through_pipe(text.bytes, rows::raw).raw, raw);
                // A plain image's rows are read into one row, a row at a
                // time.
                image in_runs = read_image(path, rows::raw_runs);
                expect_same_values(in_runs.raw, raw);
                EXPECT_EQ(in_runs.rows_in_runs, 0);
            });
        }
    }
}

// Each version of the plain readers as a contract: each row read into a row
// pre-filled with a pattern, of its raw bytes, the readers' declared slack
// and 64 bytes more, at widths 1, 31 to 33 and 63 to 65, of P1, P2 at maxvals
// 255 and 65535, and P3. The row must be its raw twin's, and every byte past
// the slack still the pattern: a stray store shows without a sanitizer.
TEST(reads, plain_rows_within_their_slack) {
    random_source random{20261218};
    struct kind {
        int format;
        unsigned int maxval;
    };
    const kind kinds[] = {{1, 1}, {2, 255}, {2, 65535}, {3, 255}};
    const int widths[] = {1, 31, 32, 33, 63, 64, 65};
    const size_t beyond = 64;
    const unsigned char pattern = 0x5c;
    for (const kind& k : kinds) {
        for (int width : widths) {
            const int height = 60;
            plain_text text =
                random_plain(random, k.format, width, height, k.maxval);
            SCOPED_TRACE(testing::Message() << "P" << k.format << ", maxval "
                                            << k.maxval << ", width " << width);
            std::string path = write_test_file("slack.pnm", text.bytes);
            std::string raw = raw_layout(text);
            size_t row_bytes = raw.size() / height;
            for_each_vector_code([&] {
                pm_stream* file = pm_openr(path.c_str());
                pam_header header;
                pnm_readpaminit(file, &header, sizeof header);
                auto count = static_cast<size_t>(width) *
                             static_cast<size_t>(header.depth);
                for (int y = 0; y < height; ++y) {
                    std::vector<unsigned char> row(
                        row_bytes + plain_row_slack + beyond, pattern);
                    if (k.format == 1)
                        read_plain_bits(&header, row.data());
                    else
                        read_plain_samples(&header, row.data(), count);
                    ++file->rows_read;
                    ASSERT_EQ(std::string(row.begin(),
                                          row.begin() + static_cast<ptrdiff_t>(
                                                            row_bytes)),
                              raw.substr(static_cast<size_t>(y) * row_bytes,
                                         row_bytes))
                        << "row " << y;
                    size_t past = row_bytes + plain_row_slack;
                    ASSERT_EQ(
                        std::count(row.begin() + static_cast<ptrdiff_t>(past),
                                   row.end(), pattern),
                        static_cast<ptrdiff_t>(beyond))
                        << "row " << y << " written past its slack";
                }
                pm_close(file);
            });
        }
    }
}

// Plain PBM rows laid out as writers lay them out: no blank between bits, or
// one; a row a line, ended by LF or CR LF, or rows run on; in rows of bits
// around 32, 64 and 128, where the reader takes 32 or 64 bits of a block
// at once; and with, now and then, one more blank, which breaks the layout
// for a block.
TEST(reads, plain_pbm_laid_out_evenly) {
    random_source random{20261217};
    struct layout {
        const char *between, *row_end;
    };
    const layout layouts[] = {
        {"", "\n"}, {" ", "\n"}, {" ", "\r\n"}, {" ", " "}, {"", ""}};
    const int widths[] = {1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000};
    for (const layout& l : layouts) {
        for (int width : widths) {
            for (int breaks = 0; breaks < 2; ++breaks) {
                int height = 1 + 300000 / (2 * width);
                plain_text text{1, width, height, 1, "", {}};
                text.bytes = "P1\n" + std::to_string(width) + " " +
                             std::to_string(height) + "\n";
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        sample value = random.below(2);
                        text.samples.push_back(value);
                        text.bytes += value == 1 ? "0" : "1";
                        if (x + 1 < width) text.bytes += l.between;
                        if (breaks == 1 && random.below(500) == 0)
                            text.bytes += ' ';
                    }
                    text.bytes += l.row_end;
                }
                SCOPED_TRACE(testing::Message()
                             << "between \"" << l.between << "\", width "
                             << width << ", breaks " << breaks);
                std::string path = write_test_file("even.pbm", text.bytes);
                std::string raw = raw_layout(text);
                for_each_vector_code([&] {
                    expect_same_values(read_image(path).samples, text.samples);
                    expect_same_values(read_image(path, rows::raw).raw, raw);
                });
            }
        }
    }
}

// A program that writes an image into a pipe and keeps it open until it has
// the answer: its whole raster is read without the end of the input.
TEST(reads, plain_rasters_without_waiting_for_the_end_of_a_pipe) {
    for_each_vector_code([&] {
        random_source random{5};
        for (int format = 1; format <= 3; ++format) {
            plain_text text =
                random_plain(random, format, 300, 40, format == 1 ? 1 : 255);
            SCOPED_TRACE(format);
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            std::mutex lock;
            std::condition_variable done_changed;
            bool done = false, waited_out = false;
            std::thread writer([&] {
                for (size_t sent = 0; sent < text.bytes.size();) {
                    ssize_t wrote = write(ends[1], text.bytes.data() + sent,
                                          text.bytes.size() - sent);
                    if (wrote <= 0) break;
                    sent += static_cast<size_t>(wrote);
                }
                std::unique_lock<std::mutex> held(lock);
                waited_out = !done_changed.wait_for(
                    held, std::chrono::seconds(30), [&] { return done; });
                close(ends[1]);
            });
            image got = read_image("/dev/fd/" + std::to_string(ends[0]));
            {
                std::lock_guard<std::mutex> held(lock);
                done = true;
            }
            done_changed.notify_one();
            writer.join();
            close(ends[0]);
            EXPECT_FALSE(waited_out)
                << "the reader waited for the end of the pipe";
            expect_same_values(got.samples, text.samples);
        }
    });
}

// What a reader that takes a plain raster a byte at a time says of it: the
// message of the first fault in its rows, or "" if it has none, and then in
// *samples the samples that it reads.
std::string byte_at_a_time_fault(const plain_text& text, size_t raster_start,
                                 std::vector<sample>* samples) {
    samples->clear();
    const std::string& bytes = text.bytes;
    size_t at = raster_start;
    int depth = text.format == 3 ? 3 : 1;
    for (int row = 1; row <= text.height; ++row) {
        for (int i = 0; i < text.width * depth; ++i) {
            while (
                at < bytes.size() &&
                (bytes[at] == ' ' || (bytes[at] >= '\t' && bytes[at] <= '\r')))
                ++at;
            if (at == bytes.size())
                return "the raster ends early, in row " + std::to_string(row) +
                       " of " + std::to_string(text.height);
            auto byte = static_cast<unsigned char>(bytes[at]);
            char shown[16];
            if (byte >= 0x21 && byte <= 0x7e)
                snprintf(shown, sizeof shown, "'%c'", byte);
            else
                snprintf(shown, sizeof shown, "byte 0x%02X", byte);
            if (text.format == 1) {
                if (byte != '0' && byte != '1')
                    return "expected a bit (0 or 1) in row " +
                           std::to_string(row) + ", found " + shown;
                samples->push_back(byte == '1' ? 0 : 1);
                ++at;
                continue;
            }
            if (byte < '0' || byte > '9')
                return "expected a sample in row " + std::to_string(row) +
                       ", found " + shown;
            uint64_t value = 0;
            for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9';
                 ++at) {
                value = value * 10 + static_cast<uint64_t>(bytes[at] - '0');
                if (value > text.maxval)
                    return "row " + std::to_string(row) +
                           " holds a sample above the maxval " +
                           std::to_string(text.maxval);
            }
            samples->push_back(static_cast<sample>(value));
        }
    }
    return "";
}

// Every kind of byte that is neither a digit nor whitespace, put anywhere in
// a plain raster, in place of a byte or between two: refused as a reader
// that takes a byte at a time would refuse it, with its row and byte, or
// read as that reader would where it stands past the last sample. Among
// them the bytes next to the digits, '/' and ':', and those that a test of
// their low bits, of their low 7, or of their value less '0' in a signed
// byte would take for one: 0xB0 to 0xB9 and 0xD0 to 0xD9; and for a PBM,
// the digits next to its bits.
TEST(refuses, bad_bytes_in_plain_rasters) {
    std::vector<char> bad_bytes = {'\0',   '#', '+', '-', '.', '\x80',
                                   '\xff', '/', ':', '2', '9'};
    for (int low = 0; low <= 9; ++low) {
        bad_bytes.push_back(static_cast<char>(0xb0 + low));
        bad_bytes.push_back(static_cast<char>(0xd0 + low));
    }
    const int trials = 20 * static_cast<int>(bad_bytes.size());
    for_each_vector_code([&] {
        random_source random{7};
        for (int trial = 0; trial < trials; ++trial) {
            char bad = bad_bytes[static_cast<size_t>(trial) % bad_bytes.size()];
            // A digit is bad in a PBM alone.
            int format = bad >= '0' && bad <= '9'
                             ? 1
                             : 1 + static_cast<int>(random.below(3));
            const unsigned int maxvals[] = {255, 256, 1000, 65535};
            unsigned int maxval = format == 1 ? 1 : maxvals[random.below(4)];
            int width = 1 + static_cast<int>(random.below(150));
            int height = 1 + static_cast<int>(random.below(4));
            plain_text text =
                random_plain(random, format, width, height, maxval);
            size_t raster_start = text.bytes.find('\n') + 1;
            size_t at =
                raster_start + random.below(static_cast<uint32_t>(
                                   text.bytes.size() - raster_start + 1));
            if (random.below(2) == 0 && at < text.bytes.size())
                text.bytes[at] = bad;
            else
                text.bytes.insert(at, 1, bad);
            std::vector<sample> samples;
            std::string fault =
                byte_at_a_time_fault(text, raster_start, &samples);
            SCOPED_TRACE(testing::Message()
                         << "trial " << trial << ": P" << format << " " << width
                         << " x " << height << ", byte " << int{bad} << " at "
                         << at << ": " << fault);
            std::string path = write_test_file("bad.pnm", text.bytes);
            if (fault.empty())
                expect_same_values(read_image(path).samples, samples);
            else
                EXPECT_EQ(fatal_error_of([&] { read_image(path); }),
                          error_for(path, fault));
        }
    });
}

// A sample just above the maxval, or whose last digits are within it, where
// the reader converts a block's numbers of up to 4 digits at once (5 above
// 9999): after two blanks, deep in a raster of short numbers, at each of 64
// places in the bytes, so that it starts a block at one of them. A block
// that converted its last digits alone would take 12345 for 2345 or 10012
// for 12, and report the pair.
TEST(refuses, a_sample_above_the_maxval_in_a_block) {
    for_each_vector_code([&] {
        struct long_sample {
            unsigned int maxval;
            const char* digits;
        };
        const long_sample cases[] = {
            {255, "256"},       {999, "1000"},     {9999, "10000"},
            {10000, "10001"},   {60000, "60001"},  {65535, "65536"},
            {65535, "70000"},   {65535, "99999"},  {9999, "12345"},
            {255, "10012"},     {999, "1000999"},  {65535, "100005"},
            {65535, "0123456"}, {65535, "1012345"}};
        const int width = 64, height = 40;
        for (const long_sample& c : cases) {
            for (int shift = 0; shift < 64; ++shift) {
                // Samples of "7 " before it, and one "77 " where the shift is
                // odd.
                int before = 100 + shift / 2;
                std::string raster;
                for (int i = 0; i < before; ++i)
                    raster += i == 0 && shift % 2 == 1 ? "77 " : "7 ";
                raster += std::string(" ") + c.digits;
                for (int i = before + 1; i < width * height; ++i)
                    raster += " 7";
                SCOPED_TRACE(testing::Message()
                             << c.digits << " above " << c.maxval << ", shift "
                             << shift);
                std::string path = write_test_file(
                    "long_sample.pgm", "P2 64 40 " + std::to_string(c.maxval) +
                                           "\n" + raster + "\n");
                std::string message = "row " +
                                      std::to_string(before / width + 1) +
                                      " holds a sample above the maxval " +
                                      std::to_string(c.maxval);
                EXPECT_EQ(fatal_error_of([&] { read_image(path); }),
                          error_for(path, message));
                EXPECT_EQ(fatal_error_of([&] { read_image(path, rows::raw); }),
                          error_for(path, message));
            }
        }
    });
}

// Every byte that is neither a digit nor whitespace, in place of a byte of
// a plain raster or before it, at places of its third block of 64 bytes, at
// both of its edges and at the byte after it, which decides whether the
// block's last digit ends a number: refused as a reader that takes a byte at
// a time refuses it, of one- and two-byte samples.
TEST(refuses, every_byte_that_is_neither_digit_nor_whitespace) {
    random_source random{20270104};
    const size_t places[] = {0, 1, 2, 31, 32, 62, 63, 64};
    std::vector<std::string> paths, messages;
    for (int byte = 0; byte < 256; ++byte) {
        if (is_digit(byte) || is_whitespace(byte)) continue;
        for (size_t place : places) {
            unsigned int maxval =
                (static_cast<size_t>(byte) + place) % 2 == 0 ? 255 : 65535;
            plain_text text = random_plain(random, 2, 120, 1, maxval);
            size_t raster_start = text.bytes.find('\n') + 1;
            size_t at = raster_start + 128 + place;
            if (byte % 2 == 0)
                text.bytes[at] = static_cast<char>(byte);
            else
                text.bytes.insert(at, 1, static_cast<char>(byte));
            std::vector<sample> samples;
            messages.push_back(
                byte_at_a_time_fault(text, raster_start, &samples));
            ASSERT_NE(messages.back(), "");
            paths.push_back(write_test_file(
                "bad_byte_" + std::to_string(paths.size()) + ".pgm",
                text.bytes));
        }
    }
    for_each_vector_code([&] {
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(fatal_error_of([&] { read_image(paths[i]); }),
                      error_for(paths[i], messages[i]))
                << i;
    });
}

// A one-row plain PGM whose raster holds a number of these digits from byte
// place of its third block of 64 bytes on, amid samples of 1; and that
// number's index among the row's samples.
std::string with_number_at(unsigned int maxval, const std::string& digits,
                           size_t place, size_t* index) {
    std::string raster;
    size_t count = 0;
    for (; raster.size() + 2 <= 128 + place; ++count) raster += "1 ";
    if (raster.size() < 128 + place) raster += ' ';
    *index = count++;
    raster += digits;
    for (; raster.size() < size_t{4} * 64; ++count) raster += " 1";
    return "P2 " + std::to_string(count) + " 1 " + std::to_string(maxval) +
           "\n" + raster + "\n";
}

// The values that the readers must refuse under a maxval, and those they
// must read, at places across the blocks: of each leading digit of one-byte
// samples' hundreds, or two-byte samples' ten-thousands, the least value
// above the maxval, up to 999 and 65535; of each such digit within the
// maxval, its least value and its largest within it, and the maxval itself.
// Now and then a value is written with a leading zero.
void expect_values_against(const std::vector<unsigned int>& maxvals,
                           unsigned int place_value, unsigned int largest) {
    struct value_case {
        std::string path, message;
        size_t index;
        sample value;
    };
    std::vector<value_case> cases;
    size_t made = 0;
    auto add = [&](unsigned int maxval, unsigned int value) {
        std::string digits = std::to_string(value);
        if (made % 3 == 1) digits.insert(0, "0");
        size_t index = 0;
        std::string bytes =
            with_number_at(maxval, digits, made * 23 % 64, &index);
        std::string path =
            write_test_file("value_" + std::to_string(made++) + ".pgm", bytes);
        std::string message = value > maxval
                                  ? "row 1 holds a sample above the maxval " +
                                        std::to_string(maxval)
                                  : "";
        cases.push_back({path, message, index, value});
    };
    for (unsigned int maxval : maxvals) {
        for (unsigned int lead = 0; lead * place_value <= largest; ++lead) {
            unsigned int least = lead * place_value;
            unsigned int most = std::min(least + place_value - 1, largest);
            if (least > maxval) {
                add(maxval, least);
            } else if (maxval < most) {
                add(maxval, maxval + 1);
                add(maxval, least);
            } else {
                add(maxval, least);
                add(maxval, most);
            }
        }
        add(maxval, maxval);
    }
    for_each_vector_code([&] {
        for (const value_case& c : cases) {
            SCOPED_TRACE(c.path + ": " + std::to_string(c.value));
            if (!c.message.empty()) {
                EXPECT_EQ(fatal_error_of([&] { read_image(c.path); }),
                          error_for(c.path, c.message));
                continue;
            }
            image got = read_image(c.path);
            ASSERT_GT(got.samples.size(), c.index);
            EXPECT_EQ(got.samples[c.index], c.value);
        }
    });
}

TEST(refuses, one_byte_samples_above_every_maxval_in_a_block) {
    std::vector<unsigned int> maxvals;
    for (unsigned int maxval = 1; maxval <= 255; ++maxval)
        maxvals.push_back(maxval);
    expect_values_against(maxvals, 100, 999);
}

TEST(refuses, two_byte_samples_above_maxvals_by_their_ten_thousands) {
    std::vector<unsigned int> maxvals = {256,  999,   1000, 9998,
                                         9999, 65534, 65535};
    for (unsigned int ten_thousands = 1; ten_thousands <= 6; ++ten_thousands)
        for (unsigned int maxval :
             {10000 * ten_thousands - 1, 10000 * ten_thousands,
              10000 * ten_thousands + 1})
            if (maxval <= 65535) maxvals.push_back(maxval);
    expect_values_against(maxvals, 10000, 65535);
}

// Blocks of 64 bytes with as many number ends as they can hold, 32 numbers
// of a digit and a blank, from a block's first byte or its second, in rows
// that end at and inside such a block, and rows that end within 8 blocks
// of a block that holds more than 224 of their samples, inside a group of
// blocks that the AVX-512 reader tests once: of one- and two-byte samples,
// of at most 4 digits and of 5.
TEST(reads, blocks_with_as_many_number_ends_as_they_hold) {
    for (unsigned int maxval : {255u, 1000u, 9999u, 10000u, 65535u}) {
        for (int width : {32, 64, 65, 81, 95, 96, 257, 280, 288, 300, 1000}) {
            for (const char* lead : {"", " "}) {
                const int height = 4;
                std::string bytes = "P2 " + std::to_string(width) + " " +
                                    std::to_string(height) + " " +
                                    std::to_string(maxval) + "\n" + lead;
                std::vector<sample> samples;
                for (int i = 0; i < width * height; ++i) {
                    samples.push_back(static_cast<sample>(i * 7 % 10));
                    bytes += std::to_string(samples.back()) + " ";
                }
                SCOPED_TRACE(testing::Message()
                             << "maxval " << maxval << ", width " << width
                             << ", lead \"" << lead << "\"");
                std::string path = write_test_file("ends.pgm", bytes);
                for_each_vector_code([&] {
                    EXPECT_EQ(read_image(path).samples, samples);
                    EXPECT_EQ(read_image_through_pipe(bytes).samples, samples);
                });
            }
        }
    }
}

// Narrow rows, of 1 to 70 samples, a row a line, as writers lay them out:
// where the block readers take a row's last samples from a block that holds
// more, by the ends before the row's end, and the next row's first block
// starts just past them. Of one-byte samples and two-byte ones of 4 digits
// and 5, with a value now and then at the maxval, from a file and through a
// pipe, whose pieces start fills anywhere.
TEST(reads, narrow_plain_rows) {
    random_source random{20270104};
    for (unsigned int maxval : {255u, 1023u, 65535u}) {
        for (int width = 1; width <= 70; ++width) {
            int height = 1 + 40000 / width;
            plain_text text{2, width, height, maxval, "", {}};
            text.bytes = "P2\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n" +
                         std::to_string(maxval) + "\n";
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    sample value = random.below(maxval + 1);
                    if (random.below(8) == 0) value = maxval;
                    text.samples.push_back(value);
                    text.bytes += std::to_string(value);
                    text.bytes += x + 1 < width ? " " : "\n";
                }
            }
            SCOPED_TRACE(testing::Message()
                         << "maxval " << maxval << ", width " << width);
            std::string path = write_test_file("narrow.pgm", text.bytes);
            std::string raw = raw_layout(text);
            for_each_vector_code([&] {
                expect_same_values(read_image(path, rows::raw).raw, raw);
                expect_same_values(
                    read_image_through_pipe(text.bytes, rows::raw).raw, raw);
            });
        }
    }
}

// A long row with one fault, a byte that is neither a digit nor whitespace,
// a value above the maxval or a number with one digit too many, at places
// across the first 20 blocks of 64 bytes and the last 10, in the blocks that
// the AVX-512 reader tests once a group and at each group's edges, into a
// row of its own size and slack: the block readers of
// each version, called on the whole text in the buffer, take as many samples
// and leave the stream where the AVX2 one does, which tests every block,
// or end in the same message; and the image, through a pipe, gives the
// message of a reader that takes a byte at a time. Of one- and two-byte
// samples.
TEST(reads, block_readers_stop_at_a_fault_where_every_block_is_tested) {
    struct fault_kind {
        unsigned int maxval;
        const char* sample;  // every sample but one, zero-padded
        const char* fault;
    };
    // Samples of 4 and 6 bytes, and of 2, which fill a block with ends.
    const fault_kind kinds[] = {
        {200, "007", "0x7"},       {200, "007", "250"},
        {200, "007", "1007"},      {60000, "00007", "0x007"},
        {60000, "00007", "61000"}, {60000, "00007", "100007"},
        {200, "7", "x"},           {200, "7", "201"},
        {60000, "7", "x"},         {60000, "7", "100007"}};
    const int width = 3000;
    for (const fault_kind& k : kinds) {
        size_t sample_bytes = strlen(k.sample) + 1;
        // Across the first 20 blocks, and the last 10 before the row's end,
        // where a group read again must write inside the row.
        std::vector<size_t> places;
        const size_t block = 64;
        for (size_t at = 0; at * sample_bytes < 20 * block; at += 3)
            places.push_back(at);
        for (size_t at = width - 10 * block / sample_bytes; at < width; at += 5)
            places.push_back(at);
        for (size_t at : places) {
            std::string head = "P2 " + std::to_string(width) + " 1 " +
                               std::to_string(k.maxval) + "\n";
            std::string raster;
            for (int i = 0; i < width; ++i)
                raster += std::string(i == static_cast<int>(at) ? k.fault
                                                                : k.sample) +
                          " ";
            plain_text text{2, width, 1, k.maxval, head + raster, {}};
            SCOPED_TRACE(testing::Message()
                         << "maxval " << k.maxval << ", " << k.fault
                         << " as sample " << at << ", in block "
                         << at * sample_bytes / 64);
            std::vector<sample> samples;
            // A fault past the last sample, after a digit that it ends, is
            // never read.
            std::string message =
                byte_at_a_time_fault(text, head.size(), &samples);
            std::string path = write_test_file("fault.pgm", text.bytes);
            // What the blocks take from the raster's start: how many
            // samples and where the stream stands, and the message that
            // ends the reading, if one does.
            auto blocks_read = [&] {
                pm_stream* stream = pm_openr(path.c_str());
                pam_header header;
                pnm_readpaminit(stream, &header, sizeof header);
                stream_fill(stream, text.bytes.size() + 1);
                std::vector<unsigned char> row(
                    static_cast<size_t>(header.bytes_per_sample) *
                        static_cast<size_t>(width) +
                    plain_row_slack);
                const unsigned char* start = stream->next;
                size_t read = 0;
                std::string ended;
                try {
                    read = read_sample_blocks(&header, row.data(),
                                              static_cast<size_t>(width));
                } catch (const std::runtime_error& error) {
                    ended = error.what();
                }
                size_t bytes = static_cast<size_t>(header.bytes_per_sample);
                std::string got =
                    std::to_string(read) + " samples, the stream at byte " +
                    std::to_string(stream->next - start) +
                    (ended.empty() ? "" : ", then: " + ended) + ", read: " +
                    std::string(
                        row.begin(),
                        row.begin() + static_cast<ptrdiff_t>(bytes * read));
                pm_close(stream);
                return got;
            };
            std::string tested_every_block;
            if (runs_vector_code(vector_code::avx2)) {
                vector_code_in_use = vector_code::avx2;
                tested_every_block = blocks_read();
            }
            for_each_vector_code([&] {
                if (vector_code_in_use == vector_code::avx512) {
                    EXPECT_EQ(blocks_read(), tested_every_block);
                }
                EXPECT_EQ(fatal_error_of([&] { read_image(path, rows::raw); }),
                          message.empty() ? "" : error_for(path, message));
                EXPECT_THAT(
                    fatal_error_of([&] {
                        read_image_through_pipe(text.bytes, rows::raw);
                    }),
                    message.empty()
                        ? testing::Matcher<std::string>(testing::StrEq(""))
                        : testing::EndsWith(": " + message + "\n"));
            });
        }
    }
}

// A block that the AVX-512 reader cannot take, for a byte that is no digit,
// at the very start of a fill of the buffer but for a sample of one digit:
// the reader that takes it instead reads nothing before the fill's first
// byte, which the sanitizers see. The first fill of a file holds 128 KiB;
// through a pipe the first part is in it before the reading starts, and the
// rest is written once the reader has taken it all.
TEST(refuses, a_block_at_the_start_of_a_fill_that_the_blocks_cannot_take) {
    const size_t fill = size_t{128} * 1024;
    std::string head = "P2 100000 1 255\n";
    std::string first = head;
    size_t count = 0;
    while (first.size() + 4 < fill) first += "255 ", ++count;
    while (first.size() < fill) first += ' ';
    std::string rest = "5 6 7 8 9 10 11 x";
    count += 7;
    for (; rest.size() < 200; ++count) rest += " 1";
    plain_text text{2, 100000, 1, 255, first + rest, {}};
    std::vector<sample> samples;
    std::string message = byte_at_a_time_fault(text, head.size(), &samples);
    ASSERT_EQ(message, "expected a sample in row 1, found 'x'");
    std::string path = write_test_file("fill.pgm", text.bytes);
    for_each_vector_code([&] {
        EXPECT_EQ(fatal_error_of([&] { read_image(path); }),
                  error_for(path, message));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(2 * fill)),
                  static_cast<int>(fill));
        ASSERT_EQ(write(ends[1], first.data(), fill),
                  static_cast<ssize_t>(fill));
        // Until the reader has taken the first part, or has stopped.
        std::atomic<bool> stopped{false};
        std::thread writer([&] {
            int waiting = 0;
            while (!stopped && ioctl(ends[0], FIONREAD, &waiting) == 0 &&
                   waiting > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(write(ends[1], rest.data(), rest.size()),
                      static_cast<ssize_t>(rest.size()));
            close(ends[1]);
        });
        std::string name = "/dev/fd/" + std::to_string(ends[0]);
        EXPECT_EQ(fatal_error_of([&] { read_image(name); }),
                  error_for(name, message));
        stopped = true;
        writer.join();
        close(ends[0]);
    });
}

}  // namespace
