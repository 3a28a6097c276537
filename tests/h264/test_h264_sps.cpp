// The H.264 sequence parameter set: profile, level and picture size of libx264's against what
// ffprobe reads; every field on the way to the size, the chroma formats' crop units, field
// coding, emulation prevention, and refusal of anything cut short, out of range or absurd, on
// parameter sets written here field by field by a bit writer of the tests' own.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "h264/h264_sps.h"
#include "support/bit_writer.h"

using vx::h264::PictureSize;
using Bytes = std::vector<uint8_t>;
using vxtest::BitWriter;

namespace {

// Checks the parameter-set parser by two routes. Recorded NAL units, held in SpsCase with the
// values they must give, go to parse_sps whole and cut short. Synthetic ones start as an Sps,
// which sps_payload turns into bits and parse hands to the parser, so a test changes one field and
// knows what the result has to be. The last two tests wrap such payloads in start codes and look
// for the set that decides an access unit's picture size. Each test builds its own input, and the
// tests share no state.
struct SpsCase {
  const char *what;
  Bytes nal;
  // The first three are the bytes right behind the NAL header, taken as they stand: 67 42 c0 28
  // gives profile 66, flags 0xc0 and level 40. Width and height are in pixels after cropping.
  int profile_idc, constraint_flags, level_idc, width, height;
  const char *profile;  // as ffprobe names it
};

TEST(H264Sps, Libx264ParameterSetsReadAsFfprobeReadsThem) {
  const SpsCase cases[] = {
      {"High 320x240", {0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00,
                        0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60},
       100, 0x00, 13, 320, 240, "High"},
      // 1088 coded lines cropped to 1080.
      {"Constrained Baseline 1920x1080", {0x67, 0x42, 0xc0, 0x28, 0xd9, 0x00, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00,
                                          0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc9, 0x20},
       66, 0xc0, 40, 1920, 1080, "Constrained Baseline"},
      {"Main 176x144", {0x67, 0x4d, 0x40, 0x0b, 0xec, 0xa1, 0x62, 0x76, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00,
                        0x00, 0x06, 0x41, 0xe2, 0x85, 0x32, 0xc0},
       77, 0x40, 11, 176, 144, "Main"},
      // Chroma format 3: cropping counts luma samples one by one.
      {"High 4:4:4 352x288", {0x67, 0xf4, 0x00, 0x0d, 0x91, 0x9b, 0x28, 0x2c, 0x12, 0xd8, 0x08, 0x80, 0x00, 0x00, 0x03,
                              0x00, 0x80, 0x00, 0x00, 0x19, 0x07, 0x8a, 0x14, 0xcb},
       244, 0x00, 13, 352, 288, "High 4:4:4 Predictive"},
      {"High 4:2:2 720x576", {0x67, 0x7a, 0x00, 0x1e, 0xbc, 0xd9, 0x40, 0xb4, 0x12, 0x6c, 0x04, 0x40, 0x00, 0x00, 0x03,
                              0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x8b, 0x65, 0x80},
       122, 0x00, 30, 720, 576, "High 4:2:2"},
  };
  for (const SpsCase &c : cases) {
    SCOPED_TRACE(c.what);
    const vx::h264::SpsInfo s = vx::h264::parse_sps(c.nal.data(), c.nal.size());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.profile_idc, c.profile_idc);
    EXPECT_EQ(s.constraint_flags, c.constraint_flags);
    EXPECT_EQ(s.level_idc, c.level_idc);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_STREQ(vx::h264::profile_name(s), c.profile);
    // Cut short, it is read no further than it goes (ASan watches); once the crop fields are in
    // (the VUI may be missing), the same picture.
    for (size_t n = 0; n < c.nal.size(); ++n) {
      const vx::h264::SpsInfo cut = vx::h264::parse_sps(c.nal.data(), n);
      if (cut.valid) {
        EXPECT_EQ(cut.width, c.width) << n;
        EXPECT_EQ(cut.height, c.height) << n;
      }
    }
  }
  // 0x68 & 0x1F is 8, a picture parameter set, so parse_sps has to answer invalid instead of
  // reading its bytes as a profile and level.
  const Bytes pps = {0x68, 0xeb, 0xe3, 0xcb};
  EXPECT_FALSE(vx::h264::parse_sps(pps.data(), pps.size()).valid);
}

