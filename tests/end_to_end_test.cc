// The built program, run on files the tests write: its arguments, options,
// output streams and exit status, and its reports against a reference.
//
// CORVANE_PROGRAM in the environment, if set, is the command that runs the
// program, words separated by blanks (for example a cross-built program under
// an emulator); otherwise the program that this build made is run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compare.h"
#include "test_files.h"

using namespace std::string_literals;

namespace {

enum class output { captured, closed, full_device };

// The program's standard input: a pipe that input is written to; closed; a
// non-blocking pipe that stays empty and open while the program runs; or a
// file that holds input, standing at input_offset.
enum class standard_input { pipe, closed, empty_nonblocking_pipe, file };

struct run_options {
    std::string input;
    standard_input in = standard_input::pipe;
    size_t input_offset = 0;
    output out = output::captured;
    const char* locale = nullptr;  // LC_ALL for the program, if set
};

struct run_result {
    int status;  // the exit status, or -1 if the program did not exit
    std::string out, err;
};

// Waits for the child to end, for at most a minute (the program may run
// under valgrind or an emulator), and kills it if it has not ended by then.
// Returns its status as waitpid gives it, or -1 if it was killed.
int wait_bounded(pid_t child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    useconds_t pause = 100;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(pause);
        pause = pause < 50000 ? 2 * pause : pause;
    }
    return status;
}

