// The plain readers' blocks in AVX2: a block's 64 bytes in two vectors of
// 32. Of samples, the value of each number that ends in the block converted
// at once, and the values moved to the row together, 8 bytes of the block at
// a time, by a byte shuffle that the mask of the number ends in those 8
// bytes picks from a table; of bits, those that stand evenly, in every byte
// or every second one, taken a block at a time. A block that is not regular
// (a byte that is neither a digit nor whitespace, a longer run of digits
// than the values can take, a value above the maxval) is left to the
// portable block reader, which finds what stops it.
#include <immintrin.h>

#include "plain_blocks.h"

namespace {

// The bytes of now moved n places on, the last n of before in their place:
// both vectors' two 16-byte lanes as one.
template <int n>
inline __attribute__((always_inline)) __m256i shifted_on(__m256i now,
                                                         __m256i before) {
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21),
                              16 - n);
}

// The same for the first half of a block, where 0s take their place.
template <int n>
inline __attribute__((always_inline)) __m256i shifted_on(__m256i now,
                                                         __m256i before,
                                                         int half) {
    if (half == 0)
        return _mm256_alignr_epi8(
            now, _mm256_permute2x128_si256(now, now, 0x08), 16 - n);
    return shifted_on<n>(now, before);
}

// 0xff in each byte of text that is whitespace: where a byte shuffle of the
// whitespace byte, if any, with each value of the low 4 bits by the byte's
// low 4 bits gives the byte back (a byte of 0x80 or more looks up 0).
inline __attribute__((always_inline)) __m256i blank_bytes(__m256i text) {
    const __m256i blanks = _mm256_setr_epi8(
        ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, ' ', 0,
        0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blanks, text), text);
}

// For each 8 bits of a mask of number ends, the byte shuffle that moves the
// 16-bit values of those of 8 places, in order, to the start of a vector:
// the low byte of each, for one-byte samples, or both bytes most
// significant first. Two number ends are 2 bytes apart at least, so 8
// places hold at most 4, in at most 8 bytes; the bytes past them are 0. A
// 16-byte load of the last entry reaches into the one past it.
struct end_shuffles {
    unsigned char of[256 + 1][8];
    unsigned char count[256];
};

constexpr end_shuffles make_end_shuffles(size_t bytes) {
    end_shuffles table{};
    for (int mask = 0; mask < 256; ++mask) {
        for (unsigned char& byte : table.of[mask]) byte = 0x80;
        int count = 0;
        for (int place = 0; place < 8; ++place) {
            if ((mask >> place & 1) == 0) continue;
            if (count < 4 && bytes == 1)
                table.of[mask][count] = static_cast<unsigned char>(2 * place);
            if (count < 4 && bytes == 2) {
                table.of[mask][2 * count] =
                    static_cast<unsigned char>(2 * place + 1);
                table.of[mask][2 * count + 1] =
                    static_cast<unsigned char>(2 * place);
            }
            ++count;
        }
        table.count[mask] = static_cast<unsigned char>(count);
    }
    return table;
}

constexpr end_shuffles byte_end_shuffles = make_end_shuffles(1);
constexpr end_shuffles word_end_shuffles = make_end_shuffles(2);

// The maxval in each 16-bit lane, and 1 less, which the AVX2 block reader
// compares a block's values with.
struct value_limits {
    __m256i maxval, below_maxval;
};

inline __attribute__((always_inline)) value_limits make_value_limits(
    unsigned int maxval) {
    return {_mm256_set1_epi16(static_cast<short>(maxval)),
            _mm256_set1_epi16(static_cast<short>(maxval - 1))};
}

