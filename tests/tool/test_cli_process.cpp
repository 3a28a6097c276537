// The process-wide pieces every command leans on (tools/vxavi/cli/): the stop signals and the
// reads they end, the capture of the library's reports from standard output, a summary that did
// not reach standard output, and the command's own temporary folder. Whatever changes the process
// (signal handlers, file descriptors 1 and 2) runs in a child, so that the other tests keep theirs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/signals.h"
#include "cli/standard_output.h"
#include "cli/stdout_capture.h"
#include "cli/temp_folder.h"
#include "cli/tool.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> b = vxtest::read_file(path);
  return std::string(b.begin(), b.end());
}

// Waits for a child; one still running after a minute (blocked for good) is killed and reported.
int wait_child(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    ::poll(nullptr, 0, 10);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the child was still blocked after a minute";
  return status;
}

// Runs body in a child process; its exit status (or the signal that ended it) comes back.
int in_child(const std::function<int()> &body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    std::fflush(stdout);
    ::_exit(code);
  }
  return wait_child(pid);
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(StopSignals, NamesOfTheSignals) {
  EXPECT_EQ(vxavi::signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(vxavi::signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(vxavi::signal_name(SIGHUP), "signal " + std::to_string(SIGHUP));
}

// A read blocked on a pipe that stays open ends with 0 when the first stop signal comes, whenever
// it comes: before the read waits or while it waits.
TEST(StopSignals, TheFirstSignalEndsABlockedReadAndTheProcessGoesOn) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(vxavi::signal_name(sig));
    int ready[2], data[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(data), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      vxavi::catch_stop_signals();
      ::close(ready[0]);
      ::close(data[1]);
      if (::write(ready[1], "r", 1) != 1) ::_exit(90);
      uint8_t buf[16];
      const std::size_t n = vxavi::read_available(data[0], buf, sizeof buf, "the pipe");
      const std::size_t m = vxavi::read_until_full(data[0], buf, sizeof buf, "the pipe");
      // Still running after the first signal, and it is remembered.
      ::_exit(n == 0 && m == 0 && vxavi::stop_signal() == sig ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(data[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, sig);
    const int status = wait_child(pid);
    EXPECT_EQ(exit_code(status), 0) << status;
    ::close(ready[0]);
    ::close(data[1]);
  }
}

// What a pipe holds comes back as it arrives; read_until_full gathers pieces up to the count and
// comes back short only at the end of the input.
TEST(StopSignals, ReadsHandOnWhatArrivesAndStopAtTheEnd) {
  int data[2];
  ASSERT_EQ(::pipe(data), 0);
  ASSERT_EQ(::write(data[1], "abc", 3), 3);
  uint8_t buf[64] = {};
  EXPECT_EQ(vxavi::read_available(data[0], buf, sizeof buf, "the pipe"), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "abc");
  ASSERT_EQ(::write(data[1], "defg", 4), 4);
  EXPECT_EQ(vxavi::read_until_full(data[0], buf, 2, "the pipe"), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "de");
  // A writer that hands on pieces and then closes.
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(data[0]);
    for (const char *piece : {"hij", "klmn", "op"})
      if (::write(data[1], piece, std::char_traits<char>::length(piece)) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(data[1]);
  EXPECT_EQ(vxavi::read_until_full(data[0], buf, sizeof buf, "the pipe"), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 11), "fghijklmnop");
  EXPECT_EQ(vxavi::read_available(data[0], buf, sizeof buf, "the pipe"), 0u);
  EXPECT_EQ(exit_code(wait_child(writer)), 0);
  ::close(data[0]);
  // A read error is a failure naming the input, never an end of input.
  const int closed = ::dup(0);
  ::close(closed);
  try {
    vxavi::read_available(closed, buf, sizeof buf, "the camera");
    ADD_FAILURE() << "no failure";
  } catch (const vxavi::Failure &e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot read the camera: ", 0), 0u) << e.what();
  }
}

// A second stop signal ends the process as killed by it and removes the unfinished output named,
// and only that: a name too long to keep is never cut short into another file's name.
TEST(StopSignals, ASecondSignalEndsTheProcessAndRemovesOnlyTheFileNamed) {
  const std::string dir = vxtest::temp_path("second_signal");
  fs::create_directories(dir);
  struct Case {
    const char *what;
    bool name_it, forget, too_long;
    bool removed;
  };
  const Case cases[] = {
      {"named", true, false, false, true},
      {"named, then none", true, true, false, false},
      {"named, then a name too long", true, false, true, false},
      {"none named", false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir + "/unfinished.avi";
    vxtest::write_file(file, {1, 2, 3});
    const int status = in_child([&] {
      vxavi::catch_stop_signals();
      if (c.name_it) vxavi::remove_on_second_signal(file.c_str());
      if (c.forget) vxavi::remove_on_second_signal(nullptr);
      if (c.too_long) vxavi::remove_on_second_signal((dir + "/" + std::string(5000, 'x')).c_str());
      ::raise(SIGINT);
      if (vxavi::stop_signal() != SIGINT) return 2;
      ::raise(SIGTERM);
      return 3;  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(vxtest::file_exists(file), !c.removed);
  }
}

// The library's reports, written while a command works, are held apart from standard output,
// however they are written and however much; what came before stays on standard output, and so
// does what comes after.
TEST(StdoutCapture, HoldsWhatIsWrittenMeanwhileAndPutsStandardOutputBack) {
  const std::string out = vxtest::temp_path("capture_stdout.txt");
  const std::string got = vxtest::temp_path("capture_got.txt");
  const std::string big(300000, 'z');  // more than a pipe holds
  const int status = in_child([&] {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 2;
    ::close(fd);
    std::printf("before ");  // still in stdio's buffer when the capture starts
    std::string captured, again, dropped_scope;
    {
      vxavi::StdoutCapture capture;
      std::printf("[1] BUFFER OVERRUN\n");
      std::fflush(stdout);
      if (::write(STDOUT_FILENO, "[2] BUFFER OVERRUN\n", 19) != 19) return 3;
      std::fputs(big.c_str(), stdout);
      captured = capture.finish();
      again = capture.finish();
      std::printf("after\n");
    }
    {
      vxavi::StdoutCapture unused;  // ended by its scope (a command that failed)
      std::printf("dropped\n");
    }
    std::printf("end\n");
    std::fflush(stdout);
    FILE *f = std::fopen(got.c_str(), "w");
    if (f == nullptr) return 4;
    std::fputs(captured.c_str(), f);
    std::fclose(f);
    return again.empty() ? 0 : 5;
  });
  ASSERT_EQ(exit_code(status), 0) << status;
  EXPECT_EQ(text_of(out), "before after\nend\n");
  EXPECT_EQ(text_of(got), "[1] BUFFER OVERRUN\n[2] BUFFER OVERRUN\n" + big);
}

TEST(StdoutCapture, CountsTheLibrarysOverrunReports) {
  struct Case {
    const char *text;
    std::size_t overruns;
  };
  const Case cases[] = {
      {"", 0},
      {"stream_demux.cpp:35 BUFFER OVERRUN\n", 1},
      {"a BUFFER OVERRUN\nb\nc BUFFER OVERRUN\n", 2},
      {"BUFFER OVERRUNBUFFER OVERRUN", 2},
      {"BUFFER OVERRU", 0},
      {"buffer overrun", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(vxavi::count_overruns(c.text), c.overruns) << c.text;
}

// A summary that never reached standard output is a failure, with the reason; one that did
// leaves the command's own status alone.
TEST(StandardOutput, ASummaryThatDidNotArriveFailsTheCommand) {
  struct Case {
    const char *what;
    const char *target;  // "pipe": a pipe whose reader is gone; else a path
    std::size_t bytes;   // written before the finish (more than stdio's buffer: it fails meanwhile)
    int given, expected;
    const char *message;  // on standard error; "" for none
  };
  const Case cases[] = {
      {"a file", "file", 100, 3, 3, ""},
      {"/dev/full", "/dev/full", 100, 0, 1, "vxavi: error: cannot write standard output: No space left on device\n"},
      {"/dev/full, failed meanwhile", "/dev/full", 100000, 0, 1, "vxavi: error: cannot write standard output: "},
      {"a closed pipe", "pipe", 100, 0, 1, "vxavi: error: cannot write standard output: Broken pipe\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = vxtest::temp_path("stdout_err.txt");
    const std::string file = vxtest::temp_path("stdout_file.txt");
    const int status = in_child([&]() -> int {
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (e < 0 || ::dup2(e, STDERR_FILENO) < 0) return 90;
      int fd = -1;
      if (std::string(c.target) == "pipe") {
        int p[2];
        if (::pipe(p) != 0) return 91;
        ::close(p[0]);
        ::signal(SIGPIPE, SIG_IGN);
        fd = p[1];
      } else {
        fd = ::open(std::string(c.target) == "file" ? file.c_str() : c.target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 92;
      std::fputs(std::string(c.bytes, 's').c_str(), stdout);
      return vxavi::finish_standard_output(c.given);
    });
    EXPECT_EQ(exit_code(status), c.expected) << status;
    const std::string said = text_of(err);
    if (*c.message == '\0') {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
    }
    if (std::string(c.target) == "file") {
      EXPECT_EQ(text_of(file).size(), c.bytes);
    }
  }
}

// The folder is the command's own, under TMPDIR, and goes with all it holds however the command
// ends; one that cannot be made is a failure saying what it was for.
TEST(TempFolder, MadeUnderTmpdirAndRemovedWithWhatItHolds) {
  const char *saved = std::getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  const std::string base = vxtest::temp_path("tmpdir");
  fs::create_directories(base);
  ::setenv("TMPDIR", base.c_str(), 1);
  std::string first, second;
  try {
    vxavi::TempFolder a("vxavi-clip", "the clip");
    vxavi::TempFolder b("vxavi-clip", "the clip");
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(base + "/vxavi-clip-", 0), 0u) << first;
    EXPECT_TRUE(fs::is_directory(first));
    fs::create_directories(first + "/deep/er");
    vxtest::write_file(first + "/deep/er/part.avi", {1, 2, 3});
    vxtest::write_file(second + "/x", {1});
    throw std::runtime_error("the command failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::is_empty(base));

  ::setenv("TMPDIR", (base + "/missing").c_str(), 1);
  try {
    vxavi::TempFolder c("vxavi-clip", "the clip");
    ADD_FAILURE() << "made " << c.path();
  } catch (const vxavi::Failure &e) {
    EXPECT_EQ(std::string(e.what()), "cannot make a folder for the clip: No such file or directory");
  }
  ::setenv("TMPDIR", "", 1);
  {
    vxavi::TempFolder d("vxavi-test", "the test");
    EXPECT_EQ(d.path().rfind("/tmp/vxavi-test-", 0), 0u) << d.path();
    first = d.path();
  }
  EXPECT_FALSE(fs::exists(first));
  if (saved != nullptr) ::setenv("TMPDIR", saved_value.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
