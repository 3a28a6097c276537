// The writer's chunks, index, size limit and last-error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_errors.h"
#include "avi/avi_output.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"

using namespace vx::avi;
using vxtest::Bytes;

namespace {

// An output on a fresh temporary file, released at the end of the test unless taken.
struct TempOutput {
  // Declared before out because members initialise in declaration order and out is created from
  // this path.
  std::string path = vxtest::temp_path("out.avi");
  AviOutput *out = AVI_create_output_file(path.c_str());
  // Also runs when a failed ASSERT leaves the test early, so the output is released on that path
  // too.
  ~TempOutput() {
    if (out != nullptr) AVI_release_output(out);
  }
  // Releasing comes before reading because the header area is filled in only at release. Call it
  // once, and don't use out afterwards.
  std::vector<uint8_t> finish() {
    AVI_release_output(out);
    // Keeps the destructor from releasing the same output a second time.
    out = nullptr;
    return vxtest::read_file(path);
  }
  // Every chunk goes to the system as it is written: the file shows it at once.
  std::vector<uint8_t> bytes_so_far() {
    return vxtest::read_file(path);
  }
};

}  // namespace

// The first 2048 bytes are reserved as zeros and hold no header until release, so chunk data
// starts at offset 2048. The index has no storage until the first chunk arrives.
TEST(AviOutput, NewFileIsHeaderAreaOfZerosWithDefaults) {
  TempOutput t;
  ASSERT_NE(t.out, nullptr);
  EXPECT_EQ(t.bytes_so_far(), std::vector<uint8_t>(2048, 0));
  EXPECT_EQ(t.out->position, 2048);
  EXPECT_EQ(t.out->mode, AVI_MODE_WRITE);
  EXPECT_EQ(t.out->width, 1920);
  EXPECT_EQ(t.out->height, 1080);
  EXPECT_EQ(t.out->frame_rate, 25.0);
  EXPECT_STREQ(t.out->compressor, "H264");
  EXPECT_EQ(t.out->audio_channels, 0);
  EXPECT_EQ(t.out->index_count, 0);
  EXPECT_EQ(t.out->index_capacity, 0);
}

TEST(AviOutput, UncreatableFileGivesNullAndError2) {
  // The error code is a global shared by all outputs, so it is cleared before each failing call;
  // otherwise a code left by an earlier call could satisfy the check.
  AVI_last_error = AVI_ERR_NONE;
  const std::string path = vxtest::temp_path("no-such-folder") + "/x.avi";
  EXPECT_EQ(AVI_create_output_file(path.c_str()), nullptr);
  EXPECT_EQ(AVI_last_error, AVI_ERR_OPEN);
  AVI_last_error = AVI_ERR_NONE;
  EXPECT_EQ(AVI_create_output_file(nullptr), nullptr);
  EXPECT_EQ(AVI_last_error, AVI_ERR_OPEN);
}

