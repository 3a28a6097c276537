// H.265 on its own: libx265's sequence parameter sets read as ffprobe reads them, parameter sets
// cut short, bit-flipped or absurd refused without a read outside the NAL unit, the codec
// decision on both codecs' NAL units, access-unit cutting and the IRAP key rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "h264/h264_scan.h"
#include "h265/h265_scan.h"
#include "h265/h265_sps.h"
#include "recording/recording.h"
#include "support/annexb.h"
#include "support/bit_writer.h"
#include "support/camera_stream.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using Bytes = std::vector<uint8_t>;
using vx::annexb::Codec;
using vxtest::BitWriter;

namespace {

struct SpsCase {
  const char *what;
  Bytes nal;
  // As ffprobe shows the elementary stream: profile, level (30 x), size, pixel format.
  int profile_idc, level_idc, width, height, chroma, bit_depth;
  const char *profile;
  bool high_tier = false;
  bool interlaced = false;
};

// The SPS of one-second libx265 streams of ffmpeg's testsrc2 (ffmpeg -c:v libx265 -pix_fmt ...).
const SpsCase kLibx265[] = {
    {"Main 640x360", {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                      0x03, 0x00, 0x3f, 0xa0, 0x05, 0x02, 0x01, 0x69, 0x65, 0x95, 0x9a, 0x49, 0x32, 0xbc, 0x05,
                      0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21},
     1, 63, 640, 360, 1, 8, "Main"},
    // Coded as 1368x768, the conformance window takes off two columns and two rows.
    {"Main 1366x766", {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                       0x03, 0x00, 0x78, 0xa0, 0x02, 0xac, 0x80, 0x30, 0x1d, 0x56, 0x59, 0x59, 0xa4, 0x93, 0x2b,
                       0xc0, 0x5a, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10},
     1, 120, 1366, 766, 1, 8, "Main"},
    {"Main 10 320x240", {0x42, 0x01, 0x01, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                         0x03, 0x00, 0x3c, 0xa0, 0x0a, 0x08, 0x0f, 0x13, 0x65, 0x95, 0x9a, 0x49, 0x32, 0xbc, 0x05,
                         0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21},
     2, 60, 320, 240, 1, 10, "Main 10"},
    {"Range Extensions 4:2:2 352x288", {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9d, 0x08, 0x00, 0x00,
                                        0x03, 0x00, 0x00, 0x3c, 0xb0, 0x0b, 0x08, 0x04, 0x85, 0x96, 0x56, 0x69, 0x24,
                                        0xca, 0xf0, 0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c,
                                        0x84},
     4, 60, 352, 288, 2, 8, "Range Extensions"},
    {"Range Extensions 4:4:4 10-bit 176x144", {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9c, 0x08, 0x00,
                                               0x00, 0x03, 0x00, 0x00, 0x3c, 0x90, 0x02, 0xc4, 0x04, 0x89, 0xb2, 0xca,
                                               0xcd, 0x24, 0x99, 0x5e, 0x02, 0xd0, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10,
                                               0x00, 0x00, 0x03, 0x01, 0x90, 0x80},
     4, 60, 176, 144, 3, 10, "Range Extensions"},
    {"Range Extensions monochrome 320x240", {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9f, 0xc8, 0x00,
                                             0x00, 0x03, 0x00, 0x00, 0x3c, 0xc0, 0x28, 0x20, 0x3c, 0x59, 0x65, 0x66,
                                             0x92, 0x4c, 0xaf, 0x01, 0x6c, 0x08, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00,
                                             0x00, 0x03, 0x00, 0xc8, 0x40},
     4, 60, 320, 240, 0, 8, "Range Extensions"},
    {"Main High tier 1920x1080", {0x42, 0x01, 0x01, 0x21, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                                  0x00, 0x03, 0x00, 0x99, 0xa0, 0x03, 0xc0, 0x80, 0x10, 0xe5, 0x96, 0x56, 0x69, 0x24,
                                  0xca, 0xf0, 0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c, 0x84},
     1, 153, 1920, 1080, 1, 8, "Main", true},
    // x265 interlace=tff through ffmpeg: frames of 576 lines, flagged as an interlaced source.
    {"Main interlaced 720x576", {0x42, 0x01, 0x01, 0x01, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00,
                                           0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0xa0, 0x05, 0xa2, 0x00, 0x90, 0x59,
                                           0x65, 0x66, 0x92, 0x4c, 0xaf, 0x01, 0x68, 0x68, 0x00, 0x00, 0x03, 0x00,
                                           0x08, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x40},
     1, 90, 720, 576, 1, 8, "Main", false, true},
};

TEST(H265Sps, Libx265ParameterSetsReadAsFfprobeReadsThem) {
  for (const SpsCase &c : kLibx265) {
    SCOPED_TRACE(c.what);
    const vx::h265::SpsInfo s = vx::h265::parse_sps(c.nal.data(), c.nal.size());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.profile_idc, c.profile_idc);
    EXPECT_STREQ(vx::h265::profile_name(s), c.profile);
    EXPECT_EQ(s.level_idc, c.level_idc);
    EXPECT_EQ(s.high_tier, c.high_tier);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.chroma_format_idc, c.chroma);
    EXPECT_EQ(s.bit_depth_luma, c.bit_depth);
    EXPECT_EQ(s.interlaced_source, c.interlaced);
  }
  // Not an SPS: the PPS and VPS headers, and the H.264 SPS header byte.
  for (const Bytes &other : {Bytes{0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40}, Bytes{0x40, 0x01, 0x0c, 0x01, 0xff},
                             Bytes{0x67, 0x64, 0x00, 0x0d, 0xac}})
    EXPECT_FALSE(vx::h265::parse_sps(other.data(), other.size()).valid);
}

