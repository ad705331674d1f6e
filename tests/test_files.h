// Files that the tests write for themselves.
#pragma once

#include <string>

// A folder of this test process's own, made on first use and removed when the
// process that made it ends.
const std::string& test_folder();

// Writes bytes to the file of that name in the test folder; returns its path.
std::string write_test_file(const std::string& name, const std::string& bytes);
