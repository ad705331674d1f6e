// The row loops against the tuple rows' sums: random rows of every width up
// to a few vectors and across the blocks that the vector loops count in,
// and rows of the samples furthest apart, long enough that a lane's 32-bit
// sum would pass its bound without the blocks.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "compare.h"
#include "plain/plain_blocks.h"
#include "raster_loops.h"
#include "row_loops.h"
#include "test_files.h"
#include "tuple_loops.h"

namespace {

struct layout_case {
    const char* name;
    raw_layout layout;
    unsigned int maxval;
    int depth;
};

const layout_case layouts[] = {{"bits", raw_layout::bits, 1, 1},
                               {"bytes", raw_layout::bytes, 255, 1},
                               {"words", raw_layout::words, 65535, 1},
                               {"rgb_bytes", raw_layout::rgb_bytes, 255, 3},
                               {"rgb_words", raw_layout::rgb_words, 65535, 3}};

// The bytes of a raw row of these samples: PBM bits, a sample of 0 a bit of
// 1, with the padding bits set; or samples of one or two bytes, most
// significant first.
std::vector<unsigned char> raw_row(const layout_case& c,
                                   const std::vector<sample>& samples) {
    std::vector<unsigned char> bytes;
    if (c.layout == raw_layout::bits) {
        bytes.assign((samples.size() + 7) / 8, 0xff);
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != 0)
                bytes[i / 8] &= static_cast<unsigned char>(~(0x80u >> i % 8));
        return bytes;
    }
    for (sample value : samples) {
        if (c.maxval > 255)
            bytes.push_back(static_cast<unsigned char>(value >> 8));
        bytes.push_back(static_cast<unsigned char>(value & 0xff));
    }
    return bytes;
}

// The sums of two rows of these samples as tuple rows give them: of one
// plane, the sum of squares is the first of the products.
colour_sums tuple_sums(const layout_case& c,
                       const std::vector<sample> rows[2]) {
    auto width =
        static_cast<int>(rows[0].size() / static_cast<size_t>(c.depth));
    std::vector<tuple> tuples[2];
    for (int image = 0; image < 2; ++image)
        for (int x = 0; x < width; ++x)
            tuples[image].push_back(const_cast<sample*>(
                &rows[image]
                     [static_cast<size_t>(x) * static_cast<size_t>(c.depth)]));
    colour_sums exact = {};
    if (c.depth == 1)
        add_first_sample_row(tuples[0].data(), tuples[1].data(), width,
                             &exact.products[0]);
    else
        add_colour_row(tuples[0].data(), tuples[1].data(), width, &exact);
    return exact;
}

// Expects each version of the row loops to give the sums exact of the raw
// rows at raw1 and raw2, and, where known is given, known.
void expect_sums_of_each_version(const layout_case& c,
                                 const unsigned char* raw1,
                                 const unsigned char* raw2, size_t width,
                                 const colour_sums& exact,
                                 const int64_t* known = nullptr) {
    for_each_vector_code([&] {
        int64_t sums[6];
        sum_raw_rows(c.layout, raw1, raw2, width, sums);
        for (int k = 0; k < (c.depth == 1 ? 1 : 6); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(exact.products[k].low, static_cast<uint64_t>(sums[k]));
            EXPECT_EQ(exact.products[k].high, sums[k] < 0 ? ~uint64_t{0} : 0);
            if (known != nullptr) {
                EXPECT_EQ(sums[k], known[k]);
            }
        }
    });
}

// Expects each version of the row loops to give the sums of two rows of
// these samples that the rows as tuples give, and, where known is given,
// known.
void expect_tuple_sums(const layout_case& c, const std::vector<sample> rows[2],
                       const int64_t* known = nullptr) {
    std::vector<unsigned char> raw[2] = {raw_row(c, rows[0]),
                                         raw_row(c, rows[1])};
    expect_sums_of_each_version(c, raw[0].data(), raw[1].data(),
                                rows[0].size() / static_cast<size_t>(c.depth),
                                tuple_sums(c, rows), known);
}

