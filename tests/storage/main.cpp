// Starts the object store (scripts/s3-test-server.sh) for the test program and stops it after.
// Without the server's packages and no way to install them the program exits 77: ctest counts
// the tests skipped, not passed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "support/test_files.h"
#include "tests/storage/s3_server.h"

namespace vxs3test {

namespace {
// Wraps the test run in the life of one server: main starts it through the script, copies the
// settings it prints into the process environment, runs the tests and stops it. The helpers depend
// on that order, because settings() and aws() read the environment, and the buckets and the script
// calls use the globals main fills in.
std::string g_dir;
std::atomic<int> g_bucket_count{0};
// Keeps this run's bucket names apart from those of earlier runs, as the data folder is the same
// each time.
std::string g_run_tag;

bool run_script(const std::string &action, std::string *out) {
  std::string err;
  const int status = vxtest::run_command("bash '" + server_script() + "' " + action + " '" + g_dir + "'", out, &err);
  if (status != 0) std::fprintf(stderr, "s3-test-server.sh %s: exit %d\n%s", action.c_str(), status, err.c_str());
  return status == 0;
}
}  // namespace

std::string server_dir() { return g_dir; }
std::string server_script() { return VX_S3_TEST_SERVER; }

vxavi::s3::Settings settings() { return vxavi::s3::settings_from_environment(); }

std::string fresh_bucket(const std::string &stem) {
  // With stem "rec" and tag 4711 the first call gives "rec-4711-1".
  const std::string name = stem + "-" + g_run_tag + "-" + std::to_string(++g_bucket_count);
  vxavi::s3::Client c(settings());
  c.create_bucket(name);
  return name;
}

bool stop_server() {
  std::string out;
  return run_script("stop", &out);
}
bool start_server() {
  std::string out;
  // What the script prints is dropped here, so the tests go on with the environment main set at
  // the first start.
  return run_script("start", &out);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  // Equal seeds give equal bytes; the cast keeps the low eight bits of each number.
  for (char &c : s) c = static_cast<char>(g());
  return s;
}

void write_bytes(const std::string &path, const std::string &data) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

int aws(const std::string &args, std::string *out) {
  std::string err;
  const char *endpoint = getenv("AWS_ENDPOINT_URL");
  // Debian's awscli (a pyenv shim in PATH may stand for another one); it does not read
  // AWS_ENDPOINT_URL itself.
  const std::string cmd = std::string("/usr/bin/aws --endpoint-url ") + (endpoint ? endpoint : "") + " " + args;
  const int status = vxtest::run_command(cmd, out, &err);
  if (status != 0) std::fprintf(stderr, "%s: exit %d\n%s", cmd.c_str(), status, err.c_str());
  return status;
}

}  // namespace vxs3test

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  using namespace vxs3test;
  g_dir = std::string(VX_S3_TEST_DATA) + "/server";
  std::random_device rd;
  g_run_tag = std::to_string(rd() % 1000000);
  std::string out, err;
  // Called directly and not through run_script, which would reduce the exit status 77 to a plain
  // false.
  const int status = vxtest::run_command("bash '" + server_script() + "' start '" + g_dir + "'", &out, &err);
  if (status == 77) {
    std::fprintf(stderr, "the S3 test server cannot be installed here: %s", err.c_str());
    return 77;
  }
  if (status != 0) {
    std::fprintf(stderr, "the S3 test server did not start (exit %d):\n%s", status, err.c_str());
    return 1;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("export ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    // The name starts after the 7 characters of "export " and ends at the first '=', so a value
    // may itself contain '='. The final 1 replaces a variable that is already set.
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  // Left over from the caller's shell, these could mix other credentials with the ones just set.
  unsetenv("AWS_SESSION_TOKEN");
  unsetenv("AWS_PROFILE");
  // Kept so that the program's exit status is that of the tests, whatever stopping the server
  // gives.
  const int result = RUN_ALL_TESTS();
  stop_server();
  return result;
}
