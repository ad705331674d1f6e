// The plain readers' block readers: a block of 64 bytes of a plain raster at
// a time, where the stream's buffer holds one, and the turn of a plain PBM
// row's bits into a raw row's order at its end. Each reads what a reader that
// takes a byte at a time would read, and leaves to that reader the bytes it
// cannot take, which give every message but that of a sample above the
// maxval.
#pragma once

#include <cstddef>

#include "pam.h"
#include "stream.h"
#include "vector_code.h"

// Reads up to count decimal samples of a plain PGM or PPM from the stream a
// block at a time, while the buffer holds a block and the block a number,
// into out, a raw row of bytes_per_sample-byte samples; returns how many.
// Ends the program on a sample above the maxval.
size_t read_sample_blocks(const pam_header* header, unsigned char* out,
                          size_t count);

// Reads up to count bits of a plain PBM from the stream a block at a time,
// while the buffer holds a block and the block a bit, into the row at out
// from bit position on, ORed in, a byte's first bit lowest and a '1' (black)
// as 1; returns how many. The row holds 8 bytes past the byte of its last
// bit.
size_t read_bit_blocks(pm_stream* stream, unsigned char* out, size_t position,
                       size_t count);

// Turns the bits of each of a row's first bytes into the opposite order, a
// byte's first bit highest; it may turn the bytes of the row's slack too.
void reverse_bits(unsigned char* row, size_t bytes);

// The versions of those, of which they call the one in use: the portable
// block readers, and where the build holds them the readers in SSE4.1, in
// AVX2 and in AVX-512, which the processor must run, and in NEON. The
// AVX-512 version reads samples alone, and bits by the AVX2 version.
size_t read_sample_blocks_portable(const pam_header* header, unsigned char* out,
                                   size_t count);
size_t read_bit_blocks_portable(pm_stream* stream, unsigned char* out,
                                size_t position, size_t count);
void reverse_bits_portable(unsigned char* row, size_t bytes);
size_t read_sample_blocks_sse41(const pam_header* header, unsigned char* out,
                                size_t count);
size_t read_bit_blocks_sse41(pm_stream* stream, unsigned char* out,
                             size_t position, size_t count);
void reverse_bits_sse41(unsigned char* row, size_t bytes);
size_t read_sample_blocks_avx2(const pam_header* header, unsigned char* out,
                               size_t count);
size_t read_bit_blocks_avx2(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count);
void reverse_bits_avx2(unsigned char* row, size_t bytes);
size_t read_sample_blocks_neon(const pam_header* header, unsigned char* out,
                               size_t count);
size_t read_bit_blocks_neon(pm_stream* stream, unsigned char* out,
                            size_t position, size_t count);
void reverse_bits_neon(unsigned char* row, size_t bytes);
size_t read_sample_blocks_avx512(const pam_header* header, unsigned char* out,
                                 size_t count);
size_t read_bit_blocks_avx512(pm_stream* stream, unsigned char* out,
                              size_t position, size_t count);
void reverse_bits_avx512(unsigned char* row, size_t bytes);

// The version of these loops that the family runs, for the tests: the one
// in use where the family has it, AVX2 for AVX-512 where it has no AVX-512
// file, and otherwise the portable one. Each version's file gives its own
// (the int, which they ignore, is for the choice's macro).
vector_code plain_blocks_version();
vector_code plain_blocks_version_portable(int);
vector_code plain_blocks_version_sse41(int);
vector_code plain_blocks_version_avx2(int);
vector_code plain_blocks_version_avx512(int);
vector_code plain_blocks_version_neon(int);
