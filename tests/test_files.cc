#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace {

struct folder_owner {
    std::string path;
    pid_t owner = 0;
    ~folder_owner() {
        // Death tests fork; only the process that made the folder removes it.
        if (!path.empty() && getpid() == owner)
            std::filesystem::remove_all(path);
    }
};

folder_owner folder;

}  // namespace

const std::string& test_folder() {
    if (folder.path.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX")
                .string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a test folder");
        folder.path = pattern;
        folder.owner = getpid();
    }
    return folder.path;
}

std::string write_test_file(const std::string& name, const std::string& bytes) {
    std::string path = test_folder() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr ||
        fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
    return path;
}