// Reads up to *left samples from the block at in, as read_sample_block
// does, where the block is regular, into *out: moves *out past them, takes
// them from *left, and returns the bytes up to the last; or returns 0 where
// the block is not regular, or holds no whole number. Samples have at most
// most_digits digits, 3, 4 or 5. Reads the block's 64 bytes alone, and
// writes at most plain_row_slack bytes past the last sample.
template <size_t bytes, int most_digits>
inline __attribute__((always_inline)) size_t read_regular_block(
    const value_limits& limits, const unsigned char* in, unsigned char** out,
    size_t* left) {
    // Ten times each digit, looked up by the digit; a byte below '0' looks
    // up 0, and one above '9' is not regular.
    const __m256i tens = _mm256_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90,
                                          0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40,
                                          50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i hundreds = _mm256_set1_epi16(100 << 8 | 1);
    const bool five_digits = most_digits == 5;
    // The first half's own, where the second's combine with the first's.
    __m256i valid = zero, largest = zero, largest_fifth = zero;
    __m256i last_tens = zero, last_is_digit = zero, last_pairs = zero,
            last_pairs_before = zero;
    __m128i values[8];
    uint64_t digit_bits = 0;
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        __m256i text = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(in + 32 * half));
        __m256i digits = _mm256_sub_epi8(text, _mm256_set1_epi8('0'));
        __m256i is_digit = _mm256_cmpeq_epi8(
            _mm256_min_epu8(digits, _mm256_set1_epi8(9)), digits);
        __m256i is_blank = blank_bytes(text);
        __m256i bytes_valid = _mm256_or_si256(is_digit, is_blank);
        valid = half == 0 ? bytes_valid : _mm256_and_si256(valid, bytes_valid);
        __m256i ten_times = _mm256_shuffle_epi8(tens, digits);
        digits = _mm256_and_si256(digits, is_digit);
        // The number of the last two digits at each byte, and of the two
        // before them where the digits run on, a byte each; and the number of
        // up to 4 digits at each byte, 100 times the one plus the other.
        __m256i pairs = _mm256_and_si256(
            _mm256_add_epi8(digits, shifted_on<1>(ten_times, last_tens, half)),
            is_digit);
        __m256i runs = _mm256_and_si256(
            shifted_on<1>(is_digit, last_is_digit, half), is_digit);
        __m256i pairs_before =
            _mm256_and_si256(shifted_on<2>(pairs, last_pairs, half), runs);
        __m256i low = _mm256_maddubs_epi16(
            _mm256_unpacklo_epi8(pairs, pairs_before), hundreds);
        __m256i high = _mm256_maddubs_epi16(
            _mm256_unpackhi_epi8(pairs, pairs_before), hundreds);
        if (five_digits) {
            // The fifth digit from the end, where 4 digits run before it: the
            // number of the two digits before the two before the last two,
            // where the digits run on, which is the fifth digit alone where
            // the number has 5, and more than 9 where a digit that is not 0
            // stands before it. The number is 10000 times it more than its
            // last four. A fifth digit up to 6 keeps that within 16 bits,
            // and the number less 1 (where the fifth digit is not 0) too,
            // added with saturation, but where it is above 65535: so it is
            // compared less 1 with the maxval less 1.
            __m256i fifth = _mm256_and_si256(
                shifted_on<2>(pairs_before, last_pairs_before, half), runs);
            largest_fifth =
                half == 0 ? fifth : _mm256_max_epu8(largest_fifth, fifth);
            const __m256i ten_thousands = _mm256_set1_epi16(10000);
            const __m256i one = _mm256_set1_epi16(1);
            __m256i low_top = _mm256_mullo_epi16(
                _mm256_unpacklo_epi8(fifth, zero), ten_thousands);
            __m256i high_top = _mm256_mullo_epi16(
                _mm256_unpackhi_epi8(fifth, zero), ten_thousands);
            __m256i half_largest = _mm256_max_epu16(
                _mm256_adds_epu16(_mm256_subs_epu16(low_top, one), low),
                _mm256_adds_epu16(_mm256_subs_epu16(high_top, one), high));
            largest = half == 0 ? half_largest
                                : _mm256_max_epu16(largest, half_largest);
            low = _mm256_add_epi16(low, low_top);
            high = _mm256_add_epi16(high, high_top);
        } else {
            __m256i half_largest = _mm256_max_epu16(low, high);
            largest = half == 0 ? half_largest
                                : _mm256_max_epu16(largest, half_largest);
        }
        digit_bits |=
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(is_digit))}
            << (32 * half);
        // The unpacking gave the values of bytes 0 to 7 and 16 to 23 in
        // low, and 8 to 15 and 24 to 31 in high.
        values[4 * half] = _mm256_castsi256_si128(low);
        values[4 * half + 1] = _mm256_castsi256_si128(high);
        values[4 * half + 2] = _mm256_extracti128_si256(low, 1);
        values[4 * half + 3] = _mm256_extracti128_si256(high, 1);
        last_tens = ten_times;
        last_is_digit = is_digit;
        last_pairs = pairs;
        last_pairs_before = pairs_before;
    }
    // A lane above the maxval has a byte of the vector over set.
    __m256i over =
        five_digits ? _mm256_or_si256(
                          _mm256_subs_epu8(largest_fifth, _mm256_set1_epi8(6)),
                          _mm256_subs_epu16(largest, limits.below_maxval))
                    : _mm256_cmpgt_epi16(largest, limits.maxval);
    if (!_mm256_testc_si256(_mm256_andnot_si256(over, valid),
                            _mm256_set1_epi8(-1)))
        return 0;
    // Where the maxval has 4 digits, no run of 5, which the values would cut
    // short: bit k of long_runs is set where one starts at k. Elsewhere a
    // longer run needs no test: below 1000, where its value has more than 4
    // digits, the 4 from its first that is not 0 are above the maxval; above
    // 9999, where a digit that is not 0 stands 5 or more before its end, the
    // value of the 5 digits that end 5 after it has it as 10 times its fifth
    // digit, above 6; and where neither, its last digits hold its value.
    if (most_digits == 4) {
        uint64_t long_runs = digit_bits & digit_bits >> 1;
        long_runs &= long_runs >> 2;
        long_runs &= digit_bits >> 4;
        if (long_runs != 0) return 0;
    }
    // A number ends where the next byte is whitespace, in the block.
    uint64_t ends = digit_bits & ~(digit_bits >> 1) & ~uint64_t{0} >> 1;
    if (ends == 0) return 0;
    auto whole = static_cast<size_t>(__builtin_popcountll(ends));
    for (; whole > *left; --whole)
        ends ^= uint64_t{1} << (63 - __builtin_clzll(ends));
    *left -= whole;
    const end_shuffles& shuffles =
        bytes == 1 ? byte_end_shuffles : word_end_shuffles;
    // The mask in memory, where each of its bytes is one load: the empty
    // statement tells the compiler that it may have changed there, so that
    // it does not take the bytes from a register in two or three steps.
    uint64_t end_masks = ends;
    asm("" : "+m"(end_masks));
    unsigned char* to = *out;