std::vector<std::string> program_command() {
    const char* given = getenv("CORVANE_PROGRAM");
    std::istringstream words(given != nullptr ? given : CORVANE_PROGRAM);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    return command;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The word size in bits of the program under test, read from its own file,
// the last word of its command: an ELF program's class, or a Windows
// program's optional header. This test process may be of another word size
// (a 64-bit one testing a 32-bit Windows program under wine). Fails the test
// and returns 0 when the file is neither.
int program_word_bits() {
    std::string path = program_command().back();
    std::ifstream file(path, std::ios::binary);
    std::string start(4096, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<size_t>(file.gcount()));
    auto byte = [&start](size_t at) {
        return at < start.size() ? static_cast<unsigned char>(start[at]) : 0u;
    };
    if (start.compare(0, 4, "\177ELF") == 0) {
        if (byte(4) == 1) return 32;  // ELFCLASS32
        if (byte(4) == 2) return 64;  // ELFCLASS64
    }
    if (start.compare(0, 2, "MZ") == 0) {
        // The PE header's offset, at 0x3c; its optional header's magic
        // follows the 4-byte signature and the 20-byte file header.
        size_t header =
            byte(0x3c) | byte(0x3d) << 8 | byte(0x3e) << 16 | byte(0x3f) << 24;
        if (header + 26 <= start.size() &&
            start.compare(header, 4, "PE\0\0"s) == 0) {
            unsigned int magic = byte(header + 24) | byte(header + 25) << 8;
            if (magic == 0x10b) return 32;  // PE32
            if (magic == 0x20b) return 64;  // PE32+
        }
    }
    ADD_FAILURE() << "cannot tell the word size of " << path
                  << ": neither an ELF nor a Windows program";
    return 0;
}

// Runs the program in the test folder, with these arguments.
run_result run_corvane(const std::vector<std::string>& arguments,
                       const run_options& options = {}) {
    std::vector<std::string> command = program_command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string out_path = test_folder() + "/stdout.txt";
    std::string err_path = test_folder() + "/stderr.txt";

    std::string in_path = test_folder() + "/stdin.bin";
    if (options.in == standard_input::file) {
        std::ofstream(in_path, std::ios::binary) << options.input;
    }
    int input[2];
    if (pipe(input) != 0) return {-1, "", "cannot make a pipe"};
    if (options.in == standard_input::empty_nonblocking_pipe)
        fcntl(input[0], F_SETFL, fcntl(input[0], F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (options.in == standard_input::file) {
            int file = open(in_path.c_str(), O_RDONLY);
            if (file < 0 ||
                lseek(file, static_cast<off_t>(options.input_offset),
                      SEEK_SET) < 0)
                _exit(126);
            dup2(file, 0);
            close(file);
        } else {
            dup2(input[0], 0);
        }
        close(input[0]);
        close(input[1]);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        if (options.out == output::closed) {
            close(1);
        } else {
            const char* path = options.out == output::full_device
                                   ? "/dev/full"
                                   : out_path.c_str();
            dup2(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        }
        if (options.locale != nullptr) setenv("LC_ALL", options.locale, 1);
        if (chdir(test_folder().c_str()) != 0) _exit(126);
        if (options.in == standard_input::closed) close(0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    if (options.in == standard_input::pipe && !options.input.empty() &&
        write(input[1], options.input.data(), options.input.size()) < 0) {
        // The program may end before it reads all of its input.
    }
    // An empty pipe that stays open has no end for the program to read.
    if (options.in != standard_input::empty_nonblocking_pipe) close(input[1]);
    int status = wait_bounded(child);
    if (options.in == standard_input::empty_nonblocking_pipe) close(input[1]);
    return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            options.out == output::captured ? read_file(out_path) : "",
            read_file(err_path)};
}

// Expects a run to have printed out and err, and ended with status.
void expect_run(const run_result& got, const std::string& out,
                const std::string& err, int status) {
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
    EXPECT_EQ(got.status, status);
}

const std::string grey_a = "P5 2 1 255\n\x0a\x14";  // 10 20
const std::string grey_b = "P2 2 1 255\n10 23";     // 10 23: sum 9
// Bytes that a text-mode stream would change or stop at: CR LF and Ctrl-Z.
const std::string ctrl_z = "P5 4 1 255\n\x1a\r\n\x1a";

class end_to_end : public testing::Test {
protected:
    static void SetUpTestSuite() {
        write_test_file("a.pgm", grey_a);
        write_test_file("b.pgm", grey_b);
        write_test_file("-a.pgm", grey_a);
        write_test_file("-b.pgm", grey_b);
        write_test_file("wide.pgm", "P5 3 1 255\n\x0a\x14\x1e");
        write_test_file("tall.pgm", "P5 2 2 255\n\x0a\x14\x0a\x14");
        write_test_file("deep.pgm", "P5 2 1 65535\n\x00\x0a\x00\x14"s);
        // 2 x 1 colour pair: the second pixel's red differs by 51.
        write_test_file("c.ppm", "P6 2 1 255\n\x10\x20\x30\x40\x50\x60");
        write_test_file("d.ppm", "P3 2 1 255\n16 32 48 115 80 96");
        write_test_file("c.pam",
                        "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"
                        "TUPLTYPE RGB\nENDHDR\n\x10\x20\x30\x40\x50\x60");
        // Only the first plane of a greyscale tuple is compared.
        const std::string two_planes =
            "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"
            "ENDHDR\n";
        write_test_file("planes1.pam", two_planes + "\x05\x01");
        write_test_file("planes2.pam", two_planes + "\x05\x02");
        write_test_file("plain.pbm", "P1 9 1\n110000001");
        write_test_file("raw.pbm", "P4 9 1\n\xc0\x80");
        write_test_file("bad.pgm", "P9");
        write_test_file("types.pam",
                        "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"
                        "TUPLTYPE MASK\nENDHDR\n\x01\x02");
        write_test_file("ctrl_z.pgm", ctrl_z);
        write_test_file("hostile.pam",
                        "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"
                        "TUPLTYPE \x1b]0;owned\x07\x1b[2J\nENDHDR\n\x01\x02");
        mkdir((test_folder() + "/folder").c_str(), 0755);
    }
};

struct run_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out, err;
    // The errors instead where the program is a 32-bit one, if they differ.
    const char* err_of_32_bits = nullptr;
};

void PrintTo(const run_case& c, std::ostream* out) { *out << c.name; }

class runs : public end_to_end, public testing::WithParamInterface<run_case> {};

TEST_P(runs, with_its_output_and_status) {
    const run_case& c = GetParam();
    run_options options;
    options.input = c.input;
    run_result got = run_corvane(c.arguments, options);
    bool of_32_bits = c.err_of_32_bits != nullptr && program_word_bits() == 32;
    expect_run(got, c.out, of_32_bits ? c.err_of_32_bits : c.err, c.status);
}

// The vector code that this build should run on this processor, from what
// the processor has and not from the program's own choice: NEON on every
// 64-bit ARM build that holds it; on x86 the best version that the build
// holds whose features the kernel lists for the processor (it lists the
// AVX ones only where the system saves their registers); else portable.
std::string expected_vector_code() {
#ifdef CORVANE_NEON
    return "NEON";
#else
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line) && line.rfind("flags", 0) != 0) {
    }
    std::istringstream words(line);
    std::vector<std::string> flags{std::istream_iterator<std::string>(words),
                                   std::istream_iterator<std::string>()};
    auto has = [&flags](std::initializer_list<const char*> wanted) {
        for (const char* flag : wanted)
            if (std::find(flags.begin(), flags.end(), flag) == flags.end())
                return false;
        return true;
    };
    bool avx2 = has({"avx2", "bmi1", "bmi2", "popcnt"});
    (void)avx2;
#ifdef CORVANE_AVX512
    if (avx2 &&
        has({"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vbmi2"}))
        return "AVX-512";
#endif
#ifdef CORVANE_AVX2
    if (avx2) return "AVX2";
#endif
#ifdef CORVANE_SSE41
    if (has({"sse4_1", "popcnt"})) return "SSE4.1";
#endif
    return "portable";
#endif
}

// --version names the version and the vector code that runs: the one that
// this build should run on this processor, where the program is this
// build's own; one of them where it runs elsewhere (under an emulator, or
// another build).
TEST_F(end_to_end, version_names_its_vector_code) {
    for (auto arguments :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"a.pgm", "-version", "b.pgm"}}) {
        SCOPED_TRACE(arguments[0]);
        run_result got = run_corvane(arguments);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, "");
        std::string first = "corvane " CORVANE_VERSION "\nvector code: ";
        ASSERT_EQ(got.out.substr(0, first.size()), first);
        std::string code = got.out.substr(first.size());
        if (getenv("CORVANE_PROGRAM") == nullptr) {
            EXPECT_EQ(code, expected_vector_code() + "\n");
        } else {
            EXPECT_THAT(code, testing::AnyOf("portable\n", "SSE4.1\n", "AVX2\n",
                                             "AVX-512\n", "NEON\n"));
        }
    }
}

