// Reads plain rasters, one row at a time, into the layout of the same row
// of their raw twins:
//
//   P1 plain PBM   width bits a row as '0' and '1', whitespace optional,
//                  read as P4's: a '1', black, as a bit of 1, most
//                  significant first, the bits past the width 0
//   P2, P3 plain   decimal samples separated by whitespace, read as P5's and
//                  P6's: one byte each, or two bytes most significant first
//                  when maxval > 255
//
// A block of 64 bytes at a time where the buffer holds one: its bytes
// classified at once into masks of digits (or bits) and whitespace, and each
// number taken from the masks; and byte by byte where a block cannot be
// taken, which gives every message. Where the build has AVX2 versions, they
// read the blocks in AVX2 intrinsics: every number of a block converted at
// once and moved to the row by byte shuffles, and bits that stand evenly
// taken a block at a time; a block they cannot take goes to the portable
// block reader first.
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "clones.h"
#include "pam.h"
#include "plain.h"
#include "stream.h"

#if defined(V4_VERSION) || defined(AVX2_VERSION)
#include <immintrin.h>
#endif

namespace {

// Moves the stream to *at, makes more of it available, and points *at and
// *end at what is. Returns false at the end of the input.
bool refill(pm_stream* stream, const unsigned char** at,
            const unsigned char** end) {
    stream->next = *at;
    size_t available = stream_fill(stream, 1);
    *at = stream->next;
    *end = stream->end;
    return available > 0;
}

// The 8 bytes at in as an integer whose lowest byte is the first, on every
// processor.
uint64_t load_little_endian(const unsigned char* in) {
    uint64_t bytes;
    memcpy(&bytes, in, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    return bytes;
}

// Stores bytes at out as load_little_endian loads them.
void store_little_endian(unsigned char* out, uint64_t bytes) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    memcpy(out, &bytes, 8);
}

// The bytes of a plain raster that the block readers classify at once, and
// the bytes past a block that a number's 8-byte load may reach.
const size_t block_bytes = 64;
const size_t block_reach = block_bytes + 8;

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
    for (int half = 0; half < 2; ++half) {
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
struct block_classes {
    uint64_t tokens, spaces;
};

inline __attribute__((always_inline)) block_classes classify_block(
    const unsigned char* in, unsigned char low, unsigned char high) {
    block_classes classes = {0, 0};
#pragma GCC unroll 4
    for (size_t part = 0; part < block_bytes / 16; ++part) {
        byte_vector bytes;
        memcpy(&bytes, in + 16 * part, 16);
        // As unsigned bytes, b - low <= high - low just where b is in range.
        const unsigned char tab = '\t', blank = ' ', span = '\r' - '\t';
        const unsigned char token_span = static_cast<unsigned char>(high - low);
        auto tokens = (byte_vector)(bytes - low <= token_span);
        auto spaces = (byte_vector)((bytes - tab <= span) | (bytes == blank));
        classes.tokens |= flag_bits(tokens) << (16 * part);
        classes.spaces |= flag_bits(spaces) << (16 * part);
    }
    uint64_t others = ~(classes.tokens | classes.spaces);
    uint64_t before_others =
        others == 0 ? ~uint64_t{0} : (others & -others) - 1;
    classes.tokens &= before_others;
    classes.spaces &= before_others;
    return classes;
}

// Joins the digits of a word, the values 0 to 9 in its bytes, first digit
// lowest: pairs, then fours, so that each 32-bit half holds the value of its
// four bytes.
uint64_t join_fours(uint64_t digits) {
    uint64_t pairs = digits * 2561 >> 8 & 0x00ff00ff00ff00ffu;
    return pairs * 6553601 >> 16 & 0x0000ffff0000ffffu;
}

// The value of the first length digits, 1 to 8, of the 8 bytes as
// load_little_endian gives them, with no branch on the length: the digits
// are moved into the highest bytes and joined in fours, and the fours in one
// more multiplication.
unsigned int digits_value(uint64_t bytes, size_t length) {
    uint64_t fours =
        join_fours((bytes ^ 0x3030303030303030u) << (8 * (8 - length)));
    return static_cast<unsigned int>(fours * 42949672960001u >> 32);
}

// Bit k set where byte k of the block at in is value.
inline __attribute__((always_inline)) uint64_t equal_bytes(
    const unsigned char* in, unsigned char value) {
    uint64_t equal = 0;
#pragma GCC unroll 4
    for (size_t part = 0; part < block_bytes / 16; ++part) {
        byte_vector bytes;
        memcpy(&bytes, in + 16 * part, 16);
        equal |= flag_bits((byte_vector)(bytes == value)) << (16 * part);
    }
    return equal;
}

// How to gather the bits under a mask, packed from bit 0 in their order, as
// a parallel bit extract does: in six steps, each moving some of the bits
// right by 1, 2, 4, 8, 16 and 32 (Hacker's Delight, 7-4). Working the steps
// out takes a hundred instructions, taking them thirty, and the blocks of a
// plain PBM laid out evenly share one mask, so a block reader keeps the
// steps of the last mask it met.
struct bit_gather {
    uint64_t mask;
    uint64_t moves[6];  // the bits that each step moves
    size_t count;       // the bits that the mask has
};

// The steps of a mask, and for with_pext, which needs none, just the mask.
template <bool with_pext>
bit_gather make_bit_gather(uint64_t mask) {
    bit_gather gather = {
        mask, {}, static_cast<size_t>(__builtin_popcountll(mask))};
    if (with_pext) return gather;
    // At each step, bit k of odd says whether the 0s of the mask below bit
    // k, counted in the step's distance, are an odd number: the bits of the
    // mask where it is set move right by that distance.
    uint64_t zeros_right = ~mask << 1;
    for (int step = 0; step < 6; ++step) {
        uint64_t odd = zeros_right ^ zeros_right << 1;
        for (int shift = 2; shift < 64; shift *= 2) odd ^= odd << shift;
        uint64_t moves = odd & mask;
        gather.moves[step] = moves;
        mask = (mask ^ moves) | moves >> (1 << step);
        zeros_right &= ~odd;
    }
    return gather;
}

// The bits of bits under the gather's mask, packed from bit 0 in order.
inline __attribute__((always_inline)) uint64_t gather_steps(
    const bit_gather& gather, uint64_t bits) {
    bits &= gather.mask;
#pragma GCC unroll 6
    for (int step = 0; step < 6; ++step) {
        uint64_t moved = bits & gather.moves[step];
        bits = (bits ^ moved) | moved >> (1 << step);
    }
    return bits;
}

#ifdef V4_VERSION
// The same in one instruction, in the version built for x86-64-v4 alone:
// every processor of that level extracts bits in one cycle, where AMD's
// before family 25, which have AVX2, take up to hundreds.
inline __attribute__((target("bmi2"))) uint64_t gather_pext(uint64_t ones,
                                                            uint64_t mask) {
    return _pext_u64(ones, mask);
}
#endif

// The bits of ones under the gather's mask, packed from bit 0 in order.
template <bool with_pext>
inline __attribute__((always_inline)) uint64_t gather_bits(
    const bit_gather& gather, uint64_t ones) {
#ifdef V4_VERSION
    if constexpr (with_pext) return gather_pext(ones, gather.mask);
#endif
    return gather_steps(gather, ones);
}

// The lowest count bits set of mask, which has more.
uint64_t lowest_bits(uint64_t mask, size_t count) {
    uint64_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        kept |= mask & (~mask + 1);
        mask &= mask - 1;
    }
    return kept;
}

// Reads up to count bits of a plain PBM from the block at in, of which
// block_bytes are available, into *bits, packed from bit 0 in their order,
// a '1' (black) as 1, with the steps of *gather, which it makes anew for a
// mask of bits other than the last; returns how many, and sets *taken to the
// bytes up to the last of them.
template <bool with_pext>
inline __attribute__((always_inline)) size_t read_bit_block(
    const unsigned char* in, size_t count, bit_gather* gather, uint64_t* bits,
    size_t* taken) {
    uint64_t tokens = classify_block(in, '0', '1').tokens;
    if (tokens == 0) return 0;
    if (tokens != gather->mask) *gather = make_bit_gather<with_pext>(tokens);
    // A row's last bits are the lowest of the block's.
    if (gather->count > count)
        *gather = make_bit_gather<with_pext>(lowest_bits(tokens, count));
    *bits = gather_bits<with_pext>(*gather, equal_bytes(in, '1'));
    *taken = 64 - static_cast<size_t>(__builtin_clzll(gather->mask));
    return gather->count;
}

// ORs count bits, packed from bit 0, into the row at out from bit position
// on, a byte's first bit lowest; the row holds 8 bytes past the byte of its
// last bit.
inline __attribute__((always_inline)) void place_bits(unsigned char* out,
                                                      size_t position,
                                                      uint64_t bits,
                                                      size_t count) {
    unsigned char* at = out + position / 8;
    unsigned int shift = position % 8;
    uint64_t word = load_little_endian(at) | bits << shift;
    store_little_endian(at, word);
    if (shift + count > 64)
        at[8] = static_cast<unsigned char>(at[8] | bits >> (64 - shift));
}

// Reads up to count bits of a plain PBM from the stream a block at a time,
// while the buffer holds a block and the block a bit, into the row at out
// from bit position on, as place_bits lays them out; returns how many.
template <bool with_pext>
inline __attribute__((always_inline)) size_t bit_block_loop(pm_stream* stream,
                                                            unsigned char* out,
                                                            size_t position,
                                                            size_t count) {
    size_t read = 0;
    bit_gather gather = {0, {}, 0};
    while (read < count &&
           static_cast<size_t>(stream->end - stream->next) >= block_bytes) {
        uint64_t bits = 0;
        size_t taken = 0;
        size_t got = read_bit_block<with_pext>(stream->next, count - read,
                                               &gather, &bits, &taken);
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
inline __attribute__((always_inline)) void block_values(
    const unsigned char* in, uint16_t values[block_bytes]) {
    const uint16_t scales[4] = {1, 10, 100, 1000};
#pragma GCC unroll 4
    for (size_t part = 0; part < block_bytes / 16; ++part) {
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
// block_reach bytes are available, into out, a raw row of bytes-byte
// samples: each number of at most 8 digits that ends in the block, followed
// by whitespace. Returns how many, and sets *taken to the bytes up to the
// last of them. The block starts outside a number or at its start. Where
// short_numbers says that the maxval is below 10000, so that every sample
// has at most 4 digits, the 3 bytes before the block can be read. Ends the
// program on a sample above the maxval.
inline __attribute__((always_inline)) size_t read_sample_block(
    const pam_header* header, const unsigned char* in, unsigned char* out,
    size_t bytes, bool short_numbers, size_t count, size_t* taken) {
    block_classes classes = classify_block(in, '0', '9');
    uint64_t digits = classes.tokens;
    uint64_t starts = digits & ~(digits << 1);
    uint64_t ends = digits & (classes.spaces >> 1);
    const unsigned int maxval = header->maxval;
    size_t read = 0;
    size_t after = 0;
    // Every number of at most 4 digits that ends in the block is converted
    // at once. A block that holds a run of 5 digits or more, leading zeros
    // and all, is left to the loop below.
    uint64_t runs_of_5 =
        digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4;
    auto whole = static_cast<size_t>(__builtin_popcountll(ends));
    if (short_numbers && runs_of_5 == 0) {
        uint16_t values[block_bytes];
        block_values(in, values);
        size_t end = whole < count ? whole : count;
        for (; read < end; ++read) {
            auto last = static_cast<size_t>(__builtin_ctzll(ends));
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
        auto start = static_cast<size_t>(__builtin_ctzll(starts));
        auto last = static_cast<size_t>(__builtin_ctzll(ends));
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
inline __attribute__((always_inline)) size_t sample_block_loop(
    const pam_header* header, unsigned char* out, size_t bytes,
    bool short_numbers, size_t count) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    size_t read = 0;
    // A block at the start of what the buffer holds is read from a copy
    // behind blanks, for block_values, which reads the 3 bytes before a
    // block.
    unsigned char copy[8 + block_reach];
    memset(copy, ' ', 8);
    while (read < count &&
           static_cast<size_t>(stream->end - at) >= block_reach) {
        const unsigned char* in = at;
        if (short_numbers && at - stream->start < 8) {
            memcpy(copy + 8, at, block_reach);
            in = copy + 8;
        }
        size_t taken = 0;
        size_t got = read_sample_block(header, in, out + bytes * read, bytes,
                                       short_numbers, count - read, &taken);
        if (got == 0) break;
        at += taken;
        read += got;
    }
    stream->next = at;
    return read;
}

// The same, each sample size, and two-byte samples below 10000 and above,
// a loop of its own.
PORTABLE_VERSION size_t read_sample_blocks(const pam_header* header,
                                           unsigned char* out, size_t count) {
    if (header->bytes_per_sample == 1)
        return sample_block_loop(header, out, 1, true, count);
    if (header->maxval < 10000)
        return sample_block_loop(header, out, 2, true, count);
    return sample_block_loop(header, out, 2, false, count);
}

#if defined(AVX2_VERSION) || defined(V4_VERSION)
// The block reader in AVX2, which the AVX2 and AVX-512 versions run: a
// block's 64 bytes in two vectors of 32, the value of each number that ends
// in it converted at once, and the values moved to the row together, 8
// bytes of the block at a time, by a byte shuffle that the mask of the
// number ends in those 8 bytes picks from a table. A block that is not
// regular (a byte that is neither a digit nor whitespace, a longer run of
// digits than the values can take, a value above the maxval) is left to
// read_sample_block, which finds what stops it.
#define AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

// The bytes of now moved n places on, the last n of before in their place:
// both vectors' two 16-byte lanes as one.
template <int n>
AVX2_INLINE __m256i shifted_on(__m256i now, __m256i before) {
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21),
                              16 - n);
}

// The same for the first half of a block, where 0s take their place.
template <int n>
AVX2_INLINE __m256i shifted_on(__m256i now, __m256i before, int half) {
    if (half == 0)
        return _mm256_alignr_epi8(
            now, _mm256_permute2x128_si256(now, now, 0x08), 16 - n);
    return shifted_on<n>(now, before);
}

// 0xff in each byte of text that is whitespace: where a byte shuffle of the
// whitespace byte, if any, with each value of the low 4 bits by the byte's
// low 4 bits gives the byte back (a byte of 0x80 or more looks up 0).
AVX2_INLINE __m256i blank_bytes(__m256i text) {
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

AVX2_INLINE value_limits make_value_limits(unsigned int maxval) {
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
AVX2_INLINE size_t read_regular_block(const value_limits& limits,
                                      const unsigned char* in,
                                      unsigned char** out, size_t* left) {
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
AVX2_INLINE __m256i bit_bytes(__m256i text) {
    const __m256i one = _mm256_set1_epi8('1');
    return _mm256_cmpeq_epi8(_mm256_or_si256(text, _mm256_set1_epi8(1)), one);
}

// Bit k set where byte k of the 64 bytes of low and high, 0 or 0xff each,
// is 0xff.
AVX2_INLINE uint64_t byte_flags(__m256i low, __m256i high) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

AVX2_INLINE bit_classes classify_bits(const unsigned char* in) {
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
AVX2_INLINE bool only_bits(const unsigned char* in, uint64_t* ones) {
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
AVX2_INLINE bool only_bits_and_blanks(const bit_classes& classes) {
    uint64_t blank_bits =
        byte_flags(blank_bytes(classes.text[0]), blank_bytes(classes.text[1]));
    return (blank_bits | classes.tokens) == ~uint64_t{0};
}

// Bit k set where byte k of the block is '1'.
AVX2_INLINE uint64_t one_bits(const bit_classes& classes) {
    return byte_flags(classes.ones[0], classes.ones[1]);
}

// Bit k set where byte 2k + parity of the block is '1': the bytes packed by
// signed saturation of their 16-bit lanes, which keeps the sign of a lane's
// high byte, the odd one, or of the even one moved up first.
AVX2_INLINE uint32_t one_bits_of_parity(const bit_classes& classes,
                                        size_t parity) {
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
AVX2_INLINE size_t read_even_bits(const bit_classes& classes, size_t count,
                                  uint64_t* bits, size_t* taken) {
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
template <bool with_pext>
AVX2_INLINE size_t even_bit_block_loop(pm_stream* stream, unsigned char* out,
                                       size_t position, size_t count) {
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
        if (got == 0)
            got = read_bit_block<with_pext>(at, left, &gather, &bits, &taken);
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
__attribute__((noinline, target("avx2"))) size_t regular_block_loop(
    const pam_header* header, unsigned char* out, size_t count) {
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

// The AVX2 versions, and the same loops built for x86-64-v4.
AVX2_INLINE size_t regular_blocks(const pam_header* header, unsigned char* out,
                                  size_t count) {
    if (header->maxval < 1000)
        return header->bytes_per_sample == 1
                   ? regular_block_loop<1, 3>(header, out, count)
                   : regular_block_loop<2, 3>(header, out, count);
    if (header->maxval < 10000)
        return regular_block_loop<2, 4>(header, out, count);
    return regular_block_loop<2, 5>(header, out, count);
}

#ifdef AVX2_VERSION
AVX2_VERSION size_t read_sample_blocks(const pam_header* header,
                                       unsigned char* out, size_t count) {
    return regular_blocks(header, out, count);
}
#endif

#ifdef V4_VERSION
V4_VERSION size_t read_sample_blocks(const pam_header* header,
                                     unsigned char* out, size_t count) {
    return regular_blocks(header, out, count);
}
#endif
#endif

// The versions of the bit reader: with the bits that stand evenly taken at
// once, where the build has the AVX2 versions, and the gather in one
// instruction in the version built for x86-64-v4.
#ifdef V4_VERSION
V4_VERSION size_t read_bit_blocks(pm_stream* stream, unsigned char* out,
                                  size_t position, size_t count) {
    return even_bit_block_loop<true>(stream, out, position, count);
}
#endif

#ifdef AVX2_VERSION
AVX2_VERSION size_t read_bit_blocks(pm_stream* stream, unsigned char* out,
                                    size_t position, size_t count) {
    return even_bit_block_loop<false>(stream, out, position, count);
}
#endif

PORTABLE_VERSION size_t read_bit_blocks(pm_stream* stream, unsigned char* out,
                                        size_t position, size_t count) {
    return bit_block_loop<false>(stream, out, position, count);
}

// Takes one bit byte by byte, with the messages of a bad or missing one:
// 1 for a '1', black.
unsigned int read_plain_bit(const pam_header* header) {
    pm_stream* stream = header->stream;
    int byte = stream_get(stream);
    while (is_whitespace(byte)) byte = stream_get(stream);
    if (byte < 0) fail_raster_ends_early(header);
    if (byte != '0' && byte != '1')
        pm_error("%s: expected a bit (0 or 1) in row %d, found %s",
                 stream->name, stream->rows_read + 1, describe_byte(byte));
    return byte == '1' ? 1 : 0;
}

// Takes one decimal sample byte by byte, with the messages of a bad or
// missing one.
sample read_plain_sample(const pam_header* header) {
    pm_stream* stream = header->stream;
    const unsigned char* at = stream->next;
    const unsigned char* end = stream->end;
    do {
        while (at < end && is_whitespace(*at)) ++at;
    } while (at == end && refill(stream, &at, &end));
    if (at == end) fail_raster_ends_early(header);
    if (!is_digit(*at)) {
        stream->next = at;
        pm_error("%s: expected a sample in row %d, found %s", stream->name,
                 stream->rows_read + 1, describe_byte(*at));
    }
    unsigned int value = 0;
    do {
        for (; at < end && is_digit(*at); ++at) {
            value = value * 10 + static_cast<unsigned int>(*at - '0');
            if (value > header->maxval) fail_above_maxval(header);
        }
    } while (at == end && refill(stream, &at, &end));
    stream->next = at;
    return value;
}

// Turns the bits of each of a row's bytes into the opposite order, in
// shifts and masks; and where the build has the AVX2 versions, 32 bytes at
// a time, each half of a byte looked up, into the row's slack.
PORTABLE_VERSION void reverse_bits(unsigned char* row, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t word = load_little_endian(row + i);
        word = (word >> 1 & 0x5555555555555555u) | (word & 0x5555555555555555u)
                                                       << 1;
        word = (word >> 2 & 0x3333333333333333u) | (word & 0x3333333333333333u)
                                                       << 2;
        word = (word >> 4 & 0x0f0f0f0f0f0f0f0fu) | (word & 0x0f0f0f0f0f0f0f0fu)
                                                       << 4;
        store_little_endian(row + i, word);
    }
}

#if defined(AVX2_VERSION) || defined(V4_VERSION)
AVX2_INLINE void reverse_bits_avx2(unsigned char* row, size_t bytes) {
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
#endif

#ifdef AVX2_VERSION
AVX2_VERSION void reverse_bits(unsigned char* row, size_t bytes) {
    reverse_bits_avx2(row, bytes);
}
#endif

#ifdef V4_VERSION
V4_VERSION void reverse_bits(unsigned char* row, size_t bytes) {
    reverse_bits_avx2(row, bytes);
}
#endif

}  // namespace

// Reads a plain PBM row a block at a time where the buffer holds a block,
// and byte by byte elsewhere and where a block holds no bit it can take:
// the reader never waits for input past the bit it needs, as a program
// that writes an image into a pipe and waits for the answer needs. The bits
// are placed a byte's first bit lowest, the order in which the blocks give
// them, and turned at the end into a raw row's order.
void read_plain_bits(const pam_header* header, unsigned char* out) {
    auto width = static_cast<size_t>(header->width);
    size_t row_bytes = (width + 7) / 8;
    memset(out, 0, row_bytes + plain_row_slack);
    for (size_t i = 0; i < width;) {
        i += read_bit_blocks(header->stream, out, i, width - i);
        if (i < width) {
            out[i / 8] = static_cast<unsigned char>(
                out[i / 8] | read_plain_bit(header) << (i % 8));
            ++i;
        }
    }
    reverse_bits(out, row_bytes);
}

// Reads count decimal samples a block at a time where the buffer holds a
// block, and byte by byte elsewhere and where a block holds no number it can
// take, a number split between two fills of the buffer included: the reader
// never waits for input past the sample it needs.
void read_plain_samples(const pam_header* header, unsigned char* out,
                        size_t count) {
    auto bytes = static_cast<size_t>(header->bytes_per_sample);
    for (size_t i = 0; i < count;) {
        i += read_sample_blocks(header, out + bytes * i, count - i);
        if (i < count) store_sample(out, i++, read_plain_sample(header), bytes);
    }
}