#pragma GCC unroll 8
    for (int part = 0; part < 8; ++part) {
        unsigned int mask =
            reinterpret_cast<const unsigned char*>(&end_masks)[part];
        __m128i moved = _mm_shuffle_epi8(
            values[part], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                              shuffles.of[mask])));
        if (bytes == 1) {
            auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(moved));
            memcpy(to, &four, 4);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), moved);
        }
        to += bytes * shuffles.count[mask];
    }
    *out = to;
    return static_cast<size_t>(64 - __builtin_clzll(ends));
}

// The bytes of a block of a plain PBM as the AVX2 bit reader takes them:
// bit k of tokens set where byte k is a bit, and the bytes of '1', as
// vectors.
struct bit_classes {
    uint64_t tokens;
    __m256i text[2], ones[2];
};

// 0xff in each byte of text that is a bit: '0' and '1' are the bytes that
// are '1' with their lowest bit set.
inline __attribute__((always_inline)) __m256i bit_bytes(__m256i text) {
    const __m256i one = _mm256_set1_epi8('1');
    return _mm256_cmpeq_epi8(_mm256_or_si256(text, _mm256_set1_epi8(1)), one);
}

// Bit k set where byte k of the 64 bytes of low and high, 0 or 0xff each,
// is 0xff.
inline __attribute__((always_inline)) uint64_t byte_flags(__m256i low,
                                                          __m256i high) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

inline __attribute__((always_inline)) bit_classes classify_bits(
    const unsigned char* in) {
    const __m256i one = _mm256_set1_epi8('1');
    bit_classes classes;
    classes.tokens = 0;
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        __m256i text = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(in + 32 * half));
        classes.text[half] = text;
        classes.ones[half] = _mm256_cmpeq_epi8(text, one);
        classes.tokens |= uint64_t{static_cast<uint32_t>(
                              _mm256_movemask_epi8(bit_bytes(text)))}
                          << (32 * half);
    }
    return classes;
}

// Whether every byte of the block at in is a bit; if so, sets *ones to the
// bits set where they are '1'.
inline __attribute__((always_inline)) bool only_bits(const unsigned char* in,
                                                     uint64_t* ones) {
    const __m256i one = _mm256_set1_epi8('1');
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    if (!_mm256_testc_si256(_mm256_and_si256(bit_bytes(low), bit_bytes(high)),
                            _mm256_set1_epi8(-1)))
        return false;
    *ones =
        byte_flags(_mm256_cmpeq_epi8(low, one), _mm256_cmpeq_epi8(high, one));
    return true;
}

