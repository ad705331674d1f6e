// The row loops in NEON, which every 64-bit ARM processor has: 64 bytes of
// each row a step, loaded four vectors at once, or 16 pixels of one-byte
// RGB samples and 8 of two-byte ones, split into planes as they are loaded.
// What is left of a row after the last whole step goes to the portable
// loops.
#include <arm_neon.h>

#include <cstdint>

#include "row_loops.h"

namespace {

// The bytes of a row that a step takes.
const size_t step = 64;

// The number of pixels in which two rows of PBM bits differ: the bits set
// in each byte of their XOR, 8 at most, added in bytes over a step and then
// in 16-bit lanes, at most 64 a step each, over blocks of 1023 steps.
uint64_t count_differing_bits(const unsigned char* row1,
                              const unsigned char* row2, size_t width) {
    const size_t block = 1023 * step;
    size_t whole = width / 8;
    uint64_t count = 0;
    size_t i = 0;
    while (whole - i >= step) {
        size_t left = whole - i < block ? whole - i : block;
        size_t end = i + left / step * step;
        uint16x8_t counts = vdupq_n_u16(0);
        for (; i < end; i += step) {
            uint8x16x4_t a = vld1q_u8_x4(row1 + i), b = vld1q_u8_x4(row2 + i);
            uint8x16_t sum =
                vaddq_u8(vaddq_u8(vcntq_u8(veorq_u8(a.val[0], b.val[0])),
                                  vcntq_u8(veorq_u8(a.val[1], b.val[1]))),
                         vaddq_u8(vcntq_u8(veorq_u8(a.val[2], b.val[2])),
                                  vcntq_u8(veorq_u8(a.val[3], b.val[3]))));
            counts = vpadalq_u8(counts, sum);
        }
        count += vaddlvq_u16(counts);
    }
    int64_t sums[6] = {static_cast<int64_t>(count)};
    add_portable_rest(raw_layout::bits, row1 + i, row2 + i, width - 8 * i,
                      sums);
    return static_cast<uint64_t>(sums[0]);
}

// Adds to *lanes the squares of the differences of one-byte samples a and
// b, each pair of them in a 32-bit lane: a square is below 2^16.
inline uint32x4_t add_byte_squares(uint32x4_t lanes, uint8x16_t a,
                                   uint8x16_t b) {
    uint8x16_t difference = vabdq_u8(a, b);
    uint8x8_t low = vget_low_u8(difference);
    lanes = vpadalq_u16(lanes, vmull_u8(low, low));
    return vpadalq_u16(lanes, vmull_high_u8(difference, difference));
}

// The sum of the squared differences of two rows of one-byte samples. Each
// 32-bit lane of the four sums 4 squares of at most 65025 a step, so blocks
// of 2^13 steps keep them within 32 bits.
uint64_t sum_byte_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    const size_t block = step << 13;
    uint64_t sum = 0;
    size_t i = 0;
    while (count - i >= step) {
        size_t left = count - i < block ? count - i : block;
        size_t end = i + left / step * step;
        uint32x4_t lanes0 = vdupq_n_u32(0), lanes1 = lanes0, lanes2 = lanes0,
                   lanes3 = lanes0;
        for (; i < end; i += step) {
            uint8x16x4_t a = vld1q_u8_x4(row1 + i), b = vld1q_u8_x4(row2 + i);
            lanes0 = add_byte_squares(lanes0, a.val[0], b.val[0]);
            lanes1 = add_byte_squares(lanes1, a.val[1], b.val[1]);
            lanes2 = add_byte_squares(lanes2, a.val[2], b.val[2]);
            lanes3 = add_byte_squares(lanes3, a.val[3], b.val[3]);
        }
        sum += vaddlvq_u32(lanes0) + vaddlvq_u32(lanes1) + vaddlvq_u32(lanes2) +
               vaddlvq_u32(lanes3);
    }
    int64_t sums[6] = {static_cast<int64_t>(sum)};
    add_portable_rest(raw_layout::bytes, row1 + i, row2 + i, count - i, sums);
    return static_cast<uint64_t>(sums[0]);
}

