/*
 * Gives tests scratch paths, whole-file reads and writes, and shell commands with captured output.
 * The scratch folder comes into being at the first temp_path call and is shared by all later ones;
 * run_command puts its own capture files there too.
 */
#include "support/test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace vxtest {

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device rd;
    // Two random numbers keep test processes that run at the same time in separate folders.
    path = fs::temp_directory_path() / ("vx_avi_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempFolder() {
    // The error_code form keeps a failed removal from throwing out of a destructor at exit;
    // setting VX_KEEP_TEST_FILES leaves the folder in place.
    std::error_code ec;
    if (std::getenv("VX_KEEP_TEST_FILES") == nullptr) fs::remove_all(path, ec);
  }
};

TempFolder &folder() {
  static TempFolder f;
  return f;
}

}  // namespace

std::string temp_path(const std::string &name) {
  // The serial number keeps equal names apart: a.avi asked for twice gives 1_a.avi and 2_a.avi.
  static int serial = 0;
  return (folder().path / (std::to_string(++serial) + "_" + name)).string();
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps just the bytes really read, in case the read ends before the size found at opening.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string testdata_dir() {
  const std::string dir = VX_AVI_TESTDATA_DIR;
  return file_exists(dir) ? dir : std::string();
}

int run_command(const std::string &command, std::string *out, std::string *err) {
  const std::string out_path = temp_path("cmd.out");
  const std::string err_path = temp_path("cmd.err");
  // The redirections bind to the last command of the text, so for "a; b" only the output of b is
  // captured.
  const std::string full = command + " >'" + out_path + "' 2>'" + err_path + "'";
  const int status = std::system(full.c_str());
  auto slurp = [](const std::string &p) {
    const auto b = read_file(p);
    return std::string(b.begin(), b.end());
  };
  if (out) *out = slurp(out_path);
  if (err) *err = slurp(err_path);
#if defined(_WIN32)
  return status;
#else
  if (status == -1) return -1;
  // Death by a signal maps to 128 plus its number, as shells report it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

bool have_program(const std::string &name) {
  return run_command("command -v " + name) == 0;
}

}  // namespace vxtest