// Whether every byte of the block that is not a bit is whitespace.
inline __attribute__((always_inline)) bool only_bits_and_blanks(
    const bit_classes& classes) {
    uint64_t blank_bits =
        byte_flags(blank_bytes(classes.text[0]), blank_bytes(classes.text[1]));
    return (blank_bits | classes.tokens) == ~uint64_t{0};
}

// Bit k set where byte k of the block is '1'.
inline __attribute__((always_inline)) uint64_t one_bits(
    const bit_classes& classes) {
    return byte_flags(classes.ones[0], classes.ones[1]);
}

// Bit k set where byte 2k + parity of the block is '1': the bytes packed by
// signed saturation of their 16-bit lanes, which keeps the sign of a lane's
// high byte, the odd one, or of the even one moved up first.
inline __attribute__((always_inline)) uint32_t one_bits_of_parity(
    const bit_classes& classes, size_t parity) {
    __m256i low = classes.ones[0], high = classes.ones[1];
    if (parity == 0) {
        low = _mm256_slli_epi16(low, 8);
        high = _mm256_slli_epi16(high, 8);
    }
    // The packing interleaves the two vectors' 16-byte lanes.
    __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xd8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
}

// Reads up to count bits of a plain PBM from a valid block of these
// classes, as read_bit_block does, where from its first bit on they stand
// evenly, in every byte or in every second one, as far as they do: at once,
// in place of by a gather of their own. Returns how many, or 0 where the
// block holds no bit, or fewer than 16 that stand so and others after them.
inline __attribute__((always_inline)) size_t read_even_bits(
    const bit_classes& classes, size_t count, uint64_t* bits, size_t* taken) {
    uint64_t tokens = classes.tokens;
    if (tokens == 0) return 0;
    auto first = static_cast<size_t>(__builtin_ctzll(tokens));
    uint64_t from_first = tokens >> first;
    size_t got = 0, stride = 1;
    uint64_t gathered = 0;
    if ((from_first & 2) != 0) {
        // A bit in every byte: as many as run on from the first.
        got = ~from_first == 0
                  ? 64
                  : static_cast<size_t>(__builtin_ctzll(~from_first));
        gathered = one_bits(classes) >> first;
    } else {
        // A bit in every second byte, as far as the pattern holds.
        uint64_t astray = from_first ^ 0x5555555555555555u;
        size_t span =
            astray == 0 ? 64 : static_cast<size_t>(__builtin_ctzll(astray));
        got = (span + 1) / 2;
        stride = 2;
        gathered = one_bits_of_parity(classes, first % 2) >> (first / 2);
    }
    // A few bits, and more after them, are the gather's.
    size_t after = first + stride * (got - 1) + 1;
    if (__builtin_expect(got < 16, 0) && got < count && after < 64 &&
        (tokens >> after) != 0)
        return 0;
    if (got > count) got = count;
    *taken = first + stride * (got - 1) + 1;
    *bits = gathered & ~uint64_t{0} >> (64 - got);
    return got;
}

