// The versions of the hot loops: portable C++, and where the build holds
// them, versions in SSE4.1 and in AVX2 intrinsics on x86 processors, and in
// NEON on 64-bit ARM ones, each in files of their own, built with that
// instruction set's flags. All give the
// same rows, sums and messages. The program picks the best one that the
// build holds and the processor runs once, as it starts; each hot loop's
// caller branches on the choice.
#pragma once

enum class vector_code { portable, sse41, avx2, neon };

// The version in use: at start-up, best_vector_code(). The tests set it to
// each version in turn.
extern vector_code vector_code_in_use;

// The best version that this build holds and this processor runs: AVX2
// where the processor has AVX2, BMI1, BMI2 and POPCNT and the system saves
// the AVX registers, SSE4.1 where it has SSE4.1 and POPCNT (every processor
// with SSE4.1 but Intel's Penryn, of 2008), NEON on every 64-bit ARM
// processor, and otherwise the portable loops.
vector_code best_vector_code();

// Whether this build holds code and this processor runs it.
bool runs_vector_code(vector_code code);

// The version's name, as --version prints it: "portable", "SSE4.1", "AVX2",
// "NEON".
const char* vector_code_name(vector_code code);