// The defaults form a valid High 4:2:0 set of 320x240, so a test states only what differs. Values
// are written unchecked, which lets the refusal tests ask for ones out of range.
struct Sps {
  uint32_t profile_idc = 100;
  uint32_t chroma_format_idc = 1;
  bool separate_colour_plane = false;
  bool scaling_lists = false;
  uint32_t poc_type = 0;
  // Counts of 16-pixel macroblocks, not the minus-1 values of the bitstream: 20 x 16 = 320 and 15
  // x 16 = 240. With frame_mbs_only false a map unit spans two macroblock rows, so 18 of them make
  // 576 lines.
  uint32_t width_mbs = 20, height_map_units = 15;
  bool frame_mbs_only = true;
  // In crop units, not pixels. A 4:2:0 frame crops by 2 in both directions, so a bottom value of 4
  // takes 8 lines off 1088; field coding doubles the vertical unit to 4.
  uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  uint32_t sps_id = 0;
  int64_t poc_offset = 100000;  // offset_for_ref_frame[2] with picture order type 1
};

// Returns what follows the NAL header byte, beginning with profile_idc. The syntax has no tags, so
// a field written out of order, or present when its condition is false, would shift the reading of
// those behind it.
Bytes sps_payload(const Sps &s) {
  BitWriter w;
  w.u(8, s.profile_idc);
  w.u(8, 0);
  w.u(8, 40);
  w.ue(s.sps_id);
  // Only these profiles carry the chroma, bit depth and scaling fields. For others
  // chroma_format_idc is not written at all, and the Baseline case sets it to 3 to show that the
  // size still comes out as for 4:2:0.
  const bool high = s.profile_idc == 100 || s.profile_idc == 110 || s.profile_idc == 122 || s.profile_idc == 244 ||
                    s.profile_idc == 44 || s.profile_idc == 83 || s.profile_idc == 86 || s.profile_idc == 118 ||
                    s.profile_idc == 128 || s.profile_idc == 138 || s.profile_idc == 139 || s.profile_idc == 134 ||
                    s.profile_idc == 135;
  if (high) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.u(1, s.separate_colour_plane);
    w.ue(2);  // bit_depth_luma_minus8
    w.ue(2);
    w.u(1, 0);
    w.u(1, s.scaling_lists);
    if (s.scaling_lists) {
      // Six 4x4 lists come first, then the 8x8 ones: two of them normally, six with 4:4:4.
      const int lists = s.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        // Lists 1, 4, 7 and 10 are marked absent, a single 0 bit with no deltas behind it, so the
        // reader meets both kinds in one set.
        const bool present = i % 3 != 1;
        w.u(1, present);
        if (!present) continue;
        const int size = i < 6 ? 16 : 64;
        // Deltas that walk the scale up and down; in list 2 one reaches a scale of 0, which ends
        // the deltas of that list (the rest repeat the last scale).
        int last = 8;
        for (int j = 0; j < size; ++j) {
          int d = ((j * 7 + i) % 11) - 5;
          // Picks the delta that brings the scale to 0 modulo 256 and stays within -128..127. In
          // list 2 the scale runs 8, 5, 9, 9, 5, 8, so at j = 5 the delta is -8.
          if (i == 2 && j == 5) d = last <= 128 ? -last : 256 - last;
          w.se(d);
          // Adding 256 keeps the dividend positive, as last is at least 1 and a delta is no lower
          // than -128; a negative remainder would not match the scale the reader computes.
          const int next = (last + d + 256) % 256;
          // A reader takes no more deltas for a list once the scale is 0. Writing on would make it
          // read the surplus as the next list's present flag.
          if (next == 0) break;
          last = next;
        }
      }
    }
  }
  w.ue(4);  // log2_max_frame_num_minus4
  w.ue(s.poc_type);
  if (s.poc_type == 0) {
    w.ue(2);
  } else if (s.poc_type == 1) {
    w.u(1, 0);
    w.se(-3);
    w.se(7);
    // Has to equal the number of offsets written below, since the reader skips that many codes to
    // reach the fields behind them.
    w.ue(3);
    w.se(1);
    w.se(-2);
    w.se(s.poc_offset);
  }
  w.ue(4);  // max_num_ref_frames
  w.u(1, 0);
  // Neither count may be 0 here: the unsigned subtraction would wrap to 4294967295.
  w.ue(s.width_mbs - 1);
  w.ue(s.height_map_units - 1);
  w.u(1, s.frame_mbs_only);
  // mb_adaptive_frame_field_flag exists only when frame_mbs_only_flag is 0;
  // direct_8x8_inference_flag follows in both cases.
  if (!s.frame_mbs_only) w.u(1, 1);
  w.u(1, 1);
  const bool cropping = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
  w.u(1, cropping);
  if (cropping)
    for (uint32_t c : s.crop) w.ue(c);
  w.u(1, 0);  // vui_parameters_present_flag
  // The result is closed with trailing bits and carries emulation prevention bytes, so it can be
  // longer than the fields alone.
  return w.nal_payload();
}

