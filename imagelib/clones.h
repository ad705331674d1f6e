// VECTOR_CLONES before a function with a hot loop builds it once for each
// target that the build's CORVANE_CLONES names (by default AVX-512, as
// x86-64-v4, AVX2 and baseline x86-64), and picks one when the program
// starts. Elsewhere it does nothing, and the loop is built once: on other
// systems and processors, with "default" alone, and with clang 14, whose
// link-time optimisation loses the clones of functions in anonymous
// namespaces.
//
// Where CORVANE_CLONES names x86-64-v4, PEXT_VERSION and PORTABLE_VERSION
// instead mark two definitions of one function: one for that target, which
// may use BMI2's parallel bit extract, and one for every other processor.
// Only x86-64-v4 gets it: every processor of that level extracts bits in one
// cycle, where AMD's before family 25, which have AVX2, take up to hundreds.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(__clang__) && defined(CORVANE_CLONE_TARGETS)
#define VECTOR_CLONES __attribute__((target_clones(CORVANE_CLONE_TARGETS)))
#ifdef CORVANE_PEXT_TARGET
#define PEXT_VERSION __attribute__((target(CORVANE_PEXT_TARGET)))
#define PORTABLE_VERSION __attribute__((target("default")))
#endif
#else
#define VECTOR_CLONES
#endif
