// Times the AVX-512 plain sample reader against the AVX2 one side by side,
// in one process, on the same texts held whole in the stream's buffer: each
// text's rows read through the plain row reader, each version after a run
// that is not timed, the best of several rounds of each, the versions taking
// turns. Prints each text's speed in both and the ratio, and the processor;
// fails where the AVX-512 reader is under a text's least ratio to the AVX2
// one's speed (1.2 to 4), where a version that has lost its point, or falls
// back to a slower reader on that text, would be. On a processor that does
// not run the AVX-512 version it says so, and why, and succeeds.
//
// Usage: plain_readers [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pam.h"
#include "plain.h"
#include "stream.h"
#include "vector_code.h"

namespace {

// A text to read, and the least ratio of speeds that it must reach.
struct text_kind {
    const char* name;
    int format;
    unsigned int maxval;
    int width, per_line;
    int leading_zeros;  // every value written with at least this many digits
    const char* blank;  // between values on a line
    const char* line_end;
    double least_ratio;
};

// Each least ratio is about half what an AMD EPYC of family 26 measures, and
// far above what a version that falls back to a slower reader on that text
// reaches, under 0.6.
const text_kind kinds[] = {
    {"plain 8-bit grey", 2, 255, 4096, 4096, 0, " ", "\n", 1.5},
    {"plain 16-bit grey", 2, 65535, 4096, 4096, 0, " ", "\n", 1.3},
    {"plain 8-bit colour", 3, 255, 2048, 12, 0, " ", "\n", 1.5},
    {"8-bit grey, every value in 4 digits", 2, 255, 4096, 4096, 4, " ", "\n",
     1.5},
    {"8-bit grey, tab-separated", 2, 255, 4096, 16, 0, "\t", "\n", 1.5},
    {"16-bit grey, maxval 1023, one value a line, CR LF", 2, 1023, 4096, 1, 0,
     "", "\r\n", 1.2},
    {"8-bit grey, 70 blanks between values", 2, 255, 1024, 1024, 0,
     "                                                                      ",
     "\n", 4},
    {"grey, maxval 1", 2, 1, 4096, 4096, 0, " ", "\n", 1.5},
    {"grey, maxval 99", 2, 99, 4096, 4096, 0, " ", "\n", 1.5},
    {"grey, maxval 9999", 2, 9999, 4096, 4096, 0, " ", "\n", 1.2},
    {"grey, maxval 10000", 2, 10000, 4096, 4096, 0, " ", "\n", 1.3},
};

// About 2 MB of text: as much as the processor's caches hold, so that the
// readers are timed and not the memory.
const size_t text_bytes = size_t{2} << 20;

struct random_source {
    uint32_t state;
    uint32_t below(uint32_t limit) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state % limit;
    }
};

// The text of a plain image of kind k, of as many rows as make about
// text_bytes, and the number of rows.
std::string make_text(const text_kind& k, int* height) {
    random_source random{20261218};
    int depth = k.format == 3 ? 3 : 1;
    std::string raster;
    int rows = 0;
    while (raster.size() < text_bytes) {
        for (int i = 0; i < k.width * depth; ++i) {
            std::string digits = std::to_string(random.below(k.maxval + 1));
            auto least = static_cast<size_t>(k.leading_zeros);
            if (digits.size() < least)
                digits.insert(0, least - digits.size(), '0');
            raster += digits;
            raster += (i + 1) % k.per_line == 0 || i + 1 == k.width * depth
                          ? k.line_end
                          : k.blank;
        }
        ++rows;
    }
    *height = rows;
    return "P" + std::to_string(k.format) + "\n" + std::to_string(k.width) +
           " " + std::to_string(rows) + "\n" + std::to_string(k.maxval) + "\n" +
           raster;
}

// The processor, as Linux names it.
std::string processor_name() {
    std::ifstream info("/proc/cpuinfo");
    std::string line, name, family, model;
    while (std::getline(info, line) && (name.empty() || model.empty())) {
        auto value = [&line] { return line.substr(line.find(':') + 2); };
        if (line.rfind("model name", 0) == 0) name = value();
        if (line.rfind("cpu family", 0) == 0) family = value();
        if (line.rfind("model\t", 0) == 0) model = value();
    }
    if (name.empty()) return "a processor that /proc/cpuinfo does not name";
    return name + ", family " + family + " model " + model;
}

// The seconds that the version takes to read every row of the image whose
// whole text the stream holds, from its raster's first byte.
double time_rows(vector_code code, const pam_header& header,
                 const unsigned char* raster, unsigned char* row) {
    vector_code_in_use = code;
    pm_stream* stream = header.stream;
    stream->next = raster;
    stream->rows_read = 0;
    auto count =
        static_cast<size_t>(header.width) * static_cast<size_t>(header.depth);
    auto start = std::chrono::steady_clock::now();
    for (int y = 0; y < header.height; ++y) {
        read_plain_samples(&header, row, count);
        ++stream->rows_read;
    }
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds < 1) rounds = 1;
    std::string processor = processor_name();
    if (!runs_vector_code(vector_code::avx512)) {
        printf("the plain readers' side-by-side benchmark did not run: %s\n",
               runs_vector_code(vector_code::avx2)
                   ? ("this processor (" + processor +
                      ") lacks AVX-512 F, BW, VL, VBMI or VBMI2, or its "
                      "system does not save the AVX-512 registers")
                         .c_str()
                   : "this build holds no AVX-512 version, or this "
                     "processor runs no AVX2");
        return 0;
    }
    printf(
        "the plain readers, AVX-512 against AVX2, on %s: best of %d "
        "rounds\n",
        processor.c_str(), rounds);
    char path[] = "/tmp/corvane-plain-readers-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    close(fd);
    bool failed = false;
    for (const text_kind& k : kinds) {
        int height = 0;
        std::string text = make_text(k, &height);
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        pm_stream* stream = pm_openr(path);
        pam_header header;
        pnm_readpaminit(stream, &header, sizeof header);
        // The whole text in the buffer, which may have moved.
        stream_fill(stream, text.size() + 1);
        std::vector<unsigned char> row(
            static_cast<size_t>(header.width) *
                static_cast<size_t>(header.depth) *
                static_cast<size_t>(header.bytes_per_sample) +
            plain_row_slack);
        const unsigned char* raster = stream->next;
        const vector_code codes[2] = {vector_code::avx2, vector_code::avx512};
        double best[2] = {1e30, 1e30};
        for (vector_code code : codes)
            time_rows(code, header, raster, row.data());
        for (int round = 0; round < rounds; ++round)
            for (int v = 0; v < 2; ++v)
                best[v] = std::min(
                    best[v], time_rows(codes[v], header, raster, row.data()));
        double bytes = static_cast<double>(stream->end - raster);
        double ratio = best[0] / best[1];
        bool short_of = ratio < k.least_ratio;
        failed = failed || short_of;
        printf(
            "%-50s AVX2 %5.2f GB/s, AVX-512 %5.2f GB/s: %5.2f times (at "
            "least %.1f)%s\n",
            k.name, bytes / best[0] / 1e9, bytes / best[1] / 1e9, ratio,
            k.least_ratio, short_of ? ", under it" : "");
        pm_close(stream);
    }
    unlink(path);
    vector_code_in_use = best_vector_code();
    if (failed) {
        fprintf(stderr,
                "the AVX-512 plain reader is short of its least ratio to "
                "the AVX2 one\n");
        return 1;
    }
    return 0;
}
