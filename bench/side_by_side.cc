// Times the versions of the hot loops side by side, in one process: the
// plain sample readers on the same texts held whole in the stream's buffer,
// each text's rows read through the plain row reader; and the row loops on
// the same pair of rows of each raw layout, held in the processor's L2
// cache; every version that the processor runs. Each version runs once
// untimed, then the best of several rounds of each is taken, the versions
// taking turns. Prints each speed, the ratios and the processor; fails where
// the AVX2 plain reader is under a least ratio to the SSE4.1 or portable
// one's speed, or an AVX-512 version to the AVX2 one's, set on every plain
// text and every layout, where a version that has lost its point, or falls
// back to a slower loop, would be; a plain text under one is timed again,
// up to three times in all, before it fails. On a processor that runs no AVX2
// it says so and succeeds; on one that runs no AVX-512, it times the rest.
//
// Usage: side_by_side [ROUNDS]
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
#include "plain/plain.h"
#include "row_loops.h"
#include "stream.h"
#include "vector_code.h"

namespace {

// A text to read, and the least ratios of speeds that it must reach: of
// the AVX2 reader to the SSE4.1 one and to the portable one, and of the
// AVX-512 reader to the AVX2 one.
struct text_kind {
    const char* name;
    int format;
    unsigned int maxval;
    int width, per_line;
    int leading_zeros;  // every value written with at least this many digits
    const char* blank;  // between values on a line
    const char* line_end;
    double least_over_sse41, least_over_portable, least_avx512;
};

// An AMD EPYC of family 26 measures the AVX2 reader at 1.9 to 2.4 times the
// SSE4.1 one and 3.5 to 6.2 times the portable one (8 to 11 on 70 blanks)
// on rows of thousands of samples, and the AVX-512 reader, which tests its
// blocks' faults once a group of 8, at 2.2 to 2.5 times the AVX2 one on
// 8-bit texts, 1.9 to 2.0 on 16-bit ones of 5 digits and 1.35 to 1.45 on
// those of 4. The least ratios of AVX-512 are about two thirds of those;
// those of AVX2 lower, as a pipeline model gives other processors less of
// its gain: all of them above what a version that falls back to a slower
// reader reaches, 1 to the SSE4.1 one and 0.1 to 0.35 to the portable one.
const text_kind kinds[] = {
    {"plain 8-bit grey", 2, 255, 4096, 4096, 0, " ", "\n", 1.2, 2, 1.3},
    {"plain 16-bit grey", 2, 65535, 4096, 4096, 0, " ", "\n", 1.2, 2, 1.2},
    {"plain 8-bit colour", 3, 255, 2048, 12, 0, " ", "\n", 1.2, 2, 1.3},
    {"8-bit grey, every value in 4 digits", 2, 255, 4096, 4096, 4, " ", "\n",
     1.2, 2, 1.3},
    {"8-bit grey, tab-separated", 2, 255, 4096, 16, 0, "\t", "\n", 1.2, 2, 1.3},
    {"16-bit grey, maxval 1023, one value a line, CR LF", 2, 1023, 4096, 1, 0,
     "", "\r\n", 1.2, 2, 0.9},
    {"8-bit grey, 70 blanks between values", 2, 255, 1024, 1024, 0,
     "                                                                      ",
     "\n", 3, 4, 1.3},
    {"grey, maxval 1", 2, 1, 4096, 4096, 0, " ", "\n", 1.2, 2, 1.3},
    {"grey, maxval 99", 2, 99, 4096, 4096, 0, " ", "\n", 1.2, 2, 1.3},
    {"grey, maxval 9999", 2, 9999, 4096, 4096, 0, " ", "\n", 1.2, 2, 0.9},
    {"grey, maxval 10000", 2, 10000, 4096, 4096, 0, " ", "\n", 1.2, 2, 1.2},
    // Narrow rows, whose last block the reader cuts at the row's end, by the
    // select of the left-th end and by clearing up to 8: the AVX2 reader 1.5
    // times the SSE4.1 one and 1.7 to 2.7 times the portable one, the
    // AVX-512 reader 1.3 to 1.6 times the AVX2 one.
    {"8-bit grey, rows of 32 samples", 2, 255, 32, 32, 0, " ", "\n", 1.1, 1.6,
     0.9},
    {"16-bit grey, rows of 8 samples", 2, 65535, 8, 8, 0, " ", "\n", 1.1, 1.2,
     0.7},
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

// A raw layout of the row loops, and the least ratio that the AVX-512 loops
// must reach on it.
struct layout_kind {
    const char* name;
    raw_layout layout;
    size_t pixel_bits;
    double least_ratio;
};

// The design's measures on an AMD EPYC of family 26 are 1.6 (bits), 1.9,
// 1.6, 2.8 and 2.5 times.
const layout_kind layouts[] = {
    {"PBM bits", raw_layout::bits, 1, 1.2},
    {"8-bit grey", raw_layout::bytes, 8, 1.3},
    {"16-bit grey", raw_layout::words, 16, 1.2},
    {"8-bit RGB", raw_layout::rgb_bytes, 24, 1.8},
    {"16-bit RGB", raw_layout::rgb_words, 48, 1.6},
};

// Bytes of each row: two of them, and the sums, in a processor's L2.
const size_t row_bytes = size_t{128} * 1024;

// The seconds that the version takes to sum the pair of rows of width
// pixels, repeats times.
double time_sums(vector_code code, raw_layout layout, const unsigned char* row1,
                 const unsigned char* row2, size_t width, int repeats) {
    vector_code_in_use = code;
    int64_t sums[6] = {};
    int64_t total = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        sum_raw_rows(layout, row1, row2, width, sums);
        total += sums[0];
    }
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    // The sums are used, so that no run is left out.
    if (total == -1) printf("\n");
    return took.count();
}

// Times every version of the row loops that the processor runs on each
// layout; returns false where the AVX-512 loops are short of a least ratio.
bool time_row_loops(int rounds) {
    const vector_code codes[] = {vector_code::portable, vector_code::sse41,
                                 vector_code::avx2, vector_code::avx512};
    const int repeats = 50;
    random_source random{20270104};
    std::vector<unsigned char> rows[2];
    for (auto& row : rows) {
        row.resize(row_bytes);
        for (unsigned char& byte : row)
            byte = static_cast<unsigned char>(random.below(256));
    }
    bool short_of = false;
    for (const layout_kind& k : layouts) {
        size_t width = 8 * row_bytes / k.pixel_bits;
        double best[4] = {1e30, 1e30, 1e30, 1e30};
        for (vector_code code : codes)
            if (runs_vector_code(code))
                time_sums(code, k.layout, rows[0].data(), rows[1].data(), width,
                          repeats);
        for (int round = 0; round < rounds; ++round)
            for (int v = 0; v < 4; ++v)
                if (runs_vector_code(codes[v]))
                    best[v] = std::min(
                        best[v], time_sums(codes[v], k.layout, rows[0].data(),
                                           rows[1].data(), width, repeats));
        double bytes =
            2.0 * static_cast<double>(width * k.pixel_bits / 8) * repeats;
        printf("%-12s", k.name);
        for (int v = 0; v < 4; ++v)
            if (runs_vector_code(codes[v]))
                printf(" %s %6.1f GB/s", vector_code_name(codes[v]),
                       bytes / best[v] / 1e9);
        double ratio = best[2] / best[3];
        bool short_here = ratio < k.least_ratio;
        short_of = short_of || short_here;
        printf(": AVX-512 %4.2f times AVX2 (at least %.1f)%s\n", ratio,
               k.least_ratio, short_here ? ", under it" : "");
    }
    return !short_of;
}

// The ratio of the speeds of two versions, which prints and says whether
// it is short of its least.
bool ratio_met(const char* of, const char* to, double ratio, double least) {
    bool met = ratio >= least;
    printf("  %s %4.2f times %s (at least %.1f)%s", of, ratio, to, least,
           met ? "" : ", under it");
    return met;
}

// Times the plain sample readers of every version that the processor runs
// on each text; returns false where the AVX2 one is short of a least ratio
// to the SSE4.1 or portable one, or the AVX-512 one to the AVX2 one.
bool time_plain_readers(int rounds) {
    char path[] = "/tmp/corvane-side-by-side-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        perror("mkstemp");
        return false;
    }
    close(fd);
    const vector_code codes[] = {vector_code::portable, vector_code::sse41,
                                 vector_code::avx2, vector_code::avx512};
    bool met = true;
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
        // A text under a least ratio is timed again, twice at most: a
        // slower version is slower every time, where a machine that another
        // process shares may slow one version's rounds once.
        bool text_met = false;
        for (int attempt = 0; attempt < 3 && !text_met; ++attempt) {
            double best[4] = {1e30, 1e30, 1e30, 1e30};
            for (vector_code code : codes)
                if (runs_vector_code(code))
                    time_rows(code, header, raster, row.data());
            for (int round = 0; round < rounds; ++round)
                for (int v = 0; v < 4; ++v)
                    if (runs_vector_code(codes[v]))
                        best[v] = std::min(
                            best[v],
                            time_rows(codes[v], header, raster, row.data()));
            double bytes = static_cast<double>(stream->end - raster);
            printf("%s%s:", k.name, attempt > 0 ? ", again" : "");
            for (int v = 0; v < 4; ++v)
                if (runs_vector_code(codes[v]))
                    printf(" %s %5.2f GB/s", vector_code_name(codes[v]),
                           bytes / best[v] / 1e9);
            printf("\n");
            text_met = ratio_met("AVX2", "SSE4.1", best[1] / best[2],
                                 k.least_over_sse41);
            text_met = ratio_met("AVX2", "portable", best[0] / best[2],
                                 k.least_over_portable) &&
                       text_met;
            if (runs_vector_code(vector_code::avx512))
                text_met = ratio_met("AVX-512", "AVX2", best[2] / best[3],
                                     k.least_avx512) &&
                           text_met;
            printf("\n");
        }
        met = met && text_met;
        pm_close(stream);
    }
    unlink(path);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds < 1) rounds = 1;
    std::string processor = processor_name();
    if (!runs_vector_code(vector_code::avx2) ||
        !runs_vector_code(vector_code::sse41)) {
        printf(
            "the side-by-side benchmark did not run: this build holds no AVX2 "
            "or SSE4.1 version, or this processor (%s) runs no AVX2\n",
            processor.c_str());
        return 0;
    }
    printf("on %s, best of %d rounds\n", processor.c_str(), rounds);
    printf("the plain readers:\n");
    bool plain_met = time_plain_readers(rounds);
    bool rows_met = true;
    if (runs_vector_code(vector_code::avx512)) {
        printf("the row loops, on rows of %zu KiB:\n", row_bytes / 1024);
        rows_met = time_row_loops(rounds);
    } else {
        printf(
            "the AVX-512 versions did not run: this build holds none, or this "
            "processor lacks AVX-512 F, BW, VL, VBMI or VBMI2, or its system "
            "does not save the AVX-512 registers\n");
    }
    vector_code_in_use = best_vector_code();
    if (!plain_met)
        fprintf(stderr,
                "a plain reader is short of its least ratio to a slower "
                "version's\n");
    if (!rows_met)
        fprintf(stderr,
                "the AVX-512 row loops are short of their least ratio to the "
                "AVX2 ones\n");
    return plain_met && rows_met ? 0 : 1;
}