const std::string takes_two =
    "corvane: Takes two arguments:  specifications of the two files.\n";
const std::string grey_ab = "PSNR between a.pgm and b.pgm: 41.60 dB\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    command_line, runs,
    testing::Values(
        run_case{"no_arguments", {}, "", 1, "", takes_two},
        // No file is opened before the count is checked.
        run_case{"one_argument", {"missing.pgm"}, "", 1, "", takes_two},
        run_case{"grey_pair", {"a.pgm", "b.pgm"}, "", 0, grey_ab, ""},
        run_case{"grey_pair_swapped", {"b.pgm", "a.pgm"}, "", 0,
                 "PSNR between b.pgm and a.pgm: 41.60 dB\n", ""},
        run_case{"further_arguments_ignored",
                 {"a.pgm", "b.pgm", "missing.pgm", "x"}, "", 0, grey_ab, ""},
        run_case{"identical_pair", {"a.pgm", "a.pgm"}, "", 0,
                 "Images a.pgm and a.pgm don't differ.\n", ""},
        run_case{"colour_pair", {"c.ppm", "d.ppm"}, "", 0,
                 "PSNR between c.ppm and d.ppm:\n"
                 "Y  color component: 27.48 dB\n"
                 "Cb color component: 32.45 dB\n"
                 "Cr color component: 23.01 dB\n",
                 ""},
        run_case{"colour_pam_and_ppm_identical", {"c.pam", "c.ppm"}, "", 0,
                 "PSNR between c.pam and c.ppm:\n"
                 "Y color component doesn't differ.\n"
                 "Cb color component  doesn't differ.\n"
                 "Cr color component doesn't differ.\n",
                 ""},
        run_case{"first_plane_only", {"planes1.pam", "planes2.pam"}, "", 0,
                 "Images planes1.pam and planes2.pam don't differ.\n", ""},
        run_case{"plain_and_raw_pbm", {"plain.pbm", "raw.pbm"}, "", 0,
                 "Images plain.pbm and raw.pbm don't differ.\n", ""},
        // The second file is opened before the first header is read.
        run_case{"second_unopenable_first", {"bad.pgm", "missing.pgm"}, "", 1,
                 "",
                 "corvane: missing.pgm: cannot open: No such file or "
                 "directory\n"},
        run_case{"bad_first_file", {"bad.pgm", "a.pgm"}, "", 1, "",
                 "corvane: bad.pgm: not a PBM, PGM, PPM or PAM file: expected "
                 "P1 to P7 at the start, found 'P' and then '9'\n"},
        run_case{"directory", {"a.pgm", "folder"}, "", 1, "",
                 "corvane: folder: cannot open: Is a directory\n"},
        run_case{"different_widths", {"a.pgm", "wide.pgm"}, "", 1, "",
                 "corvane: images are not the same width, so can't be "
                 "compared.  The first is 2 columns wide, while the second is "
                 "3 columns wide.\n"},
        run_case{"different_heights", {"tall.pgm", "a.pgm"}, "", 1, "",
                 "corvane: images are not the same height, so can't be "
                 "compared.  The first is 2 rows high, while the second is 1 "
                 "rows high.\n"},
        run_case{"different_maxvals", {"a.pgm", "deep.pgm"}, "", 1, "",
                 "corvane: images do not have the same maxval.  This programs "
                 "works only on like maxvals.  The first image has maxval "
                 "255, while the second has 65535.  Use Tamrisk to change the "
                 "maxval of one of them.\n"},
        run_case{"grey_against_colour", {"a.pgm", "c.ppm"}, "", 1, "",
                 "corvane: images are not of the same type.  The tuple types "
                 "are 'GRAYSCALE' and 'RGB', respectively.\n"},
        run_case{"unknown_type", {"types.pam", "types.pam"}, "", 1, "",
                 "corvane: Images are not of a PNM type.  Tuple type is "
                 "'MASK'\n"},
        // A tuple type cannot send a terminal escape sequence to stderr.
        run_case{"hostile_tuple_type", {"hostile.pam", "a.pgm"}, "", 1, "",
                 "corvane: images are not of the same type.  The tuple types "
                 "are '\\x1b]0;owned\\x07\\x1b[2J' and 'GRAYSCALE', "
                 "respectively.\n"},
        run_case{"first_from_standard_input", {"-", "b.pgm"}, grey_a, 0,
                 "PSNR between - and b.pgm: 41.60 dB\n", ""},
        run_case{"second_from_standard_input", {"a.pgm", "-"}, grey_b, 0,
                 "PSNR between a.pgm and -: 41.60 dB\n", ""},
        run_case{"standard_input_is_binary", {"-", "ctrl_z.pgm"}, ctrl_z, 0,
                 "Images - and ctrl_z.pgm don't differ.\n", ""},
        run_case{"standard_input_twice", {"-", "-"}, grey_a, 1, "",
                 "corvane: only one of the files can be standard input "
                 "('-')\n"},
        // Through a pipe the size is unknown until the raster runs out.
        run_case{"standard_input_ends_early", {"a.pgm", "-"},
                 "P5 2 1 255\n\x0a", 1, "",
                 "corvane: standard input: the raster ends early, in row 1 "
                 "of 1\n"},
        // Of an input of unknown size, no row is allocated before its bytes
        // have arrived.
        run_case{"standard_input_huge_in_tiny", {"-", "a.pgm"},
                 "P5 65536 65536 255\n\x01\x02\x03\x04", 1, "",
                 "corvane: standard input: the raster ends early, in row 1 "
                 "of 65536\n"},
        run_case{"standard_input_row_of_2_to_63_bytes", {"-", "a.pgm"},
                 "P7\nWIDTH 2147483647\nHEIGHT 1\nDEPTH 2147483647\n"
                 "MAXVAL 65535\nENDHDR\n\x01\x02",
                 1, "",
                 "corvane: standard input: the raster ends early, in row 1 "
                 "of 1\n",
                 "corvane: standard input: a row of 2147483647 tuples of "
                 "depth 2147483647 is too large for this machine\n"},
        run_case{"standard_input_short_inside_a_sample", {"deep.pgm", "-"},
                 "P5 2 1 65535\n\x00\x0a\x00"s, 1, "",
                 "corvane: standard input: the raster ends early, in row 1 "
                 "of 1\n"},
        run_case{"dash_dash_ends_options", {"--", "-a.pgm", "-b.pgm"}, "", 0,
                 "PSNR between -a.pgm and -b.pgm: 41.60 dB\n", ""},
        run_case{"option_after_dash_dash_is_a_file",
                 {"--", "--version", "a.pgm"}, "", 1, "",
                 "corvane: --version: cannot open: No such file or "
                 "directory\n"}),
    [](const testing::TestParamInfo<run_case>& info) {
        return std::string(info.param.name);
    });
