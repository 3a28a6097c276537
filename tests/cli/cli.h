// Running the built vxavi binary and reading what it produced.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media.h"
#include "support/test_files.h"

namespace vxcli {

struct Run {
  int status;
  std::string out;
  std::string err;
};

inline std::string quote(const std::string &s) { return "'" + s + "'"; }

inline Run vxavi(const std::string &args) {
  Run r;
  r.status = vxtest::run_command(std::string("'") + VXAVI_PATH + "' " + args, &r.out, &r.err);
  return r;
}

// vxavi run with `args`, reading standard input from a pipe the test writes through pipe_in; its
// standard output and error go to the files named (empty: the test's own), or standard output to
// stdout_fd when that is given; env holds variables ("TZ=UTC") it gets besides the test's own.
// The pipe is closed on exec: a program the test starts later must not hold it open (vxavi would
// never see the end of its input). pid is -1 when the pipe or the fork failed.
struct Piped {
  pid_t pid = -1;
  int pipe_in = -1;
};
inline Piped start_piped(const std::vector<std::string> &args, const std::string &out = "", const std::string &err = "",
                         int stdout_fd = -1, const std::vector<std::string> &env = {}) {
  Piped p;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return p;
  std::vector<char *> argv{const_cast<char *>(VXAVI_PATH)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  p.pid = fork();
  if (p.pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    if ((!out.empty() && !freopen(out.c_str(), "w", stdout)) || (!err.empty() && !freopen(err.c_str(), "w", stderr)))
      _exit(126);
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    execv(VXAVI_PATH, argv.data());
    _exit(127);
  }
  close(fds[0]);
  if (p.pid < 0) {
    close(fds[1]);
    return p;
  }
  p.pipe_in = fds[1];
  return p;
}

// Waits until the reader of the pipe written through fd has taken every byte out of it.
inline void wait_until_read(int fd) {
  for (int left = 1; left > 0;) {
    ASSERT_EQ(ioctl(fd, FIONREAD, &left), 0);
    if (left > 0) std::this_thread::yield();
  }
}

// "exit N" or "signal N", of a waitpid status.
inline std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Polls until done() holds. A child that ends first fails the wait at once with its exit status
// (rather than leaving the test to ctest's timeout); it has been reaped then.
template <class Done>
testing::AssertionResult wait_for(pid_t child, Done done) {
  for (;;) {
    if (done()) return testing::AssertionSuccess();
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return testing::AssertionFailure() << "vxavi ended first: " << exit_text(status);
    if (r < 0) return testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits until the child blocks in a write to a pipe that nobody reads.
inline testing::AssertionResult wait_until_blocked_writing(pid_t child) {
  const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
  return wait_for(child, [&] {
    char w[64] = {};
    const int fd = open(wchan.c_str(), O_RDONLY);  // a /proc file tells no size: read as it comes
    if (fd < 0) return false;
    const ssize_t n = read(fd, w, sizeof w - 1);
    close(fd);
    return n > 0 && std::strstr(w, "pipe_write") != nullptr;
  });
}

// The peak resident memory (KiB) and exit status of one vxavi run (shell redirections allowed),
// as GNU time measures it from a process of its own: a child forked from the test would count the
// test's own pages, which it starts with, as its peak.
struct Usage {
  long kib = -1;
  int status = -1;
};
inline Usage run_measured(const std::string &args) {
  const std::string report = vxtest::temp_path("usage.txt");
  Usage u;
  u.status = vxtest::run_command("/usr/bin/time -f %M -o " + quote(report) + " sh -c " +
                                 quote("exec '" + std::string(VXAVI_PATH) + "' " + args + " >/dev/null 2>&1"));
  const std::vector<uint8_t> text = vxtest::read_file(report);
  if (!text.empty()) u.kib = std::stol(std::string(text.begin(), text.end()));
  return u;
}

// The lines of a text file (an index), without their newlines.
inline std::vector<std::string> lines_of(const std::string &path) {
  const auto bytes = vxtest::read_file(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A field of one index line (as the tool writes them, `"key": value`): the text of a string, or a
// number's digits; empty when the line has no such field.
inline std::string field(const std::string &line, const std::string &key) {
  const std::string k = "\"" + key + "\": ";
  const auto at = line.find(k);
  if (at == std::string::npos) return "";
  const auto from = at + k.size();
  if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

inline std::string sample_stream() { return std::string(VX_SAMPLES_DIR) + "/camera-sample.stream"; }

inline bool have_ffmpeg() { return vxtest::have_program("ffmpeg") && vxtest::have_program("ffprobe"); }

// A suite whose tests share media that the suite's SetUpTestSuite makes once with ffmpeg and
// hands to `media` only when all of it was made; without it every test is skipped.
template <class Media>
class SharedMediaTest : public testing::Test {
 public:
  static inline std::unique_ptr<const Media> media;

 protected:
  static void TearDownTestSuite() { media.reset(); }
  void SetUp() override {
    if (!media) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
};


// Frames of one stream as ffprobe counts them by decoding; -1 when ffprobe failed. Warnings land
// in *warnings.
inline long probe_frames(const std::string &path, const std::string &stream, std::string *warnings = nullptr) {
  std::string out, err;
  const int status = vxtest::run_command("ffprobe -v warning -count_frames -select_streams " + stream +
                                             " -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + quote(path),
                                         &out, &err);
  if (warnings) *warnings = err;
  if (status != 0 || out.empty() || out[0] < '0' || out[0] > '9') return -1;
  return std::stol(out);
}

// A 16-bit PCM WAV file read by the test's own parser.
struct Wav {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<int16_t> samples;
  std::string error;
};

inline Wav read_wav(const std::string &path) {
  Wav w;
  const std::vector<uint8_t> b = vxtest::read_file(path);
  auto le16 = [&](size_t o) { return static_cast<int>(b[o] | b[o + 1] << 8); };
  auto le32 = [&](size_t o) { return static_cast<uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t{b[o + 3]} << 24); };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
    w.error = "not a WAV file";
    return w;
  }
  for (size_t p = 12; p + 8 <= b.size();) {
    const std::string tag(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p) + 4);
    const uint32_t size = le32(p + 4);
    if (p + 8 + size > b.size()) {
      w.error = "truncated chunk " + tag;
      return w;
    }
    if (tag == "fmt ") {
      w.channels = le16(p + 10);
      w.rate = static_cast<int>(le32(p + 12));
      w.bits = le16(p + 22);
    } else if (tag == "data") {
      for (size_t i = 0; i + 1 < size; i += 2) w.samples.push_back(static_cast<int16_t>(le16(p + 8 + i)));
    }
    p += 8 + size + (size & 1);
  }
  return w;
}

// The share of a signal's energy at one frequency (8000 Hz samples), 0 to 1.
inline double tone_share(const std::vector<int16_t> &s, double hz) {
  double c = 0, q = 0, total = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / 8000.0;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
    total += static_cast<double>(s[i]) * s[i];
  }
  if (total <= 0) return 0;
  return 2 * (c * c + q * q) / (static_cast<double>(s.size()) * total);
}

}  // namespace vxcli