// Adds to *lanes the squares of the differences of the two-byte samples, most
// significant byte first, in a and b: each square is below 2^32, each pair
// of them added into a 64-bit lane.
inline uint64x2_t add_word_squares(uint64x2_t lanes, uint8x16_t a,
                                   uint8x16_t b) {
    uint16x8_t difference = vabdq_u16(vreinterpretq_u16_u8(vrev16q_u8(a)),
                                      vreinterpretq_u16_u8(vrev16q_u8(b)));
    uint16x4_t low = vget_low_u16(difference);
    lanes = vpadalq_u32(lanes, vmull_u16(low, low));
    return vpadalq_u32(lanes, vmull_high_u16(difference, difference));
}

// The same of two-byte samples.
uint64_t sum_word_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    uint64x2_t lanes0 = vdupq_n_u64(0), lanes1 = lanes0, lanes2 = lanes0,
               lanes3 = lanes0;
    size_t i = 0;
    for (; count - i >= step / 2; i += step / 2) {
        uint8x16x4_t a = vld1q_u8_x4(row1 + 2 * i),
                     b = vld1q_u8_x4(row2 + 2 * i);
        lanes0 = add_word_squares(lanes0, a.val[0], b.val[0]);
        lanes1 = add_word_squares(lanes1, a.val[1], b.val[1]);
        lanes2 = add_word_squares(lanes2, a.val[2], b.val[2]);
        lanes3 = add_word_squares(lanes3, a.val[3], b.val[3]);
    }
    uint64x2_t all =
        vaddq_u64(vaddq_u64(lanes0, lanes1), vaddq_u64(lanes2, lanes3));
    int64_t sums[6] = {static_cast<int64_t>(vaddvq_u64(all))};
    add_portable_rest(raw_layout::words, row1 + 2 * i, row2 + 2 * i, count - i,
                      sums);
    return static_cast<uint64_t>(sums[0]);
}

// The products RR, GG, BB, RG, RB and GB of differences, added lane by lane.
struct products32 {
    int32x4_t of[6];
};

inline void add_byte_products(products32* sums, int16x8_t red, int16x8_t green,
                              int16x8_t blue) {
    int16x4_t r = vget_low_s16(red), g = vget_low_s16(green),
              b = vget_low_s16(blue);
    sums->of[0] = vmlal_high_s16(vmlal_s16(sums->of[0], r, r), red, red);
    sums->of[1] = vmlal_high_s16(vmlal_s16(sums->of[1], g, g), green, green);
    sums->of[2] = vmlal_high_s16(vmlal_s16(sums->of[2], b, b), blue, blue);
    sums->of[3] = vmlal_high_s16(vmlal_s16(sums->of[3], r, g), red, green);
    sums->of[4] = vmlal_high_s16(vmlal_s16(sums->of[4], r, b), red, blue);
    sums->of[5] = vmlal_high_s16(vmlal_s16(sums->of[5], g, b), green, blue);
}

inline int16x8_t low_differences(uint8x16_t a, uint8x16_t b) {
    return vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a), vget_low_u8(b)));
}

inline int16x8_t high_differences(uint8x16_t a, uint8x16_t b) {
    return vreinterpretq_s16_u16(vsubl_high_u8(a, b));
}

