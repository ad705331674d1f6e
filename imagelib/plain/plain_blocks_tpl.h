// The block readers of plain rasters that every version of the plain
// readers shares: a block of 64 bytes at a time where the buffer holds one,
// its bytes classified at once into masks of digits (or bits) and
// whitespace, and each number taken from the masks. The portable version
// reads every block so; the vector versions read so what they cannot read
// faster, before the byte-at-a-time reader. Each version's file includes
// this with its own instruction set's flags, so all of it is in an
// anonymous namespace.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pam.h"
#include "plain.h"
#include "plain_blocks.h"
#include "raster.h"
#include "stream.h"

namespace {

// The 8 bytes at in as an integer whose lowest byte is the first, on every
// processor.
inline uint64_t load_little_endian(const unsigned char* in) {
    uint64_t bytes;
    memcpy(&bytes, in, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    return bytes;
}

// Stores bytes at out as load_little_endian loads them.
inline void store_little_endian(unsigned char* out, uint64_t bytes) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    memcpy(out, &bytes, 8);
}

// The block readers' masks hold a bit for each byte of a block: a word of
// 64 bits, or of 32 in the portable readers of a 32-bit build, where a
// 64-bit word takes pairs of registers and library calls. These are the
// operations on either.
inline size_t bits_set_in(uint32_t mask) {
    return static_cast<size_t>(__builtin_popcount(mask));
}

inline size_t bits_set_in(uint64_t mask) {
    return static_cast<size_t>(__builtin_popcountll(mask));
}

// The place of the lowest bit set of a mask that is not 0: of a 64-bit one
// in a 32-bit build without BMI's tzcnt from its halves, in place of the
// compiler's library call.
inline __attribute__((always_inline)) size_t lowest_bit(uint32_t mask) {
    return static_cast<size_t>(__builtin_ctz(mask));
}

inline __attribute__((always_inline)) size_t lowest_bit(uint64_t mask) {
#if SIZE_MAX == UINT32_MAX && !defined(__BMI__)
    auto low = static_cast<uint32_t>(mask);
    if (low != 0) return static_cast<size_t>(__builtin_ctz(low));
    return 32 + static_cast<size_t>(
                    __builtin_ctz(static_cast<uint32_t>(mask >> 32)));
#else
    return static_cast<size_t>(__builtin_ctzll(mask));
#endif
}

// The places up to the highest bit set of a mask that is not 0.
inline size_t bits_to_highest(uint32_t mask) {
    return 32 - static_cast<size_t>(__builtin_clz(mask));
}

inline size_t bits_to_highest(uint64_t mask) {
    return 64 - static_cast<size_t>(__builtin_clzll(mask));
}

// The bytes at in as a mask, as load_little_endian loads 8, and a mask
// stored so.
template <typename mask_word>
inline mask_word load_mask(const unsigned char* in) {
    if constexpr (sizeof(mask_word) == 8) {
        return load_little_endian(in);
    } else {
        uint32_t bytes;
        memcpy(&bytes, in, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        bytes = __builtin_bswap32(bytes);
#endif
        return bytes;
    }
}

inline void store_mask(unsigned char* out, uint64_t mask) {
    store_little_endian(out, mask);
}

inline void store_mask(unsigned char* out, uint32_t mask) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    mask = __builtin_bswap32(mask);
#endif
    memcpy(out, &mask, 4);
}

// The bytes of a block of a mask's word, and the bytes past a block that a
// number's 8-byte load may reach. The vector versions' blocks are of 64.
template <typename mask_word>
constexpr size_t block_size = 8 * sizeof(mask_word);
template <typename mask_word>
constexpr size_t reach_of = block_size<mask_word> + 8;
const size_t block_bytes = block_size<uint64_t>;
const size_t block_reach = reach_of<uint64_t>;

// A mask word as wide as the processor's registers: the portable block
// readers', and the AVX2 reader's ends of a block, in two words in a 32-bit
// build.
typedef std::conditional_t<sizeof(void*) == 4, uint32_t, uint64_t>
    register_mask;

// 16 bytes, compared a vector at a time on every processor.
typedef unsigned char byte_vector __attribute__((vector_size(16)));

// Bit k set where byte k of flags, each 0 or 0xff, is 0xff: one instruction
// on x86-64, where SSE2 is always there, and elsewhere a multiplication that
// gathers each 8 bytes' high bits.
inline __attribute__((always_inline)) uint64_t flag_bits(byte_vector flags) {
#ifdef __SSE2__
    return static_cast<uint32_t>(
        _mm_movemask_epi8(reinterpret_cast<__m128i>(flags)));
#else
    unsigned char bytes[16];
    memcpy(bytes, &flags, 16);
    uint64_t bits = 0;
    for (size_t half = 0; half < 2; ++half) {
        uint64_t high =
            load_little_endian(bytes + 8 * half) >> 7 & 0x0101010101010101u;
        bits |= (high * 0x0102040810204080u) >> 56 << (8 * half);
    }
    return bits;
#endif
}

// The bytes of a block that the block readers take: bit k of tokens is set
// where in[k] is from low to high (a digit, or a bit), and of spaces where it
// is whitespace; both stop before the first byte that is neither, which is
// left to the exact reader, as what follows it is.
template <typename mask_word>
struct block_classes {
    mask_word tokens, spaces;
};

template <typename mask_word>
inline __attribute__((always_inline)) block_classes<mask_word> classify_block(
    const unsigned char* in, unsigned char low, unsigned char high) {
    block_classes<mask_word> classes = {0, 0};
#pragma GCC unroll 4
    for (size_t part = 0; part < block_size<mask_word> / 16; ++part) {
        byte_vector bytes;
        memcpy(&bytes, in + 16 * part, 16);
        // As unsigned bytes, b - low <= high - low just where b is in range.
        const unsigned char tab = '\t', blank = ' ', span = '\r' - '\t';
        const unsigned char token_span = static_cast<unsigned char>(high - low);
        auto tokens = (byte_vector)(bytes - low <= token_span);
        auto spaces = (byte_vector)((bytes - tab <= span) | (bytes == blank));
        classes.tokens |= static_cast<mask_word>(flag_bits(tokens))
                          << (16 * part);
        classes.spaces |= static_cast<mask_word>(flag_bits(spaces))
                          << (16 * part);
    }
    mask_word others = ~(classes.tokens | classes.spaces);
    mask_word before_others =
        others == 0 ? ~mask_word{0} : (others & (~others + 1)) - 1;
    classes.tokens &= before_others;
    classes.spaces &= before_others;
    return classes;
}

// Joins the digits of a word, the values 0 to 9 in its bytes, first digit
// lowest: pairs, then fours, so that each 32-bit half holds the value of its
// four bytes.
inline uint64_t join_fours(uint64_t digits) {
    uint64_t pairs = digits * 2561 >> 8 & 0x00ff00ff00ff00ffu;
    return pairs * 6553601 >> 16 & 0x0000ffff0000ffffu;
}

// The same of the digits of a 32-bit word, into its lowest 16 bits.
inline uint32_t join_four(uint32_t digits) {
    uint32_t pairs = digits * 2561 >> 8 & 0x00ff00ffu;
    return pairs * 6553601 >> 16 & 0xffffu;
}

// The value of the first length digits, 1 to 8, of the 8 bytes as
// load_little_endian gives them, with no branch on the length: the digits
// are moved into the highest bytes and joined in fours, and the fours in one
// more multiplication; in a 32-bit build, each half's four in 32 bits, where
// a 64-bit product takes three.
inline unsigned int digits_value(uint64_t bytes, size_t length) {
    uint64_t digits = (bytes ^ 0x3030303030303030u) << (8 * (8 - length));
#if SIZE_MAX == UINT32_MAX
    return join_four(static_cast<uint32_t>(digits)) * 10000 +
           join_four(static_cast<uint32_t>(digits >> 32));
#else
    return static_cast<unsigned int>(join_fours(digits) * 42949672960001u >>
                                     32);
#endif
}

// Bit k set where byte k of the block at in is value.
template <typename mask_word>
inline __attribute__((always_inline)) mask_word equal_bytes(
    const unsigned char* in, unsigned char value) {
    mask_word equal = 0;
#pragma GCC unroll 4
    for (size_t part = 0; part < block_size<mask_word> / 16; ++part) {
        byte_vector bytes;
        memcpy(&bytes, in + 16 * part, 16);
        equal |=
            static_cast<mask_word>(flag_bits((byte_vector)(bytes == value)))
            << (16 * part);
    }
    return equal;
}

// How to gather the bits under a mask, packed from bit 0 in their order, as
// a parallel bit extract does: in six steps (five of a 32-bit mask), each
// moving some of the bits right by 1, 2, 4, 8, 16 and 32 (Hacker's Delight,
// 7-4). Working the steps out takes a hundred instructions, taking them
// thirty, and the blocks of a plain PBM laid out evenly share one mask, so a
// block reader keeps the steps of the last mask it met.
template <typename mask_word>
struct bit_gather {
    // The steps, one for each bit of a place in the mask.
    static constexpr int steps = sizeof(mask_word) == 8 ? 6 : 5;
    mask_word mask;
    mask_word moves[steps];  // the bits that each step moves
    size_t count;            // the bits that the mask has
};

// The steps of a mask.
template <typename mask_word>
inline bit_gather<mask_word> make_bit_gather(mask_word mask) {
    bit_gather<mask_word> gather = {mask, {}, bits_set_in(mask)};
    // At each step, bit k of odd says whether the 0s of the mask below bit
    // k, counted in the step's distance, are an odd number: the bits of the
    // mask where it is set move right by that distance.
    mask_word zeros_right = static_cast<mask_word>(~mask << 1);
    for (int step = 0; step < bit_gather<mask_word>::steps; ++step) {
        auto odd = static_cast<mask_word>(zeros_right ^ zeros_right << 1);
        for (size_t shift = 2; shift < block_size<mask_word>; shift *= 2)
            odd ^= static_cast<mask_word>(odd << shift);
        mask_word moves = odd & mask;
        gather.moves[step] = moves;
        mask = (mask ^ moves) | moves >> (1 << step);
        zeros_right &= ~odd;
    }
    return gather;
}

// The bits of bits under the gather's mask, packed from bit 0 in order.
template <typename mask_word>
inline __attribute__((always_inline)) mask_word gather_steps(
    const bit_gather<mask_word>& gather, mask_word bits) {
    bits &= gather.mask;
#pragma GCC unroll 6
    for (int step = 0; step < bit_gather<mask_word>::steps; ++step) {
        mask_word moved = bits & gather.moves[step];
        bits = (bits ^ moved) | moved >> (1 << step);
    }
    return bits;
}

// The lowest count bits set of mask, which has more.
template <typename mask_word>
inline mask_word lowest_bits(mask_word mask, size_t count) {
    mask_word kept = 0;
    for (size_t i = 0; i < count; ++i) {
        kept |= mask & (~mask + 1);
        mask &= mask - 1;
    }
    return kept;
}

// Reads up to count bits of a plain PBM from the block at in, of which
// block_size bytes are available, into *bits, packed from bit 0 in their
// order, a '1' (black) as 1, with the steps of *gather, which it makes anew
// for a mask of bits other than the last; returns how many, and sets *taken
// to the bytes up to the last of them.
template <typename mask_word>
inline __attribute__((always_inline)) size_t read_bit_block(
    const unsigned char* in, size_t count, bit_gather<mask_word>* gather,
    mask_word* bits, size_t* taken) {
    mask_word tokens = classify_block<mask_word>(in, '0', '1').tokens;
    if (tokens == 0) return 0;
    if (tokens != gather->mask) *gather = make_bit_gather(tokens);
    // A row's last bits are the lowest of the block's.
    if (gather->count > count)
        *gather = make_bit_gather(lowest_bits(tokens, count));
    *bits = gather_steps(*gather, equal_bytes<mask_word>(in, '1'));
    *taken = bits_to_highest(gather->mask);
    return gather->count;
}

// ORs count bits, packed from bit 0, into the row at out from bit position
// on, a byte's first bit lowest; the row holds 8 bytes past the byte of its
// last bit.
template <typename mask_word>
inline __attribute__((always_inline)) void place_bits(unsigned char* out,
                                                      size_t position,
                                                      mask_word bits,
                                                      size_t count) {
    const size_t width = block_size<mask_word>;
    unsigned char* at = out + position / 8;
    unsigned int shift = position % 8;
    auto word =
        static_cast<mask_word>(load_mask<mask_word>(at) | bits << shift);
    store_mask(at, word);
    if (shift + count > width)
        at[sizeof(mask_word)] = static_cast<unsigned char>(
            at[sizeof(mask_word)] | bits >> (width - shift));
}

// Reads up to count bits of a plain PBM from the stream a block at a time,
// while the buffer holds a block and the block a bit, into the row at out
// from bit position on, as place_bits lays them out; returns how many.
template <typename mask_word>
inline __attribute__((always_inline)) size_t bit_block_loop(pm_stream* stream,
                                                            unsigned char* out,
                                                            size_t position,
                                                            size_t count) {
    size_t read = 0;
    bit_gather<mask_word> gather = {0, {}, 0};
    while (read < count && static_cast<size_t>(stream->end - stream->next) >=
                               block_size<mask_word>) {
        mask_word bits = 0;
        size_t taken = 0;
        size_t got =
            read_bit_block(stream->next, count - read, &gather, &bits, &taken);
        if (got == 0) break;
        place_bits(out, position + read, bits, got);
        stream->next += taken;
        read += got;
    }
    return read;
}

// Stores sample index of a raw row of bytes-byte samples, most significant
// byte first.
inline __attribute__((always_inline)) void store_sample(unsigned char* out,
                                                        size_t index,
                                                        unsigned int value,
                                                        size_t bytes) {
    if (bytes == 1) {
        out[index] = static_cast<unsigned char>(value);
        return;
    }
    auto word = static_cast<uint16_t>(value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap16(word);
#endif
    memcpy(out + 2 * index, &word, 2);
}

// A 16-bit number for each of 16 bytes.
typedef uint16_t part_numbers __attribute__((vector_size(32)));

// For each byte k of the block at in, the number that the run of at most 4
// digits ending at k makes, its digits at k - 3 to k: the value of each
// number of at most 4 digits that ends in the block, at its last digit, all
// converted at once, 16 bytes at a time. Reads the 3 bytes before in, which
// hold no digit of a number that runs into the block.
template <typename mask_word>
inline __attribute__((always_inline)) void block_values(
    const unsigned char* in, uint16_t values[block_size<mask_word>]) {
    const uint16_t scales[4] = {1, 10, 100, 1000};
#pragma GCC unroll 4
    for (size_t part = 0; part < block_size<mask_word> / 16; ++part) {
        byte_vector run = ~byte_vector{};
        part_numbers numbers = {};
#pragma GCC unroll 4
        for (size_t back = 0; back < 4; ++back) {
            byte_vector digits;
            memcpy(&digits, in + 16 * part - back, 16);
            digits -= '0';
            // Where the digits run without a break from k - back to k.
            run &= (byte_vector)(digits <= 9);
            numbers += __builtin_convertvector(digits & run, part_numbers) *
                       scales[back];
        }
        memcpy(values + 16 * part, &numbers, sizeof numbers);
    }
}

// Reads up to count decimal samples from the block at in, of which
// reach_of bytes are available, into out, a raw row of bytes-byte
// samples: each number of at most 8 digits that ends in the block, followed
// by whitespace. Returns how many, and sets *taken to the bytes up to the
// last of them. The block starts outside a number or at its start. Where
// short_numbers says that the maxval is below 10000, so that every sample
// has at most 4 digits, the 3 bytes before the block can be read. Ends the
// program on a sample above the maxval.
template <typename mask_word>
inline __attribute__((always_inline)) size_t read_sample_block(
    const pam_header* header, const unsigned char* in, unsigned char* out,
    size_t bytes, bool short_numbers, size_t count, size_t* taken) {
    block_classes<mask_word> classes = classify_block<mask_word>(in, '0', '9');
    mask_word digits = classes.tokens;
    auto starts = static_cast<mask_word>(digits & ~(digits << 1));
    mask_word ends = digits & (classes.spaces >> 1);
    const unsigned int maxval = header->maxval;
    size_t read = 0;
    size_t after = 0;
    // Every number of at most 4 digits that ends in the block is converted
    // at once. A block that holds a run of 5 digits or more, leading zeros
    // and all, is left to the loop below.
    mask_word runs_of_5 =
        digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4;
    size_t whole = bits_set_in(ends);
    if (short_numbers && runs_of_5 == 0) {
        uint16_t values[block_size<mask_word>];
        block_values<mask_word>(in, values);
        size_t end = whole < count ? whole : count;
        for (; read < end; ++read) {
            size_t last = lowest_bit(ends);
            ends &= ends - 1;
            unsigned int value = values[last];
            if (value > maxval) fail_above_maxval(header);
            store_sample(out, read, value, bytes);
            after = last + 1;
        }
        *taken = after;
        return read;
    }
    size_t end = whole < count ? whole : count;
    for (; read < end; ++read) {
        size_t start = lowest_bit(starts);
        size_t last = lowest_bit(ends);
        size_t length = last - start + 1;
        // A longer number, leading zeros and all, is the exact reader's.
        if (length > 8) break;
        starts &= starts - 1;
        ends &= ends - 1;
        unsigned int value =
            digits_value(load_little_endian(in + start), length);
        if (value > maxval) fail_above_maxval(header);
        store_sample(out, read, value, bytes);
        after = last + 1;
    }
    *taken = after;
    return read;
}

// Reads up to count decimal samples from the stream a block at a time, while
// the buffer holds a block and the block a number, into out, a raw row of
// bytes-byte samples; returns how many. short_numbers as read_sample_block
// takes it.
template <typename mask_word>
inline __attribute__((always_inline)) size_t sample_block_loop(
    const pam_header* header, unsigned char* out, size_t bytes,
    bool short_numbers, size_t count) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    size_t read = 0;
    // A block at the start of what the buffer holds is read from a copy
    // behind blanks, for block_values, which reads the 3 bytes before a
    // block.
    const size_t reach = reach_of<mask_word>;
    unsigned char copy[8 + reach];
    memset(copy, ' ', 8);
    while (read < count && static_cast<size_t>(stream->end - at) >= reach) {
        const unsigned char* in = at;
        if (short_numbers && at - stream->start < 8) {
            memcpy(copy + 8, at, reach);
            in = copy + 8;
        }
        size_t taken = 0;
        size_t got =
            read_sample_block<mask_word>(header, in, out + bytes * read, bytes,
                                         short_numbers, count - read, &taken);
        if (got == 0) break;
        at += taken;
        read += got;
    }
    stream->next = at;
    return read;
}

// Reads up to count decimal samples of a block that a vector version's loop
// over the blocks stopped at, from the stream's next byte, by
// read_sample_block, into out; returns how many, 0 where the buffer holds
// too few bytes for a block, or the block no number that it takes. Out of
// line, so that a row that the vector loop reads whole takes none of its
// registers and stack.
inline __attribute__((noinline)) size_t read_stopped_block(
    const pam_header* header, unsigned char* out, size_t count) {
    pm_stream* stream = header->stream;
    if (static_cast<size_t>(stream->end - stream->next) < block_reach) return 0;
    size_t taken = 0;
    size_t got = read_sample_block<uint64_t>(
        header, stream->next, out,
        static_cast<size_t>(header->bytes_per_sample), false, count, &taken);
    stream->next += taken;
    return got;
}

// Reads up to count decimal samples as sample_blocks does, into out: by
// blocks(&to, &left), a vector version's loop over the blocks at a fixed
// stride from the stream's next byte, which reads up to left samples into
// to, moves both past them and the stream past the last, and stops at a
// block it cannot take or near the buffer's end; and then by
// read_stopped_block, in turn, until the row is read or neither takes a
// number. Returns how many. Inlined into each version's loop, which is out
// of line, so that a row that its first blocks read takes one call.
template <typename blocks_function>
inline __attribute__((always_inline)) size_t fixed_stride_samples(
    const pam_header* header, unsigned char* out, size_t count,
    blocks_function blocks) {
    auto bytes = static_cast<size_t>(header->bytes_per_sample);
    unsigned char* to = out;
    size_t left = count;
    while (left > 0) {
        blocks(&to, &left);
        if (left == 0) break;
        size_t got = read_stopped_block(header, to, left);
        if (got == 0) break;
        to += bytes * got;
        left -= got;
    }
    return count - left;
}

// Reads up to count decimal samples as sample_block_loop does, each sample
// size, and two-byte samples below 10000 and above, a loop of its own.
template <typename mask_word>
inline size_t sample_blocks(const pam_header* header, unsigned char* out,
                            size_t count) {
    if (header->bytes_per_sample == 1)
        return sample_block_loop<mask_word>(header, out, 1, true, count);
    if (header->maxval < 10000)
        return sample_block_loop<mask_word>(header, out, 2, true, count);
    return sample_block_loop<mask_word>(header, out, 2, false, count);
}

}  // namespace
