// Temporary files, whole-file reads and the conformance data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

// A fresh path in a per-process temporary folder; the folder is removed at exit.
std::string temp_path(const std::string &name);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);

// The conformance data folder, or an empty string when it is absent.
std::string testdata_dir();

// Runs a shell command, returning its exit status; standard output and error go to the files
// given (when not empty).
int run_command(const std::string &command, std::string *out = nullptr, std::string *err = nullptr);

bool have_program(const std::string &name);

}  // namespace vxtest
