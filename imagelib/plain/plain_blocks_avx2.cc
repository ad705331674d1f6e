// The plain readers' blocks in AVX2: a block's 64 bytes in two vectors of
// 32. Of samples, every 64 bytes in turn, whatever the numbers in them, as
// the AVX-512 reader reads them: where the next block starts does not wait
// on where the last number of this one ends. A number that runs into the
// next block ends there, and its digits are read back from loads that reach
// into this one. Each number's value is formed at its last digit, each pair
// of bytes, which holds at most one such, joined into a 16-bit lane, and the
// pairs' values moved to the row 8 pairs at a time by a byte shuffle that
// the pairs' mask picks from a table; all without pext or pdep, which AMD's
// families 23 and 24 take about 100 cycles for. Each block is tested once,
// for a byte that is neither a digit nor whitespace, a number with more
// digits than its samples can have but for leading zeros, and a value above
// the maxval; a block that fails the test is not taken, and the portable
// block reader, and then the byte-at-a-time one, go on from the last number
// of the block before. Of bits, those that stand evenly, in every byte or
// every second one, taken a block at a time.
#include <immintrin.h>

#include "plain_blocks_tpl.h"

namespace {

typedef __m256i vec;

#define VECTOR_INLINE inline __attribute__((always_inline))

VECTOR_INLINE vec load(const unsigned char* in) {
    return _mm256_loadu_si256(reinterpret_cast<const vec*>(in));
}
VECTOR_INLINE void store(unsigned char* out, vec bytes) {
    _mm256_storeu_si256(reinterpret_cast<vec*>(out), bytes);
}
VECTOR_INLINE vec splat8(char byte) { return _mm256_set1_epi8(byte); }
VECTOR_INLINE vec splat16(short word) { return _mm256_set1_epi16(word); }
// Set from two halves, not broadcast, so that the compiler takes a
// constant's bytes as a constant.
VECTOR_INLINE vec repeated(const unsigned char sixteen[16]) {
    __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
    return _mm256_set_m128i(half, half);
}
VECTOR_INLINE vec add8(vec a, vec b) { return _mm256_add_epi8(a, b); }
VECTOR_INLINE vec sub8(vec a, vec b) { return _mm256_sub_epi8(a, b); }
VECTOR_INLINE vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
VECTOR_INLINE vec equal8(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
VECTOR_INLINE vec greater16(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
VECTOR_INLINE vec min_u8(vec a, vec b) { return _mm256_min_epu8(a, b); }
VECTOR_INLINE vec max_u8(vec a, vec b) { return _mm256_max_epu8(a, b); }
VECTOR_INLINE vec max_u16(vec a, vec b) { return _mm256_max_epu16(a, b); }
VECTOR_INLINE vec adds_u16(vec a, vec b) { return _mm256_adds_epu16(a, b); }
VECTOR_INLINE vec subs_u8(vec a, vec b) { return _mm256_subs_epu8(a, b); }
VECTOR_INLINE vec subs_u16(vec a, vec b) { return _mm256_subs_epu16(a, b); }
VECTOR_INLINE vec mullo16(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
VECTOR_INLINE vec maddubs(vec a, vec b) { return _mm256_maddubs_epi16(a, b); }
VECTOR_INLINE vec unpacklo8(vec a, vec b) { return _mm256_unpacklo_epi8(a, b); }
VECTOR_INLINE vec unpackhi8(vec a, vec b) { return _mm256_unpackhi_epi8(a, b); }
VECTOR_INLINE vec shuffle8(vec a, vec b) { return _mm256_shuffle_epi8(a, b); }
template <int n>
VECTOR_INLINE vec shift_right16(vec a) {
    return _mm256_srli_epi16(a, n);
}
template <int n>
VECTOR_INLINE vec shift_left16(vec a) {
    return _mm256_slli_epi16(a, n);
}
VECTOR_INLINE bool all_ones(vec a) {
    return _mm256_testc_si256(a, _mm256_set1_epi8(-1)) != 0;
}
VECTOR_INLINE uint32_t byte_mask(vec flags) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(flags));
}

// Both vectors' two 16-byte lanes as one; the first part shifts in 0s
// without a register of them.
template <int n>
VECTOR_INLINE vec shifted_on(vec now, vec before, size_t part) {
    if (part == 0)
        return _mm256_alignr_epi8(
            now, _mm256_permute2x128_si256(now, now, 0x08), 16 - n);
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21),
                              16 - n);
}

