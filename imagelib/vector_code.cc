// The choice of the hot loops' version, from the processor's features as the
// compiler's run-time library reads them (cpuid, and xgetbv for whether the
// system saves the AVX and AVX-512 registers), which GCC, clang and MinGW
// all provide.
#include "vector_code.h"

bool runs_vector_code(vector_code code) {
    switch (code) {
    case vector_code::portable: return true;
    case vector_code::sse41:
#ifdef CORVANE_SSE41
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    case vector_code::avx2:
#ifdef CORVANE_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    case vector_code::avx512:
#ifdef CORVANE_AVX512
        return runs_vector_code(vector_code::avx2) &&
               __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2");
#else
        return false;
#endif
    case vector_code::neon:
#ifdef CORVANE_NEON
        return true;  // in every 64-bit ARM processor
#else
        return false;
#endif
    }
    return false;
}

vector_code best_vector_code() {
    if (runs_vector_code(vector_code::avx512)) return vector_code::avx512;
    if (runs_vector_code(vector_code::avx2)) return vector_code::avx2;
    if (runs_vector_code(vector_code::sse41)) return vector_code::sse41;
    if (runs_vector_code(vector_code::neon)) return vector_code::neon;
    return vector_code::portable;
}

vector_code vector_code_in_use = best_vector_code();

const char* vector_code_name(vector_code code) {
    switch (code) {
    case vector_code::portable: return "portable";
    case vector_code::sse41: return "SSE4.1";
    case vector_code::avx2: return "AVX2";
    case vector_code::avx512: return "AVX-512";
    case vector_code::neon: return "NEON";
    }
    return "portable";
}