// Five data bytes take 8 for the chunk header, 5 for the data and 1 zero to reach an even length,
// 14 in all. The size field and the index entry both keep the unpadded 5, and the index offset is
// counted from the start of the file to the chunk header.
TEST(AviOutput, OddVideoFrameIsPaddedAndIndexed) {
  TempOutput t;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(AVI_put_video_frame(t.out, data, 5, true), 0);
  EXPECT_EQ(t.out->position, 2048 + 14);
  EXPECT_EQ(t.out->video_frames, 1);
  const auto bytes = t.bytes_so_far();
  const Bytes expected = {'0', '0', 'd', 'b', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
  ASSERT_EQ(bytes.size(), 2048u + 14);
  EXPECT_EQ(Bytes(bytes.begin() + 2048, bytes.end()), expected);
  ASSERT_EQ(t.out->index_count, 1);
  const Bytes entry(t.out->index, t.out->index + 16);
  EXPECT_EQ(vxtest::fourcc(entry, 0), "00db");
  EXPECT_EQ(vxtest::le32(entry, 4), 0x10u);  // not H.264: stays a key frame
  EXPECT_EQ(vxtest::le32(entry, 8), 2048u);
  EXPECT_EQ(vxtest::le32(entry, 12), 5u);
}

// A null pointer is accepted with length 0. The chunk still takes 8 bytes of header and one index
// entry, while the audio byte total stays at zero.
TEST(AviOutput, EmptyAudioChunkHasHeaderAndIndexEntry) {
  TempOutput t;
  ASSERT_EQ(AVI_put_audio_chunk(t.out, nullptr, 0), 0);
  const auto bytes = t.bytes_so_far();
  EXPECT_EQ(Bytes(bytes.begin() + 2048, bytes.end()), (Bytes{'0', '1', 'w', 'b', 0, 0, 0, 0}));
  ASSERT_EQ(t.out->index_count, 1);
  const Bytes entry(t.out->index, t.out->index + 16);
  EXPECT_EQ(vxtest::fourcc(entry, 0), "01wb");
  EXPECT_EQ(vxtest::le32(entry, 4), 0u);
  EXPECT_EQ(vxtest::le32(entry, 12), 0u);
  EXPECT_EQ(t.out->audio_bytes, 0);
}

TEST(AviOutput, IndexGrowsInBlocksOf4096KeepingEntries) {
  TempOutput t;
  const uint8_t byte = 0x42;
  // Exactly fills the first block: capacity must still be 4096 here and grow only with the next
  // chunk.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(AVI_put_audio_chunk(t.out, &byte, 1), 0);
  EXPECT_EQ(t.out->index_capacity, 4096);
  ASSERT_EQ(AVI_put_audio_chunk(t.out, &byte, 1), 0);
  EXPECT_EQ(t.out->index_capacity, 8192);
  EXPECT_EQ(t.out->index_count, 4097);
  for (int i = 0; i < 4097; ++i) {
    const Bytes entry(t.out->index + 16 * i, t.out->index + 16 * i + 16);
    // Each one-byte chunk occupies 8 + 1 + 1 = 10 bytes, so entry 4096 must point to 2048 + 40960
    // = 43008. Checking them all shows that entries written before the growth survived it.
    ASSERT_EQ(vxtest::le32(entry, 8), 2048u + 10u * i) << "entry " << i;
  }
}

TEST(AviOutput, SizeLimitCountsTheIndexThatFollows) {
  // The cases sit on both sides of the limit: with one entry the index share is 16 * 3 = 48, so 52
  // bytes reach exactly 2,000,000,000 and pass, while 53 are refused. The last case adds up to
  // 2,147,485,727, which doesn't fit in int32_t.
  struct Case {
    int32_t position;
    int32_t entries;
    int32_t length;
    bool refused;
  };
  // position + 16 * (entries + 2) + length against 2,000,000,000.
  const Case cases[] = {
      {1999999900, 1, 100, true},   // 1,999,999,900 + 48 + 100
      {1999999900, 1, 52, false},   // exactly at the limit
      {1999999900, 1, 53, true},
      {1999999900, 2, 36, false},
      {1999999900, 2, 37, true},
      {2048, 0, 0x7FFFFFFF, true},  // no overflow in the sum
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " + " << c.entries << " entries + " << c.length);
    TempOutput t;
    // A refused chunk gets a one-byte buffer whatever length it claims, which avoids allocating 2
    // GB. This relies on the refusal coming before any of the data is read.
    const std::vector<uint8_t> data(c.refused ? 1 : static_cast<size_t>(c.length), 0x11);
    // Empty chunks raise the entry count cheaply; the bytes they add to the position don't matter,
    // as it is overwritten below.
    for (int i = 0; i < c.entries; ++i) ASSERT_EQ(AVI_put_audio_chunk(t.out, nullptr, 0), 0);
    // Pretend the movie data has grown that far (a chunk that fits goes there, into a sparse file).
    const int32_t real_position = t.out->position;
    t.out->position = c.position;
    AVI_last_error = AVI_ERR_NONE;
    const int r = AVI_put_video_frame(t.out, data.data(), c.length, true);
    if (c.refused) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(AVI_last_error, AVI_ERR_SIZELIMIT);
      // A refusal must leave the index, the frame count and the position as they were.
      EXPECT_EQ(t.out->index_count, c.entries);
      EXPECT_EQ(t.out->video_frames, 0);
      EXPECT_EQ(t.out->position, c.position);
      // Undoes the pretended position before the destructor releases the output.
      t.out->position = real_position;
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(AVI_last_error, AVI_ERR_NONE);
      EXPECT_EQ(t.out->index_count, c.entries + 1);
      // Header plus data, with no pad byte because both accepted lengths, 52 and 36, are even.
      t.out->position = real_position + 8 + c.length;
    }
  }
}

TEST(AviOutput, AfterTheFirstRefusalForTheLimitEveryChunkIsRefused) {
  TempOutput t;
  const std::vector<uint8_t> data(200, 0x22);
  ASSERT_EQ(AVI_put_video_frame(t.out, data.data(), 10, true), 0);
  const int32_t real_position = t.out->position;
  t.out->position = 1999999800;  // room for 100 bytes with the index still to come
  AVI_last_error = AVI_ERR_NONE;
  // One entry exists already, so the sum is 1,999,999,800 + 48 + 200 = 2,000,000,048, just over
  // the limit.
  EXPECT_EQ(AVI_put_video_frame(t.out, data.data(), 200, true), -1);
  EXPECT_EQ(AVI_last_error, AVI_ERR_SIZELIMIT);
  t.out->position = real_position;  // a chunk of any size would fit where the file stands
  // Even an empty chunk is refused now, for video and audio alike, so the refusal is remembered
  // apart from the position.
  for (const int32_t length : {100, 1, 0}) {
    AVI_last_error = AVI_ERR_NONE;
    EXPECT_EQ(AVI_put_video_frame(t.out, data.data(), length, false), -1) << length;
    EXPECT_EQ(AVI_put_audio_chunk(t.out, data.data(), length), -1) << length;
    EXPECT_EQ(AVI_last_error, AVI_ERR_SIZELIMIT);
  }
  EXPECT_EQ(t.out->index_count, 1);
  EXPECT_EQ(t.out->position, real_position);
  // The output can still be finished after a refusal, and the file holds the one frame accepted
  // before it.
  const vxtest::AviFile avi = vxtest::parse_avi(t.finish());
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(avi.movi.size(), 1u);
}