// Parses from a heap block of exactly the payload's size, so that ASan sees any read beyond it.
bool parse(const Bytes &payload, PictureSize *size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() + (payload.empty() ? 1 : 0)]);
  if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
  vx::h264::SpsInfo sps;
  // The caller's size goes in first, so a refusal that writes nothing hands the same numbers back.
  // The -7 check on cut sets depends on this.
  sps.width = size->width;
  sps.height = size->height;
  const bool parsed = vx::h264::parse_sps_payload(exact.get(), payload.size(), &sps);
  EXPECT_EQ(sps.valid, parsed);
  *size = {sps.width, sps.height};
  return parsed;
}

}  // namespace

TEST(H264Sps, PictureSizeFromEveryFieldOnTheWay) {
  struct Case {
    const char *name;
    Sps sps;
    int32_t width, height;
  };
  auto make = [](auto f) {
    Sps s;
    f(s);
    return s;
  };
  // The sizes follow from macroblocks less crop units. Four sides in 4:2:0: (1 + 2) x 2 = 6
  // columns and (3 + 1) x 2 = 8 rows. Fields: 34 x 2 x 16 = 1088 lines, less 2 x 4, is 1080.
  // Profile 83 with 4:2:2: 320 - 4 x 2 = 312. Monochrome and 4:4:4 frames crop by single pixels.
  const Case cases[] = {
      {"High 4:2:0 320x240", make([](Sps &) {}), 320, 240},
      {"Baseline, no chroma fields", make([](Sps &s) { s.profile_idc = 66; s.chroma_format_idc = 3; }), 320, 240},
      {"Main 1920x1080 cropped from 1088",
       make([](Sps &s) { s.profile_idc = 77; s.width_mbs = 120; s.height_map_units = 68; s.crop[3] = 4; }), 1920, 1080},
      {"4:2:0 crop of all four sides",
       make([](Sps &s) { s.crop[0] = 1; s.crop[1] = 2; s.crop[2] = 3; s.crop[3] = 1; }), 320 - 6, 240 - 8},
      {"4:2:2 rows crop by one",
       make([](Sps &s) { s.profile_idc = 122; s.chroma_format_idc = 2; s.height_map_units = 68; s.width_mbs = 120; s.crop[3] = 8; }),
       1920, 1080},
      {"4:4:4 crops by one",
       make([](Sps &s) { s.profile_idc = 244; s.chroma_format_idc = 3; s.crop[1] = 5; s.crop[3] = 3; }), 315, 237},
      {"4:4:4 colour planes apart",
       make([](Sps &s) { s.profile_idc = 244; s.chroma_format_idc = 3; s.separate_colour_plane = true; s.crop[1] = 5; }), 315, 240},
      {"monochrome", make([](Sps &s) { s.chroma_format_idc = 0; s.crop[0] = 3; s.crop[2] = 1; }), 317, 239},
      {"fields, 4:2:0", make([](Sps &s) { s.frame_mbs_only = false; s.height_map_units = 18; s.width_mbs = 45; s.crop[3] = 0; }), 720, 576},
      {"fields crop by 4 rows",
       make([](Sps &s) { s.frame_mbs_only = false; s.height_map_units = 34; s.width_mbs = 120; s.crop[3] = 2; }), 1920, 1080},
      {"scaling lists, 4:2:0", make([](Sps &s) { s.scaling_lists = true; }), 320, 240},
      {"scaling lists, 4:4:4 (12 lists)",
       make([](Sps &s) { s.profile_idc = 244; s.chroma_format_idc = 3; s.scaling_lists = true; }), 320, 240},
      {"picture order type 1", make([](Sps &s) { s.poc_type = 1; }), 320, 240},
      {"picture order type 2", make([](Sps &s) { s.poc_type = 2; }), 320, 240},
      {"scalable profile 83", make([](Sps &s) { s.profile_idc = 83; s.chroma_format_idc = 2; s.crop[0] = 4; }), 312, 240},
      {"largest side", make([](Sps &s) { s.width_mbs = 1055; s.height_map_units = 132; }), 16880, 2112},
  };
  for (const Case &c : cases) {
    PictureSize size{-1, -1};
    ASSERT_TRUE(parse(sps_payload(c.sps), &size)) << c.name;
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
    // The same set again behind a NAL header, so that parse_sps and parse_sps_payload are held to
    // the same answer.
    Bytes nal = {0x67};
    const Bytes payload = sps_payload(c.sps);
    nal.insert(nal.end(), payload.begin(), payload.end());
    const vx::h264::SpsInfo whole = vx::h264::parse_sps(nal.data(), nal.size());
    EXPECT_TRUE(whole.valid) << c.name;
    EXPECT_EQ(whole.profile_idc, static_cast<int>(c.sps.profile_idc)) << c.name;
    EXPECT_EQ(whole.level_idc, 40) << c.name;
    EXPECT_EQ(whole.width, c.width) << c.name;
  }
}

