// The plain readers' sample blocks in AVX-512 (F, BW, VL, VBMI and VBMI2): a
// block of 64 bytes in one vector, and every 64 bytes in turn, whatever the
// numbers in them. Where the next block starts does not wait on where the
// last number of this one ends, which more than halves the time of a block:
// a number that runs into the next block ends there, and its digits are
// read back from loads that reach into this one. A block's faults (a byte
// that is neither a digit nor whitespace, a number with more digits than its
// samples can have but for leading zeros, a value above the maxval) are a
// vector, tested once a block, or where the row cannot end within 8 blocks
// once a group of 8; a block that fails the test is not taken, and the
// portable block reader, and then the byte-at-a-time one, go on from the
// last number of the block before. Plain PBM rows keep the AVX2 bit readers.
#include <immintrin.h>

#include "plain_blocks_tpl.h"

namespace {

#define VECTOR_INLINE inline __attribute__((always_inline))

typedef __m512i vec;

// Bytes that a block reads past its own 64: the next byte, which says
// whether the block's last digit ends a number.
const size_t avx512_reach = 65;

// Each byte looked up by its low 6 bits: the byte itself where it is a digit
// or whitespace, and elsewhere a byte with other low 6 bits, so that a byte
// equals its look-up just where it is a digit or whitespace.
struct byte_table {
    alignas(64) unsigned char of[64];
};

constexpr byte_table make_valid_bytes() {
    byte_table table{};
    for (int low = 0; low < 64; ++low) {
        bool valid = low == ' ' || (low >= '\t' && low <= '\r') ||
                     (low >= '0' && low <= '9');
        table.of[low] = static_cast<unsigned char>(valid ? low : low ^ 1);
    }
    return table;
}

constexpr byte_table valid_bytes = make_valid_bytes();

// Of a digit, by its low 4 bits: its value, 10 times it, and 100 times it
// in a byte, modulo 256.
alignas(16) constexpr unsigned char ones_of[16] = {0, 1, 2, 3, 4, 5, 6, 7,
                                                   8, 9, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr unsigned char tens_of[16] = {
    0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr unsigned char hundreds_of[16] = {
    0, 100, 200, 44, 144, 244, 88, 188, 32, 132, 0, 0, 0, 0, 0, 0};

VECTOR_INLINE vec splat8(char byte) { return _mm512_set1_epi8(byte); }

// g++ 12's headers start some intrinsics from an undefined vector, and then
// warn that it may be used uninitialised, at the link where it optimises
// there. These are their zero-masking forms with every lane kept, which
// start from zero and are the same instructions.
VECTOR_INLINE vec broadcast_16(__m128i sixteen) {
    return _mm512_maskz_broadcast_i32x4(0xffff, sixteen);
}

VECTOR_INLINE vec permute_bytes(vec index, vec table) {
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, table);
}

VECTOR_INLINE vec repeated(const unsigned char sixteen[16]) {
    return broadcast_16(
        _mm_load_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

VECTOR_INLINE vec load_table(const byte_table& table) {
    return _mm512_load_si512(table.of);
}

// The 64 bytes that end back bytes before the block's end. In a call's first
// block those before the block, where the stream's next byte is, are not the
// reader's: they are 0, which is neither a digit nor whitespace.
template <int back, bool first>
VECTOR_INLINE vec load_back(const unsigned char* in) {
    if (back == 0) return _mm512_loadu_si512(in);
    if (first) return _mm512_maskz_loadu_epi8(~uint64_t{0} << back, in - back);
    return _mm512_loadu_si512(in - back);
}

// What the blocks of a call compare with: one-byte samples' limits, by a
// number's hundreds digit, on the rest of it, and two-byte samples' limits,
// by its fifth digit from the end, on the value of the last four.
struct sample_limits {
    vec byte_limits, byte_limit_of_0, word_limits;
};

// A number of hundreds digit h and rest r, 0 to 99, is above the maxval m
// just where r >= m + 1 - 100h: the limit clamped to 0 to 255, as packing
// with unsigned saturation clamps it, by h in each 16 bytes. One of fifth
// digit f and last four r, 0 to 9999, is above m where r + 1 > m + 1 -
// 10000f: the limit plus 1, clamped to 0 to 10000, by f.
VECTOR_INLINE sample_limits make_sample_limits(unsigned int maxval) {
    const __m128i hundreds_low = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i hundreds_high = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    __m128i above =
        _mm_set1_epi16(static_cast<short>(maxval < 256 ? maxval + 1 : 256));
    __m128i hundred = _mm_set1_epi16(100);
    __m128i byte_limits = _mm_packus_epi16(
        _mm_sub_epi16(above, _mm_mullo_epi16(hundreds_low, hundred)),
        _mm_sub_epi16(above, _mm_mullo_epi16(hundreds_high, hundred)));
    const __m512i fifths =
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i word_limits =
        _mm512_sub_epi32(_mm512_set1_epi32(static_cast<int>(maxval)),
                         _mm512_mullo_epi32(fifths, _mm512_set1_epi32(10000)));
    word_limits = _mm512_maskz_min_epi32(
        0xffff,
        _mm512_maskz_max_epi32(0xffff, word_limits, _mm512_set1_epi32(-1)),
        _mm512_set1_epi32(9999));
    word_limits = _mm512_add_epi32(word_limits, _mm512_set1_epi32(1));
    // Each limit's low 16 bits, which hold it, into the first 16 words.
    const __m512i low_words = _mm512_setr_epi32(
        0x00020000, 0x00060004, 0x000a0008, 0x000e000c, 0x00120010, 0x00160014,
        0x001a0018, 0x001e001c, 0, 0, 0, 0, 0, 0, 0, 0);
    return {
        broadcast_16(byte_limits),
        _mm512_set1_epi8(static_cast<char>(maxval < 255 ? maxval + 1 : 255)),
        _mm512_maskz_permutexvar_epi16(0xffff, low_words, word_limits)};
}

// What a block of 64 bytes gives: its numbers' values, a byte each of
// one-byte samples, or of two-byte ones a 16-bit lane each, that of the pair
// of bytes that holds the number's last digit (two ends are 2 bytes apart at
// least, so a pair holds at most one); where its numbers end; and its faults,
// a vector that is not 0 just where the block is not regular: where it holds
// a byte that is neither a digit nor whitespace, a number of more digits
// than its samples can have but for leading zeros, or a value above the
// maxval.
struct block_reading {
    vec values, faults;
    __mmask64 ends;
};

// Reads the block at p, of which avx512_reach bytes are available.
template <size_t bytes, bool first>
VECTOR_INLINE block_reading read_block(const sample_limits& limits,
                                       const unsigned char* p) {
    const vec digit_bit = splat8(0x10);
    const vec zero_digit = splat8('0');
    vec text = load_back<0, first>(p);
    // Not 0 where a byte is neither a digit nor whitespace.
    vec invalid =
        _mm512_xor_si512(permute_bytes(text, load_table(valid_bytes)), text);
    // Of valid bytes, the digits alone have bit 4 set. A number ends at a
    // digit that the next byte does not go on, in this block or the next;
    // of the next byte, only whether it is a digit counts, and a byte that is
    // not one either way stops the next block.
    __mmask64 digits = _mm512_test_epi8_mask(text, digit_bit);
    __mmask64 ends = _mm512_mask_testn_epi8_mask(
        digits, _mm512_loadu_si512(p + 1), digit_bit);
    vec one_back = load_back<1, first>(p), two_back = load_back<2, first>(p);
    // Where the digits run back from a byte 2 places and 3, and their values.
    __mmask64 runs_2 = _mm512_mask_test_epi8_mask(digits, one_back, digit_bit);
    __mmask64 runs_3 = _mm512_mask_test_epi8_mask(runs_2, two_back, digit_bit);
    vec ones = _mm512_and_si512(text, splat8(0x0f));
    vec tens = _mm512_maskz_shuffle_epi8(runs_2, repeated(tens_of), one_back);
    vec three_back = load_back<3, first>(p);
    if (bytes == 1) {
        // At most 3 digits but for leading zeros: none that is not 0 three
        // places back in a run. A value is above the maxval where its rest
        // plus 1 is above its limit.
        vec far_digit = _mm512_maskz_subs_epu8(runs_3, three_back, zero_digit);
        vec rest = _mm512_add_epi8(ones, tens);
        vec limit = _mm512_mask_shuffle_epi8(limits.byte_limit_of_0, runs_3,
                                             limits.byte_limits, two_back);
        vec above = _mm512_maskz_subs_epu8(
            ends, _mm512_add_epi8(rest, splat8(1)), limit);
        vec values = _mm512_add_epi8(
            rest,
            _mm512_maskz_shuffle_epi8(runs_3, repeated(hundreds_of), two_back));
        return {values,
                _mm512_ternarylogic_epi32(invalid, far_digit, above, 0xfe),
                ends};
    }
    // At most 5 digits but for leading zeros: the two before the last two,
    // the fifth from the end, and none that is not 0 before it.
    vec four_back = load_back<4, first>(p);
    vec five_back = load_back<5, first>(p);
    __mmask64 runs_4 =
        _mm512_mask_test_epi8_mask(runs_3, three_back, digit_bit);
    __mmask64 runs_5 = _mm512_mask_test_epi8_mask(runs_4, four_back, digit_bit);
    vec far_digit = _mm512_maskz_subs_epu8(runs_5, five_back, zero_digit);
    // Each digit's value kept at the ends alone, and each pair of bytes
    // joined into its 16-bit lane: the last two digits, and 100 times the
    // two before them.
    vec last_two = _mm512_maskz_add_epi8(ends, ones, tens);
    vec middle_two = _mm512_maskz_add_epi8(
        ends, _mm512_maskz_shuffle_epi8(runs_3, repeated(ones_of), two_back),
        _mm512_maskz_shuffle_epi8(runs_4, repeated(tens_of), three_back));
    vec fifth =
        _mm512_maskz_shuffle_epi8(runs_5 & ends, repeated(ones_of), four_back);
    vec last_four =
        _mm512_add_epi16(_mm512_maddubs_epi16(last_two, splat8(1)),
                         _mm512_maddubs_epi16(middle_two, splat8(100)));
    vec fifths = _mm512_maddubs_epi16(fifth, splat8(1));
    vec above =
        _mm512_subs_epu16(_mm512_add_epi16(last_four, _mm512_set1_epi16(1)),
                          _mm512_permutexvar_epi16(fifths, limits.word_limits));
    vec values = _mm512_add_epi16(
        last_four, _mm512_mullo_epi16(fifths, _mm512_set1_epi16(10000)));
    return {values, _mm512_ternarylogic_epi32(invalid, far_digit, above, 0xfe),
            ends};
}

// Stores the values of a block's first count numbers, whose ends are ends,
// at *out, most significant byte first, and moves *out past them; writes 64
// bytes.
template <size_t bytes>
VECTOR_INLINE void store_values(const block_reading& block, __mmask64 ends,
                                size_t count, unsigned char** out) {
    if (bytes == 1) {
        _mm512_storeu_si512(*out,
                            _mm512_maskz_compress_epi8(ends, block.values));
    } else {
        auto pairs = static_cast<__mmask32>(
            _pext_u64(ends | ends >> 1, 0x5555555555555555u));
        vec values = _mm512_maskz_compress_epi16(pairs, block.values);
        _mm512_storeu_si512(*out, _mm512_shldi_epi16(values, values, 8));
    }
    *out += bytes * count;
}

// The place past the last number of the blocks read, found once when they
// end: the last block that held a number's end, and its ends.
struct last_end {
    const unsigned char* block;
    __mmask64 ends;
};

VECTOR_INLINE void note_ends(last_end* last, const unsigned char* block,
                             __mmask64 ends) {
    if (ends != 0) {
        last->block = block;
        last->ends = ends;
    }
}

// Reads the samples of the numbers that end in the block at p, up to *left
// of them, into *out, where the block is regular: moves *out past them,
// takes them from *left, notes the block's ends in *last, and returns true.
// Returns false, and reads none, where the block is not regular.
template <size_t bytes, bool first>
VECTOR_INLINE bool read_regular_block(const sample_limits& limits,
                                      const unsigned char* p,
                                      unsigned char** out, size_t* left,
                                      last_end* last) {
    block_reading block = read_block<bytes, first>(limits, p);
    if (_mm512_test_epi8_mask(block.faults, block.faults) != 0) return false;
    __mmask64 ends = block.ends;
    auto count = static_cast<size_t>(_mm_popcnt_u64(ends));
    if (__builtin_expect(count > *left, 0)) {
        // The row's last samples: its end's number, and those before it.
        ends = _pdep_u64(~uint64_t{0} >> (64 - *left), ends);
        count = *left;
    }
    store_values<bytes>(block, ends, count, out);
    *left -= count;
    note_ends(last, p, ends);
    return true;
}

// The blocks in a group that is tested once: where the row has more samples
// left than they can hold, 32 each, they are read without a test of their
// own, and the group's faults tested at its end.
const size_t group_blocks = 8;

// Reads up to count samples from the stream as fixed_stride_samples does:
// a block at a time from its next byte while the buffer holds avx512_reach
// bytes and the blocks are regular. Where the row cannot end inside a group
// of blocks, the group's faults are tested once, at its end; a group that
// has one is read again a block at a time, from where it started, so that
// the loop stops at the same block, with the same samples read and the
// same place in the stream, as one that tests every block.
template <size_t bytes>
__attribute__((noinline)) size_t block_loop(const pam_header* header,
                                            unsigned char* out, size_t count) {
    pm_stream* stream = header->stream;
    const sample_limits limits = make_sample_limits(header->maxval);
    auto blocks = [&](unsigned char** to, size_t* left) {
        const unsigned char* at = stream->next;
        const unsigned char* end = stream->end;
        if (static_cast<size_t>(end - at) < avx512_reach) return;
        const unsigned char* last = end - avx512_reach;
        last_end ends = {nullptr, 0};
        bool regular =
            read_regular_block<bytes, true>(limits, at, to, left, &ends);
        while (regular && *left > 0 && static_cast<size_t>(last - at) >= 64) {
            if (*left > 32 * group_blocks &&
                static_cast<size_t>(last - at) >= 64 * group_blocks) {
                const unsigned char* group_at = at;
                unsigned char* group_to = *to;
                size_t group_left = *left;
                last_end group_ends = ends;
                vec faults = vec{};
                for (size_t k = 0; k < group_blocks; ++k) {
                    at += 64;
                    block_reading block = read_block<bytes, false>(limits, at);
                    faults = _mm512_or_si512(faults, block.faults);
                    auto block_count =
                        static_cast<size_t>(_mm_popcnt_u64(block.ends));
                    store_values<bytes>(block, block.ends, block_count, to);
                    *left -= block_count;
                    note_ends(&ends, at, block.ends);
                }
                if (_mm512_test_epi8_mask(faults, faults) == 0) continue;
                at = group_at;
                *to = group_to;
                *left = group_left;
                ends = group_ends;
                for (size_t k = 0; k < group_blocks && regular; ++k) {
                    at += 64;
                    regular = read_regular_block<bytes, false>(limits, at, to,
                                                               left, &ends);
                }
                continue;
            }
            at += 64;
            regular =
                read_regular_block<bytes, false>(limits, at, to, left, &ends);
        }
        if (ends.ends != 0)
            stream->next = ends.block + 64 - __builtin_clzll(ends.ends);
    };
    return fixed_stride_samples(header, out, count, blocks);
}

}  // namespace

size_t read_sample_blocks_avx512(const pam_header* header, unsigned char* out,
                                 size_t count) {
    if (header->bytes_per_sample == 1) return block_loop<1>(header, out, count);
    return block_loop<2>(header, out, count);
}

size_t read_bit_blocks_avx512(pm_stream* stream, unsigned char* out,
                              size_t position, size_t count) {
    return read_bit_blocks_avx2(stream, out, position, count);
}

void reverse_bits_avx512(unsigned char* row, size_t bytes) {
    reverse_bits_avx2(row, bytes);
}

vector_code plain_blocks_version_avx512(int) { return vector_code::avx512; }