// Reads up to count bits as bit_block_loop does: a block of 64 bits, or of
// 32 in its odd bytes, which is how the blocks of a row of bits written
// evenly are once the first is read, without more ado; any other block by
// read_even_bits where its bits stand evenly, and by read_bit_block where
// they do not. The bits gather in a word, stored in the row as it fills:
// the row holds bits up to position, and 0s past them.
inline __attribute__((always_inline)) size_t even_bit_block_loop(
    pm_stream* stream, unsigned char* out, size_t position, size_t count) {
    const unsigned char* at = stream->next;
    if (count == 0 || static_cast<size_t>(stream->end - at) < block_bytes)
        return 0;
    const unsigned char* last = stream->end - block_bytes;
    size_t left = count;
    bit_gather gather = {0, {}, 0};
    unsigned char* word_at = out + position / 64 * 8;
    uint64_t word = load_little_endian(word_at);
    size_t filled = position % 64;
    do {
        bit_classes classes = classify_bits(at);
        uint64_t bits = 0;
        size_t got = 0, taken = 0;
        if (classes.tokens == ~uint64_t{0} && left >= 64) {
            // Blocks of 64 bits, each a word that fills the rest of the
            // word at hand and starts the next: one after another while
            // they last.
            const size_t back = 63 - filled;
            size_t blocks = left / 64;
            size_t in_buffer = static_cast<size_t>(last - at) / 64 + 1;
            if (blocks > in_buffer) blocks = in_buffer;
            bits = one_bits(classes);
            for (;;) {
                store_little_endian(word_at, word | bits << filled);
                word_at += 8;
                word = bits >> 1 >> back;
                at += 64;
                left -= 64;
                if (--blocks == 0 || !only_bits(at, &bits)) break;
            }
            continue;
        }
        bool valid = only_bits_and_blanks(classes);
        const uint64_t odd_bytes = 0xaaaaaaaaaaaaaaaau;
        if (valid && classes.tokens == odd_bytes && left >= 32) {
            // Blocks of 32 bits, a blank before each: one after another
            // while they last, in the same way.
            for (;;) {
                bits = one_bits_of_parity(classes, 1);
                word |= bits << filled;
                if (filled >= 32) {
                    store_little_endian(word_at, word);
                    word_at += 8;
                    word = bits >> (64 - filled);
                    filled -= 32;
                } else {
                    filled += 32;
                }
                at += 64;
                left -= 32;
                if (left < 32 || at > last) break;
                classes = classify_bits(at);
                if (classes.tokens != odd_bytes ||
                    !only_bits_and_blanks(classes))
                    break;
            }
            continue;
        }
        if (valid) got = read_even_bits(classes, left, &bits, &taken);
        if (got == 0) got = read_bit_block(at, left, &gather, &bits, &taken);
        if (got == 0) break;
        word |= bits << filled;
        if (filled + got >= 64) {
            store_little_endian(word_at, word);
            word_at += 8;
            // The bits that did not fit, none where filled is 0.
            word = bits >> 1 >> (63 - filled);
            filled -= 64;
        }
        filled += got;
        at += taken;
        left -= got;
    } while (left > 0 && at <= last);
    store_little_endian(word_at, word);
    stream->next = at;
    return count - left;
}

// Reads up to count samples as sample_block_loop does, each block by
// read_regular_block where it is regular and by read_sample_block where it
// is not. Each kind of sample a function of its own, so that the compiler
// gives each loop the registers as it needs them.
template <size_t bytes, int most_digits>
__attribute__((noinline)) size_t regular_block_loop(const pam_header* header,
                                                    unsigned char* out,
                                                    size_t count) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    const unsigned char* end = stream->end;
    if (count == 0 || static_cast<size_t>(end - at) < block_reach) return 0;
    const unsigned char* last = end - block_reach;
    const value_limits limits = make_value_limits(header->maxval);
    unsigned char* to = out;
    size_t left = count;
    while (left > 0 && at <= last) {
        size_t taken =
            read_regular_block<bytes, most_digits>(limits, at, &to, &left);
        if (taken == 0) {
            size_t got =
                read_sample_block(header, at, to, bytes, false, left, &taken);
            if (got == 0) break;
            to += bytes * got;
            left -= got;
        }
        at += taken;
    }
    stream->next = at;
    return count - left;
}

}  // namespace

size_t read_sample_blocks_avx2(const pam_header* header, unsigned char* out,
                               size_t count) {
    if (header->maxval < 1000)
        return header->bytes_per_sample == 1
                   ? regular_block_loop<1, 3>(header, out, count)
                   : regular_block_loop<2, 3>(header, out, count);
    if (header->maxval < 10000)
        return regular_block_loop<2, 4>(header, out, count);
    return regular_block_loop<2, 5>(header, out, count);
}

size_t read_bit_blocks_avx2(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count) {
    return even_bit_block_loop(stream, out, position, count);
}

// 32 bytes at a time, each half of a byte looked up, into the row's slack.
void reverse_bits_avx2(unsigned char* row, size_t bytes) {
    // Each value of 4 bits with its bits in the opposite order, moved up 4
    // bits and not: 16 bytes, in both lanes, the first lowest.
    const auto low_high = static_cast<int64_t>(0xf070b030d0509010u),
               low_low = static_cast<int64_t>(0xe060a020c0408000u);
    const __m256i low_reversed =
        _mm256_set_epi64x(low_high, low_low, low_high, low_low);
    const __m256i high_reversed =
        _mm256_set_epi64x(0x0f070b030d050901, 0x0e060a020c040800,
                          0x0f070b030d050901, 0x0e060a020c040800);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (size_t i = 0; i < bytes; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(row + i);
        __m256i bits = _mm256_loadu_si256(at);
        __m256i low = _mm256_and_si256(bits, nibble);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(bits, 4), nibble);
        _mm256_storeu_si256(
            at, _mm256_or_si256(_mm256_shuffle_epi8(low_reversed, low),
                                _mm256_shuffle_epi8(high_reversed, high)));
    }
}
