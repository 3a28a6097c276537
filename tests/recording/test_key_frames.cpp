// Index flags of video frames: only random-access points (IDR access units, and I pictures behind
// a recovery point SEI with recovery_frame_cnt 0) are key frames, so that players seek onto frames
// they can decode; an empty payload is a dropped frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
  for (size_t i = 0; i < body; ++i) b[i] = static_cast<uint8_t>(0x80 + i);
  return vxtest::nal_unit(type, b, four_byte_start);
}

}  // namespace

TEST(H264KeyFrame, FirstSliceDecides) {
  struct Case {
    const char *name;
    Bytes payload;
    bool non_idr;
  };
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
      {"empty: a dropped frame", Bytes{}, true},
      {"two zeros then one inside a body", vxtest::concat({Bytes{0x11, 0x00, 0x00, 0x01, 0x61}}), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(video_frame_is_key(c.payload.data(), static_cast<int32_t>(c.payload.size())), !c.non_idr) << c.name;
  EXPECT_FALSE(video_frame_is_key(nullptr, 10));
  const Bytes non_idr = nal(1, 10);
  EXPECT_FALSE(video_frame_is_key(non_idr.data(), -1)) << "a negative length is no payload";
}

namespace {

// SEI payloads: a recovery point message (type 6) with recovery_frame_cnt 0 (ue '1'),
// exact_match 1, broken_link 0, changing_slice_group_idc 0, aligned with '100': 0xC4 (as x264
// writes it); with recovery_frame_cnt 3 (ue '00100') the same flags fill two bytes, 0x24 0x40.
// 0x80 ends the RBSP.
const Bytes kRecovery0 = {0x06, 0x01, 0xC4, 0x80};
const Bytes kRecovery3 = {0x06, 0x02, 0x24, 0x40, 0x80};
// A user-data message (type 5) of 20 bytes in front of the recovery point, as x264 writes them.
Bytes user_data_then_recovery0() {
  Bytes b = {0x05, 20};
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(0x30 + i));
  for (uint8_t v : kRecovery0) b.push_back(v);
  return b;
}
// Slice headers: first_mb_in_slice 0 ('1'), then slice_type: 7 (ue '0001000') = 0x88, 2 ('011')
// = 0xB0, 5 ('00110') = 0x98, 0 ('1') = 0xC0; the rest of the slice follows.
Bytes slice(uint8_t first_byte) {
  Bytes b = {first_byte};
  for (int i = 0; i < 40; ++i) b.push_back(static_cast<uint8_t>(0x9A + i));
  return b;
}

}  // namespace

TEST(H264KeyFrame, IntraPictureBehindARecoveryPointIsAKeyFrame) {
  struct Case {
    const char *name;
    Bytes payload;
    bool key;
  };
  const Bytes aud = nal(9, 1);
  const Bytes sei0 = vxtest::nal_unit(6, kRecovery0);
  const Case cases[] = {
      {"recovery 0, I slice (7)", vxtest::concat({aud, sei0, vxtest::nal_unit(1, slice(0x88))}), true},
      {"recovery 0, I slice (2)", vxtest::concat({aud, sei0, vxtest::nal_unit(1, slice(0xB0))}), true},
      {"recovery 0 behind user data",
       vxtest::concat({vxtest::nal_unit(6, user_data_then_recovery0()), vxtest::nal_unit(1, slice(0x88))}), true},
      {"recovery 0, SPS and PPS between", vxtest::concat({sei0, nal(7), nal(8), vxtest::nal_unit(1, slice(0x88))}), true},
      {"recovery 0, 3-byte start codes",
       vxtest::concat({vxtest::nal_unit(6, kRecovery0, false), vxtest::nal_unit(1, slice(0x88), false)}), true},
      {"recovery 0, P slice (5)", vxtest::concat({sei0, vxtest::nal_unit(1, slice(0x98))}), false},
      {"recovery 0, P slice (0)", vxtest::concat({sei0, vxtest::nal_unit(1, slice(0xC0))}), false},
      {"recovery 3, I slice", vxtest::concat({vxtest::nal_unit(6, kRecovery3), vxtest::nal_unit(1, slice(0x88))}), false},
      {"I slice without SEI", vxtest::concat({aud, vxtest::nal_unit(1, slice(0x88))}), false},
      {"recovery 0 behind the slice", vxtest::concat({vxtest::nal_unit(1, slice(0x88)), sei0}), false},
      {"SEI cut short", vxtest::concat({vxtest::nal_unit(6, {0x06, 0x05, 0xC4}), vxtest::nal_unit(1, slice(0x88))}), false},
      {"SEI size beyond its NAL unit",
       vxtest::concat({vxtest::nal_unit(6, {0x06, 0xFF, 0xFF, 0xFF}), vxtest::nal_unit(1, slice(0x88))}), false},
      {"slice header cut by the payload's end", vxtest::concat({sei0, vxtest::nal_unit(1, {0x00})}), false},
      {"IDR stays a key frame", vxtest::concat({vxtest::nal_unit(6, kRecovery3), vxtest::nal_unit(5, slice(0x88))}), true},
  };
  for (const Case &c : cases) {
    // In a heap block of exactly the payload's size, so that ASan sees any read beyond it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.payload.size()]);
    std::copy(c.payload.begin(), c.payload.end(), exact.get());
    EXPECT_EQ(video_frame_is_key(exact.get(), static_cast<int32_t>(c.payload.size())), c.key) << c.name;
  }
  // Cut anywhere, the access unit is never read beyond its end.
  const Bytes whole = vxtest::concat({aud, vxtest::nal_unit(6, user_data_then_recovery0()), vxtest::nal_unit(1, slice(0x88))});
  for (size_t n = 1; n <= whole.size(); ++n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
    (void)video_frame_is_key(exact.get(), static_cast<int32_t>(n));
  }
}

TEST(H264KeyFrame, IndexFlagFollowsTheAccessUnit) {
  const std::string path = vxtest::temp_path("flags.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes idr = vxtest::concat({nal(9, 1), nal(7), nal(8), nal(5, 100)});
  const Bytes p = vxtest::concat({nal(9, 1), nal(1, 100)});
  const Bytes other = Bytes(64, 0x55);
  const Bytes empty;  // a dropped frame
  const Bytes open_gop = vxtest::concat({vxtest::nal_unit(6, kRecovery0), vxtest::nal_unit(1, slice(0x88))});
  Bytes stream;
  uint32_t t = 0;
  for (const Bytes *b : {&idr, &p, &other, &p, &empty, &open_gop})
    vxtest::append(stream, vxtest::video_packet(t += 3600, *b));
  ASSERT_EQ(AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size())), 0);
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  const uint32_t expected[] = {0x10, 0, 0x10, 0, 0, 0x10};
  ASSERT_EQ(avi.index.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(avi.index[i].flags, expected[i]) << i;
}