TEST(H264Sps, EmulationPreventionBytesAreSkipped) {
  // A large offset_for_ref_frame puts 31 zero bits in a row into the RBSP: two zero bytes and a
  // byte below 4, for which the NAL unit carries an emulation-prevention byte (00 00 03) that the
  // reader must drop to find the fields behind it.
  int escaped = 0;
  // Each of the eight values maps to a code of 31 zeros and 32 more bits: -2^30 becomes 2^31 + 1.
  // An escape needs 22 zero bits from a byte boundary, and with at most 7 bits to reach one, 29 of
  // the 31 suffice at any alignment.
  for (int64_t v = -(int64_t{1} << 30); v > -(int64_t{1} << 30) - 8; --v) {
    Sps s;
    s.poc_type = 1;
    s.poc_offset = v;
    // The crop lies behind the large offset, so 320 - 3 x 2 = 314 comes out only if the reader is
    // still in step after the escape.
    s.crop[1] = 3;
    const Bytes p = sps_payload(s);
    const Bytes epb = {0, 0, 3};
    if (std::search(p.begin(), p.end(), epb.begin(), epb.end()) == p.end()) continue;
    ++escaped;
    PictureSize size{};
    ASSERT_TRUE(parse(p, &size)) << v;
    EXPECT_EQ(size.width, 314) << v;
    EXPECT_EQ(size.height, 240) << v;
  }
  // Proves that the continue above skipped none of the values, so the test cannot pass without
  // having met an escape.
  EXPECT_EQ(escaped, 8);
}

