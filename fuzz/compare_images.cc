// Runs the whole program on two images cut from the fuzzer's bytes: the first
// two bytes give the first image's length, modulo what follows them.
#include <cstdio>
#include <stdexcept>

#include "fuzz_input.h"
#include "pam.h"

// The program's main, renamed by the build.
int corvane_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The report is not what is being tested.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t rest = size - 2;
    size_t first = (data[0] | static_cast<size_t>(data[1]) << 8) % (rest + 1);
    int fd1 = -1, fd2 = -1;
    std::string name1 = memory_file(data + 2, first, &fd1);
    std::string name2 = memory_file(data + 2 + first, rest - first, &fd2);
    std::string program = "corvane";
    char* argv[] = {program.data(), name1.data(), name2.data(), nullptr};
    try {
        corvane_main(3, argv);
    } catch (const std::runtime_error&) {
    }
    pm_release_all();
    close(fd1);
    close(fd2);
    return 0;
}