// Random rows of every width from 1 to 130 pixels, and of widths about the
// loops' steps and blocks, in every layout.
TEST(row_loops, sum_random_rows_as_tuple_rows_do) {
    uint64_t state = 20261217;
    auto next = [&state](uint64_t below) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<sample>(state % below);
    };
    std::vector<int> widths;
    for (int width = 1; width <= 130; ++width) widths.push_back(width);
    for (int width : {255, 256, 257, 511, 513, 1023, 4095, 4096, 4097, 4351,
                      8191, 8192 + 8 * 32 + 5, 20000})
        widths.push_back(width);
    for (const layout_case& c : layouts) {
        for (int width : widths) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << width);
            std::vector<sample> rows[2];
            for (int i = 0; i < width * c.depth; ++i) {
                sample value = next(c.maxval + 1);
                rows[0].push_back(value);
                // Mostly close, as in a lossy copy; now and then anything.
                rows[1].push_back(next(4) == 0
                                      ? next(c.maxval + 1)
                                      : (value + next(3)) % (c.maxval + 1));
            }
            expect_tuple_sums(c, rows);
        }
    }
}

// Rows of 2^19 + 17 pixels whose every sample is as far as it can be from
// its twin, in every direction that gives a product of one sign or the
// other: every lane's sum in the vector loops reaches its block's bound. Of
// one plane and of RGB of one-byte samples, 2^20 + 17, two of the blocks of
// 2^19 pixels of the NEON loops and the AVX-512 ones and a few pixels more,
// so that a block of twice that would overflow.
TEST(row_loops, sum_the_extremes_across_blocks) {
    for (const layout_case& c : layouts) {
        const size_t width =
            (size_t{1} << (c.layout == raw_layout::bits ||
                                   c.layout == raw_layout::rgb_words
                               ? 19
                               : 20)) +
            17;
        const auto pixels = static_cast<int64_t>(width);
        const auto top = int64_t{c.maxval};
        const int64_t square = pixels * top * top;
        struct extreme {
            std::vector<sample> pixel1, pixel2;  // of the first plane, or RGB
            int64_t known[6];
        };
        std::vector<extreme> extremes;
        if (c.depth == 1) {
            extremes.push_back({{0}, {c.maxval}, {square}});
            extremes.push_back({{c.maxval}, {0}, {square}});
        } else {
            extremes.push_back(
                {{0, 0, 0},
                 {c.maxval, c.maxval, c.maxval},
                 {square, square, square, square, square, square}});
            extremes.push_back(
                {{c.maxval, 0, c.maxval},
                 {0, c.maxval, 0},
                 {square, square, square, -square, square, -square}});
        }
        for (const extreme& e : extremes) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << e.pixel1[0]
                                            << " against " << e.pixel2[0]);
            std::vector<sample> rows[2];
            for (size_t x = 0; x < width; ++x) {
                rows[0].insert(rows[0].end(), e.pixel1.begin(), e.pixel1.end());
                rows[1].insert(rows[1].end(), e.pixel2.begin(), e.pixel2.end());
            }
            expect_tuple_sums(c, rows, e.known);
        }
    }
}

// Each version of the row loops as a contract, on random rows of each
// layout: started at every offset from 0 to 33 bytes, each row ending at the
// end of an allocation of its exact size, so that a loop that assumes an
// aligned start or loads past the row fails; of widths 1, a step less one,
// a step and one more of each version's loops, and a block of the sums in
// 32-bit lanes either side.
TEST(row_loops, are_a_contract_at_every_offset) {
    struct layout_widths {
        raw_layout layout;
        // In pixels: of SSE4.1, AVX2, AVX-512 and NEON, the steps (and the
        // unrolled steps, and for bits the 16 vectors of AVX2 and AVX-512),
        // and the blocks.
        std::vector<size_t> steps, blocks;
    };
    const layout_widths cases[] = {
        {raw_layout::bits, {64, 128, 256, 512, 4096, 8192}, {523776}},
        {raw_layout::bytes, {8, 16, 32, 64, 128}, {131072, 262144, 524288}},
        {raw_layout::words, {8, 16, 32, 64}, {131072, 262144, 524288}},
        {raw_layout::rgb_bytes, {8, 16, 32, 64}, {131072, 262144, 524288}},
        {raw_layout::rgb_words, {8, 16, 32}, {32768, 65536, 131072}}};
    uint64_t state = 20261218;
    auto next = [&state](uint64_t below) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<sample>(state % below);
    };
    for (const layout_widths& w : cases) {
        const layout_case& c = layouts[static_cast<int>(w.layout)];
        std::vector<size_t> widths = {1};
        for (size_t step : w.steps)
            widths.insert(widths.end(), {step - 1, step, step + 1});
        for (size_t block : w.blocks)
            widths.insert(widths.end(), {block - 1, block + 1});
        for (size_t width : widths) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << width);
            std::vector<sample> rows[2];
            for (size_t i = 0; i < width * static_cast<size_t>(c.depth); ++i) {
                sample value = next(c.maxval + 1);
                rows[0].push_back(value);
                rows[1].push_back(next(4) == 0
                                      ? next(c.maxval + 1)
                                      : (value + next(3)) % (c.maxval + 1));
            }
            colour_sums exact = tuple_sums(c, rows);
            std::vector<unsigned char> raw[2] = {raw_row(c, rows[0]),
                                                 raw_row(c, rows[1])};
            for (size_t offset = 0; offset <= 33; ++offset) {
                SCOPED_TRACE(testing::Message() << "offset " << offset);
                std::vector<unsigned char> placed[2];
                for (int image = 0; image < 2; ++image) {
                    placed[image].resize(offset + raw[image].size(), 0xa5);
                    std::copy(
                        raw[image].begin(), raw[image].end(),
                        placed[image].begin() + static_cast<ptrdiff_t>(offset));
                }
                expect_sums_of_each_version(c, placed[0].data() + offset,
                                            placed[1].data() + offset, width,
                                            exact);
            }
        }
    }
}

