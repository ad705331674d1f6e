// The shapes of the vector versions of the plain readers' blocks, over a
// vector of 16 or 32 bytes: included by each version after it has defined
// its vector, vec, and the operations below on it in an anonymous namespace, so
// that each version reads a block of 64 bytes as these readers do, in
// sizeof(vec) bytes at a time. Operations on bytes within 16 bytes
// (shuffles, widening, alignment) work on each 16 bytes of a vector alike,
// as the x86 instructions do.
//
//   load(in), store(out, v) the sizeof(vec) bytes at in, and v stored at out
//   splat8(b), splat16(w)   b in every byte, w in every 16-bit lane
//   repeated(sixteen)       the 16 bytes at sixteen in each 16 bytes
//   add8, sub8, add16       lane by lane, in lanes of 8 and 16 bits
//   equal8(a, b)            0xff in each byte where a's and b's are equal
//   at_most_u8(a, b)        0xff in each byte where a's is at most b's
//   greater16(a, b)         0xffff in each 16-bit lane where a's is greater
//   max_u8, max_u16, adds_u16, subs_u8, subs_u16, mullo16,
//   shift_right16<n>, shift_left16<n>
//                           as the x86 instructions of those names
//   shuffle8(table, index)  each byte of index looked up in table's 16
//                           bytes by its low 4 bits, or 0 where its high bit
//                           is set (pshufb)
//   lookup8(table, index)   the same where index's bytes are below 16 or
//                           their high bit is set; either the look-up of the
//                           low 4 bits or 0 where not
//   widen_low(v), widen_high(v)
//                           the bytes 0 to 7 of each 16 of v, and 8 to 15,
//                           in 16-bit lanes
//   hundreds_low(ones, hundreds), hundreds_high(ones, hundreds)
//                           the same of ones + 100 * hundreds, byte by byte
//   all_ones(v)             whether every bit of v is set
//   block_mask(flags)       bit k set where byte k of the block's vectors of
//                           flags, 0 or 0xff each, is 0xff
//   shifted_on<n>(now, before, part)
//                           the bytes of now moved n places on, the last n
//                           of before in their place, or 0s where part is 0
//   value_vec, store_values(low, high, values)
//                           a vector of 16 bytes, and the 16-bit values of
//                           the sizeof(vec) bytes whose lanes widen_low and
//                           widen_high gave low and high, 8 bytes' in each of
//                           sizeof(vec) / 8 of them, in the bytes' order
//   store_moved<bytes>(to, values, shuffle)
//                           the first 4 or 8 bytes (of 1 or 2 bytes a sample)
//                           of values shuffled by the 16 bytes at shuffle,
//                           stored at to
//   parity_flags(a, b)      bit k set where byte 2k + 1 of a and then b,
//                           0 or 0xff each, is 0xff
#pragma once

#include "plain_blocks_tpl.h"

