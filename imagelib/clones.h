// VECTOR_CLONES before a function with a hot loop builds it once for each
// target that the build's CORVANE_CLONES names (by default AVX-512, as
// x86-64-v4, AVX2 and baseline x86-64), and picks one when the program
// starts. Elsewhere it does nothing, and the loop is built once: on other
// systems and processors, with "default" alone, and with clang 14, whose
// link-time optimisation loses the clones of functions in anonymous
// namespaces.
//
// Where a function has versions of its own for some of those targets, each
// is a definition of it marked with its target, and the program picks one in
// the same way: V4_VERSION where CORVANE_CLONES names x86-64-v4, AVX2_VERSION
// where it names avx2, and PORTABLE_VERSION, the baseline, for every other
// processor (empty where there are no versions, so that it marks the one
// definition).
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(__clang__) && defined(CORVANE_CLONE_TARGETS)
#define VECTOR_CLONES __attribute__((target_clones(CORVANE_CLONE_TARGETS)))
#ifdef CORVANE_V4_TARGET
#define V4_VERSION __attribute__((target("arch=x86-64-v4")))
#endif
#ifdef CORVANE_AVX2_TARGET
#define AVX2_VERSION __attribute__((target("avx2")))
#endif
#if defined(V4_VERSION) || defined(AVX2_VERSION)
#define PORTABLE_VERSION __attribute__((target("default")))
#endif
#else
#define VECTOR_CLONES
#endif

#ifndef PORTABLE_VERSION
#define PORTABLE_VERSION
#endif