// clang-format on

// Every input that once broke a fuzz target, as a file and through a pipe.
TEST_F(end_to_end, replays_fuzzer_regressions) {
    namespace fs = std::filesystem;
    for (const auto& entry :
         fs::directory_iterator(CORVANE_SOURCE_DIR "/fuzz/regressions")) {
        const fs::path& input = entry.path();
        if (input.extension() != ".pnm") continue;
        std::string name = input.filename().string();
        SCOPED_TRACE(name);
        run_options through_pipe;
        through_pipe.input = read_file(input.string());
        write_test_file(name, through_pipe.input);
        for (const auto& [suffix, got] :
             {std::pair{".file", run_corvane({name, name})},
              std::pair{".pipe", run_corvane({"-", name}, through_pipe)}}) {
            std::string expected =
                read_file(fs::path(input).replace_extension(suffix).string());
            EXPECT_EQ(got.err, expected) << suffix;
            EXPECT_EQ(got.status, expected.empty() ? 0 : 1) << suffix;
        }
    }
}

// A PPM against an RGB PAM with a fourth plane, either way round, and two
// such PAMs whose fourth planes differ: the same Y, Cb and Cr as the two
// PPMs of the same red, green and blue.
TEST_F(end_to_end, colour_pairs_of_different_depths) {
    const int width = 301, height = 3;
    for (unsigned int maxval : {255u, 65535u}) {
        SCOPED_TRACE(maxval);
        std::vector<uint32_t> rgb[2], rgba[2];
        for (uint32_t i = 0; i < width * height * 3; ++i) {
            uint32_t value = i * 40503u % (maxval + 1);
            for (int image = 0; image < 2; ++image) {
                uint32_t sample =
                    image == 0 ? value : (value + i % 5 * 7) % (maxval + 1);
                rgb[image].push_back(sample);
                rgba[image].push_back(sample);
                if (i % 3 == 2) rgba[image].push_back(image == 0 ? 0 : maxval);
            }
        }
        for (int image = 0; image < 2; ++image) {
            std::string name = std::to_string(image + 1);
            write_test_file(
                name + ".ppm",
                encode_image(6, width, height, maxval, 3, "", rgb[image]));
            write_test_file(
                name + ".pam",
                encode_image(7, width, height, maxval, 4, "RGB", rgba[image]));
        }
        // The component lines, after the heading that names the files.
        auto components = [](const run_result& got) {
            EXPECT_EQ(got.status, 0) << got.err;
            return got.out.substr(got.out.find('\n') + 1);
        };
        std::string expected = components(run_corvane({"1.ppm", "2.ppm"}));
        EXPECT_THAT(expected, testing::StartsWith("Y  color component: "));
        for (const auto& [first, second] : {std::pair{"1.ppm", "2.pam"},
                                            {"1.pam", "2.ppm"},
                                            {"1.pam", "2.pam"}}) {
            SCOPED_TRACE(std::string(first) + " " + second);
            EXPECT_EQ(components(run_corvane({first, second})), expected);
        }
    }
}