TEST(H264Sps, CutShortGarbageAndAbsurdValuesAreRefused) {
  // Cut anywhere: either refused or, once the crop fields are in, the full result.
  std::vector<Sps> all;
  Sps s;
  all.push_back(s);
  s.profile_idc = 244;
  s.chroma_format_idc = 3;
  s.scaling_lists = true;
  s.poc_type = 1;
  s.crop[0] = 2;
  all.push_back(s);
  for (const Sps &sps : all) {
    const Bytes p = sps_payload(sps);
    PictureSize full{};
    ASSERT_TRUE(parse(p, &full));
    for (size_t n = 0; n < p.size(); ++n) {
      PictureSize size{-7, -7};
      if (parse(Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n)), &size)) {
        EXPECT_EQ(size.width, full.width) << n;
        EXPECT_EQ(size.height, full.height) << n;
        // Behind the crop fields come the VUI flag, the stop bit and up to 7 padding bits, 9 at
        // most, which touch no more than the last two bytes.
        EXPECT_GE(n + 2, p.size()) << "only the last bits (vui flag, trailing bits) may be missing";
      } else {
        EXPECT_EQ(size.width, -7) << "untouched on refusal";
      }
    }
  }
  // Values out of range, and pictures no level allows.
  auto refused = [](auto f) {
    Sps s;
    f(s);
    PictureSize size{};
    return !parse(sps_payload(s), &size);
  };
  EXPECT_TRUE(refused([](Sps &s) { s.chroma_format_idc = 4; }));
  EXPECT_TRUE(refused([](Sps &s) { s.sps_id = 32; }));
  EXPECT_TRUE(refused([](Sps &s) { s.poc_type = 3; }));
  // 1056 x 15 is a small area, so it is the side that is refused; 1055 is accepted above.
  EXPECT_TRUE(refused([](Sps &s) { s.width_mbs = 1056; }));
  EXPECT_TRUE(refused([](Sps &s) { s.width_mbs = 1024; s.height_map_units = 1024; }));  // 2^20 macroblocks
  // Both sides are well under 1055, but 160000 macroblocks are too many for one picture.
  EXPECT_TRUE(refused([](Sps &s) { s.width_mbs = 400; s.height_map_units = 400; }));
  EXPECT_TRUE(refused([](Sps &s) { s.crop[0] = 80; s.crop[1] = 80; }));  // nothing left
  // Field coding doubles 600 map units to 1200 macroblock rows, so the limit has to be applied
  // after the doubling.
  EXPECT_TRUE(refused([](Sps &s) { s.frame_mbs_only = false; s.height_map_units = 600; }));
  EXPECT_FALSE(refused([](Sps &s) { s.crop[0] = 79; s.crop[1] = 80; }));  // 2 pixels left

  // Exp-Golomb codes longer than 32 bits, and arbitrary bytes, never read beyond the payload.
  PictureSize size{};
  // The id's code opens with 39 zero bits, more than the 31 that a 32-bit value can have.
  EXPECT_FALSE(parse(Bytes{66, 0, 30, 0x00, 0x00, 0x00, 0x00, 0x01}, &size));
  EXPECT_FALSE(parse(Bytes{}, &size));
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    Bytes g(seed % 40);
    // A fixed xorshift sequence per seed, so a failure repeats. Adding 1 keeps seed 0 from
    // starting at zero, where the generator would stay.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : g) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x >> (seed % 3 == 0 ? 24 : 0));
    }
    if (parse(g, &size)) {
      EXPECT_GT(size.width, 0);
      EXPECT_LE(size.width, 16880);
      EXPECT_GT(size.height, 0);
      EXPECT_LE(size.height, 16880);
    }
  }
}

