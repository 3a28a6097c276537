// Index flags of video frames: only IDR access units are key frames, so that players seek onto
// frames they can decode.
#include <gtest/gtest.h>

#include <vector>

#include "recording/recording.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vx::recording::video_frame_is_key;
using Bytes = std::vector<uint8_t>;

namespace {

// A NAL unit with a body of body bytes 0x80, 0x81, ...
Bytes nal(int type, size_t body = 6, bool four_byte_start = true) {
  Bytes b(body);
  // Body bytes climb from 0x80; the longest body used here, 100 bytes, ends at 0xE3, so no zero
  // byte can form a start code by accident.
  for (size_t i = 0; i < body; ++i) b[i] = static_cast<uint8_t>(0x80 + i);
  return vxtest::nal_unit(type, b, four_byte_start);
}

}  // namespace

TEST(H264KeyFrame, FirstSliceDecides) {
  struct Case {
    const char *name;
    Bytes payload;
    // The expected answer is stored inverted: the function must return the opposite of this.
    bool non_idr;
  };
  // Only the first slice counts, so parameter sets, SEI and delimiters before it are passed over.
  // A payload in which no slice type can be read counts as key. In the last case the start code
  // sits at offset 1, and 0x61 & 0x1F is 1, a non-IDR slice.
  const Case cases[] = {
      {"AUD SPS PPS IDR", vxtest::concat({nal(9, 1), nal(7), nal(8), nal(5, 100)}), false},
      {"AUD non-IDR slice", vxtest::concat({nal(9, 1), nal(1, 100)}), true},
      {"SEI then non-IDR, 3-byte start codes", vxtest::concat({nal(6, 40, false), nal(1, 50, false)}), true},
      {"data partition A", vxtest::concat({nal(9, 1), nal(2, 30)}), true},
      {"non-IDR first, IDR later", vxtest::concat({nal(1, 10), nal(5, 10)}), true},
      {"IDR first, non-IDR later", vxtest::concat({nal(5, 10), nal(1, 10)}), false},
      {"parameter sets only", vxtest::concat({nal(7), nal(8)}), false},
      {"no start code", Bytes(500, 0x41), false},
      {"start code at the very end", Bytes{0x41, 0x42, 0, 0, 1}, false},
      {"too short", Bytes{0, 0, 1}, false},
      {"empty", Bytes{}, false},
      {"two zeros then one inside a body", vxtest::concat({Bytes{0x11, 0x00, 0x00, 0x01, 0x61}}), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(video_frame_is_key(c.payload.data(), static_cast<int32_t>(c.payload.size())), !c.non_idr) << c.name;
  EXPECT_TRUE(video_frame_is_key(nullptr, 10));
  // With its true length this payload is not key, so a true result can only come from the negative
  // length.
  const Bytes non_idr = nal(1, 10);
  EXPECT_TRUE(video_frame_is_key(non_idr.data(), -1)) << "a negative length is no payload";
}

TEST(H264KeyFrame, IndexFlagFollowsTheAccessUnit) {
  const std::string path = vxtest::temp_path("flags.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes idr = vxtest::concat({nal(9, 1), nal(7), nal(8), nal(5, 100)});
  const Bytes p = vxtest::concat({nal(9, 1), nal(1, 100)});
  // No start code in these bytes, so the frame is indexed as key.
  const Bytes other = Bytes(64, 0x55);
  Bytes stream;
  uint32_t t = 0;
  // The stamp is raised before each packet is built: 3600, 7200, 10800, 14400.
  for (const Bytes *b : {&idr, &p, &other, &p}) vxtest::append(stream, vxtest::video_packet(t += 3600, *b));
  ASSERT_EQ(AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size())), 0);
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  // 0x10 is the AVI key frame flag; the order is that of the packets above.
  const uint32_t expected[] = {0x10, 0, 0x10, 0};
  // Stops here on a wrong count, since the loop reads four entries.
  ASSERT_EQ(avi.index.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(avi.index[i].flags, expected[i]) << i;
}