// A pair whose samples differ by the whole range at every pixel has a PSNR
// of exactly 0: of Y in a colour pair too, whose exact sum, above 2^53 at
// 135, 139, 143 pixels of maxval 65535, rounds up in a double, and whose
// error then came out a little above 1. It prints 0.00, never -0.00, from
// raw rows, plain ones and tuple rows (a PAM with a fourth plane), in rows
// that show the rounding and rows that do not.
TEST_F(end_to_end, a_psnr_of_0_has_no_sign) {
    for (unsigned int maxval : {255u, 65535u}) {
        for (int width : {1, 2, 135, 139, 143, 1000}) {
            SCOPED_TRACE(testing::Message()
                         << "maxval " << maxval << ", width " << width);
            for (int image = 0; image < 2; ++image) {
                uint32_t value = image == 0 ? 0 : maxval;
                std::string name = std::to_string(image + 1);
                std::vector<uint32_t> grey(static_cast<size_t>(width), value),
                    rgb(3 * static_cast<size_t>(width), value),
                    rgba(4 * static_cast<size_t>(width), value);
                write_test_file(name + ".pgm",
                                encode_image(5, width, 1, maxval, 1, "", grey));
                write_test_file(name + ".plain.pgm",
                                encode_image(2, width, 1, maxval, 1, "", grey));
                write_test_file(name + ".ppm",
                                encode_image(6, width, 1, maxval, 3, "", rgb));
                write_test_file(name + ".plain.ppm",
                                encode_image(3, width, 1, maxval, 3, "", rgb));
                write_test_file(name + ".pam", encode_image(7, width, 1, maxval,
                                                            4, "RGB", rgba));
            }
            for (const char* suffix :
                 {".pgm", ".plain.pgm", ".ppm", ".plain.ppm", ".pam"}) {
                std::string first = std::string("1") + suffix,
                            second = std::string("2") + suffix;
                std::string report = "PSNR between ";
                report += first;
                report += " and ";
                report += second;
                if (strstr(suffix, "pgm") != nullptr)
                    report += ": 0.00 dB\n";
                else
                    report +=
                        ":\nY  color component: 0.00 dB\n"
                        "Cb color component  doesn't differ.\n"
                        "Cr color component doesn't differ.\n";
                expect_run(run_corvane({first, second}), report, "", 0);
            }
        }
    }
}

