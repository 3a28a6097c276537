// The finished file: header fields, "movi" and "RIFF" sizes, idx1, and the final size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

// Pins down the bytes of finished AVI files: the tests write chunks through the output functions,
// release the output and compare the result with sizes and offsets worked out by hand. A shared
// helper writes the video frames, then the audio chunks, and returns the file read back after
// release, when the header is complete. Tables of offset and expected value drive the checks, so a
// layout change means updating offsets in several tests. The header area is 2048 bytes whatever
// streams exist, with a JUNK chunk filling what they leave. One test calls the frame duration
// function directly.
struct Field {
  size_t offset;
  uint32_t value;  // compared as 32-bit, or 16-bit when wide is false
  // False where two 16-bit fields share four bytes: offsets 192 and 194 hold 1 and 24, and a
  // 32-bit read at 192 would mix them.
  bool wide = true;
};

struct Tag {
  size_t offset;
  const char *text;
};

// Uses EXPECT throughout, so one run reports every wrong tag and field together with its offset.
void expect_fields(const std::vector<uint8_t> &bytes, const std::vector<Tag> &tags,
                   const std::vector<Field> &fields) {
  for (const Tag &t : tags) EXPECT_EQ(vxtest::fourcc(bytes, t.offset), t.text) << "tag at " << t.offset;
  for (const Field &f : fields) {
    const uint32_t got = f.wide ? vxtest::le32(bytes, f.offset) : vxtest::le16(bytes, f.offset);
    EXPECT_EQ(got, f.value) << "field at " << f.offset;
  }
}

// Video frames of the given sizes, audio chunks of the given sizes (interleaved after them).
std::vector<uint8_t> make_file(const std::vector<int> &video, const std::vector<int> &audio, double fps,
                               bool set_audio_format) {
  const std::string path = vxtest::temp_path("hdr.avi");
  AviOutput *out = AVI_create_output_file(path.c_str());
  EXPECT_NE(out, nullptr);
  if (set_audio_format) {
    AVI_set_audio_format(out, {1, 1, 8000, 16});
  }
  for (int n : video) {
    const std::vector<uint8_t> data(static_cast<size_t>(n), 0xAB);
    // The ASSERT macros need a function returning void, so this helper, which returns the bytes,
    // checks with EXPECT.
    EXPECT_EQ(AVI_put_video_frame(out, data.data(), n, true), 0);
  }
  for (int n : audio) {
    const std::vector<uint8_t> data(static_cast<size_t>(n), 0x01);
    EXPECT_EQ(AVI_put_audio_chunk(out, data.data(), n), 0);
  }
  // Setting the rate after the chunks still works, because the header fields are filled in at
  // release.
  AVI_set_frame_rate(out, fps);
  EXPECT_EQ(AVI_release_output(out), 0);
  return vxtest::read_file(path);
}

}  // namespace

TEST(AviHeader, VideoOnlyLayout) {
  const auto bytes = make_file({5, 100, 7}, {}, 30.0, false);
  // Each chunk is an 8-byte header plus data padded to even length: 5 gives 14, 100 gives 108, 7
  // gives 16.
  const uint32_t movi_data = 14 + 108 + 16;
  const uint32_t p = 2048 + movi_data;
  // The index is an 8-byte header and 16 bytes per chunk, which puts the end of the file at 2186 +
  // 8 + 48 = 2242.
  const uint32_t f = p + 8 + 16 * 3;
  ASSERT_EQ(bytes.size(), f);
  // List sizes count the 4-byte list type but not the 8 bytes before it. The strl size 124 is 4 +
  // (8 + 64) + (8 + 40), and the hdrl size 200 is 4 + (8 + 56) + (8 + 124). JUNK at 220 has size
  // 1808, so that 220 + 8 + 1808 reaches the movi list at 2036.
  expect_fields(bytes,
                {{0, "RIFF"}, {8, "AVI "}, {12, "LIST"}, {20, "hdrl"}, {24, "avih"}, {88, "LIST"},
                 {96, "strl"}, {100, "strh"}, {108, "vids"}, {112, "H264"}, {172, "strf"}, {196, "H264"},
                 {220, "JUNK"}, {2036, "LIST"}, {2044, "movi"}, {p, "idx1"}},
                {{4, f - 8},           {16, 200},           {28, 56},         {32, 33333},
                 {36, 10000000},       {40, 0},             {44, 0x10010},    {48, 3},
                 {52, 0},              {56, 1},             {60, 0},          {64, 1920},
                 {68, 1080},           {72, 0},             {84, 0},          {92, 124},
                 {104, 64},            {116, 0},            {120, 0},         {124, 0},
                 {128, 33333},         {132, 1000000},      {136, 0},         {140, 3},
                 {144, 0},             {148, 0xFFFFFFFFu},  {152, 0},         {156, 0},
                 {168, 0},             {176, 40},           {180, 40},        {184, 1920},
                 {188, 1080},          {192, 1, false},     {194, 24, false}, {200, 1920u * 1080u},
                 {204, 0},             {216, 0},            {224, 1808},      {2040, p - 2044},
                 {p + 4, 16 * 3}});
  for (size_t i = 228; i < 2036; ++i) ASSERT_EQ(bytes[i], 0) << "JUNK filler at " << i;
}