TEST(AviOutput, KeyFlagIsTheCallersAndSettersReachTheHeader) {
  TempOutput t;
  const Bytes idr_looking = {0, 0, 0, 1, 0x65, 0x88};  // the writer does not look inside
  // Identical bytes go in twice with opposite flags, so a difference in the index can only come
  // from the argument.
  ASSERT_EQ(AVI_put_video_frame(t.out, idr_looking.data(), 6, false), 0);
  ASSERT_EQ(AVI_put_video_frame(t.out, idr_looking.data(), 6, true), 0);
  // Set after the frames are written, yet still effective, since the header is written at release.
  AVI_set_video_size(t.out, 352, 288);
  AVI_set_frame_rate(t.out, 12.5);
  const vxtest::AviFile avi = vxtest::parse_avi(t.finish());
  ASSERT_EQ(avi.error, "");
  ASSERT_EQ(avi.index.size(), 2u);
  EXPECT_EQ(avi.index[0].flags, 0u);
  EXPECT_EQ(avi.index[1].flags, kIndexFlagKeyFrame);
  // 1,000,000 / 12.5 = 80,000 microseconds.
  EXPECT_EQ(vxtest::le32(avi.bytes, 32), 80000u);  // dwMicroSecPerFrame
  for (size_t at : {64, 184}) {                    // avih and strf
    EXPECT_EQ(vxtest::le32(avi.bytes, at), 352u) << at;
    EXPECT_EQ(vxtest::le32(avi.bytes, at + 4), 288u) << at;
  }
  EXPECT_EQ(vxtest::le32(avi.bytes, 200), 352u * 288u);  // biSizeImage
}

TEST(AviOutput, ReadingModeRefusesWritesWithError7) {
  TempOutput t;
  // The output was created for writing; changing the field by hand is enough to exercise the
  // permission checks.
  t.out->mode = AVI_MODE_READ;
  const uint8_t byte = 0;
  AVI_last_error = AVI_ERR_NONE;
  EXPECT_EQ(AVI_put_video_frame(t.out, &byte, 1, true), -1);
  EXPECT_EQ(AVI_last_error, AVI_ERR_NOT_PERM);
  AVI_last_error = AVI_ERR_NONE;
  EXPECT_EQ(AVI_put_audio_chunk(t.out, &byte, 1), -1);
  EXPECT_EQ(AVI_last_error, AVI_ERR_NOT_PERM);
  EXPECT_EQ(t.out->index_count, 0);
  // Nor does it take a format: the header fields stay as they were.
  AVI_set_audio_format(t.out, {1, 1, 8000, 16});
  AVI_set_frame_rate(t.out, 12.5);
  AVI_set_video_size(t.out, 640, 480);
  EXPECT_EQ(t.out->audio_channels, 0);
  EXPECT_EQ(t.out->frame_rate, 25.0);
  EXPECT_EQ(t.out->width, 1920);
  // Releasing an output in reading mode does not finish the file.
  EXPECT_EQ(AVI_release_output(t.out), 0);
  // Already released above, so the destructor must not do it again.
  t.out = nullptr;
  // The header area is still all zeros, which shows that neither a header nor an index was
  // written.
  EXPECT_EQ(vxtest::read_file(t.path), std::vector<uint8_t>(2048, 0));
}

TEST(AviErrors, EveryCodeHasItsText) {
  const char *const expected[] = {
      "VX_AVI - No Error",
      "VX_AVI - AVI file size limit reached",
      "VX_AVI - Error opening AVI file",
      "VX_AVI - Error reading from AVI file",
      "VX_AVI - Error writing to AVI file",
      "VX_AVI - Error writing index (file may still be useable)",
      "VX_AVI - Error closing AVI file",
      "VX_AVI - Operation (read/write) not permitted",
      "VX_AVI - Out of memory (malloc failed)",
      "VX_AVI - Not an AVI file",
      "VX_AVI - AVI file has no header list (corrupted?)",
      "VX_AVI - AVI file has no MOVI list (corrupted?)",
      "VX_AVI - AVI file has no video data",
      "VX_AVI - operation needs an index",
      "VX_AVI - Unknown Error",
  };
  // The position in the table is the error code, so the order of the texts matters.
  for (int code = 0; code < 15; ++code) EXPECT_STREQ(AVI_error_text(code), expected[code]) << code;
  // Codes just outside the table on either side fall back to the same text as code 14.
  EXPECT_STREQ(AVI_error_text(15), "VX_AVI - Unknown Error");
  EXPECT_STREQ(AVI_error_text(-1), "VX_AVI - Unknown Error");
}
