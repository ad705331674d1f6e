// The compatibility check, the sums of squared differences and the PSNR
// report.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compare.h"
#include "test_files.h"

namespace {

pam_header make_header(int width, int height, unsigned int maxval,
                       const char* tuple_type) {
    pam_header header{};
    header.width = width;
    header.height = height;
    header.maxval = maxval;
    strcpy(header.tuple_type, tuple_type);
    header.depth = strcmp(tuple_type, "RGB") == 0 ? 3 : 1;
    return header;
}

std::string repeated_escape(int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "\\x1b";
    return text;
}

struct refusal {
    const char* name;
    pam_header header1, header2;
    std::string message;
};

void PrintTo(const refusal& c, std::ostream* out) { *out << c.name; }

class check_refuses : public testing::TestWithParam<refusal> {};

TEST_P(check_refuses, with_its_message) {
    const refusal& c = GetParam();
    EXPECT_EQ(
        fatal_error_of([&] { check_compatibility(&c.header1, &c.header2); }),
        ("corvane: " + c.message + "\n"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    each_test_in_order, check_refuses,
    testing::Values(
        // Width comes first, even when everything else differs too.
        refusal{"width_before_all_else", make_header(3, 2, 255, "GRAYSCALE"),
                make_header(4, 5, 1, "RGB"),
                "images are not the same width, so can't be compared.  The "
                "first is 3 columns wide, while the second is 4 columns wide."},
        refusal{"height_before_maxval", make_header(4, 2, 255, "GRAYSCALE"),
                make_header(4, 7, 65535, "RGB"),
                "images are not the same height, so can't be compared.  The "
                "first is 2 rows high, while the second is 7 rows high."},
        refusal{"maxval_before_type", make_header(4, 2, 65535, "GRAYSCALE"),
                make_header(4, 2, 255, "RGB"),
                "images do not have the same maxval.  This programs works "
                "only on like maxvals.  The first image has maxval 65535, "
                "while the second has 255.  Use Tamrisk to change the maxval "
                "of one of them."},
        refusal{"type_in_input_order", make_header(4, 2, 255, "GRAYSCALE"),
                make_header(4, 2, 255, "RGB"),
                "images are not of the same type.  The tuple types are "
                "'GRAYSCALE' and 'RGB', respectively."},
        refusal{"unknown_type", make_header(1, 1, 255, "RGB_ALPHA"),
                make_header(1, 1, 255, "RGB_ALPHA"),
                "Images are not of a PNM type.  Tuple type is 'RGB_ALPHA'"},
        refusal{"type_in_other_case", make_header(1, 1, 255, "rgb"),
                make_header(1, 1, 255, "rgb"),
                "Images are not of a PNM type.  Tuple type is 'rgb'"},
        refusal{"type_with_more_text", make_header(1, 1, 255, "GRAYSCALE X"),
                make_header(1, 1, 255, "GRAYSCALE X"),
                "Images are not of a PNM type.  Tuple type is 'GRAYSCALE X'"},
        refusal{"empty_type", make_header(1, 1, 255, ""),
                make_header(1, 1, 255, ""),
                "Images are not of a PNM type.  Tuple type is ''"}),
    [](const testing::TestParamInfo<refusal>& info) {
        return std::string(info.param.name);
    });
// clang-format on

// A tuple type comes from a file: both messages that quote it show each
// byte outside printable ASCII as an escape, so that no file can act on the
// terminal through them, and an ordinary type as it stands.
TEST(check_refuses, with_the_tuple_type_escaped) {
    struct shown_type {
        const char* name;
        std::string type, shown;
    };
    // clang-format off
    const shown_type cases[] = {
        {"ordinary", "GRAYSCALE_ALPHA", "GRAYSCALE_ALPHA"},
        {"title_and_clear", "\x1b]0;owned\x07\x1b[2J",
         "\\x1b]0;owned\\x07\\x1b[2J"},
        {"backspace_and_del", "RGB\b\b\bX\x7f", "RGB\\x08\\x08\\x08X\\x7f"},
        {"tab_and_blank", "MY\tTYPE X", "MY\\x09TYPE X"},
        {"raw_c1_csi", "\x9b" "31m", "\\x9b31m"},
        {"utf8_c1_csi", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"invalid_utf8", "\xff\xfe\xc0", "\\xff\\xfe\\xc0"},
        // The longest type, every byte escaped, is shown whole.
        {"longest", std::string(255, '\x1b'), repeated_escape(255)}};
    // clang-format on
    for (const shown_type& c : cases) {
        SCOPED_TRACE(c.name);
        pam_header hostile = make_header(1, 1, 255, "");
        memcpy(hostile.tuple_type, c.type.c_str(), c.type.size() + 1);
        pam_header grey = make_header(1, 1, 255, "GRAYSCALE");
        EXPECT_EQ(fatal_error_of([&] { check_compatibility(&hostile, &grey); }),
                  ("corvane: images are not of the same type.  The tuple "
                   "types are '" +
                   c.shown + "' and 'GRAYSCALE', respectively.\n"));
        EXPECT_EQ(fatal_error_of([&] { check_compatibility(&grey, &hostile); }),
                  ("corvane: images are not of the same type.  The tuple "
                   "types are 'GRAYSCALE' and '" +
                   c.shown + "', respectively.\n"));
        EXPECT_EQ(
            fatal_error_of([&] { check_compatibility(&hostile, &hostile); }),
            ("corvane: Images are not of a PNM type.  Tuple type is "
             "'" +
             c.shown + "'\n"));
    }
}

TEST(check_accepts, each_known_type) {
    for (const char* type : {"BLACKANDWHITE", "GRAYSCALE", "RGB"}) {
        pam_header header1 = make_header(7, 3, 255, type);
        pam_header header2 = make_header(7, 3, 255, type);
        check_compatibility(&header1, &header2);
    }
}

// A row of RGB tuples of the given depth, each tuple's planes from planes.
struct test_row {
    std::vector<sample> samples;
    std::vector<tuple> tuples;
};

test_row make_colour_row(const std::vector<sample>& rgb, int depth) {
    size_t width = rgb.size() / 3;
    test_row row;
    row.samples.assign(width * static_cast<size_t>(depth), 0);
    for (size_t x = 0; x < width; ++x)
        for (size_t k = 0; k < 3; ++k)
            row.samples[x * static_cast<size_t>(depth) + k] = rgb[3 * x + k];
    for (size_t x = 0; x < width; ++x)
        row.tuples.push_back(&row.samples[x * static_cast<size_t>(depth)]);
    return row;
}

// The colour sums of a pair large enough for a pixel-by-pixel double sum to
// drift: each must be within two ulps of a reference worked out in long
// double from the decimal coefficients, and closer to it than that sum.
TEST(colour_sums, are_exact_where_a_running_sum_drifts) {
    const size_t width = 2048, height = 1024;
    std::vector<sample> rgb1, rgb2;
    for (size_t i = 0; i < 3 * width; ++i) {
        auto value = static_cast<sample>(i * 40503 % 65536);
        rgb1.push_back(value);
        rgb2.push_back(static_cast<sample>(
            i % 7 == 0 ? 65535 - value : (value + 1 + i % 300) % 65536));
    }
    test_row row1 = make_colour_row(rgb1, 3), row2 = make_colour_row(rgb2, 3);

    colour_sums exact = {};
    double running[3] = {0, 0, 0};
    for (size_t y = 0; y < height; ++y) {
        add_colour_row(row1.tuples.data(), row2.tuples.data(),
                       static_cast<int>(width), &exact);
        for (size_t x = 0; x < width; ++x) {
            double first[3], second[3];
            pnm_YCbCrtuple(row1.tuples[x], &first[0], &first[1], &first[2]);
            pnm_YCbCrtuple(row2.tuples[x], &second[0], &second[1], &second[2]);
            for (int k = 0; k < 3; ++k)
                running[k] += (first[k] - second[k]) * (first[k] - second[k]);
        }
    }
    double got[3];
    colour_sum_values(&exact, got);

    const long double coefficients[3][3] = {{0.299L, 0.587L, 0.114L},
                                            {-0.168736L, -0.331264L, 0.5L},
                                            {0.5L, -0.418688L, -0.081312L}};
    for (int k = 0; k < 3; ++k) {
        // One row's sum, compensated, then times the rows.
        long double sum = 0, compensation = 0;
        for (size_t x = 0; x < width; ++x) {
            long double difference = 0;
            for (size_t plane = 0; plane < 3; ++plane)
                difference += coefficients[k][plane] *
                              (static_cast<long double>(rgb1[3 * x + plane]) -
                               rgb2[3 * x + plane]);
            long double term = difference * difference;
            long double next = sum + term;
            compensation += std::fabs(sum) >= term ? (sum - next) + term
                                                   : (term - next) + sum;
            sum = next;
        }
        auto reference = static_cast<double>((sum + compensation) *
                                             static_cast<long double>(height));
        double ulp = std::nextafter(reference, INFINITY) - reference;
        SCOPED_TRACE(k);
        EXPECT_LE(std::fabs(got[k] - reference), 2 * ulp);
        EXPECT_GT(std::fabs(running[k] - reference), 16 * ulp);
    }
}

// Pairs whose every pixel differs by the same extremes, so that the sums
// of products pass 2^64 and their products with the conversion's factors
// carry between the halves of a 128-bit integer.
TEST(colour_sums, are_exact_beyond_64_bits) {
    const int width = 1024, height = 102;
    const sample pixels[][2][3] = {{{65535, 65535, 0}, {0, 0, 65535}},
                                   {{65535, 0, 65535}, {0, 65535, 0}}};
    for (const auto& pair : pixels) {
        std::vector<sample> rgb1, rgb2;
        for (int x = 0; x < width; ++x) {
            rgb1.insert(rgb1.end(), pair[0], pair[0] + 3);
            rgb2.insert(rgb2.end(), pair[1], pair[1] + 3);
        }
        test_row row1 = make_colour_row(rgb1, 3),
                 row2 = make_colour_row(rgb2, 3);
        colour_sums exact = {};
        for (int y = 0; y < height; ++y)
            add_colour_row(row1.tuples.data(), row2.tuples.data(), width,
                           &exact);
        double got[3];
        colour_sum_values(&exact, got);
        const int64_t numerators[3][3] = {
            {299, 587, 114}, {-5273, -10352, 15625}, {15625, -13084, -2541}};
        const double denominators[3] = {1000, 31250, 31250};
        for (int k = 0; k < 3; ++k) {
            int64_t numerator = 0;
            for (int plane = 0; plane < 3; ++plane)
                numerator += numerators[k][plane] *
                             (int64_t{pair[0][plane]} - pair[1][plane]);
            double n = static_cast<double>(numerator);
            double expected =
                width * height * (n * n) / (denominators[k] * denominators[k]);
            SCOPED_TRACE(k);
            EXPECT_NEAR(got[k], expected,
                        4 * (std::nextafter(expected, INFINITY) - expected));
        }
    }
}

// Tuples of more than three planes give the same sums as RGB ones, in a
// pair where both rows have them and where only one does.
TEST(colour_sums, ignore_planes_after_the_third) {
    std::vector<sample> rgb1, rgb2;
    for (int i = 0; i < 3 * 1000; ++i) {
        rgb1.push_back(static_cast<sample>(i * 7919 % 65536));
        rgb2.push_back(static_cast<sample>(i * 104729 % 65536));
    }
    colour_sums three = {};
    add_colour_row(make_colour_row(rgb1, 3).tuples.data(),
                   make_colour_row(rgb2, 3).tuples.data(), 1000, &three);
    for (auto [depth1, depth2] : {std::pair{4, 4}, {3, 4}, {4, 3}, {3, 5}}) {
        SCOPED_TRACE(testing::Message() << depth1 << " and " << depth2);
        test_row alpha1 = make_colour_row(rgb1, depth1),
                 alpha2 = make_colour_row(rgb2, depth2);
        for (size_t i = 0; i < alpha2.samples.size(); ++i)
            if (i % static_cast<size_t>(depth2) >= 3) alpha2.samples[i] = 65535;
        colour_sums more = {};
        add_colour_row(alpha1.tuples.data(), alpha2.tuples.data(), 1000, &more);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(three.products[i].high, more.products[i].high);
            EXPECT_EQ(three.products[i].low, more.products[i].low);
        }
    }
}

// The conversion of tuples whose Y, Cb and Cr are known: each is the double
// nearest to its exact value, which these decimal figures are.
TEST(colour_conversion, gives_the_nearest_doubles) {
    struct known {
        sample rgb[3];
        double y, cb, cr;
    };
    // clang-format off
    const known cases[] = {
        {{0, 0, 0}, 0, 0, 0},
        {{255, 255, 255}, 255, 0, 0},
        {{255, 0, 0}, 76.245, -43.02768, 127.5},
        {{0, 255, 0}, 149.685, -84.47232, -106.76544},
        {{0, 0, 255}, 29.07, 127.5, -20.73456},
        {{65535, 65535, 65535}, 65535, 0, 0},
        {{65535, 0, 0}, 19594.965, -11058.11376, 32767.5},
        {{0, 65535, 0}, 38469.045, -21709.38624, -27438.71808},
        {{0, 0, 65535}, 7470.99, 32767.5, -5328.78192}};
    // clang-format on
    for (const known& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2]);
        sample rgb[4] = {c.rgb[0], c.rgb[1], c.rgb[2], 12345};
        double y = -1, cb = -1, cr = -1;
        pnm_YCbCrtuple(rgb, &y, &cb, &cr);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(cb, c.cb);
        EXPECT_EQ(cr, c.cr);
    }
}