// The report the program should print for a pair, worked out from the
// samples alone: the exact sums of squared differences of the first samples,
// or of Y, Cb and Cr from the conversion's integer numerators.
std::string reference_report(const std::vector<uint32_t> samples[2],
                             size_t pixel_count, unsigned int maxval,
                             size_t depth1, size_t depth2, bool colour) {
    auto pixels = static_cast<double>(pixel_count);
    double maxval_squared = static_cast<double>(maxval) * maxval;
    char line[200];
    if (!colour) {
        uint64_t sum = 0;
        for (size_t i = 0; i < pixel_count; ++i) {
            int64_t d =
                int64_t{samples[0][i * depth1]} - samples[1][i * depth2];
            sum += static_cast<uint64_t>(d * d);
        }
        double error = static_cast<double>(sum) / pixels / maxval_squared;
        if (error > 1e-9)
            snprintf(line, sizeof line, "PSNR between r1 and r2: %.2f dB\n",
                     10 * log10(1 / error));
        else
            snprintf(line, sizeof line, "Images r1 and r2 don't differ.\n");
        return line;
    }
    const int64_t numerators[3][3] = {
        {299, 587, 114}, {-5273, -10352, 15625}, {15625, -13084, -2541}};
    const double denominators[3] = {1000, 31250, 31250};
    const char* measured[3] = {"Y  color component: %.2f dB\n",
                               "Cb color component: %.2f dB\n",
                               "Cr color component: %.2f dB\n"};
    const char* same[3] = {"Y color component doesn't differ.\n",
                           "Cb color component  doesn't differ.\n",
                           "Cr color component doesn't differ.\n"};
    std::string report = "PSNR between r1 and r2:\n";
    for (int k = 0; k < 3; ++k) {
        // The squares, each below 2^64, summed in 128 bits.
        uint64_t high = 0, low = 0;
        for (size_t i = 0; i < pixel_count; ++i) {
            int64_t n = 0;
            for (size_t plane = 0; plane < 3; ++plane)
                n += numerators[k][plane] *
                     (int64_t{samples[0][i * depth1 + plane]} -
                      samples[1][i * depth2 + plane]);
            auto square = static_cast<uint64_t>(n * n);
            low += square;
            high += low < square ? 1 : 0;
        }
        double sum = (static_cast<double>(high) * 18446744073709551616.0 +
                      static_cast<double>(low)) /
                     (denominators[k] * denominators[k]);
        double error = sum / pixels / maxval_squared;
        if (error > 1e-9)
            snprintf(line, sizeof line, measured[k], 10 * log10(1 / error));
        else
            snprintf(line, sizeof line, "%s", same[k]);
        report += line;
    }
    return report;
}

// A few hundred small random pairs in every form, kind and maxval, compared
// through the program's own steps in this process, and one in sixteen by the
// program itself: each report must be the reference one, and the sums of raw
// rows those of tuple rows.
TEST_F(end_to_end, random_pairs_match_the_reference) {
    uint32_t state = 20261216;
    auto next = [&state](uint32_t below) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state % below;
    };
    const unsigned int maxvals[] = {1, 2, 7, 255, 256, 1000, 65534, 65535};
    for (int pair = 0; pair < 400; ++pair) {
        int kind = static_cast<int>(next(3));  // bilevel, grey, colour
        unsigned int maxval = kind == 0      ? 1
                              : next(4) == 0 ? 1 + next(65535)
                                             : maxvals[next(8)];
        int width = 1 + static_cast<int>(next(next(4) == 0 ? 300 : 20));
        int height = 1 + static_cast<int>(next(6));
        int formats[2], depths[2];
        std::vector<uint32_t> samples[2];
        for (int image = 0; image < 2; ++image) {
            // The plain form, the raw one, or a PAM, perhaps with a plane
            // more than the kind needs.
            int form = static_cast<int>(next(3));
            formats[image] = form == 2 ? 7 : 1 + kind + 3 * form;
            depths[image] = (kind == 2 ? 3 : 1) +
                            (form == 2 ? static_cast<int>(next(2)) : 0);
        }
        // The second image is the first with some samples changed.
        uint32_t changes = next(4) == 0 ? 0 : 1 + next(8);
        for (int i = 0; i < width * height; ++i) {
            for (int plane = 0; plane < 4; ++plane) {
                uint32_t value = next(maxval + 1);
                uint32_t other =
                    next(changes + 1) == 1 ? next(maxval + 1) : value;
                if (plane < depths[0]) samples[0].push_back(value);
                if (plane < depths[1]) samples[1].push_back(other);
            }
        }
        const char* types[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB"};
        std::string paths[2];
        for (int image = 0; image < 2; ++image)
            paths[image] =
                write_test_file("r" + std::to_string(image + 1),
                                encode_image(formats[image], width, height,
                                             maxval, depths[image], types[kind],
                                             samples[image], state));
        std::string expected = reference_report(
            samples, static_cast<size_t>(width) * static_cast<size_t>(height),
            maxval, static_cast<size_t>(depths[0]),
            static_cast<size_t>(depths[1]), kind == 2);
        SCOPED_TRACE(testing::Message()
                     << "pair " << pair << ": P" << formats[0] << " and P"
                     << formats[1] << ", " << width << " x " << height
                     << ", maxval " << maxval);

        double sums[3];
        pam_header headers[2];
        expect_sums_both_ways(paths[0], paths[1], sums, headers);
        testing::internal::CaptureStdout();
        report_psnr(&headers[0], &headers[1], sums[0], sums[1], sums[2], "r1",
                    "r2");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        if (pair % 16 == 0) {
            run_result got = run_corvane({"r1", "r2"});
            EXPECT_EQ(got.out, expected);
            EXPECT_EQ(got.status, 0) << got.err;
        }
    }
}

