// What a recorder killed with SIGKILL leaves on disk, against what it had read: in every mode no
// more than about a second of frames (the library writes its header checkpoint and flushes once
// per second of stamps or 25 frames). A reader that waits to fill a 64 KiB piece, a segment
// writer that holds a group of pictures until the next key frame, or a gap rule that holds the
// first frames would each lose far more. The kill comes when the recorder has taken every byte
// written so far out of the pipe and waits for more (so it has handed all of it on); never after
// a fixed time. bench/record_kill.sh measures the same against a camera paced in real time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <sys/ioctl.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/timed_stream.h"
#include "support/annexb.h"
#include "stream/stream_reader.h"
#include "support/test_files.h"

namespace {

using vxcli::quote;

struct Camera {
  std::string name;
  vxcli::TimedStream stream;
};

// testsrc2 at 25 fps through libx264, as a camera sends it, with 20 ms A-law packets.
Camera camera(const std::string &name, int frames, const std::string &x264) {
  Camera c{name, {}};
  const std::string es = vxtest::temp_path(name + ".h264");
  const int rc = vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                                     std::to_string(frames) + " -c:v libx264 -preset ultrafast " + x264 + " -f h264 " +
                                     quote(es));
  EXPECT_EQ(rc, 0);
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(static_cast<int64_t>(i) * 3600);
  vxcli::AudioTrackSpec audio;
  audio.step = 1800;
  audio.payloads = vxcli::alaw_payloads(units.size() * 2);
  c.stream = vxcli::build_timed_stream(units, ticks, 90000, &audio);
  return c;
}

// The frames a killed recording's files hold, as inspect reads them (to the last whole chunk).
size_t frames_in(const std::string &path) {
  const vxcli::Run r = vxcli::vxavi("inspect --json " + quote(path));
  const auto at = r.out.find("\"video\": {\"frames\": ");
  return at == std::string::npos ? 0 : std::stoul(r.out.substr(at + 20));
}

// The words of a command line (no quoting: the tests' paths have no spaces).
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  for (size_t at = 0, next; at < line.size(); at = next + 1) {
    next = line.find(' ', at);
    if (next == std::string::npos) next = line.size();
    out.push_back(line.substr(at, next - at));
  }
  return out;
}

std::string wchan(pid_t pid) {
  char w[64] = {};
  const int fd = open(("/proc/" + std::to_string(pid) + "/wchan").c_str(), O_RDONLY);
  if (fd < 0) return "";
  const ssize_t n = read(fd, w, sizeof w - 1);
  close(fd);
  return n > 0 ? std::string(w, static_cast<size_t>(n)) : "";
}

class CliRecordDurability : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    cameras_ = new std::vector<Camera>{camera("gop1s", 200, "-g 25 -bf 0"), camera("gop10s", 330, "-g 250 -bf 0"),
                                       camera("kbit24", 250, "-g 25 -bf 0 -b:v 24k -s 160x120")};
  }
  static void TearDownTestSuite() {
    delete cameras_;
    cameras_ = nullptr;
  }
  void SetUp() override {
    if (cameras_ == nullptr) GTEST_SKIP() << "ffmpeg with libx264 is needed";
  }
  static const Camera &cam(const std::string &name) {
    for (const Camera &c : *cameras_)
      if (c.name == name) return c;
    return cameras_->front();
  }
  static std::vector<Camera> *cameras_;
};
std::vector<Camera> *CliRecordDurability::cameras_ = nullptr;

// Runs `record -q -y ARGS` (IN: a FIFO when fifo, else standard input; OUT: dir), writes the
// stream up to frame sent, waits until the recorder has read it all and waits for more, sends
// signal and returns the frames the files in dir hold.
size_t frames_after_signal(const vxcli::TimedStream &s, const std::string &mode_args, bool fifo, size_t sent,
                           const std::string &dir, int signal_number, int *status) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string args = "record -q -y " + mode_args;
  args.replace(args.find("OUT"), 3, dir);
  const std::string fifo_path = dir + "/camera";
  if (fifo) {
    EXPECT_EQ(mkfifo(fifo_path.c_str(), 0600), 0);
    args.replace(args.find("IN"), 2, fifo_path);
  }
  vxcli::Piped p = vxcli::start_piped(words(args));
  EXPECT_GT(p.pid, 0);
  if (p.pid <= 0) return 0;
  int in = p.pipe_in;
  if (fifo) in = open(fifo_path.c_str(), O_WRONLY);
  EXPECT_GE(in, 0) << std::strerror(errno);
  // Every byte up to the end of frame `sent` (and the audio before the next frame).
  const size_t end = s.video_offsets[sent];
  for (size_t at = 0; at < end && in >= 0;) {
    const ssize_t n = write(in, s.bytes.data() + at, std::min<size_t>(end - at, 4096));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  vxcli::wait_until_read(in);
  EXPECT_TRUE(vxcli::wait_for(p.pid, [&] { return wchan(p.pid).find("poll") != std::string::npos; }));
  kill(p.pid, signal_number);
  waitpid(p.pid, status, 0);
  if (in != p.pipe_in) close(in);
  close(p.pipe_in);
  size_t kept = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().extension() == ".avi") kept += frames_in(e.path().string());
  return kept;
}