// Rows of one, two and three of the longest blocks that a vector version
// counts in, and a step more, a pixel more, or a step less a pixel, each
// ending at the end of an allocation of its exact size: a loop whose block
// ends past the row (its end taken as the row's width plus the place, not
// less it, say) loads far past the allocation, which the sanitizers see and
// the Release build dies of. Each version against the portable loops'
// sums.
TEST(row_loops, end_their_blocks_at_the_row) {
    struct layout_block {
        raw_layout layout;
        size_t step, block;  // in pixels: the longest of any version
    };
    const layout_block cases[] = {{raw_layout::bits, 8192, 523776},
                                  {raw_layout::bytes, 128, 524288},
                                  {raw_layout::words, 64, 524288},
                                  {raw_layout::rgb_bytes, 64, 524288},
                                  {raw_layout::rgb_words, 32, 131072}};
    uint64_t state = 20270105;
    for (const layout_block& b : cases) {
        const layout_case& c = layouts[static_cast<int>(b.layout)];
        for (size_t blocks = 1; blocks <= 3; ++blocks) {
            for (size_t more : {b.step, size_t{1}, b.step - 1}) {
                size_t width = blocks * b.block + more;
                SCOPED_TRACE(testing::Message() << c.name << ", " << blocks
                                                << " blocks and " << more);
                size_t bytes = c.layout == raw_layout::bits
                                   ? (width + 7) / 8
                                   : width * static_cast<size_t>(c.depth) *
                                         (c.maxval > 255 ? 2 : 1);
                std::vector<unsigned char> rows[2] = {
                    std::vector<unsigned char>(bytes),
                    std::vector<unsigned char>(bytes)};
                for (auto& row : rows)
                    for (unsigned char& byte : row) {
                        state ^= state << 13, state ^= state >> 7,
                            state ^= state << 17;
                        byte = static_cast<unsigned char>(state);
                    }
                int64_t portable[6] = {};
                vector_code_in_use = vector_code::portable;
                sum_raw_rows(c.layout, rows[0].data(), rows[1].data(), width,
                             portable);
                vector_code_in_use = best_vector_code();
                for_each_vector_code([&] {
                    int64_t sums[6];
                    sum_raw_rows(c.layout, rows[0].data(), rows[1].data(),
                                 width, sums);
                    for (int k = 0; k < (c.depth == 1 ? 1 : 6); ++k)
                        EXPECT_EQ(sums[k], portable[k]) << k;
                });
            }
        }
    }
}

// Each family of hot loops runs the version in use, or where it has no file
// of that version, the nearest it has: AVX2 for AVX-512, and the portable
// loops for NEON. With any vector version in use, no x86 family falls back to
// its portable loops, which would be up to three times slower and print the
// same.
TEST(vector_code, each_family_runs_the_version_in_use_or_the_nearest) {
    for_each_vector_code([&] {
        vector_code in_use = vector_code_in_use;
        auto expect_runs = [in_use](const char* family, vector_code got) {
            SCOPED_TRACE(family);
            if (in_use == vector_code::avx512)
                EXPECT_TRUE(got == vector_code::avx512 ||
                            got == vector_code::avx2)
                    << vector_code_name(got);
            else if (in_use == vector_code::neon)
                EXPECT_TRUE(got == vector_code::neon ||
                            got == vector_code::portable)
                    << vector_code_name(got);
            else
                EXPECT_STREQ(vector_code_name(got), vector_code_name(in_use));
        };
        expect_runs("plain blocks", plain_blocks_version());
        expect_runs("raster loops", raster_loops_version());
        expect_runs("row loops", row_loops_version());
        expect_runs("tuple loops", tuple_loops_version());
    });
}

}  // namespace