TEST(AviHeader, AudioLayout) {
  const auto bytes = make_file({10}, {640, 640, 960}, 25.0, true);
  const uint32_t p = 2048 + 18 + 648 * 2 + 968;
  const uint32_t f = p + 8 + 16 * 4;
  ASSERT_EQ(bytes.size(), f);
  // The audio strl list adds 8 + 100 bytes, so hdrl grows from 200 to 308 and JUNK shrinks by the
  // same 108 to 1700. Stream length is counted in 2-byte sample blocks: 640 + 640 + 960 = 2240
  // bytes make 1120.
  expect_fields(bytes,
                {{12, "LIST"}, {20, "hdrl"}, {220, "LIST"}, {228, "strl"}, {232, "strh"}, {240, "auds"},
                 {304, "strf"}, {328, "JUNK"}, {2036, "LIST"}, {2044, "movi"}, {p, "idx1"}},
                {{4, f - 8},         {16, 308},          {32, 40000},    {56, 2},
                 {128, 40000},       {224, 100},         {236, 64},      {244, 0},
                 {248, 0},           {252, 0},           {256, 0},       {260, 2},
                 {264, 16000},       {268, 0},           {272, 2240 / 2}, {276, 0},
                 {280, 0xFFFFFFFFu}, {284, 2},           {288, 0},       {300, 0},
                 {308, 16},          {312, 1, false},    {314, 1, false}, {316, 8000},
                 {320, 16000},       {324, 2, false},    {326, 16, false}, {332, 1700},
                 {2040, p - 2044}});
}

TEST(AviHeader, AudioFormatWithoutAudioBytesWritesNoAudioStream) {
  // The first audio packet sets the format even when it yields an empty chunk; the stream only
  // appears once PCM bytes exist.
  const auto bytes = make_file({10}, {0}, 25.0, true);
  expect_fields(bytes, {{220, "JUNK"}}, {{16, 200}, {56, 1}, {224, 1808}});
}

TEST(AviHeader, EmptyOutputIs2056Bytes) {
  const auto bytes = make_file({}, {}, 25.0, false);
  ASSERT_EQ(bytes.size(), 2056u);
  // The RIFF size 2048 is the 2056 bytes less its own 8-byte header; an empty movi list still has
  // size 4.
  expect_fields(bytes, {{2048, "idx1"}}, {{4, 2048}, {2040, 4}, {2052, 0}, {48, 0}});
}

TEST(AviHeader, MoviSizeCountsTheListType) {
  const auto bytes = make_file({5}, {}, 25.0, false);
  // 4 for the list type, 8 for the chunk header, 5 data bytes and 1 pad byte.
  EXPECT_EQ(vxtest::le32(bytes, 2040), 18u);
}

TEST(AviHeader, MicrosecondsPerFrame) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double fps;
    uint32_t usec;
  };
  // Unmeasurable rates (infinite, not a number, zero, below 0.001) fall back to 25 frames per
  // second: a scale of 0 is an invalid stream rate that players reject.
  const Case cases[] = {{30.0, 33333}, {25.0, 40000}, {29.97, 33367}, {1.0, 1000000},
                        {0.001, 1000000000}, {inf, 40000}, {nan, 40000}, {0.0, 40000},
                        {0.0009, 40000}, {-30.0, 40000}, {-inf, 40000}};
  // Results are rounded to the nearest microsecond: 1000000 / 29.97 is 33366.7 and gives 33367.
  for (const Case &c : cases) EXPECT_EQ(AVI_microseconds_per_frame(c.fps), c.usec) << c.fps;

  // The fallback must reach both places that hold the duration, the main header at 32 and the
  // video stream's scale at 128.
  const auto bytes = make_file({5}, {}, nan, false);
  EXPECT_EQ(vxtest::le32(bytes, 32), 40000u);
  EXPECT_EQ(vxtest::le32(bytes, 128), 40000u);
}

TEST(AviHeader, FileParsesAndIndexPointsAtEveryChunk) {
  const auto bytes = make_file({5, 6, 1, 0, 4001}, {640, 0, 641}, 25.0, true);
  const vxtest::AviFile avi = vxtest::parse_avi(bytes);
  ASSERT_EQ(avi.error, "");
  ASSERT_TRUE(avi.has_idx1);
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  // Five video and three audio chunks; the empty ones count too. Video comes first, so entry 5 is
  // the first audio chunk.
  ASSERT_EQ(avi.movi.size(), 8u);
  EXPECT_EQ(avi.movi[3].size, 0u);
  EXPECT_EQ(avi.movi[7].tag, "01wb");
  EXPECT_EQ(avi.index[0].flags, 0x10u);
  EXPECT_EQ(avi.index[5].flags, 0u);
}