namespace {

// The vectors in a block.
const size_t parts = block_bytes / sizeof(vec);

// The whitespace byte, if any, with each value of the low 4 bits.
alignas(16) constexpr unsigned char blanks[16] = {
    ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0};

// 0xff in each byte of text that is whitespace: where a byte shuffle of the
// whitespace byte, if any, with each value of the low 4 bits by the byte's
// low 4 bits gives the byte back (a byte of 0x80 or more looks up 0).
inline __attribute__((always_inline)) vec blank_bytes(vec text) {
    return equal8(shuffle8(repeated(blanks), text), text);
}

// Whether a byte is whitespace.
inline bool blank_byte(unsigned char byte) {
    return byte == ' ' ||
           static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// Writes into shuffle, of length bytes, the byte shuffle that moves the
// 16-bit values of those of 8 lanes whose bits are set in mask, lane k's
// bit being bit_of[k], in order, to the start of a vector: the low byte of
// each, for one-byte samples, or both bytes most significant first, of up
// to length / 2 lanes (two number ends are 2 bytes apart at least, so
// length bytes hold at most length / 2); 0x80, which gives 0, past them.
// Returns how many bits of mask are set.
constexpr size_t make_lane_shuffle(unsigned char* shuffle, size_t length,
                                   int mask, size_t bytes,
                                   const int bit_of[8]) {
    for (size_t i = 0; i < length; ++i) shuffle[i] = 0x80;
    size_t count = 0;
    for (int lane = 0; lane < 8; ++lane) {
        if ((mask >> bit_of[lane] & 1) == 0) continue;
        if (count < length / 2 && bytes == 1)
            shuffle[count] = static_cast<unsigned char>(2 * lane);
        if (count < length / 2 && bytes == 2) {
            shuffle[2 * count] = static_cast<unsigned char>(2 * lane + 1);
            shuffle[2 * count + 1] = static_cast<unsigned char>(2 * lane);
        }
        ++count;
    }
    return count;
}

// The lanes' bits in their order.
constexpr int lanes_in_order[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// For each 8 bits of a mask of number ends, the byte shuffle that moves the
// 16-bit values of those of 8 places, in order, to the start of a vector,
// and how many. 8 places hold at most 4 ends. A 16-byte load of the last
// entry reaches into the one past it.
struct end_shuffles {
    unsigned char of[256 + 1][8];
    unsigned char count[256];
};

constexpr end_shuffles make_end_shuffles(size_t bytes) {
    end_shuffles table{};
    for (int mask = 0; mask < 256; ++mask)
        table.count[mask] = static_cast<unsigned char>(
            make_lane_shuffle(table.of[mask], 8, mask, bytes, lanes_in_order));
    return table;
}

constexpr end_shuffles byte_end_shuffles = make_end_shuffles(1);
constexpr end_shuffles word_end_shuffles = make_end_shuffles(2);

// The maxval in each 16-bit lane, and 1 less, which the block reader
// compares a block's values with.
struct value_limits {
    vec maxval, below_maxval;
};

inline __attribute__((always_inline)) value_limits make_value_limits(
    unsigned int maxval) {
    return {splat16(static_cast<short>(maxval)),
            splat16(static_cast<short>(maxval - 1))};
}

// Ten times each digit, looked up by the digit; a byte below '0' looks up
// 0, and one above '9' is not regular, whatever it looks up.
alignas(16) constexpr unsigned char tens_of[16] = {
    0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0};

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
    const vec tens = repeated(tens_of);
    const vec zero = vec{};
    const bool five_digits = most_digits == 5;
    // The first part's own, where the others' combine with those before.
    vec valid = zero, largest = zero, largest_fifth = zero;
    vec last_tens = zero, last_is_digit = zero, last_pairs = zero,
        last_pairs_before = zero;
    value_vec values[8];
    vec digit_flags[parts];
#pragma GCC unroll 4
    for (size_t part = 0; part < parts; ++part) {
        vec text = load(in + sizeof(vec) * part);
        vec digits = sub8(text, splat8('0'));
        vec is_digit = at_most_u8(digits, splat8(9));
        vec is_blank = blank_bytes(text);
        vec bytes_valid = is_digit | is_blank;
        valid = part == 0 ? bytes_valid : valid & bytes_valid;
        vec ten_times = lookup8(tens, digits);
        // The number of the last two digits at each byte, and of the two
        // before them where the digits run on, a byte each; and the number of
        // up to 4 digits at each byte, 100 times the one plus the other.
        vec pairs =
            add8(digits, shifted_on<1>(ten_times, last_tens, part)) & is_digit;
        vec runs = shifted_on<1>(is_digit, last_is_digit, part) & is_digit;
        vec pairs_before = shifted_on<2>(pairs, last_pairs, part) & runs;
        vec low = hundreds_low(pairs, pairs_before);
        vec high = hundreds_high(pairs, pairs_before);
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
            vec fifth =
                shifted_on<2>(pairs_before, last_pairs_before, part) & runs;
            largest_fifth = part == 0 ? fifth : max_u8(largest_fifth, fifth);
            const vec ten_thousands = splat16(10000);
            const vec one = splat16(1);
            vec low_top = mullo16(widen_low(fifth), ten_thousands);
            vec high_top = mullo16(widen_high(fifth), ten_thousands);
            vec part_largest = max_u16(adds_u16(subs_u16(low_top, one), low),
                                       adds_u16(subs_u16(high_top, one), high));
            largest = part == 0 ? part_largest : max_u16(largest, part_largest);
            low = add16(low, low_top);
            high = add16(high, high_top);
        } else {
            vec part_largest = max_u16(low, high);
            largest = part == 0 ? part_largest : max_u16(largest, part_largest);
        }
        digit_flags[part] = is_digit;
        store_values(low, high, values + sizeof(vec) / 8 * part);
        last_tens = ten_times;
        last_is_digit = is_digit;
        last_pairs = pairs;
        last_pairs_before = pairs_before;
    }
    // A lane above the maxval has a byte of the vector over set.
    vec over = five_digits ? subs_u8(largest_fifth, splat8(6)) |
                                 subs_u16(largest, limits.below_maxval)
                           : greater16(largest, limits.maxval);
    if (!all_ones(valid & ~over)) return 0;
    uint64_t digit_bits = block_mask(digit_flags);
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
        store_moved<bytes>(to, values[part], shuffles.of[mask]);
        to += bytes * shuffles.count[mask];
    }
    *out = to;
    return static_cast<size_t>(64 - __builtin_clzll(ends));
}