// The unpacking gave the values of bytes 0 to 7 and 16 to 23 in low, and 8
// to 15 and 24 to 31 in high.
VECTOR_INLINE void store_values(vec low, vec high, __m128i values[4]) {
    values[0] = _mm256_castsi256_si128(low);
    values[1] = _mm256_castsi256_si128(high);
    values[2] = _mm256_extracti128_si256(low, 1);
    values[3] = _mm256_extracti128_si256(high, 1);
}

// The bytes packed by signed saturation of their 16-bit lanes, which keeps
// the sign of a lane's high byte; the packing interleaves the two vectors'
// 16-byte lanes.
VECTOR_INLINE uint32_t parity_flags(vec a, vec b) {
    return byte_mask(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xd8));
}

}  // namespace

#include "plain_blocks_x86_tpl.h"

#include "plain_blocks_vectors_tpl.h"

namespace {

// Bytes that a block reads past its own 64: the next byte, which says
// whether the block's last digit ends a number.
const size_t avx2_reach = 65;

VECTOR_INLINE vec zero_vec() { return _mm256_setzero_si256(); }

// Of a digit, by its low 4 bits: its value; tens_of gives 10 times it.
alignas(16) constexpr unsigned char ones_of[16] = {0, 1, 2, 3, 4, 5, 6, 7,
                                                   8, 9, 0, 0, 0, 0, 0, 0};

// 0x80 in the first 32 bytes, 0 in the next 32: the 32 bytes from 32 - k on
// set the high bit of a vector's first k bytes.
struct high_bit_table {
    alignas(32) unsigned char of[64];
};

constexpr high_bit_table make_high_bits() {
    high_bit_table table{};
    for (size_t i = 0; i < 32; ++i) table.of[i] = 0x80;
    return table;
}

constexpr high_bit_table high_bits = make_high_bits();

// The bytes of text k places back from each byte of the 32 at in, less '0':
// a digit's value, 0 to 9, and whitespace's with the high bit set, which
// ends a run of digits. In a call's first block read in place, the bytes
// before the stream's next byte, its first k, are not the reader's: their
// high bit is set, so that none joins a run.
template <int back, bool first>
VECTOR_INLINE vec digits_back(const unsigned char* in) {
    vec digits = sub8(load(in - back), splat8('0'));
    if (first && back > 0)
        digits = digits | _mm256_loadu_si256(reinterpret_cast<const vec*>(
                              high_bits.of + 32 - back));
    return digits;
}

// Where each byte's run of digits goes on back to this byte, the byte's
// digit, or else the high bit set from the run's break: the byte of back
// where run's high bit is clear, and run elsewhere.
VECTOR_INLINE vec run_back(vec back, vec run) {
    return _mm256_blendv_epi8(back, run, run);
}

// The sum of each pair of bytes, unsigned, times weight, in its 16-bit lane.
VECTOR_INLINE vec join_pairs(vec bytes, char weight) {
    return _mm256_maddubs_epi16(bytes, splat8(weight));
}

// What a block's values are compared with: the largest value, or where a
// fifth digit counts, the largest less 1, and the largest fifth digit, 6.
struct sample_limits {
    vec largest, largest_fifth;
};

VECTOR_INLINE sample_limits make_sample_limits(unsigned int maxval,
                                               int most_digits) {
    bool fifths = most_digits == 5;
    return {splat16(static_cast<short>(fifths ? maxval - 1 : maxval)),
            splat8(6)};
}

// What a block's test takes from its halves: its valid bytes, each 0xff
// where the byte is a digit or whitespace; the largest digit of each byte's
// run, one place further back than its samples' digits go, which must be 0
// (a leading zero) or none; the largest value, as compared; and the largest
// fifth digit.
struct block_tests {
    vec valid, far_digit, largest, largest_fifth;
};

// The values of the numbers that end in the 32 bytes at in, each in the
// 16-bit lane of the pair of bytes that holds its last digit, and 0 in the
// other lanes; the high bit of each byte where a number ends in *ends; and
// what the block's test takes, folded into *tests. Samples have at most
// most_digits digits, 3, 4 or 5, but for leading zeros.
template <int most_digits, bool first, size_t half>
VECTOR_INLINE vec read_half(const unsigned char* in, vec* ends,
                            block_tests* tests) {
    vec text = load(in);
    vec digits = sub8(text, splat8('0'));
    vec is_digit = at_most_u8(digits, splat8(9));
    tests->valid = half == 0 ? is_digit | blank_bytes(text)
                             : tests->valid & (is_digit | blank_bytes(text));
    // A number ends at a digit where the next byte's run is broken; only
    // the values at the ends are kept.
    *ends = _mm256_andnot_si256(digits, sub8(load(in + 1), splat8('0')));
    const vec zero = zero_vec();
    vec run_2 = run_back(digits_back<1, first>(in), digits);
    vec run_3 = run_back(digits_back<2, first>(in), run_2);
    vec run_4 = run_back(digits_back<3, first>(in), run_3);
    vec last_two = _mm256_blendv_epi8(
        zero, add8(digits, lookup8(repeated(tens_of), run_2)), *ends);
    vec far_digit, compared, values;
    if (most_digits == 3) {
        far_digit = run_4;
        vec hundreds =
            _mm256_blendv_epi8(zero, lookup8(repeated(ones_of), run_3), *ends);
        values = add16(join_pairs(last_two, 1), join_pairs(hundreds, 100));
        compared = values;
    } else {
        vec run_5 = run_back(digits_back<4, first>(in), run_4);
        vec middle_two =
            _mm256_blendv_epi8(zero,
                               add8(lookup8(repeated(ones_of), run_3),
                                    lookup8(repeated(tens_of), run_4)),
                               *ends);
        values = add16(join_pairs(last_two, 1), join_pairs(middle_two, 100));
        compared = values;
        far_digit = run_5;
        if (most_digits == 5) {
            far_digit = run_back(digits_back<5, first>(in), run_5);
            vec fifth = _mm256_blendv_epi8(
                zero, lookup8(repeated(ones_of), run_5), *ends);
            if (half == 0)
                tests->largest_fifth = fifth;
            else
                tests->largest_fifth = max_u8(tests->largest_fifth, fifth);
            // A fifth digit up to 6 keeps 10000 times it within 16 bits,
            // and the value less 1 too, added with saturation, but where it
            // is above 65535: so the value is compared less 1 with the
            // maxval less 1, which the last four digits alone, where the
            // fifth is 0, cannot reach from 10000 on.
            vec top = mullo16(join_pairs(fifth, 1), splat16(10000));
            compared = adds_u16(subs_u16(top, splat16(1)), values);
            values = add16(top, values);
        }
    }
    if (half == 0) {
        tests->far_digit = far_digit;
        tests->largest = compared;
    } else {
        tests->far_digit = _mm256_max_epi8(tests->far_digit, far_digit);
        tests->largest = max_u16(tests->largest, compared);
    }
    return values;
}

// Whether a block passes its test: every byte valid, no digit that is not
// 0 one place further back in a run than its samples' digits go, no value
// above the largest, and no fifth digit above 6.
template <int most_digits>
VECTOR_INLINE bool passes(const block_tests& tests,
                          const sample_limits& limits) {
    vec faults = _mm256_cmpgt_epi8(tests.far_digit, zero_vec()) |
                 subs_u16(tests.largest, limits.largest);
    if (most_digits == 5)
        faults = faults | subs_u8(tests.largest_fifth, limits.largest_fifth);
    return all_ones(_mm256_andnot_si256(faults, tests.valid));
}

// For each 8 bits of a pairs' mask, the byte shuffle that moves the 16-bit
// values of those of 8 pairs of bytes that hold a number's end, in order,
// to the start of a vector, and how many. The mask's bits are in the order
// pairs_mask gives them: pair k at bit 2k for k < 4, and pair k + 4 at bit
// 2k + 1.
struct pair_shuffles {
    alignas(16) unsigned char of[256][16];
    unsigned char count[256];
};

constexpr int pairs_in_mask_order[8] = {0, 2, 4, 6, 1, 3, 5, 7};

constexpr pair_shuffles make_pair_shuffles(size_t bytes) {
    pair_shuffles table{};
    for (int mask = 0; mask < 256; ++mask)
        table.count[mask] = static_cast<unsigned char>(make_lane_shuffle(
            table.of[mask], 16, mask, bytes, pairs_in_mask_order));
    return table;
}

constexpr pair_shuffles byte_pair_shuffles = make_pair_shuffles(1);
constexpr pair_shuffles word_pair_shuffles = make_pair_shuffles(2);

// The pairs of bytes that hold a number's end, from a mask of the ends in a
// word of 32 or 64 bits, with no pext: byte 2g of it holds those of the 16
// bytes from 16g on, in the order of pair_shuffles.
template <typename mask_word>
VECTOR_INLINE mask_word pairs_mask(mask_word ends) {
    auto pairs = static_cast<mask_word>((ends | ends >> 1) &
                                        static_cast<mask_word>(~0ull / 3));
    return pairs | pairs >> 7;
}

// Of each value of 8 bits, its lowest k + 1 bits set, by k.
struct lowest_bit_table {
    unsigned char of[256][8];
};

constexpr lowest_bit_table make_lowest_bits() {
    lowest_bit_table table{};
    for (int byte = 0; byte < 256; ++byte) {
        unsigned int kept = 0, rest = static_cast<unsigned int>(byte);
        for (size_t k = 0; k < 8; ++k) {
            kept |= rest & (~rest + 1);
            rest &= rest - 1;
            table.of[byte][k] = static_cast<unsigned char>(kept);
        }
    }
    return table;
}

constexpr lowest_bit_table lowest_bits_of = make_lowest_bits();

// The lowest left ends of a block's ends, which has more, with no pdep: a
// row's last block, whose place the next row's first loads wait on. Up to 8,
// each lowest end cleared in turn, as many times as the row has samples left,
// which repeats from row to row; above, the byte that holds the left-th end,
// from the ends in the bytes below each byte, and from a table the lowest
// ends of that byte.
VECTOR_INLINE uint64_t lowest_ends(uint64_t ends, size_t left) {
    if (left <= 8) {
        uint64_t rest = ends;
        for (size_t i = 0; i < left; ++i) rest &= rest - 1;
        return ends ^ rest;
    }
    size_t byte = 0;
#pragma GCC unroll 7
    for (size_t b = 1; b < 8; ++b)
        byte += bits_set_in(ends & ~(~uint64_t{0} << (8 * b))) < left;
    uint64_t below = ends & ~(~uint64_t{0} << (8 * byte));
    size_t in_byte = left - bits_set_in(below);
    return below |
           uint64_t{lowest_bits_of.of[ends >> (8 * byte) & 0xff][in_byte - 1]}
               << (8 * byte);
}

// Reads the samples of the numbers that end in the block at in, of which
// avx2_reach bytes are available, up to *left of them, into *out: moves
// *out past them, takes them from *left, and where any, sets *after past
// the last, at its place in the stream, the block being the one at place
// there. Returns false, and reads none, where the block is not regular:
// where it holds a byte that is neither a digit nor whitespace, a number of
// more digits than its samples can have but for leading zeros, or a value
// above the maxval. Writes at most 16 bytes past the last sample.
template <size_t bytes, int most_digits, bool first>
VECTOR_INLINE bool read_block(const sample_limits& limits,
                              const unsigned char* in,
                              const unsigned char* place, unsigned char** out,
                              size_t* left, const unsigned char** after) {
    vec ends[2];
    block_tests tests;
    vec low = read_half<most_digits, first, 0>(in, &ends[0], &tests);
    vec high = read_half<most_digits, false, 1>(in + 32, &ends[1], &tests);
    if (!passes<most_digits>(tests, limits)) return false;
    // The ends in words as wide as the processor's registers: one of 64
    // bits, or in a 32-bit build, where that takes pairs of registers, one
    // for each half of the block (x86 is little-endian).
    const size_t words = 64 / (8 * sizeof(register_mask));
    const uint32_t halves[2] = {byte_mask(ends[0]), byte_mask(ends[1])};
    register_mask end_bits[words];
    if (words == 1) {
        end_bits[0] =
            static_cast<register_mask>(halves[0] | uint64_t{halves[1]} << 32);
    } else {
        end_bits[0] = halves[0];
        end_bits[words - 1] = halves[1];
    }
    size_t count = 0;
#pragma GCC unroll 2
    for (size_t w = 0; w < words; ++w) count += bits_set_in(end_bits[w]);
    if (__builtin_expect(count > *left, 0)) {
        uint64_t kept =
            lowest_ends(halves[0] | uint64_t{halves[1]} << 32, *left);
        end_bits[0] = static_cast<register_mask>(kept);
        end_bits[words - 1] = static_cast<register_mask>(
            kept >> (64 - 8 * sizeof(register_mask)));
        count = *left;
    }
    // The mask in memory, where each of its bytes is one load: the empty
    // statement tells the compiler that it may have changed there, so that
    // it does not take the bytes from a register in steps.
    register_mask pairs[words];
#pragma GCC unroll 2
    for (size_t w = 0; w < words; ++w) pairs[w] = pairs_mask(end_bits[w]);
    asm("" : "+m"(pairs));
    const auto* groups = reinterpret_cast<const unsigned char*>(pairs);
    const pair_shuffles& shuffles =
        bytes == 1 ? byte_pair_shuffles : word_pair_shuffles;
    const __m128i values[4] = {
        _mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1),
        _mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
    unsigned char* to = *out;
#pragma GCC unroll 4
    for (size_t group = 0; group < 4; ++group) {
        unsigned int mask = groups[2 * group];
        __m128i moved = _mm_shuffle_epi8(
            values[group], _mm_load_si128(reinterpret_cast<const __m128i*>(
                               shuffles.of[mask])));
        if (bytes == 1)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), moved);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), moved);
        to += bytes * shuffles.count[mask];
    }
    *out = to;
    *left -= count;