// Every prefix of a payload, in a heap block of exactly its size (ASan sees any read beyond):
// the shorter ones are refused, and from the first that parses on every one gives the same.
TEST(H265Sps, CutAtEveryByteIsRefusedOrReadsTheSame) {
  for (const SpsCase &c : kLibx265) {
    SCOPED_TRACE(c.what);
    const Bytes payload(c.nal.begin() + 2, c.nal.end());
    bool parsed_before = false;
    for (size_t n = 0; n <= payload.size(); ++n) {
      auto block = std::make_unique<uint8_t[]>(n > 0 ? n : 1);
      std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), block.get());
      vx::h265::SpsInfo s;
      const bool ok = vx::h265::parse_sps_payload(block.get(), n, &s);
      if (parsed_before) {
        ASSERT_TRUE(ok) << n << " bytes";
      } else if (!ok) {
        EXPECT_FALSE(s.valid) << "a refusal leaves the record as it was";
        continue;
      }
      parsed_before = true;
      EXPECT_EQ(s.width, c.width) << n;
      EXPECT_EQ(s.height, c.height) << n;
    }
    EXPECT_TRUE(parsed_before);
  }
}

// Every single bit flipped: refused, or a picture inside what the levels allow.
TEST(H265Sps, FlippedBitsGiveNoAbsurdPicture) {
  for (const SpsCase &c : kLibx265) {
    SCOPED_TRACE(c.what);
    for (size_t bit = 0; bit < 8 * (c.nal.size() - 2); ++bit) {
      Bytes p(c.nal.begin() + 2, c.nal.end());
      p[bit / 8] = static_cast<uint8_t>(p[bit / 8] ^ (0x80 >> (bit % 8)));
      vx::h265::SpsInfo s;
      if (!vx::h265::parse_sps_payload(p.data(), p.size(), &s)) continue;
      EXPECT_GT(s.width, 0) << bit;
      EXPECT_GT(s.height, 0) << bit;
      EXPECT_LE(s.width, 16888) << bit;
      EXPECT_LE(s.height, 16888) << bit;
      EXPECT_LE(int64_t{s.width} * s.height, 35651584) << bit;
      EXPECT_GE(s.bit_depth_luma, 8) << bit;
      EXPECT_LE(s.bit_depth_luma, 16) << bit;
    }
  }
}

// A parameter set written field by field: one sub-layer, no conformance window unless given.
struct Sps {
  uint32_t max_sub_layers_minus1 = 0;
  uint32_t sps_id = 0;
  uint32_t chroma_format_idc = 1;
  uint64_t width = 640, height = 360;
  bool window = false;
  uint64_t left = 0, right = 0, top = 0, bottom = 0;
  uint32_t bit_depth_minus8 = 0;
  uint32_t min_cb_minus3 = 0, cb_diff = 3;
};

