// Index flags of video frames: only random-access points (IDR access units, and I pictures behind
// a recovery point SEI with recovery_frame_cnt 0) are key frames, so that players seek onto frames
// they can decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "avi/avi_output.h"
#include "avi/h264_keyframe.h"
#include "support/test_files.h"

using vx::avi::h264_is_non_key_access_unit;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes nal(int type, size_t body = 6, bool four_byte_start = true) {
  Bytes b = four_byte_start ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  b.push_back(static_cast<uint8_t>(0x60 | type));
  for (size_t i = 0; i < body; ++i) b.push_back(static_cast<uint8_t>(0x80 + i));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(H264KeyFrame, FirstSliceDecides) {
  struct Case {
    const char *name;
    Bytes payload;
    bool non_idr;
  };
  const Case cases[] = {
      {"AUD SPS PPS IDR", cat({nal(9, 1), nal(7), nal(8), nal(5, 100)}), false},
      {"AUD non-IDR slice", cat({nal(9, 1), nal(1, 100)}), true},
      {"SEI then non-IDR, 3-byte start codes", cat({nal(6, 40, false), nal(1, 50, false)}), true},
      {"data partition A", cat({nal(9, 1), nal(2, 30)}), true},
      {"non-IDR first, IDR later", cat({nal(1, 10), nal(5, 10)}), true},
      {"IDR first, non-IDR later", cat({nal(5, 10), nal(1, 10)}), false},
      {"parameter sets only", cat({nal(7), nal(8)}), false},
      {"no start code", Bytes(500, 0x41), false},
      {"start code at the very end", Bytes{0x41, 0x42, 0, 0, 1}, false},
      {"too short", Bytes{0, 0, 1}, false},
      {"empty", Bytes{}, false},
      {"two zeros then one inside a body", cat({Bytes{0x11, 0x00, 0x00, 0x01, 0x61}}), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(h264_is_non_key_access_unit(c.payload.data(), static_cast<int32_t>(c.payload.size())), c.non_idr)
        << c.name;
  EXPECT_FALSE(h264_is_non_key_access_unit(nullptr, 10));
}

namespace {

// An NAL unit of the given header byte and exact payload bytes, 4-byte start code.
Bytes raw_nal(uint8_t header, const Bytes &payload) {
  // Sized first: GCC 12 at -O3 misjudges the bounds of an initializer list inserted into a vector.
  Bytes b(5 + payload.size(), 0);
  b[3] = 1;
  b[4] = header;
  std::copy(payload.begin(), payload.end(), b.begin() + 5);
  return b;
}

// SEI payloads: a recovery point message (type 6) with recovery_frame_cnt 0 (ue '1'),
// exact_match 1, broken_link 0, changing_slice_group_idc 0, aligned with '100': 0xC4; with
// recovery_frame_cnt 3 (ue '00100') the same flags fill two bytes, 0x24 0x40. 0x80 ends the RBSP.
const Bytes kRecovery0 = {0x06, 0x01, 0xC4, 0x80};
const Bytes kRecovery3 = {0x06, 0x02, 0x24, 0x40, 0x80};
// A user-data message (type 5) of 20 bytes in front of the recovery point, as x264 writes them.
Bytes user_data_then_recovery0() {
  Bytes b = {0x05, 20};
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(0x30 + i));
  b.insert(b.end(), {0x06, 0x01, 0xC4, 0x80});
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
    bool non_key;
  };
  const Bytes aud = raw_nal(0x09, {0xF0});
  const Case cases[] = {
      {"recovery 0, I slice (7)", cat({aud, raw_nal(0x06, kRecovery0), raw_nal(0x21, slice(0x88))}), false},
      {"recovery 0, I slice (2)", cat({aud, raw_nal(0x06, kRecovery0), raw_nal(0x21, slice(0xB0))}), false},
      {"recovery 0 behind user data", cat({raw_nal(0x06, user_data_then_recovery0()), raw_nal(0x21, slice(0x88))}), false},
      {"recovery 0, SPS and PPS between", cat({raw_nal(0x06, kRecovery0), nal(7), nal(8), raw_nal(0x21, slice(0x88))}), false},
      {"recovery 0, P slice (5)", cat({raw_nal(0x06, kRecovery0), raw_nal(0x21, slice(0x98))}), true},
      {"recovery 0, P slice (0)", cat({raw_nal(0x06, kRecovery0), raw_nal(0x21, slice(0xC0))}), true},
      {"recovery 3, I slice", cat({raw_nal(0x06, kRecovery3), raw_nal(0x21, slice(0x88))}), true},
      {"I slice without SEI", cat({aud, raw_nal(0x21, slice(0x88))}), true},
      {"recovery 0 behind the slice", cat({raw_nal(0x21, slice(0x88)), raw_nal(0x06, kRecovery0)}), true},
      {"SEI cut short", cat({raw_nal(0x06, {0x06, 0x05, 0xC4}), raw_nal(0x21, slice(0x88))}), true},
      {"SEI size beyond its NAL unit", cat({raw_nal(0x06, {0x06, 0xFF, 0xFF, 0xFF}), raw_nal(0x21, slice(0x88))}), true},
      {"slice header cut short", cat({raw_nal(0x06, kRecovery0), raw_nal(0x21, {0x00})}), true},
      {"IDR stays a key frame", cat({raw_nal(0x06, kRecovery3), raw_nal(0x25, slice(0x88))}), false},
  };
  for (const Case &c : cases) {
    // In a heap block of exactly the payload's size, so that ASan sees any read beyond it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.payload.size()]);
    std::copy(c.payload.begin(), c.payload.end(), exact.get());
    EXPECT_EQ(h264_is_non_key_access_unit(exact.get(), static_cast<int32_t>(c.payload.size())), c.non_key) << c.name;
  }
  // Cut anywhere, the access unit never reads beyond its end.
  const Bytes whole = cat({aud, raw_nal(0x06, user_data_then_recovery0()), raw_nal(0x21, slice(0x88))});
  for (size_t n = 0; n <= whole.size(); ++n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
    std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
    (void)h264_is_non_key_access_unit(exact.get(), static_cast<int32_t>(n));
  }
}

TEST(H264KeyFrame, IndexFlagFollowsTheAccessUnit) {
  const std::string path = vxtest::temp_path("flags.avi");
  vx::avi::AviOutput *out = vx::avi::AVI_create_output_file(path.c_str());
  ASSERT_NE(out, nullptr);
  const Bytes idr = cat({nal(9, 1), nal(7), nal(8), nal(5, 100)});
  const Bytes p = cat({nal(9, 1), nal(1, 100)});
  const Bytes other = Bytes(64, 0x55);
  const Bytes empty;  // a dropped frame
  const Bytes open_gop = cat({raw_nal(0x06, kRecovery0), raw_nal(0x21, slice(0x88))});
  for (const Bytes *b : {&idr, &p, &other, &empty, &open_gop})
    ASSERT_EQ(vx::avi::AVI_put_video_frame(out, b->data(), static_cast<int32_t>(b->size())), 0);
  const uint32_t expected[] = {0x10, 0, 0x10, 0, 0x10};
  for (int i = 0; i < 5; ++i) {
    const uint8_t *e = out->index + 16 * i + 4;
    EXPECT_EQ(e[0] | (e[1] << 8) | (e[2] << 16) | (e[3] << 24), static_cast<int>(expected[i])) << i;
  }
  vx::avi::AVI_release_output(out);
}
