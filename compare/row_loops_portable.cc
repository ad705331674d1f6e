// The portable row loops, which the compiler vectorises for the build's
// target: in a file of their own, as the other versions are, so that a
// 32-bit build can give them the flags that suit them.
#include <cstring>

#include "pam.h"
#include "row_loops.h"

namespace {

// The number of bits set in a word, in shifts, masks and adds, which the
// compiler vectorises, as it does not a population count instruction.
inline uint64_t bits_set(uint64_t word) {
    word -= word >> 1 & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + (word >> 2 & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    word += word >> 8;
    word += word >> 16;
    word += word >> 32;
    return word & 0x7f;
}

// The number of pixels in which two rows of PBM bits differ. The padding
// bits of the last byte are masked out.
uint64_t count_differing_bits(const unsigned char* row1,
                              const unsigned char* row2, size_t width) {
    size_t whole = width / 8;  // bytes whose eight bits are all pixels
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        uint64_t word1, word2;
        memcpy(&word1, row1 + i, 8);
        memcpy(&word2, row2 + i, 8);
        count += bits_set(word1 ^ word2);
    }
    for (; i < whole; ++i) count += bits_set(row1[i] ^ row2[i]);
    if (whole < (width + 7) / 8) {
        unsigned int pixels = 0xff00u >> (width % 8) & 0xffu;
        count += bits_set((row1[whole] ^ row2[whole]) & pixels);
    }
    return count;
}

// The sum of the squared differences of two rows of one-byte samples. Each
// square is below 2^16, so blocks of 2^16 of them sum in 32 bits, which the
// processor adds twice as many at a time as 64-bit sums.
uint64_t sum_byte_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    const size_t block = size_t{1} << 16;
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += block) {
        size_t end = count - start < block ? count : start + block;
        uint32_t block_sum = 0;
        for (size_t i = start; i < end; ++i) {
            int difference = row1[i] - row2[i];
            block_sum += static_cast<uint32_t>(difference * difference);
        }
        sum += block_sum;
    }
    return sum;
}

// The same of two-byte samples. Each square is below 2^32; its high and low
// 16 bits are summed apart, in blocks of 2^16 that fit in 32 bits, which the
// processor adds twice as many at a time as 64-bit sums.
uint64_t sum_word_squares(const unsigned char* row1, const unsigned char* row2,
                          size_t count) {
    const size_t block = size_t{1} << 16;
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += block) {
        size_t end = count - start < block ? count : start + block;
        uint32_t high = 0, low = 0;
        for (size_t i = start; i < end; ++i) {
            uint32_t difference =
                pm_rawword(row1 + 2 * i) - pm_rawword(row2 + 2 * i);
            uint32_t square = difference * difference;
            high += square >> 16;
            low += square & 0xffffu;
        }
        sum += (uint64_t{high} << 16) + low;
    }
    return sum;
}

// The sums of the products RR, GG, BB, RG, RB, GB of each pixel's
// differences over two rows of one-byte RGB samples. The differences of a
// stretch of pixels are taken first, all at once, into 16 bits, which the
// processor then parts into red, green and blue faster than it does bytes.
// Each product is at most 65025 in magnitude, so a stretch sums in 32 bits.
void sum_byte_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    const size_t stretch = 1024;
    int16_t differences[3 * stretch];
    for (int i = 0; i < 6; ++i) sums[i] = 0;
    for (size_t start = 0; start < width; start += stretch) {
        size_t pixels = width - start < stretch ? width - start : stretch;
        const unsigned char* samples1 = row1 + 3 * start;
        const unsigned char* samples2 = row2 + 3 * start;
        for (size_t i = 0; i < 3 * pixels; ++i)
            differences[i] = static_cast<int16_t>(samples1[i] - samples2[i]);
        int32_t rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
        for (size_t x = 0; x < pixels; ++x) {
            int red = differences[3 * x];
            int green = differences[3 * x + 1];
            int blue = differences[3 * x + 2];
            rr += red * red;
            gg += green * green;
            bb += blue * blue;
            rg += red * green;
            rb += red * blue;
            gb += green * blue;
        }
        sums[0] += rr, sums[1] += gg, sums[2] += bb;
        sums[3] += rg, sums[4] += rb, sums[5] += gb;
    }
}

// The same of two-byte samples, most significant byte first, whose products
// are summed in 64 bits, as those of tuple rows are.
void sum_word_products(const unsigned char* row1, const unsigned char* row2,
                       size_t width, int64_t sums[6]) {
    int64_t rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
    for (size_t x = 0; x < width; ++x) {
        const unsigned char* pixel1 = row1 + 6 * x;
        const unsigned char* pixel2 = row2 + 6 * x;
        auto red =
            static_cast<int32_t>(pm_rawword(pixel1) - pm_rawword(pixel2));
        auto green = static_cast<int32_t>(pm_rawword(pixel1 + 2) -
                                          pm_rawword(pixel2 + 2));
        auto blue = static_cast<int32_t>(pm_rawword(pixel1 + 4) -
                                         pm_rawword(pixel2 + 4));
        rr += int64_t{red} * red;
        gg += int64_t{green} * green;
        bb += int64_t{blue} * blue;
        rg += int64_t{red} * green;
        rb += int64_t{red} * blue;
        gb += int64_t{green} * blue;
    }
    sums[0] = rr, sums[1] = gg, sums[2] = bb;
    sums[3] = rg, sums[4] = rb, sums[5] = gb;
}

}  // namespace

#include "row_loops_by_layout_tpl.h"

void sum_raw_rows_portable(raw_layout layout, const unsigned char* row1,
                           const unsigned char* row2, size_t width,
                           int64_t sums[6]) {
    sum_rows_by_layout(layout, row1, row2, width, sums);
}

void add_portable_rest(raw_layout layout, const unsigned char* row1,
                       const unsigned char* row2, size_t pixels,
                       int64_t sums[6]) {
    if (pixels == 0) return;
    int64_t rest[6];
    sum_raw_rows_portable(layout, row1, row2, pixels, rest);
    int count =
        layout == raw_layout::rgb_bytes || layout == raw_layout::rgb_words ? 6
                                                                           : 1;
    for (int k = 0; k < count; ++k) sums[k] += rest[k];
}

vector_code row_loops_version_portable(int) { return vector_code::portable; }