// A plain image of several megabytes through a pipe against its raw twin.
TEST_F(end_to_end, large_image_through_a_pipe) {
    std::string plain = "P2 1500 1000 65535\n";
    std::string raw = "P5 1500 1000 65535\n";
    for (int i = 0; i < 1500 * 1000; ++i) {
        auto value = static_cast<int>(i * 40503LL % 65536 >> (i % 11));
        plain += std::to_string(value) + " ";
        raw += static_cast<char>(value >> 8);
        raw += static_cast<char>(value & 0xff);
    }
    write_test_file("big_raw.pgm", raw);
    run_options options;
    options.input = plain;
    run_result got = run_corvane({"big_raw.pgm", "-"}, options);
    EXPECT_EQ(got.out, "Images big_raw.pgm and - don't differ.\n");
    EXPECT_EQ(got.status, 0);
}

// On Windows the start-up expands wildcard patterns, as a Unix shell would.
TEST_F(end_to_end, wildcard_patterns_on_windows) {
    if (getenv("CORVANE_WINDOWS") == nullptr)
        GTEST_SKIP() << "set CORVANE_WINDOWS for a Windows build";
    write_test_file("wild1.pgm", grey_a);
    write_test_file("wild2.pgm", grey_b);
    EXPECT_EQ(run_corvane({"wild*.pgm"}).out,
              "PSNR between wild1.pgm and wild2.pgm: 41.60 dB\n");
}

TEST_F(end_to_end, help_prints_usage_and_succeeds) {
    for (const char* option : {"--help", "-h"}) {
        run_result got = run_corvane({option, "a.pgm"});
        EXPECT_THAT(got.out,
                    testing::StartsWith("usage: corvane FILE1 FILE2\n"));
        EXPECT_THAT(got.out, testing::HasSubstr("standard input"));
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

TEST_F(end_to_end, report_that_cannot_be_written_fails) {
    run_options options;
    options.out = output::full_device;
    run_result got = run_corvane({"a.pgm", "b.pgm"}, options);
    EXPECT_EQ(got.err,
              "corvane: cannot write to standard output: No space left on "
              "device\n");
    EXPECT_EQ(got.status, 1);

    options.out = output::closed;
    got = run_corvane({"a.pgm", "b.pgm"}, options);
    EXPECT_EQ(got.err,
              "corvane: cannot write to standard output: Bad file "
              "descriptor\n");
    EXPECT_EQ(got.status, 1);
}

// A file of two images, the first of them 128 KiB in all, as large as the
// first read of a file: with standard input closed, a file opened on
// descriptor 0 would be read again as "-", from its second image.
std::string two_images() {
    std::string first = "P5 1 131056 255\n";
    first.resize(size_t{128} * 1024, '\x10');
    return first + "P5 1 131056 255\n" + std::string(131056, '\x20');
}

// Under wine the program never sees a closed standard input: wine's own
// start-up opens its working folder on descriptor 0, and the program reads
// that as standard input. It is refused all the same, but with the reason
// that reading a folder gives.
TEST_F(end_to_end, closed_standard_input_is_never_a_file) {
    write_test_file("two.pgm", two_images());
    bool wine = getenv("CORVANE_WINDOWS") != nullptr;
    const std::string refused =
        wine ? "corvane: standard input: cannot read: Invalid argument\n"
             : "corvane: standard input: cannot open: Bad file descriptor\n";
    run_options options;
    options.in = standard_input::closed;
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"a.pgm", "-"},
                                               {"-", "a.pgm"},
                                               {"two.pgm", "-"},
                                               {"-", "two.pgm"}}) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        run_result got = run_corvane(arguments, options);
        expect_run(got, "", refused, 1);
    }
    run_result got = run_corvane({"a.pgm", "b.pgm"}, options);
    expect_run(got, grey_ab, "", 0);
}

