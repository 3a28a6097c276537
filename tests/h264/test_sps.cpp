// Sequence parameter sets: profile, level and picture size against what ffprobe reads from the
// same SPS (libx264's, one per profile and chroma format), and finding an access unit's
// parameter sets.
#include <gtest/gtest.h>

#include <vector>

#include "h264/sps.h"
#include "support/annexb.h"

using namespace vx::h264;
using Bytes = std::vector<uint8_t>;

namespace {

struct SpsCase {
  const char *what;
  Bytes nal;
  int profile_idc, level_idc, width, height;
  const char *profile;  // as ffprobe names it
};

TEST(Sps, FieldsMatchFfprobe) {
  const SpsCase cases[] = {
      {"High 320x240", {0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00,
                        0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60},
       100, 13, 320, 240, "High"},
      // 1088 coded lines cropped to 1080.
      {"Constrained Baseline 1920x1080", {0x67, 0x42, 0xc0, 0x28, 0xd9, 0x00, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00,
                                          0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc9, 0x20},
       66, 40, 1920, 1080, "Constrained Baseline"},
      {"Main 176x144", {0x67, 0x4d, 0x40, 0x0b, 0xec, 0xa1, 0x62, 0x76, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00,
                        0x00, 0x06, 0x41, 0xe2, 0x85, 0x32, 0xc0},
       77, 11, 176, 144, "Main"},
      // Chroma format 3: cropping counts luma samples one by one.
      {"High 4:4:4 352x288", {0x67, 0xf4, 0x00, 0x0d, 0x91, 0x9b, 0x28, 0x2c, 0x12, 0xd8, 0x08, 0x80, 0x00, 0x00, 0x03,
                              0x00, 0x80, 0x00, 0x00, 0x19, 0x07, 0x8a, 0x14, 0xcb},
       244, 13, 352, 288, "High 4:4:4 Predictive"},
      {"High 4:2:2 720x576", {0x67, 0x7a, 0x00, 0x1e, 0xbc, 0xd9, 0x40, 0xb4, 0x12, 0x6c, 0x04, 0x40, 0x00, 0x00, 0x03,
                              0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x8b, 0x65, 0x80},
       122, 30, 720, 576, "High 4:2:2"},
  };
  for (const SpsCase &c : cases) {
    SCOPED_TRACE(c.what);
    const SpsInfo s = parse_sps(c.nal.data(), c.nal.size());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.profile_idc, c.profile_idc);
    EXPECT_EQ(s.level_idc, c.level_idc);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_STREQ(profile_name(s), c.profile);
    // Cut short, it is read no further than it goes (ASan watches) and, before the picture size,
    // not valid.
    for (size_t n = 0; n < c.nal.size(); ++n) {
      const SpsInfo cut = parse_sps(c.nal.data(), n);
      if (n <= 5) {
        EXPECT_FALSE(cut.valid) << n;
      }
    }
  }
  const Bytes pps = {0x68, 0xeb, 0xe3, 0xcb};
  EXPECT_FALSE(parse_sps(pps.data(), pps.size()).valid);
}

TEST(Sps, ParameterSetsBeforeTheFirstSlice) {
  const Bytes sps = {0x67, 0x42, 0xc0, 0x28, 0xd9};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  const Bytes aud = {0x00, 0x00, 0x00, 0x01, 0x09, 0xf0};
  Bytes au = aud;
  const size_t sps_at = au.size() + 4;
  au.insert(au.end(), {0x00, 0x00, 0x00, 0x01});
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), {0x00, 0x00, 0x01});  // a 3-byte start code
  const size_t pps_at = au.size();
  au.insert(au.end(), pps.begin(), pps.end());
  au.insert(au.end(), {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84});  // IDR slice
  const ParameterSetSpans found = find_parameter_sets(au.data(), au.size());
  EXPECT_EQ(found.sps.begin, sps_at);
  EXPECT_EQ(found.sps.end, sps_at + sps.size());
  EXPECT_EQ(found.pps.begin, pps_at);
  EXPECT_EQ(found.pps.end, pps_at + pps.size());

  // Parameter sets behind the first slice belong to no picture start and are not looked for;
  // nor are they in a picture without any.
  Bytes late = {0x00, 0x00, 0x01, 0x41, 0x9a, 0x00, 0x00, 0x01};
  late.insert(late.end(), sps.begin(), sps.end());
  const ParameterSetSpans none = find_parameter_sets(late.data(), late.size());
  EXPECT_EQ(none.sps.end, 0u);
  EXPECT_EQ(none.pps.end, 0u);
}

}  // namespace
