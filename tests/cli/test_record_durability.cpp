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
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/timed_stream.h"
#include "support/annexb.h"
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

TEST_F(CliRecordDurability, AKillLosesAtMostASecond) {
  struct Case {
    const char *what;
    const char *camera;
    std::string args;  // IN is "-" or a FIFO named IN; OUT under the case's folder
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
    const size_t frames = s.video_offsets.size();
    for (int moment = 0; moment < 3; ++moment) {
      // A moment after the first few frames (the library's first checkpoint) and before the end.
      const size_t sent = 30 + std::uniform_int_distribution<size_t>(0, frames - 40)(rng);
      SCOPED_TRACE(std::string(c.what) + ", killed after frame " + std::to_string(sent));
      const std::string dir = vxtest::temp_path(std::string("kill-") + c.camera + "-" + std::to_string(moment));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::string args = "record -q -y " + c.args;
      args.replace(args.find("OUT"), 3, dir);
      const std::string fifo = dir + "/camera";
      if (c.fifo) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        args.replace(args.find("IN"), 2, fifo);
      }
      std::vector<std::string> argv;
      for (size_t at = 0, next; at < args.size(); at = next + 1) {
        next = args.find(' ', at);
        if (next == std::string::npos) next = args.size();
        argv.push_back(args.substr(at, next - at));
      }
      vxcli::Piped p = vxcli::start_piped(argv);
      ASSERT_GT(p.pid, 0);
      int in = p.pipe_in;
      if (c.fifo) {
        in = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(in, 0) << std::strerror(errno);
      }
      // Every byte up to the end of frame `sent` (and the audio before the next frame).
      const size_t end = s.video_offsets[sent];
      for (size_t at = 0; at < end;) {
        const ssize_t n = write(in, s.bytes.data() + at, std::min<size_t>(end - at, 4096));
        ASSERT_GT(n, 0) << std::strerror(errno);
        at += static_cast<size_t>(n);
      }
      vxcli::wait_until_read(in);
      ASSERT_TRUE(vxcli::wait_for(p.pid, [&] { return wchan(p.pid).find("poll") != std::string::npos; }));
      kill(p.pid, SIGKILL);
      int status = 0;
      waitpid(p.pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << vxcli::exit_text(status);
      if (in != p.pipe_in) close(in);
      close(p.pipe_in);
      size_t kept = 0;
      for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".avi") kept += frames_in(e.path().string());
      EXPECT_LE(kept, sent);
      EXPECT_LE(sent - std::min(kept, sent), 26u) << kept << " of " << sent << " frames on disk";
    }
  }
}

}  // namespace