// Bytes from a file quoted in a message: printable ASCII, ' ' to '~',
// stands as it is, every other byte is an escape, and the text is cut
// before an escape that does not fit, never after the buffer's end.
TEST(escaped, quotes_printable_ascii_and_escapes_the_rest) {
    const std::string bytes =
        " ~\x1f\x7f!\x80"
        "A";
    const std::string whole = " ~\\x1f\\x7f!\\x80A";
    struct cut {
        size_t capacity;
        std::string text;
    };
    // clang-format off
    const cut cases[] = {
        {whole.size() + 1, whole},  // exactly filled
        {whole.size(), " ~\\x1f\\x7f!\\x80"},
        {8, " ~\\x1f"},
        {6, " ~"},
        {1, ""}};
    // clang-format on
    for (const cut& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::string out(c.capacity + 8, '#');
        EXPECT_EQ(
            pm_escaped(bytes.data(), bytes.size(), out.data(), c.capacity),
            c.text);
        EXPECT_EQ(out.substr(c.capacity), std::string(8, '#'));
    }
}

// Raw pairs of rows long enough to cross every block in which the raw
// loops sum in 32 bits, each pixel as far from its twin as it can be, and
// PBM rows whose padding bits differ: the sums of the rows' bytes must be
// those of tuple rows, and, where they are known, the exact ones.
TEST(sums, of_raw_rows_are_those_of_tuple_rows) {
    const int width = 70001, height = 2;
    const auto pixels = static_cast<size_t>(width) * height;
    struct extreme {
        const char* name;
        int format;
        unsigned int maxval;
        std::vector<uint32_t> tuple1, tuple2;  // every pixel's
        double known_sum;                      // of a grey pair, or 0
    };
    const double count = static_cast<double>(pixels);
    const extreme cases[] = {
        {"pgm", 5, 255, {255}, {0}, count * 255 * 255},
        {"pgm_16_bit", 5, 65535, {0}, {65535}, count * 65535 * 65535},
        {"pgm_maxval_256", 5, 256, {256}, {1}, count * 255 * 255},
        {"ppm", 6, 255, {255, 0, 255}, {0, 255, 0}, 0},
        {"ppm_16_bit", 6, 65535, {0, 65535, 65535}, {65535, 0, 1}, 0},
        {"pam_rgb", 7, 200, {200, 200, 0}, {0, 0, 200}, 0}};
    for (const extreme& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> samples1, samples2;
        for (size_t i = 0; i < pixels; ++i) {
            samples1.insert(samples1.end(), c.tuple1.begin(), c.tuple1.end());
            samples2.insert(samples2.end(), c.tuple2.begin(), c.tuple2.end());
        }
        auto depth = static_cast<int>(c.tuple1.size());
        const char* type = depth == 3 ? "RGB" : "GRAYSCALE";
        double sums[3];
        pam_header headers[2];
        expect_sums_both_ways(
            write_test_file("extreme1",
                            encode_image(c.format, width, height, c.maxval,
                                         depth, type, samples1)),
            write_test_file("extreme2",
                            encode_image(c.format, width, height, c.maxval,
                                         depth, type, samples2)),
            sums, headers);
        if (c.known_sum != 0) {
            EXPECT_EQ(sums[0], c.known_sum);
        }
        EXPECT_GT(sums[0], 0);
    }
    // Every pixel of the first image black, of the second white; the
    // padding bits of the first set, of the second clear.
    std::string black = std::string(width / 8 + 1, '\xff');
    std::string white(width / 8 + 1, '\0');
    std::string header = "P4 70001 2\n";
    double sums[3];
    pam_header headers[2];
    expect_sums_both_ways(write_test_file("black.pbm", header + black + black),
                          write_test_file("white.pbm", header + white + white),
                          sums, headers);
    EXPECT_EQ(sums[0], count);
}