// The bytes of a block of a plain PBM as the bit reader takes them: bit k
// of tokens set where byte k is a bit, and the bytes of '1', as vectors.
struct bit_classes {
    uint64_t tokens;
    vec text[parts], ones[parts];
};

// 0xff in each byte of text that is a bit: '0' and '1' are the bytes that
// are '1' with their lowest bit set.
inline __attribute__((always_inline)) vec bit_bytes(vec text) {
    return equal8(text | splat8(1), splat8('1'));
}

inline __attribute__((always_inline)) bit_classes classify_bits(
    const unsigned char* in) {
    bit_classes classes;
    vec bits[parts];
#pragma GCC unroll 4
    for (size_t part = 0; part < parts; ++part) {
        vec text = load(in + sizeof(vec) * part);
        classes.text[part] = text;
        classes.ones[part] = equal8(text, splat8('1'));
        bits[part] = bit_bytes(text);
    }
    classes.tokens = block_mask(bits);
    return classes;
}

// Whether every byte of the block at in is a bit; if so, sets *ones to the
// bits set where they are '1'.
inline __attribute__((always_inline)) bool only_bits(const unsigned char* in,
                                                     uint64_t* ones) {
    vec text[parts], all_bits = ~vec{};
#pragma GCC unroll 4
    for (size_t part = 0; part < parts; ++part) {
        text[part] = load(in + sizeof(vec) * part);
        all_bits = all_bits & bit_bytes(text[part]);
    }
    if (!all_ones(all_bits)) return false;
#pragma GCC unroll 4
    for (size_t part = 0; part < parts; ++part)
        text[part] = equal8(text[part], splat8('1'));
    *ones = block_mask(text);
    return true;
}

// Whether every byte of the block that is not a bit is whitespace.
inline __attribute__((always_inline)) bool only_bits_and_blanks(
    const bit_classes& classes) {
    vec blanks[parts];
#pragma GCC unroll 4
    for (size_t part = 0; part < parts; ++part)
        blanks[part] = blank_bytes(classes.text[part]);
    return (block_mask(blanks) | classes.tokens) == ~uint64_t{0};
}

// Bit k set where byte k of the block is '1'.
inline __attribute__((always_inline)) uint64_t one_bits(
    const bit_classes& classes) {
    return block_mask(classes.ones);
}

