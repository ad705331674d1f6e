// The choice of the version of the plain readers' block readers.
#include "plain_blocks.h"

#include "vector_code.h"

// Each function passes its arguments unchanged to the version of its name for the vector code in
// use, so the row readers need not choose one.
size_t read_sample_blocks(const pam_header* header, unsigned char* out,
                          size_t count) {
    RETURN_VERSION_IN_USE(read_sample_blocks, header, out, count);
}

// position counts bits from out, so a call may start mid-byte: 13 is bit 5 of out[1].
size_t read_bit_blocks(pm_stream* stream, unsigned char* out, size_t position,
                       size_t count) {
    RETURN_VERSION_IN_USE(read_bit_blocks, stream, out, position, count);
}

void reverse_bits(unsigned char* row, size_t bytes) {
    RETURN_VERSION_IN_USE(reverse_bits, row, bytes);
}

vector_code plain_blocks_version() {
    RETURN_VERSION_IN_USE(plain_blocks_version, 0);
}