// Plain images against their raw twins, and against each other, in every
// layout that the raw loops compare: the sums of their rows in the raw
// layout must be those of tuple rows. Rows of 131 pixels end inside a byte
// of bits, and inside a block of the plain reader.
TEST(sums, of_plain_rows_are_those_of_tuple_rows) {
    struct layout {
        const char* name;
        int plain, raw;  // the formats of the two forms
        unsigned int maxval;
        int depth;
        const char* type;
    };
    const layout cases[] = {{"pbm", 1, 4, 1, 1, "BLACKANDWHITE"},
                            {"pgm", 2, 5, 255, 1, "GRAYSCALE"},
                            {"pgm_16_bit", 2, 5, 65535, 1, "GRAYSCALE"},
                            {"pgm_against_pam", 2, 7, 1000, 1, "GRAYSCALE"},
                            {"ppm", 3, 6, 255, 3, "RGB"},
                            {"ppm_16_bit", 3, 6, 65535, 3, "RGB"},
                            {"ppm_against_pam", 3, 7, 200, 3, "RGB"}};
    const int width = 131, height = 9;
    uint64_t state = 20261217;
    for (const layout& c : cases) {
        std::vector<uint32_t> samples[2];
        for (auto& image : samples) {
            for (int i = 0; i < width * height * c.depth; ++i) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                image.push_back(
                    static_cast<uint32_t>(state % (uint64_t{c.maxval} + 1)));
            }
        }
        auto encoded = [&](int format, int image) {
            return write_test_file(
                std::string(c.name) + std::to_string(format) + "_" +
                    std::to_string(image),
                encode_image(format, width, height, c.maxval, c.depth, c.type,
                             samples[image], 7 + static_cast<uint32_t>(image)));
        };
        const int pairs[][2] = {
            {c.plain, c.plain}, {c.plain, c.raw}, {c.raw, c.plain}};
        for (const auto& pair : pairs) {
            SCOPED_TRACE(testing::Message() << c.name << ": P" << pair[0]
                                            << " against P" << pair[1]);
            double sums[3];
            pam_header headers[2];
            expect_sums_both_ways(encoded(pair[0], 0), encoded(pair[1], 1),
                                  sums, headers);
            EXPECT_GT(sums[0], 0);
        }
    }
}

