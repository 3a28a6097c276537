// Many cameras in one process: recordings on distinct handles, fed at the same time from distinct
// threads (and interleaved call by call on one thread), each in pieces of random sizes. Every file
// must be byte for byte what the same stream gives when it is recorded alone in a fresh process:
// this program starts itself again (RecordAlone below) for each stream. The streams carry every
// audio kind, G.726 on several at once, and H.264 parameter sets. Built under ThreadSanitizer
// (preset tsan), any state the recordings share is a report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#include "support/camera_stream.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

// Audio of each stream, by stream number modulo 8: G.726 on two of every eight.
struct AudioKind {
  const char *name;
  uint8_t coding;
  std::vector<size_t> sizes;  // payload sizes in turn
};
const AudioKind kAudio[8] = {
    {"pcma-320", 1, {320}}, {"g726", 0, {120}},          {"pcmu-320", 2, {320}}, {"ima", 0, {164}},
    {"g726", 0, {120}},     {"pcma-160", 1, {160, 320}}, {"pcmu-odd", 2, {161, 79, 1, 480}},
    {"unknown", 3, {200}},
};

// A 640x360 sequence parameter set and picture parameter set from x264 (the SPS holds an
// emulation-prevention byte).
const Bytes kSpsPps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0xc0, 0x44, 0x00, 0x00,
                       0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x58, 0xba, 0x80, 0, 0, 0, 1, 0x68,
                       0xce, 0x0f, 0xc8};

// Stream n: 120 video packets 3600 ticks apart (an IDR access unit with parameter sets every 25,
// slices of 200 bytes to 40 KB in between), two audio packets after each, marker records.
Bytes camera_stream(int n) {
  const AudioKind &kind = kAudio[n % 8];
  std::mt19937 rng(static_cast<uint32_t>(1000 + n));
  Bytes s;
  size_t audio = 0;
  for (uint32_t f = 0; f < 120; ++f) {
    if (f % 5 == 0) vxtest::append(s, vxtest::marker_record(f % 10 == 0));
    Bytes au = {0, 0, 0, 1, 0x09, 0xf0};
    const bool idr = f % 25 == 0;
    if (idr) vxtest::append(au, kSpsPps);
    vxtest::append(au, Bytes{0, 0, 0, 1, static_cast<uint8_t>(idr ? 0x65 : 0x41), 0x88});
    vxtest::append(au, vxtest::pseudo_random_bytes(std::uniform_int_distribution<size_t>(200, 40000)(rng), 7 * n + f));
    vxtest::append(s, vxtest::video_packet(90000u * static_cast<uint32_t>(n) + 3600u * f, au));
    for (int a = 0; a < 2; ++a, ++audio) {
      Bytes payload = vxtest::pseudo_random_bytes(kind.sizes[audio % kind.sizes.size()], 31 * n + static_cast<uint32_t>(audio));
      if (payload.size() == 164) {
        payload[2] = static_cast<uint8_t>(audio % 89);  // IMA block header: a valid step index
        payload[3] = 0;
      }
      vxtest::append(s, vxtest::audio_packet(kind.coding, payload));
    }
  }
  return s;
}

// Feeds the stream in pieces of random sizes (mostly small, now and then up to 3 MiB).
struct Feeder {
  AviRecording *rec;
  const Bytes *stream;
  std::mt19937 rng;
  size_t pos = 0;
  bool done() const { return pos >= stream->size(); }
  void step() {
    const size_t n = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                         ? std::uniform_int_distribution<size_t>(1, 3u << 20)(rng)
                         : std::uniform_int_distribution<size_t>(1, 70000)(rng);
    const size_t take = std::min(n, stream->size() - pos);
    AVI_API_Write(rec, stream->data() + pos, static_cast<int32_t>(take));
    pos += take;
  }
};

void close_quietly(AviRecording *rec) {
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
}

std::string self_path() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
#else
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
#endif
}