// The sums of the products of the differences of 16 pixels of one-byte
// samples at a time, split into planes as they are loaded. Each 32-bit lane
// sums 4 products of at most 65025 in magnitude a step, so blocks of 2^13
// steps keep them within 32 bits.
void sum_byte_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t pixels = 16, block = pixels << 13;
    for (int k = 0; k < 6; ++k) sums[k] = 0;
    size_t x = 0;
    while (width - x >= pixels) {
        size_t left = width - x < block ? width - x : block;
        size_t end = x + left / pixels * pixels;
        products32 block_sums;
        for (int32x4_t& lanes : block_sums.of) lanes = vdupq_n_s32(0);
        for (; x < end; x += pixels) {
            uint8x16x3_t a = vld3q_u8(row1 + 3 * x), b = vld3q_u8(row2 + 3 * x);
            add_byte_products(&block_sums, low_differences(a.val[0], b.val[0]),
                              low_differences(a.val[1], b.val[1]),
                              low_differences(a.val[2], b.val[2]));
            add_byte_products(&block_sums, high_differences(a.val[0], b.val[0]),
                              high_differences(a.val[1], b.val[1]),
                              high_differences(a.val[2], b.val[2]));
        }
        for (int k = 0; k < 6; ++k) sums[k] += vaddlvq_s32(block_sums.of[k]);
    }
    add_portable_rest(raw_layout::rgb_bytes, row1 + 3 * x, row2 + 3 * x,
                      width - x, sums);
}

// The differences of a plane of 8 two-byte samples, most significant byte
// first, in 32-bit lanes: of the first four, then of the last.
struct word_differences {
    int32x4_t low, high;
};

inline word_differences plane_differences(uint16x8_t a, uint16x8_t b) {
    uint16x8_t words1 =
        vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(a)));
    uint16x8_t words2 =
        vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(b)));
    return {vreinterpretq_s32_u32(
                vsubl_u16(vget_low_u16(words1), vget_low_u16(words2))),
            vreinterpretq_s32_u32(vsubl_high_u16(words1, words2))};
}

// Adds to lanes the products of the 32-bit lanes of x and y, in 64 bits.
inline int64x2_t add_products(int64x2_t lanes, int32x4_t x, int32x4_t y) {
    return vmlal_high_s32(vmlal_s32(lanes, vget_low_s32(x), vget_low_s32(y)), x,
                          y);
}

// The sums of the products of the differences of 8 pixels of two-byte
// samples at a time, in 64-bit lanes: each product is below 2^32 in
// magnitude.
void sum_word_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t pixels = 8;
    int64x2_t lanes[6];
    for (int64x2_t& sum : lanes) sum = vdupq_n_s64(0);
    size_t x = 0;
    for (; width - x >= pixels; x += pixels) {
        uint16x8x3_t a =
            vld3q_u16(reinterpret_cast<const uint16_t*>(row1 + 6 * x));
        uint16x8x3_t b =
            vld3q_u16(reinterpret_cast<const uint16_t*>(row2 + 6 * x));
        word_differences red = plane_differences(a.val[0], b.val[0]);
        word_differences green = plane_differences(a.val[1], b.val[1]);
        word_differences blue = plane_differences(a.val[2], b.val[2]);
        lanes[0] = add_products(add_products(lanes[0], red.low, red.low),
                                red.high, red.high);
        lanes[1] = add_products(add_products(lanes[1], green.low, green.low),
                                green.high, green.high);
        lanes[2] = add_products(add_products(lanes[2], blue.low, blue.low),
                                blue.high, blue.high);
        lanes[3] = add_products(add_products(lanes[3], red.low, green.low),
                                red.high, green.high);
        lanes[4] = add_products(add_products(lanes[4], red.low, blue.low),
                                red.high, blue.high);
        lanes[5] = add_products(add_products(lanes[5], green.low, blue.low),
                                green.high, blue.high);
    }
    for (int k = 0; k < 6; ++k) sums[k] = vaddvq_s64(lanes[k]);
    add_portable_rest(raw_layout::rgb_words, row1 + 6 * x, row2 + 6 * x,
                      width - x, sums);
}

}  // namespace

#include "row_loops_by_layout_tpl.h"

void sum_raw_rows_neon(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t width,
                       int64_t sums[6]) {
    sum_rows_by_layout(layout, row1, row2, width, sums);
}

vector_code row_loops_version_neon(int) { return vector_code::neon; }