struct report_case {
    const char* name;
    pam_header header;
    double sum1, sum2, sum3;
    std::string lines;
};

void PrintTo(const report_case& c, std::ostream* out) { *out << c.name; }

class report : public testing::TestWithParam<report_case> {};

TEST_P(report, prints_its_lines) {
    const report_case& c = GetParam();
    testing::internal::CaptureStdout();
    report_psnr(&c.header, &c.header, c.sum1, c.sum2, c.sum3, "a.ppm", "b.ppm");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
}

// sum / pixels / maxval^2 at exactly 1e-9, and one step above it.
const double threshold_sum = 1e-9;
const double above_threshold_sum = std::nextafter(1e-9, 1.0);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    worked_figures, report,
    testing::Values(
        report_case{"grey_one_pixel_off_by_one",
                    make_header(1, 1, 255, "GRAYSCALE"), 1.0, 0, 0,
                    "PSNR between a.ppm and b.ppm: 48.13 dB\n"},
        report_case{"bilevel_quarter_differs",
                    make_header(2, 2, 1, "BLACKANDWHITE"), 1.0, 0, 0,
                    "PSNR between a.ppm and b.ppm: 6.02 dB\n"},
        report_case{"grey_identical", make_header(5, 3, 255, "GRAYSCALE"), 0,
                    7.0, 7.0, "Images a.ppm and b.ppm don't differ.\n"},
        // Each colour-difference line reports its own sum: Cb the second,
        // Cr the third.
        report_case{"colour_cb_and_cr_apart", make_header(4, 2, 255, "RGB"),
                    100.0, 0.0, 800.0,
                    "PSNR between a.ppm and b.ppm:\n"
                    "Y  color component: 37.16 dB\n"
                    "Cb color component  doesn't differ.\n"
                    "Cr color component: 28.13 dB\n"},
        report_case{"colour_cr_and_cb_apart", make_header(4, 2, 255, "RGB"),
                    0.0, 800.0, 0.0,
                    "PSNR between a.ppm and b.ppm:\n"
                    "Y color component doesn't differ.\n"
                    "Cb color component: 28.13 dB\n"
                    "Cr color component doesn't differ.\n"},
        report_case{"colour_identical", make_header(4, 2, 65535, "RGB"), 0.0,
                    0.0, 0.0,
                    "PSNR between a.ppm and b.ppm:\n"
                    "Y color component doesn't differ.\n"
                    "Cb color component  doesn't differ.\n"
                    "Cr color component doesn't differ.\n"},
        report_case{"error_at_threshold_does_not_differ",
                    make_header(1, 1, 1, "GRAYSCALE"), threshold_sum, 0, 0,
                    "Images a.ppm and b.ppm don't differ.\n"},
        report_case{"error_above_threshold_differs",
                    make_header(1, 1, 1, "GRAYSCALE"), above_threshold_sum, 0,
                    0, "PSNR between a.ppm and b.ppm: 90.00 dB\n"},
        report_case{"colour_threshold_per_component",
                    make_header(1, 1, 1, "RGB"), above_threshold_sum,
                    threshold_sum, above_threshold_sum,
                    "PSNR between a.ppm and b.ppm:\n"
                    "Y  color component: 90.00 dB\n"
                    "Cb color component  doesn't differ.\n"
                    "Cr color component: 90.00 dB\n"},
        report_case{"no_pixels_does_not_differ",
                    make_header(0, 4, 255, "GRAYSCALE"), 0, 0, 0,
                    "Images a.ppm and b.ppm don't differ.\n"},
        // 65536 x 65536 pixels, a count that wraps to 0 in 32 bits; an error
        // of 0.01 is 20 dB.
        report_case{"more_than_2_to_31_pixels",
                    make_header(65536, 65536, 255, "GRAYSCALE"),
                    65536.0 * 65536.0 * 255.0 * 255.0 / 100, 0, 0,
                    "PSNR between a.ppm and b.ppm: 20.00 dB\n"}),
    [](const testing::TestParamInfo<report_case>& info) {
        return std::string(info.param.name);
    });
// clang-format on

}  // namespace