TEST_F(CliRecordDurability, AKillLosesAtMostASecond) {
  struct Case {
    const char *what;
    const char *camera;
    std::string args;  // IN is "-" or a FIFO named IN; OUT the case's folder
    bool fifo;
  };
  const Case cases[] = {
      {"a file (a FIFO), gap filling on", "gop1s", "IN OUT/rec.avi", true},
      {"standard input, the bytes as they came", "gop1s", "--no-fill-gaps - OUT/rec.avi", false},
      {"segments of 10 s, a 10 s group of pictures", "gop10s", "--segment-time 10 - OUT/%H%M%S.avi", false},
      {"a 24 kbit/s camera on standard input", "kbit24", "--no-fill-gaps - OUT/rec.avi", false},
      {"a 24 kbit/s camera, gap filling on", "kbit24", "- OUT/rec.avi", false},
  };
  std::mt19937 rng(28);
  for (const Case &c : cases) {
    const vxcli::TimedStream &s = cam(c.camera).stream;
    for (int moment = 0; moment < 3; ++moment) {
      // A moment after the first few frames (the library's first checkpoint) and before the end.
      const size_t sent = 30 + std::uniform_int_distribution<size_t>(0, s.video_offsets.size() - 40)(rng);
      SCOPED_TRACE(std::string(c.what) + ", killed after frame " + std::to_string(sent));
      int status = 0;
      const size_t kept = frames_after_signal(s, c.args, c.fifo, sent, vxtest::temp_path("kill"), SIGKILL, &status);
      EXPECT_TRUE(WIFSIGNALED(status)) << vxcli::exit_text(status);
      EXPECT_LE(kept, sent);
      EXPECT_LE(sent - std::min(kept, sent), 26u) << kept << " of " << sent << " frames on disk";
    }
  }
}

// The modes a stop is tried in, each with one of the two signals.
struct StopCase {
  const char *what;
  const char *args;
  int signal_number;
};
const StopCase kStopCases[] = {
    {"one file", "- OUT/rec.avi", SIGINT},
    {"one file, the bytes as they came", "--no-fill-gaps - OUT/rec.avi", SIGTERM},
    {"split by size", "--split-size 200K - OUT/rec.avi", SIGTERM},
    {"segments", "--segment-time 2 - OUT/%H%M%S.avi", SIGINT},
};

// SIGINT or SIGTERM while the camera sends (the recorder reading and writing as it comes):
// every whole frame read before it is in the files, which are closed. What was read is what left
// the pipe: the bytes written less those still in it once the recorder has ended.
TEST_F(CliRecordDurability, AStopWhileDataFlowsKeepsEveryFrameRead) {
  std::mt19937 rng(42);
  const vxcli::TimedStream &s = cam("gop1s").stream;
  std::vector<size_t> ends;  // where each frame's packet ends
  for (const size_t at : s.video_offsets) {
    vx::stream::StreamRecord r;
    ASSERT_EQ(vx::stream::cut_record(s.bytes.data() + at, s.bytes.size() - at, r), vx::stream::CutResult::Record);
    ends.push_back(at + r.size);
  }
  for (const StopCase &c : kStopCases) {
    for (int moment = 0; moment < 4; ++moment) {
      const size_t until = std::uniform_int_distribution<size_t>(1000, s.bytes.size())(rng);
      SCOPED_TRACE(std::string(c.what) + ", stopped after byte " + std::to_string(until) + " was written");
      const std::string dir = vxtest::temp_path("flowing");
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::string args = std::string("record -q -y ") + c.args;
      args.replace(args.find("OUT"), 3, dir);
      vxcli::Piped p = vxcli::start_piped(words(args));
      ASSERT_GT(p.pid, 0);
      for (size_t at = 0; at < until;) {
        const ssize_t n = write(p.pipe_in, s.bytes.data() + at, std::min<size_t>(until - at, 1500));
        ASSERT_GT(n, 0) << std::strerror(errno);
        at += static_cast<size_t>(n);
      }
      kill(p.pid, c.signal_number);
      int status = 0;
      waitpid(p.pid, &status, 0);
      int left = 0;
      ASSERT_EQ(ioctl(p.pipe_in, FIONREAD, &left), 0);
      close(p.pipe_in);
      const size_t read_bytes = until - static_cast<size_t>(left);
      const size_t read_frames = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), read_bytes) - ends.begin());
      size_t kept = 0;
      for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".avi") kept += frames_in(e.path().string());
      EXPECT_EQ(kept, read_frames) << read_bytes << " bytes read";
      if (read_frames == 0) continue;  // stopped before a frame arrived: its exit says nothing was recorded
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number) << vxcli::exit_text(status);
    }
  }
}

// The same when the camera is quiet: the recorder has read all and waits for more.
TEST_F(CliRecordDurability, AStopKeepsEveryRecordRead) {
  std::mt19937 rng(14);
  const vxcli::TimedStream &s = cam("gop1s").stream;
  for (const StopCase &c : kStopCases) {
    for (int moment = 0; moment < 3; ++moment) {
      const size_t sent = 1 + std::uniform_int_distribution<size_t>(0, s.video_offsets.size() - 2)(rng);
      SCOPED_TRACE(std::string(c.what) + ", stopped after frame " + std::to_string(sent));
      int status = 0;
      const size_t kept = frames_after_signal(s, c.args, false, sent, vxtest::temp_path("stop"), c.signal_number, &status);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number) << vxcli::exit_text(status);
      EXPECT_EQ(kept, sent);
    }
  }
}

}  // namespace