TEST(H264Sps, FirstParameterSetInFrontOfTheFirstSlice) {
  auto nal = [](uint8_t header, const Bytes &payload) {
    // Sized first: GCC 12 at -O3 misjudges the bounds of an initializer list inserted into a vector.
    Bytes b(5 + payload.size(), 0);
    b[3] = 1;
    b[4] = header;
    std::copy(payload.begin(), payload.end(), b.begin() + 5);
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  Sps small;
  Sps hd;
  hd.width_mbs = 120;
  hd.height_map_units = 68;
  hd.crop[3] = 4;
  const Bytes slice = Bytes(50, 0x88);
  // Kept in a variable because the cut case below needs begin and end iterators of one and the
  // same vector.
  const Bytes hd_payload = sps_payload(hd);
  struct Case {
    const char *name;
    Bytes au;
    vx::h264::SpsSearch found;
    int32_t width;
  };
  // The search ends at the first slice, so a set behind it counts as none. A set that is found but
  // broken gives kUnparsable, which callers can tell from kNone.
  const Case cases[] = {
      {"AUD SPS PPS IDR", cat({nal(0x09, {0xF0}), nal(0x67, sps_payload(hd)), nal(0x68, {0xCE, 0x38, 0x80}), nal(0x65, slice)}),
       vx::h264::SpsSearch::kParsed, 1920},
      {"two SPS, the first decides", cat({nal(0x67, sps_payload(small)), nal(0x67, sps_payload(hd)), nal(0x65, slice)}),
       vx::h264::SpsSearch::kParsed, 320},
      {"SPS behind the slice", cat({nal(0x41, slice), nal(0x67, sps_payload(hd))}), vx::h264::SpsSearch::kNone, 0},
      {"no SPS", cat({nal(0x09, {0xF0}), nal(0x41, slice)}), vx::h264::SpsSearch::kNone, 0},
      {"SPS cut by the next start code", cat({nal(0x67, Bytes{100, 0, 40}), nal(0x68, {0xCE}), nal(0x65, slice)}),
       vx::h264::SpsSearch::kUnparsable, 0},
      {"SPS cut by the payload's end", nal(0x67, Bytes(hd_payload.begin(), hd_payload.begin() + 6)),
       vx::h264::SpsSearch::kUnparsable, 0},
  };
  for (const Case &c : cases) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.au.size()]);
    std::memcpy(exact.get(), c.au.data(), c.au.size());
    PictureSize size{};
    EXPECT_EQ(vx::h264::find_sps_picture_size(exact.get(), static_cast<int32_t>(c.au.size()), &size), c.found) << c.name;
    if (c.found == vx::h264::SpsSearch::kParsed) {
      EXPECT_EQ(size.width, c.width) << c.name;
    }
  }
}

TEST(H264Sps, TheFirstParameterSetFoundDecidesEvenWhenItDoesNotParse) {
  auto au_with = [](const Bytes &sps) {
    // Sized first: GCC 12 at -O3 misjudges the bounds of an initializer list inserted into a vector.
    Bytes b(5 + sps.size(), 0);
    b[3] = 1;
    b[4] = 0x67;
    std::copy(sps.begin(), sps.end(), b.begin() + 5);
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    b.insert(b.end(), slice.begin(), slice.end());
    return b;
  };
  Sps hd;
  hd.width_mbs = 120;
  hd.height_map_units = 68;
  hd.crop[3] = 4;
  const Bytes good = au_with(sps_payload(hd));
  // Without the escape byte, 24 zero bits follow the level and no 1 bit ends the id's code, so the
  // set is found but cannot be read.
  const Bytes bad = au_with(Bytes{100, 0, 40, 0x00, 0x00, 0x03, 0x00});
  const Bytes none = {0, 0, 0, 1, 0x41, 0x9A, 0x22};

  // These two carry the state from call to call: pending stays true until a parameter set has been
  // met, and size changes only when that set parses.
  bool pending = true;
  PictureSize size{1920, 1080};
  vx::h264::take_first_sps_picture_size(none.data(), static_cast<int32_t>(none.size()), &pending, &size);
  EXPECT_TRUE(pending) << "no SPS: still looking";
  vx::h264::take_first_sps_picture_size(bad.data(), static_cast<int32_t>(bad.size()), &pending, &size);
  EXPECT_FALSE(pending);
  EXPECT_EQ(size.width, 1920) << "an unparsable one leaves the size";
  vx::h264::take_first_sps_picture_size(good.data(), static_cast<int32_t>(good.size()), &pending, &size);
  EXPECT_EQ(size.width, 1920) << "later ones are not looked at";

  // Looking starts afresh with size still 1920x1080, so 320x240 at the end shows both that the
  // first set was taken and that the larger one after it was ignored.
  pending = true;
  Sps small;
  const Bytes first = au_with(sps_payload(small));
  vx::h264::take_first_sps_picture_size(first.data(), static_cast<int32_t>(first.size()), &pending, &size);
  vx::h264::take_first_sps_picture_size(good.data(), static_cast<int32_t>(good.size()), &pending, &size);
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 240);
}
