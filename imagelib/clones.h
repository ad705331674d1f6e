// AVX2_CLONE before a function with a hot loop builds it twice, for AVX2 and
// for baseline x86-64, and picks one when the program starts. Where the
// toolchain cannot (other systems, other processors) it does nothing.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(IMAGELIB_FUZZING)
#define AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define AVX2_CLONE
#endif
