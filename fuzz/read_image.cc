// Reads arbitrary bytes as one image, header and then every row, as a file
// or, built with FUZZ_THROUGH_PIPE, as a pipe of unknown size.
#include <stdexcept>

#include "fuzz_input.h"
#include "pam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = -1;
#ifdef FUZZ_THROUGH_PIPE
    std::string name = pipe_file(data, size, &fd);
#else
    std::string name = memory_file(data, size, &fd);
#endif
    try {
        pam_header header;
        pnm_readpaminit(pm_openr(name.c_str()), &header, sizeof header);
        tuple* row = pnm_allocpamrow(&header);
        for (int y = 0; y < header.height; ++y) pnm_readpamrow(&header, row);
        pm_freerow(row);
    } catch (const std::runtime_error&) {
    }
    pm_release_all();
    close(fd);
    return 0;
}
