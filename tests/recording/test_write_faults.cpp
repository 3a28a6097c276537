// Failures of the file system during a recording: short writes, a failed index, the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi/avi_errors.h"
#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using vxtest::Bytes;

#if !defined(_WIN32)

namespace {

// Runs body in a child process whose files may not grow beyond limit bytes (SIGXFSZ ignored, so
// writes past it fail with EFBIG); returns the child's exit code.
template <typename Body>
int run_with_file_size_limit(rlim_t limit, Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    vx::avi::AVI_last_error = 0;  // left over from earlier tests in this process
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

Bytes frame_packet(int i, size_t size) {
  return vxtest::video_packet(3600u * static_cast<uint32_t>(i), Bytes(size, static_cast<uint8_t>(i)));
}

void write_all(AviRecording *rec, const Bytes &b) { AVI_API_Write(rec, b.data(), static_cast<int32_t>(b.size())); }

}  // namespace

TEST(WriteFaults, ShortWriteMidRecordingRestoresThePosition) {
  const std::string path = vxtest::temp_path("short.avi");
  const rlim_t limit = 2048 + 20 * 1008 + 3000;
  const int code = run_with_file_size_limit(limit, [&]() -> int {
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    if (rec == nullptr) return 1;
    for (int i = 0; i < 20; ++i) write_all(rec, frame_packet(i, 1000));
    if (vx::avi::AVI_last_error != 0) return 2;
    const int32_t position = rec->output->position;
    write_all(rec, frame_packet(20, 100000));  // meets the limit half-way
    if (vx::avi::AVI_last_error != vx::avi::AVI_ERR_WRITE) return 3;
    if (rec->output->position != position || rec->output->index_count != 20) return 4;
    for (int i = 21; i < 23; ++i) write_all(rec, frame_packet(i, 1000));  // these fit again
    if (rec->output->index_count != 22) return 5;
    vx::avi::AVI_last_error = 0;
    AVI_API_Close(rec);
    return vx::avi::AVI_last_error == 0 ? 0 : 6;
  });
  ASSERT_EQ(code, 0);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  EXPECT_TRUE(avi.has_idx1);
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  ASSERT_EQ(avi.movi.size(), 22u);
  // The frames around the failed one are intact; the partial chunk left no trace.
  for (size_t i = 0; i < avi.movi.size(); ++i) {
    const int frame = i < 20 ? static_cast<int>(i) : static_cast<int>(i) + 1;
    EXPECT_EQ(avi.movi[i].size, 1000u);
    EXPECT_EQ(avi.bytes[avi.movi[i].offset + 8], static_cast<uint8_t>(frame)) << i;
    EXPECT_EQ(avi.bytes[avi.movi[i].offset + 8 + 999], static_cast<uint8_t>(frame)) << i;
  }
  EXPECT_EQ(vxtest::le32(avi.bytes, 44), 0x10010u);
  EXPECT_EQ(vxtest::le32(avi.bytes, 48), 22u);
}

TEST(WriteFaults, FailedIndexLeavesAPlayableFileWithoutIndex) {
  const std::string path = vxtest::temp_path("noindex.avi");
  const rlim_t limit = 2048 + 20 * 1008 + 100;
  const int code = run_with_file_size_limit(limit, [&]() -> int {
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    if (rec == nullptr) return 1;
    for (int i = 0; i < 20; ++i) write_all(rec, frame_packet(i, 1000));
    if (vx::avi::AVI_last_error != 0) return 2;
    AVI_API_Close(rec);
    return vx::avi::AVI_last_error == vx::avi::AVI_ERR_WRITE_INDEX ? 0 : 3;
  });
  ASSERT_EQ(code, 0);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  EXPECT_FALSE(avi.has_idx1);
  EXPECT_EQ(avi.movi.size(), 20u);
  EXPECT_EQ(avi.bytes.size(), 2048u + 20 * 1008);
  EXPECT_EQ(vxtest::le32(avi.bytes, 44), 0x10000u) << "no AVIF_HASINDEX";
}

TEST(WriteFaults, FullFileSystemAtOpenGivesNullAndLeavesNoFileBehind) {
  // A file the open created is removed again; one that was there before stays, emptied.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "file there before" : "new file");
    const std::string path = vxtest::temp_path("tiny.avi");
    std::remove(path.c_str());
    if (existed) vxtest::write_file(path, Bytes(100, 0x42));
    const int code = run_with_file_size_limit(1000, [&]() -> int {
      vx::avi::AVI_last_error = 0;
      AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
      if (rec != nullptr) return 1;
      return vx::avi::AVI_last_error == vx::avi::AVI_ERR_OPEN ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vxtest::file_exists(path), existed);
    if (existed) {
      EXPECT_TRUE(vxtest::read_file(path).empty());
    }
  }
}

// Writes about 2 GB; run apart with the "slow" label.
TEST(SlowSizeLimit, NothingAfterTheFirstRefusalAndTheFileEndsOnItsLastFrame) {
  const char *shm = "/dev/shm";
  const std::string path = vxtest::file_exists(shm) ? std::string(shm) + "/vx_avi_limit_test_" + std::to_string(getpid()) + ".avi" : vxtest::temp_path("limit.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  // Frames of 1,000,000 bytes up to the limit, then 1.5 MB and 100-byte frames in turn: once one
  // is refused, every later one is, however small.
  const Bytes payload = vxtest::pseudo_random_bytes(1500000, 5);
  vx::avi::AVI_last_error = 0;
  int refused_at = -1;
  int fed = 0;
  for (; fed < 2100 && refused_at < 0; ++fed) {
    Bytes frame(payload.begin(), payload.begin() + 1000000);
    frame[0] = static_cast<uint8_t>(fed);
    frame[1] = static_cast<uint8_t>(fed >> 8);
    write_all(rec, vxtest::video_packet(3600u * static_cast<uint32_t>(fed), frame));
    if (vx::avi::AVI_last_error == vx::avi::AVI_ERR_SIZELIMIT) refused_at = fed;
  }
  ASSERT_GT(refused_at, 0);
  const int32_t frames = rec->output->video_frames;
  EXPECT_EQ(frames, refused_at);
  for (int i = 0; i < 20; ++i, ++fed) {
    vx::avi::AVI_last_error = 0;
    write_all(rec, vxtest::video_packet(3600u * static_cast<uint32_t>(fed), i % 2 == 0 ? payload : Bytes(100, 7)));
    EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_SIZELIMIT) << "frame " << fed;
  }
  EXPECT_EQ(rec->output->video_frames, frames) << "no frame behind the first refusal";
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  const Bytes bytes = vxtest::read_file(path);
  std::remove(path.c_str());
  EXPECT_LE(bytes.size(), 2000000000u);
  const vxtest::AviFile avi = vxtest::parse_avi(bytes);
  ASSERT_EQ(avi.error, "");
  EXPECT_TRUE(avi.has_idx1);
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  ASSERT_EQ(avi.movi.size(), static_cast<size_t>(frames));
  EXPECT_EQ(vxtest::le32(bytes, 48), static_cast<uint32_t>(frames));
  // The frames are the stream's first ones, in order, the last one whole.
  for (size_t i = 0; i < avi.movi.size(); ++i) {
    const vxtest::Chunk &c = avi.movi[i];
    ASSERT_EQ(c.size, 1000000u);
    ASSERT_EQ(bytes[c.offset + 8] | bytes[c.offset + 9] << 8, static_cast<int>(i)) << "chunk " << i;
  }
  const vxtest::Chunk &last = avi.movi.back();
  EXPECT_TRUE(std::equal(payload.begin() + 2, payload.begin() + 1000000, bytes.begin() + last.offset + 10));
}

#endif
