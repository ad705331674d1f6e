// VECTOR_CLONES before a function with a hot loop builds it once for each
// target that the build's CORVANE_CLONES names (by default AVX-512, as
// x86-64-v4, AVX2 and baseline x86-64), and picks one when the program
// starts. Elsewhere it does nothing, and the loop is built once: on other
// systems and processors, with "default" alone, and with clang 14, whose
// link-time optimisation loses the clones of functions in anonymous
// namespaces.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(__clang__) && defined(CORVANE_CLONE_TARGETS)
#define VECTOR_CLONES __attribute__((target_clones(CORVANE_CLONE_TARGETS)))
#else
#define VECTOR_CLONES
#endif