// Bit k set where byte 2k + parity of the block is '1': the odd bytes'
// flags, or the even bytes' moved up into them first.
inline __attribute__((always_inline)) uint32_t one_bits_of_parity(
    const bit_classes& classes, size_t parity) {
    uint32_t bits = 0;
#pragma GCC unroll 2
    for (size_t part = 0; part < parts; part += 2) {
        vec low = classes.ones[part], high = classes.ones[part + 1];
        if (parity == 0) {
            low = shift_left16<8>(low);
            high = shift_left16<8>(high);
        }
        bits |= parity_flags(low, high) << (sizeof(vec) / 2 * part);
    }
    return bits;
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
    bit_gather<uint64_t> gather = {0, {}, 0};
    unsigned char* word_at = out + position / 64 * 8;
    uint64_t word = load_little_endian(word_at);
    size_t filled = position % 64;
    do {
        bit_classes classes = classify_bits(at);
        if (classes.tokens == ~uint64_t{0} << 1 && blank_byte(at[0]) &&
            at < last) {
            // A blank and 63 bits, as at the start of a row that follows
            // a line of bits that run without blanks: the blank is passed
            // over, so that the row's blocks of 64 bits fill words of their
            // own.
            classes = classify_bits(++at);
        }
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
            if (filled == 0) {
                // Each block a word of its own, with no shifts, which take
                // pairs of registers in a 32-bit build; word stays 0.
                for (;;) {
                    store_little_endian(word_at, bits);
                    word_at += 8;
                    at += 64;
                    left -= 64;
                    if (--blocks == 0 || !only_bits(at, &bits)) break;
                }
                continue;
            }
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
            // while they last, in the same way; where they fill halves of
            // words, each stored in its half as it comes, with no shifts.
            if (filled % 32 == 0) {
                store_little_endian(word_at, word);
                unsigned char* half_at = word_at + filled / 8;
                for (;;) {
                    uint32_t half = one_bits_of_parity(classes, 1);
                    memcpy(half_at, &half, 4);
                    half_at += 4;
                    at += 64;
                    left -= 32;
                    if (left < 32 || at > last) break;
                    classes = classify_bits(at);
                    if (classes.tokens != odd_bytes ||
                        !only_bits_and_blanks(classes))
                        break;
                }
                auto halves = static_cast<size_t>(half_at - word_at);
                word_at += halves / 8 * 8;
                filled = halves % 8 * 8;
                word = load_little_endian(word_at);
                continue;
            }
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
            size_t got = read_sample_block<uint64_t>(header, at, to, bytes,
                                                     false, left, &taken);
            if (got == 0) break;
            to += bytes * got;
            left -= got;
        }
        at += taken;
    }
    stream->next = at;
    return count - left;
}

// Reads up to count samples as sample_blocks does.
inline __attribute__((always_inline)) size_t regular_blocks(
    const pam_header* header, unsigned char* out, size_t count) {
    if (header->maxval < 1000)
        return header->bytes_per_sample == 1
                   ? regular_block_loop<1, 3>(header, out, count)
                   : regular_block_loop<2, 3>(header, out, count);
    if (header->maxval < 10000)
        return regular_block_loop<2, 4>(header, out, count);
    return regular_block_loop<2, 5>(header, out, count);
}

// Each value of 4 bits with its bits in the opposite order, moved up 4 bits
// and not.
alignas(16) constexpr unsigned char low_reversed[16] = {
    0x00, 0x80, 0x40, 0xc0, 0x20, 0xa0, 0x60, 0xe0,
    0x10, 0x90, 0x50, 0xd0, 0x30, 0xb0, 0x70, 0xf0};
alignas(16) constexpr unsigned char high_reversed[16] = {
    0x00, 0x08, 0x04, 0x0c, 0x02, 0x0a, 0x06, 0x0e,
    0x01, 0x09, 0x05, 0x0d, 0x03, 0x0b, 0x07, 0x0f};

// Turns the bits of each of a row's bytes into the opposite order, a vector
// at a time, each half of a byte looked up, into the row's slack.
inline __attribute__((always_inline)) void reverse_row_bits(unsigned char* row,
                                                            size_t bytes) {
    const vec nibble = splat8(0x0f);
    for (size_t i = 0; i < bytes; i += sizeof(vec)) {
        vec bits = load(row + i);
        vec turned =
            lookup8(repeated(low_reversed), bits & nibble) |
            lookup8(repeated(high_reversed), shift_right16<4>(bits) & nibble);
        store(row + i, turned);
    }
}

}  // namespace
