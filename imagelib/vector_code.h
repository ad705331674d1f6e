// The versions of the hot loops: portable C++, and where the build holds
// them, versions in SSE4.1, AVX2 and AVX-512 intrinsics on x86 processors
// (AVX-512 on 64-bit ones), and in NEON on 64-bit ARM ones, each in files of
// their own, built with that instruction set's flags. All give the same rows,
// sums and messages. The program picks the best one that the build holds and
// the processor runs once, as it starts.
//
// The hot loops come in families, each laid out alike: a family F has F.h,
// its interface and every version's declarations; F.cc, the choice of the
// version in use, and nothing else; F_portable.cc, the portable version;
// and F_V.cc for each vector version V that it has (avx512, avx2, sse41,
// neon); a family without an AVX-512 file runs its AVX2 version there. A
// body that versions share is in a file F_..._tpl.h, all of it in an
// anonymous namespace, so that each file that includes it builds its own
// copy with its own instruction set. CMake builds each F_V.cc of a version
// that the build holds with V's flags, and defines CORVANE_FAMILY_HAS_V in
// F.cc, whose functions choose with RETURN_VERSION_IN_USE.
#pragma once

enum class vector_code { portable, sse41, avx2, avx512, neon };

// The version in use: at start-up, best_vector_code(). The tests set it to
// each version in turn.
extern vector_code vector_code_in_use;

// The best version that this build holds and this processor runs: AVX-512
// where the processor has what AVX2 needs and AVX-512 F, BW, VL, VBMI and
// VBMI2, and the system saves the AVX-512 registers; AVX2
// where the processor has AVX2, BMI1, BMI2 and POPCNT and the system saves
// the AVX registers, SSE4.1 where it has SSE4.1 and POPCNT (every processor
// with SSE4.1 but Intel's Penryn, of 2008), NEON on every 64-bit ARM
// processor, and otherwise the portable loops.
vector_code best_vector_code();

// Whether this build holds code and this processor runs it.
bool runs_vector_code(vector_code code);

// The version's name, as --version prints it: "portable", "SSE4.1", "AVX2",
// "AVX-512", "NEON".
const char* vector_code_name(vector_code code);

// In a family's F.cc: returns function_V(arguments...) where the version V
// is in use and the family has it in this build, and otherwise
// function_portable(arguments...). A plain branch on vector_code_in_use, so
// that a build of the portable version alone calls, and can inline, it
// alone.
#define RETURN_VERSION_IN_USE(function, ...)  \
    CORVANE_AVX512_ARM(function, __VA_ARGS__) \
    CORVANE_AVX2_ARM(function, __VA_ARGS__)   \
    CORVANE_SSE41_ARM(function, __VA_ARGS__)  \
    CORVANE_NEON_ARM(function, __VA_ARGS__)   \
    return function##_portable(__VA_ARGS__)

#ifdef CORVANE_FAMILY_HAS_AVX512
#define CORVANE_AVX512_ARM(function, ...)          \
    if (vector_code_in_use == vector_code::avx512) \
        return function##_avx512(__VA_ARGS__);
#else
#define CORVANE_AVX512_ARM(function, ...)
#endif
// The AVX2 arm takes AVX-512 too where the build holds it: a build never
// holds AVX-512 without AVX2.
#ifdef CORVANE_AVX512
#define CORVANE_AVX2_IN_USE                     \
    (vector_code_in_use == vector_code::avx2 || \
     vector_code_in_use == vector_code::avx512)
#else
#define CORVANE_AVX2_IN_USE (vector_code_in_use == vector_code::avx2)
#endif
#ifdef CORVANE_FAMILY_HAS_AVX2
#define CORVANE_AVX2_ARM(function, ...) \
    if (CORVANE_AVX2_IN_USE) return function##_avx2(__VA_ARGS__);
#else
#define CORVANE_AVX2_ARM(function, ...)
#endif
#ifdef CORVANE_FAMILY_HAS_SSE41
#define CORVANE_SSE41_ARM(function, ...)          \
    if (vector_code_in_use == vector_code::sse41) \
        return function##_sse41(__VA_ARGS__);
#else
#define CORVANE_SSE41_ARM(function, ...)
#endif
#ifdef CORVANE_FAMILY_HAS_NEON
#define CORVANE_NEON_ARM(function, ...)          \
    if (vector_code_in_use == vector_code::neon) \
        return function##_neon(__VA_ARGS__);
#else
#define CORVANE_NEON_ARM(function, ...)
#endif