// Runs this program again with only RecordAlone selected, stream n to be recorded into path.
bool record_alone_in_child(int n, const std::string &path) {
  // Built by appending: GCC 12 warns falsely on some temporary-string concatenations.
  std::string request = std::to_string(n);
  request += ':';
  request += path;
  const std::string filter = "--gtest_filter=RecordAlone.*";
#if defined(_WIN32)
  SetEnvironmentVariableA("VX_RECORD_ALONE", request.c_str());
  std::string command = "\"";
  command += self_path();
  command += "\" ";
  command += filter;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA("VX_RECORD_ALONE", nullptr);
  if (!started) return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
#else
  setenv("VX_RECORD_ALONE", request.c_str(), 1);
  const std::string exe = self_path();
  std::string arg0 = exe, arg1 = filter, arg2 = "--gtest_brief=1";
  char *argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  posix_spawn_file_actions_t quiet;  // the child's test report is not this program's
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  unsetenv("VX_RECORD_ALONE");
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// The file of stream n recorded alone in a fresh process (made once per stream).
const Bytes &alone(int n) {
  static std::map<int, Bytes> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  std::string name = "alone-";
  name += std::to_string(n);
  name += ".avi";
  const std::string path = vxtest::temp_path(name);
  EXPECT_TRUE(record_alone_in_child(n, path)) << "stream " << n;
  return files[n] = vxtest::read_file(path);
}

void record_concurrently(int threads) {
  std::vector<Bytes> streams;
  for (int n = 0; n < threads; ++n) streams.push_back(camera_stream(n));
  std::vector<std::string> paths;
  for (int n = 0; n < threads; ++n) paths.push_back(vxtest::temp_path("concurrent-" + std::to_string(n) + ".avi"));
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < threads; ++n) {
    workers.emplace_back([&, n] {
      AviRecording *rec = AVI_API_Open(paths[n].c_str(), 0, n);
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();  // all start feeding together
      if (rec == nullptr) return;
      Feeder feed{rec, &streams[static_cast<size_t>(n)], std::mt19937(static_cast<uint32_t>(threads * 100 + n))};
      while (!feed.done()) feed.step();
      AVI_API_Close(rec);
    });
  }
  for (std::thread &t : workers) t.join();
  for (int n = 0; n < threads; ++n) {
    const Bytes got = vxtest::read_file(paths[n]);
    ASSERT_GT(got.size(), 2048u) << "stream " << n;
    EXPECT_TRUE(got == alone(n)) << "stream " << n << " (" << kAudio[n % 8].name << ") differs from its recording alone";
  }
}

}  // namespace

// The child's part: records the stream that VX_RECORD_ALONE names, and nothing else.
TEST(RecordAlone, StreamNamedByTheParent) {
  const char *request = std::getenv("VX_RECORD_ALONE");
  if (request == nullptr) GTEST_SKIP() << "only run as the child of the concurrency tests";
  const std::string r = request;
  const size_t colon = r.find(':');
  ASSERT_NE(colon, std::string::npos);
  const int n = std::atoi(r.substr(0, colon).c_str());
  const Bytes stream = camera_stream(n);
  AviRecording *rec = AVI_API_Open(r.substr(colon + 1).c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  // In one call: the file depends on the bytes alone, however the parent splits them.
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  close_quietly(rec);
}

TEST(ConcurrentRecordings, EightThreadsEachGiveTheFileOfTheirStreamAlone) { record_concurrently(8); }

TEST(ConcurrentRecordings, SixteenThreadsEachGiveTheFileOfTheirStreamAlone) { record_concurrently(16); }

TEST(ConcurrentRecordings, TwoRecordingsInterleavedCallByCallOnOneThread) {
  // Both with G.726 audio, whose decoders adapt from packet to packet.
  const int a = 1, b = 4;
  const Bytes sa = camera_stream(a), sb = camera_stream(b);
  const std::string pa = vxtest::temp_path("interleaved-a.avi"), pb = vxtest::temp_path("interleaved-b.avi");
  AviRecording *ra = AVI_API_Open(pa.c_str(), 0, 0);
  AviRecording *rb = AVI_API_Open(pb.c_str(), 0, 0);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  Feeder fa{ra, &sa, std::mt19937(5)}, fb{rb, &sb, std::mt19937(6)};
  while (!fa.done() || !fb.done()) {
    if (!fa.done()) fa.step();
    if (!fb.done()) fb.step();
  }
  close_quietly(ra);
  close_quietly(rb);
  EXPECT_TRUE(vxtest::read_file(pa) == alone(a));
  EXPECT_TRUE(vxtest::read_file(pb) == alone(b));
}