Bytes sps_payload(const Sps &s) {
  BitWriter w;
  w.u(4, 0);  // sps_video_parameter_set_id
  w.u(3, s.max_sub_layers_minus1);
  w.u(1, 1);
  w.u(2, 0);
  w.u(1, 0);
  w.u(5, 1);            // Main
  w.u(32, 0x60000000);  // compatible with Main and Main 10
  w.u(4, 0x9);          // progressive, frame only
  w.u(44, 0);
  w.u(8, 93);
  for (uint32_t i = 0; i < s.max_sub_layers_minus1; ++i) w.u(2, 3);  // both present
  if (s.max_sub_layers_minus1 > 0)
    for (uint32_t i = s.max_sub_layers_minus1; i < 8; ++i) w.u(2, 0);
  for (uint32_t i = 0; i < s.max_sub_layers_minus1; ++i) {
    w.u(32, 0x01600000);  // profile space, tier, idc, flags 0..23
    w.u(32, 0x00900000);
    w.u(24, 0);
    w.u(8, 90);
  }
  w.ue(s.sps_id);
  w.ue(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.u(1, 0);
  w.ue(s.width);
  w.ue(s.height);
  w.u(1, s.window ? 1 : 0);
  if (s.window) {
    w.ue(s.left);
    w.ue(s.right);
    w.ue(s.top);
    w.ue(s.bottom);
  }
  w.ue(s.bit_depth_minus8);
  w.ue(s.bit_depth_minus8);
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.u(1, 1);
  for (uint32_t i = 0; i <= s.max_sub_layers_minus1; ++i) {
    w.ue(4);
    w.ue(2);
    w.ue(0);
  }
  w.ue(s.min_cb_minus3);
  w.ue(s.cb_diff);
  w.u(16, 0);  // the rest of the set is not read
  return w.nal_payload();
}

TEST(H265Sps, FieldsOutOfRangeOrAbsurdSizesAreRefused) {
  struct Case {
    const char *what;
    Sps sps;
    bool valid;
    int width, height;
  };
  Sps sub_layers;
  sub_layers.max_sub_layers_minus1 = 3;
  Sps window;
  window.window = true;
  window.right = 4;   // 8 columns in 4:2:0
  window.bottom = 2;  // 4 rows
  Sps window_422 = window;
  window_422.chroma_format_idc = 2;  // rows count one by one
  Sps huge;
  huge.width = 16896;  // wider than any level, though a whole number of blocks
  huge.height = 64;
  Sps too_many;
  too_many.width = 8192;
  too_many.height = 8192;  // 67 million samples
  Sps not_blocks;
  not_blocks.width = 644;  // not a multiple of 8
  Sps whole_window = window;
  whole_window.right = 320;  // nothing left
  Sps big_code;
  big_code.width = 0xFFFFFFFFull;  // a 32-bit exp-Golomb value
  Sps bad_sps_id;
  bad_sps_id.sps_id = 16;
  Sps bad_chroma;
  bad_chroma.chroma_format_idc = 4;
  Sps bad_depth;
  bad_depth.bit_depth_minus8 = 9;
  Sps bad_ctb;
  bad_ctb.cb_diff = 4;  // coding tree blocks of 128
  const Case cases[] = {
      {"plain", Sps{}, true, 640, 360},
      {"three sub-layers with profile and level", sub_layers, true, 640, 360},
      {"conformance window 4:2:0", window, true, 632, 356},
      {"conformance window 4:2:2", window_422, true, 632, 358},
      {"wider than any level", huge, false, 0, 0},
      {"more samples than any level", too_many, false, 0, 0},
      {"no whole number of coding blocks", not_blocks, false, 0, 0},
      {"window covers the picture", whole_window, false, 0, 0},
      {"32-bit width", big_code, false, 0, 0},
      {"sps id 16", bad_sps_id, false, 0, 0},
      {"chroma format 4", bad_chroma, false, 0, 0},
      {"bit depth 17", bad_depth, false, 0, 0},
      {"coding tree blocks of 128", bad_ctb, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes p = sps_payload(c.sps);
    vx::h265::SpsInfo s;
    ASSERT_EQ(vx::h265::parse_sps_payload(p.data(), p.size(), &s), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
}

// H.265 NAL units behind four-byte start codes: two header bytes (layer 0, temporal id 0).
Bytes hevc_nal(int type, const Bytes &body) {
  return vxtest::concat({Bytes{0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01}, body});
}

const Bytes &main_sps() { return kLibx265[0].nal; }

Bytes with_start_code(const Bytes &nal) { return vxtest::concat({Bytes{0, 0, 0, 1}, nal}); }

// A first slice segment (first_slice_segment_in_pic_flag set) of the given type.
Bytes slice(int type) { return hevc_nal(type, {0xAF, 0x12, 0x34, 0x56}); }

TEST(H265Scan, FirstSliceParameterSetsAndAccessUnits) {
  const Bytes vps = hevc_nal(32, {0x0C, 0x01, 0xFF, 0xFF});
  const Bytes pps = hevc_nal(34, {0xC1, 0x72, 0xB4});
  const Bytes aud = hevc_nal(35, {0x10});
  const Bytes sei = hevc_nal(39, {0x05, 0x02, 0xAA, 0xBB, 0x80});
  const Bytes irap = vxtest::concat({aud, vps, with_start_code(main_sps()), pps, sei, slice(19), hevc_nal(19, {0x2F, 0x01})});
  EXPECT_EQ(vx::h265::first_slice_type(irap.data(), irap.size()), 19);
  EXPECT_TRUE(vx::h265::is_irap_access_unit(irap.data(), irap.size()));
  const vx::h265::ParameterSetSpans sets = vx::h265::find_parameter_sets(irap.data(), irap.size());
  EXPECT_EQ(Bytes(irap.begin() + sets.vps.begin, irap.begin() + sets.vps.end), Bytes(vps.begin() + 4, vps.end()));
  EXPECT_EQ(Bytes(irap.begin() + sets.sps.begin, irap.begin() + sets.sps.end), main_sps());
  EXPECT_EQ(Bytes(irap.begin() + sets.pps.begin, irap.begin() + sets.pps.end), Bytes(pps.begin() + 4, pps.end()));

  // Three pictures, the second of two slice segments, the last without a delimiter.
  const Bytes trail = vxtest::concat({aud, slice(1), hevc_nal(1, {0x2F, 0x77})});
  const Bytes stream = vxtest::concat({irap, trail, slice(0), hevc_nal(40, {0x01})});
  const std::vector<vx::annexb::Span> units = vx::h265::split_access_units(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].end, irap.size());
  EXPECT_EQ(units[1].end, irap.size() + trail.size());
  EXPECT_EQ(units[2].end, stream.size()) << "the suffix SEI stays with its picture";
  for (const int type : {16, 17, 18, 19, 20, 21}) EXPECT_TRUE(vx::h265::is_irap_type(type)) << type;
  for (const int type : {0, 1, 8, 9, 15, 22, 32}) EXPECT_FALSE(vx::h265::is_irap_type(type)) << type;
}

TEST(H265Recording, KeyFramesAreIrapPictures) {
  struct Case {
    const char *what;
    Bytes payload;
    bool key;
  };
  const Case cases[] = {
      {"IDR_W_RADL", slice(19), true},
      {"IDR_N_LP", slice(20), true},
      {"CRA", slice(21), true},
      {"BLA_W_LP", slice(16), true},
      {"TRAIL_R", slice(1), false},
      {"RASL_N", slice(8), false},
      {"parameter sets only", vxtest::concat({hevc_nal(32, {0x0C}), with_start_code(main_sps())}), true},
      {"empty", Bytes{}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vx::recording::video_frame_is_key(Codec::kH265, c.payload.data(), static_cast<int32_t>(c.payload.size())),
              c.key);
  }
}

// What decides the codec, and what does not.
TEST(VideoCodec, FirstNalUnitThatTellsDecides) {
  const Bytes h264_sps = vxtest::nal_unit(7, {0x64, 0x00, 0x0d, 0xac});
  const Bytes h264_idr = vxtest::nal_unit(5, {0x88, 0x84});
  const Bytes h264_sei = {0, 0, 0, 1, 0x06, 0x05, 0x10, 0xDC};  // reads as an H.265 TSA_R slice too
  struct Case {
    const char *what;
    Bytes payload;
    bool decided;
    Codec codec;
  };
  const Case cases[] = {
      {"H.264 SPS", h264_sps, true, Codec::kH264},
      {"H.264 SEI then IDR", vxtest::concat({h264_sei, h264_idr}), true, Codec::kH264},
      {"H.264 non-IDR slice, nal_ref_idc 0", {0, 0, 1, 0x01, 0x9A, 0x02}, true, Codec::kH264},
      {"H.264 SEI alone", h264_sei, false, Codec::kH264},
      {"H.265 VPS", hevc_nal(32, {0x0C, 0x01}), true, Codec::kH265},
      {"H.265 SPS", with_start_code(main_sps()), true, Codec::kH265},
      {"H.265 delimiter", hevc_nal(35, {0x10}), true, Codec::kH265},
      {"H.265 TRAIL_R slice", slice(1), true, Codec::kH265},
      {"H.265 CRA slice", slice(21), true, Codec::kH265},
      // 0x28 is an H.264 PPS (nal_ref_idc 1) as well as an H.265 IDR_N_LP.
      {"0x28 0x01", {0, 0, 0, 1, 0x28, 0x01, 0xAF}, false, Codec::kH264},
      {"H.265 slice in layer 1", {0, 0, 0, 1, 0x02, 0x09, 0xAF}, false, Codec::kH264},
      {"H.265 parameter set of temporal layer 1", {0, 0, 0, 1, 0x42, 0x02, 0x01}, false, Codec::kH264},
      {"no start code in front", vxtest::concat({{0x12, 0x34}, hevc_nal(32, {0x0C})}), false, Codec::kH264},
      {"forbidden bit", {0, 0, 0, 1, 0xC2, 0x01}, false, Codec::kH264},
      {"empty", {}, false, Codec::kH264},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Codec codec = Codec::kH264;
    EXPECT_EQ(vx::recording::video_codec_of(c.payload.data(), static_cast<int32_t>(c.payload.size()), &codec), c.decided);
    if (c.decided) {
      EXPECT_EQ(codec, c.codec);
    }
  }
}

// Every first header byte an H.264 NAL unit may have, behind any second byte: none of the kinds
// that carry a picture or its parameter sets in H.264 is ever taken for H.265.
TEST(VideoCodec, NoH264PictureOrParameterSetIsTakenForH265) {
  for (int b0 = 0; b0 < 0x80; ++b0) {
    const int type = b0 & 0x1F;
    const bool referenced = (b0 & 0x60) != 0;
    const bool h264_unit = type == 1 || (referenced && (type == 5 || type == 7 || type == 8));
    if (!h264_unit) continue;
    for (int b1 = 0; b1 < 0x100; ++b1) {
      const Bytes p = {0, 0, 0, 1, static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), 0x80};
      Codec codec = Codec::kH264;
      if (vx::recording::video_codec_of(p.data(), static_cast<int32_t>(p.size()), &codec)) {
        EXPECT_EQ(codec, Codec::kH264) << b0 << " " << b1;
      }
    }
  }
}

}  // namespace

namespace {

// A recording of one H.265 access unit whose SPS is cut at every byte (the next NAL unit
// following at once): H265 either way, the SPS's size once it parses, the defaults before, and
// never a byte of the following NAL units read as part of the SPS.
TEST(H265Recording, CutParameterSetsKeepTheDefaultSize) {
  const Bytes vps = hevc_nal(32, {0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60});
  const Bytes pps = hevc_nal(34, {0xC1, 0x72, 0xB4, 0x62, 0x40});
  const Bytes &sps = kLibx265[0].nal;  // 640x360
  bool parsed_before = false;
  for (size_t n = 2; n <= sps.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes au = vxtest::concat({vps, with_start_code(Bytes(sps.begin(), sps.begin() + static_cast<long>(n))), pps,
                                     slice(19)});
    const Bytes packet = vxtest::video_packet(3600, au);
    const std::string path = vxtest::temp_path("h265-cut.avi");
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    ASSERT_NE(rec, nullptr);
    AVI_API_Write(rec, packet.data(), static_cast<int32_t>(packet.size()));
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    const Bytes file = vxtest::read_file(path);
    ASSERT_GE(file.size(), 2048u);
    EXPECT_EQ(std::string(file.begin() + 112, file.begin() + 116), "H265");
    const uint32_t width = vx::load_le32(file.data() + 64), height = vx::load_le32(file.data() + 68);
    const bool parsed = width == 640 && height == 360;
    EXPECT_TRUE(parsed || (width == 1920 && height == 1080)) << width << "x" << height;
    EXPECT_TRUE(parsed || !parsed_before) << "a longer cut lost the size";
    parsed_before = parsed_before || parsed;
  }
  EXPECT_TRUE(parsed_before);
}

}  // namespace