#pragma GCC unroll 2
    for (size_t w = words; w > 0; --w) {
        if (end_bits[w - 1] != 0) {
            *after = place + 8 * sizeof(register_mask) * (w - 1) +
                     bits_to_highest(end_bits[w - 1]);
            break;
        }
    }
    return true;
}

// Reads up to count samples from the stream as fixed_stride_samples does:
// a block at a time from its next byte while the buffer holds avx2_reach
// bytes and the blocks are regular. A call's first block is read in place
// where the 8 bytes before it are the last fill's, and elsewhere from a copy
// behind blanks, since the loads back would reach before the buffer.
template <size_t bytes, int most_digits>
__attribute__((noinline)) size_t block_loop(const pam_header* header,
                                            unsigned char* out, size_t count) {
    pm_stream* stream = header->stream;
    const sample_limits limits =
        make_sample_limits(header->maxval, most_digits);
    auto blocks = [&](unsigned char** to, size_t* left) {
        const unsigned char* at = stream->next;
        const unsigned char* end = stream->end;
        if (static_cast<size_t>(end - at) < avx2_reach) return;
        const unsigned char* last = end - avx2_reach;
        const unsigned char* after = at;
        bool regular;
        if (at - stream->start >= 8) {
            regular = read_block<bytes, most_digits, true>(limits, at, at, to,
                                                           left, &after);
        } else {
            unsigned char copy[8 + avx2_reach];
            memset(copy, ' ', 8);
            memcpy(copy + 8, at, avx2_reach);
            regular = read_block<bytes, most_digits, false>(
                limits, copy + 8, at, to, left, &after);
        }
        while (regular && *left > 0 && static_cast<size_t>(last - at) >= 64) {
            at += 64;
            regular = read_block<bytes, most_digits, false>(limits, at, at, to,
                                                            left, &after);
        }
        stream->next = after;
    };
    return fixed_stride_samples(header, out, count, blocks);
}

}  // namespace

size_t read_sample_blocks_avx2(const pam_header* header, unsigned char* out,
                               size_t count) {
    if (header->maxval < 1000)
        return header->bytes_per_sample == 1
                   ? block_loop<1, 3>(header, out, count)
                   : block_loop<2, 3>(header, out, count);
    if (header->maxval < 10000) return block_loop<2, 4>(header, out, count);
    return block_loop<2, 5>(header, out, count);
}

size_t read_bit_blocks_avx2(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count) {
    return even_bit_block_loop(stream, out, position, count);
}

void reverse_bits_avx2(unsigned char* row, size_t bytes) {
    reverse_row_bits(row, bytes);
}

vector_code plain_blocks_version_avx2(int) { return vector_code::avx2; }
