// The leading pictures of open groups, the one rule record's cuts and export's clip start share:
// behind a key frame of an open group (an H.264 I picture behind a recovery point, an H.265 CRA
// picture), the pictures that show before it are leading ones until the first that shows after
// it; of those, every H.264 one and the H.265 RASL ones refer to the group before (RADL ones do
// not). Closed key frames (IDR) have none.
#include <gtest/gtest.h>

#include <vector>

#include "input/video_codec.h"
#include "support/annexb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// H.264: a recovery point SEI with recovery_frame_cnt 0, and slice headers with first_mb_in_slice 0
// and slice_type 7 (I, 0x88) or 5 (P, 0x98) or 6 (B, 0x9C).
const Bytes kRecovery0 = {0x06, 0x01, 0xC4, 0x80};
Bytes slice(uint8_t first_byte) {
  Bytes b = {first_byte};
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(0x9A + i));
  return b;
}
Bytes h264(int nal_type, uint8_t slice_byte, bool recovery = false) {
  Bytes sei = recovery ? vxtest::nal_unit(6, kRecovery0) : Bytes{};
  return vxtest::concat({sei, vxtest::nal_unit(nal_type, slice(slice_byte))});
}
// H.265: one slice segment of a type, behind its two-byte NAL header (layer 0, temporal id 0).
Bytes h265(int nal_type) {
  Bytes b = {0, 0, 0, 1, static_cast<uint8_t>(nal_type << 1), 0x01, 0xAF};
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(0x90 + i));
  return b;
}

struct Pic {
  const char *what;
  Bytes payload;
  bool order_valid;
  int64_t order;
  bool key, open, leading, needs_before;  // what the rule says
};

TEST(LeadingPictures, OpenKeyFramesHaveLeadingPicturesAndThoseThatReferBackAreTold) {
  struct Case {
    const char *name;
    vxavi::VideoCodec codec;
    std::vector<Pic> pictures;  // in decoding order
  };
  using V = vxavi::VideoCodec;
  const Case cases[] = {
      {"H.264",
       V::kH264,
       {
           {"IDR", h264(5, 0x88), true, 0, true, false, false, false},
           {"P behind the IDR", h264(1, 0x98), true, 8, false, false, false, false},
           {"B", h264(1, 0x9C), true, 4, false, false, false, false},
           {"I behind a recovery point", h264(1, 0x88, true), true, 16, true, true, false, false},
           {"B before it", h264(1, 0x9C), true, 10, false, false, true, true},
           {"B before it", h264(1, 0x9C), true, 14, false, false, true, true},
           {"P after it", h264(1, 0x98), true, 24, false, false, false, false},
           {"B after the leading run", h264(1, 0x9C), true, 12, false, false, false, false},
           {"I behind a recovery point, no order count", h264(1, 0x88, true), false, 0, true, false, false, false},
           {"B", h264(1, 0x9C), true, 2, false, false, false, false},
           {"I without a recovery point", h264(1, 0x88), true, 40, false, false, false, false},
       }},
      {"H.265",
       V::kH265,
       {
           {"IDR with RADL", h265(19), true, 0, true, false, false, false},
           {"RADL behind an IDR", h265(7), true, -2, false, false, false, false},
           {"TRAIL", h265(1), true, 8, false, false, false, false},
           {"CRA", h265(21), true, 16, true, true, false, false},
           {"RASL", h265(9), true, 12, false, false, true, true},
           {"RADL", h265(7), true, 13, false, false, true, false},
           {"RASL", h265(8), true, 14, false, false, true, true},
           {"TRAIL after it", h265(1), true, 20, false, false, false, false},
           {"TRAIL before it, past the leading run", h265(0), true, 15, false, false, false, false},
           {"BLA", h265(16), true, 30, true, false, false, false},
           {"CRA, no order count", h265(21), false, 0, true, false, false, false},
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vxavi::LeadingPictures rule;
    for (const Pic &p : c.pictures) {
      SCOPED_TRACE(p.what);
      const bool key = vxavi::is_key_picture(c.codec, p.payload.data(), p.payload.size());
      EXPECT_EQ(key, p.key);
      const vxavi::LeadingPictures::Picture got =
          rule.next(c.codec, key, p.order_valid, p.order, p.payload.data(), p.payload.size());
      EXPECT_EQ(got.open, p.open);
      EXPECT_EQ(got.leading, p.leading);
      EXPECT_EQ(got.needs_before, p.needs_before);
    }
  }
}

// A payload without a slice (parameter sets alone) is a key frame to the recording's index but no
// picture a clip can begin at.
TEST(LeadingPictures, OnlyAPictureIsAKeyPicture) {
  const Bytes sps_only = vxtest::nal_unit(7, {0x42, 0x00, 0x1E});
  EXPECT_TRUE(vxavi::is_key_frame(vxavi::VideoCodec::kH264, sps_only.data(), sps_only.size()));
  EXPECT_FALSE(vxavi::is_key_picture(vxavi::VideoCodec::kH264, sps_only.data(), sps_only.size()));
  const Bytes vps_only = {0, 0, 0, 1, 32 << 1, 0x01, 0x0C};
  EXPECT_FALSE(vxavi::is_key_picture(vxavi::VideoCodec::kH265, vps_only.data(), vps_only.size()));
}

}  // namespace
