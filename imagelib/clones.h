// VECTOR_CLONES before a function with a hot loop builds it three times, for
// AVX-512 (x86-64-v4), for AVX2 and for baseline x86-64, and picks one when
// the program starts. Elsewhere it does nothing: on other systems and
// processors, and with clang 14, whose link-time optimisation loses the
// clones of functions in anonymous namespaces.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(__clang__)
#define VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VECTOR_CLONES
#endif
