// A recording that is never closed is an AVI file at every moment: the header is rewritten while
// recording and describes the chunks up to its checkpoint, without claiming an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

struct Feed {
  const char *name;
  uint32_t ticks;      // between frames
  size_t frame_bytes;  // payload of each video packet
  int frames;
  int most_behind;     // frames fed that the header may not yet tell
};

}  // namespace

TEST(Checkpoints, TheFileIsAnAviFileAfterEveryRecord) {
  // 25 frames per second; 5 frames per second (a checkpoint per second of stamps, but no more
  // than one per 25 chunks: 13 frames with their audio); equal stamps (one per 25 frames); equal
  // stamps and 1 MiB frames (one per 4 MiB).
  const Feed feeds[] = {{"25 fps", 3600, 900, 120, 25},
                        {"5 fps", 18000, 900, 40, 13},
                        {"equal stamps", 0, 900, 80, 25},
                        {"1 MiB frames", 0, 1024 * 1024, 12, 4}};
  for (const Feed &f : feeds) {
    SCOPED_TRACE(f.name);
    const std::string path = vxtest::temp_path("checkpoint.avi");
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    ASSERT_NE(rec, nullptr);
    const vxtest::Checkpoint empty = vxtest::read_checkpoint(vxtest::read_file(path));
    EXPECT_EQ(empty.error, "") << "a new recording is an empty AVI file";
    EXPECT_EQ(empty.chunks, 0u);
    for (int i = 0; i < f.frames; ++i) {
      Bytes s = vxtest::video_packet(f.ticks * static_cast<uint32_t>(i), vxtest::pseudo_random_bytes(f.frame_bytes, i));
      vxtest::append(s, vxtest::audio_packet(1, Bytes(320, 0xD5)));
      AVI_API_Write(rec, s.data(), static_cast<int32_t>(s.size()));
      const vxtest::Checkpoint c = vxtest::read_checkpoint(vxtest::read_file(path));
      ASSERT_EQ(c.error, "") << "after frame " << i;
      EXPECT_GE(static_cast<int>(c.frames), i + 1 - f.most_behind) << "after frame " << i;
      EXPECT_GT(c.audio_bytes, 0u) << "the audio stream is there from the first packet on";
    }
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    const vxtest::AviFile closed = vxtest::parse_avi(vxtest::read_file(path));
    EXPECT_EQ(closed.error, "");
    EXPECT_TRUE(closed.has_idx1);
    EXPECT_EQ(vxtest::le32(closed.bytes, 48), static_cast<uint32_t>(f.frames));
    std::remove(path.c_str());
  }
}

// Audio without video: a checkpoint per 25 audio chunks.
TEST(Checkpoints, AudioAloneIsToldEvery25Chunks) {
  const std::string path = vxtest::temp_path("audio-only.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes packet = vxtest::audio_packet(1, Bytes(320, 0xD5));
  for (int i = 0; i < 100; ++i) {
    AVI_API_Write(rec, packet.data(), static_cast<int32_t>(packet.size()));
    const vxtest::Checkpoint c = vxtest::read_checkpoint(vxtest::read_file(path));
    ASSERT_EQ(c.error, "") << "after packet " << i;
    EXPECT_GE(static_cast<int>(c.chunks), i + 1 - 25) << "after packet " << i;
  }
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  std::remove(path.c_str());
}

// Where the checkpoints fall depends on the stream's bytes alone: the file after the same bytes is
// the same whether they came in one call or byte by byte.
TEST(Checkpoints, FollowTheStreamNotTheCalls) {
  Bytes s;
  for (int i = 0; i < 60; ++i) {
    vxtest::append(s, vxtest::video_packet(3600u * static_cast<uint32_t>(i), vxtest::pseudo_random_bytes(500, i)));
    vxtest::append(s, vxtest::audio_packet(2, Bytes(320, 0x12)));
  }
  const size_t cut = s.size() - 700;  // inside the last frames
  Bytes files[2];
  for (int split = 0; split < 2; ++split) {
    const std::string path = vxtest::temp_path("split.avi");
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    ASSERT_NE(rec, nullptr);
    if (split == 0) {
      AVI_API_Write(rec, s.data(), static_cast<int32_t>(cut));
    } else {
      for (size_t i = 0; i < cut; ++i) AVI_API_Write(rec, s.data() + i, 1);
    }
    files[split] = vxtest::read_file(path);
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
  }
  EXPECT_EQ(vxtest::read_checkpoint(files[0]).error, "");
  EXPECT_TRUE(files[0] == files[1]);
}

namespace {

// The header states a recording's file passes through, read after every record: each change is
// one checkpoint. Returns the count of changes and the most frames fed that a header did not tell.
struct CheckpointTrace {
  int checkpoints = 0;
  int most_behind = 0;
};

CheckpointTrace trace_checkpoints(const std::vector<Bytes> &records) {
  CheckpointTrace t;
  const std::string path = vxtest::temp_path("budget.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  if (rec == nullptr) return t;
  const Bytes opened = vxtest::read_file(path);
  Bytes last_header(opened.begin(), opened.begin() + 2048);
  int frames = 0;
  for (const Bytes &r : records) {
    AVI_API_Write(rec, r.data(), static_cast<int32_t>(r.size()));
    if (r[8] != 8) ++frames;
    const Bytes file = vxtest::read_file(path);
    const Bytes header(file.begin(), file.begin() + 2048);
    if (header != last_header) ++t.checkpoints;
    last_header = header;
    const vxtest::Checkpoint c = vxtest::read_checkpoint(file);
    EXPECT_EQ(c.error, "");
    t.most_behind = std::max(t.most_behind, frames - static_cast<int>(c.frames));
  }
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  std::remove(path.c_str());
  return t;
}

}  // namespace

// At most one checkpoint per 25 chunks (beside the two when video and audio first arrive),
// whatever the stamps do: stamps that go back and forth by a second, or jump a minute each frame,
// make no more; forward progress of a second still makes one once 25 chunks have passed.
TEST(Checkpoints, AtMostOnePer25ChunksWhateverTheStamps) {
  struct Case {
    const char *name;
    uint32_t (*stamp)(int frame);
    int audio_per_frame;
    int most_checkpoints;
    int most_behind;
  };
  const Case cases[] = {
      {"alternating by 90000", [](int i) { return i % 2 == 0 ? 0u : 90000u; }, 0, 200 / 25 + 2, 25},
      {"a minute forward each frame", [](int i) { return 5400000u * static_cast<uint32_t>(i); }, 0, 200 / 25 + 2, 25},
      {"back a minute each frame", [](int i) { return 0u - 5400000u * static_cast<uint32_t>(i); }, 0, 200 / 25 + 2, 25},
      // 1 fps with 24 audio chunks per frame: a second of stamps and 25 chunks pass together.
      {"1 fps with audio", [](int i) { return 90000u * static_cast<uint32_t>(i); }, 24, 200 / 1 + 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records;
    const int frames = c.audio_per_frame > 0 ? 30 : 200;
    for (int i = 0; i < frames; ++i) {
      records.push_back(vxtest::video_packet(c.stamp(i), Bytes{}));
      for (int a = 0; a < c.audio_per_frame; ++a) records.push_back(vxtest::audio_packet(1, Bytes(320, 0xD5)));
    }
    const CheckpointTrace t = trace_checkpoints(records);
    const int chunks = static_cast<int>(records.size());
    EXPECT_LE(t.checkpoints, chunks / 25 + 2);
    EXPECT_LE(t.checkpoints, c.most_checkpoints);
    EXPECT_LE(t.most_behind, c.most_behind);
  }
}