// A read that fails, here for want of data on a non-blocking pipe, ends the
// run; only a read interrupted by a signal is tried again.
TEST_F(end_to_end, standard_input_that_fails_to_read) {
    if (getenv("CORVANE_WINDOWS") != nullptr)
        GTEST_SKIP() << "a Windows program's standard input never fails to "
                        "read for want of data";
    run_options options;
    options.in = standard_input::empty_nonblocking_pipe;
    run_result got = run_corvane({"a.pgm", "-"}, options);
    expect_run(got, "",
               "corvane: standard input: cannot read: Resource temporarily "
               "unavailable\n",
               1);
}

// Standard input from a file that already stands past its start is read
// from there, and only what is left counts for the size check.
TEST_F(end_to_end, standard_input_from_a_file_past_its_start) {
    const std::string first_image = "P5 2 1 255\n\x00\x00"s;
    run_options options;
    options.in = standard_input::file;
    options.input = first_image + "P5 2 2 255\n\x01\x02\x03";
    options.input_offset = first_image.size();
    run_result got = run_corvane({"-", "tall.pgm"}, options);
    expect_run(got, "",
               "corvane: standard input: the file is too short for its "
               "header: 2 rows of at least 2 bytes, but 3 bytes follow the "
               "header\n",
               1);

    options.input = first_image + grey_b;
    got = run_corvane({"a.pgm", "-"}, options);
    expect_run(got, "PSNR between a.pgm and -: 41.60 dB\n", "", 0);
}

// A sparse raw PBM of more than 4 GiB, against itself and against a copy one
// byte short: a size or an offset kept in 32 bits anywhere, in the program or
// in the runtime it is built on, gets one of them wrong.
TEST_F(end_to_end, file_of_more_than_4_GiB) {
    const std::string header = "P4 1048576 32769\n";
    const uint64_t raster = uint64_t{1048576 / 8} * 32769;
    ASSERT_GT(raster, uint64_t{1} << 32);
    std::string paths[2] = {write_test_file("huge.pbm", header),
                            write_test_file("huge-cut.pbm", header)};
    uint64_t sizes[2] = {header.size() + raster, header.size() + raster - 1};
    for (int i = 0; i < 2; ++i) {
        struct stat status;
        ASSERT_EQ(truncate(paths[i].c_str(), static_cast<off_t>(sizes[i])), 0)
            << paths[i] << ": " << strerror(errno);
        ASSERT_EQ(stat(paths[i].c_str(), &status), 0);
        if (static_cast<uint64_t>(status.st_blocks) * 512 > (1u << 20)) {
            unlink(paths[0].c_str());
            unlink(paths[1].c_str());
            FAIL() << "the test folder's file system has no sparse files, "
                      "so the test cannot write a file of 4 GiB";
        }
    }
    run_result same = run_corvane({"huge.pbm", "huge.pbm"});
    run_result cut = run_corvane({"huge.pbm", "huge-cut.pbm"});
    unlink(paths[0].c_str());
    unlink(paths[1].c_str());
    expect_run(same, "Images huge.pbm and huge.pbm don't differ.\n", "", 0);
    expect_run(cut, "",
               "corvane: huge-cut.pbm: the file is too short for its header: "
               "32769 rows of at least 131072 bytes, but 4295098367 bytes "
               "follow the header\n",
               1);
}

// A row of more than 2^29 pixels, whose row of tuples would not fit in a
// 32-bit address space: a pair of raw PBM rows is compared as the rows stand,
// 64 MiB each, in every build. The last bit of each byte differs, and of the
// last byte that is a padding bit; the first file is sparse, all 0s.
TEST_F(end_to_end, raw_rows_wider_than_a_row_of_tuples_can_be) {
    const std::string header = "P4 536870915 1\n";
    const size_t bytes = (size_t{536870915} + 7) / 8;
    std::string paths[2] = {
        write_test_file("wide1.pbm", header),
        write_test_file("wide2.pbm", header + std::string(bytes, '\x01'))};
    ASSERT_EQ(
        truncate(paths[0].c_str(), static_cast<off_t>(header.size() + bytes)),
        0);
    run_result got = run_corvane({"wide1.pbm", "wide2.pbm"});
    unlink(paths[0].c_str());
    unlink(paths[1].c_str());
    expect_run(got, "PSNR between wide1.pbm and wide2.pbm: 9.03 dB\n", "", 0);
}

TEST_F(end_to_end, numbers_ignore_the_locale) {
    run_options options;
    options.locale = "de_DE.UTF-8";
    EXPECT_EQ(run_corvane({"a.pgm", "b.pgm"}, options).out, grey_ab);
}

}  // namespace
