// The video format unit (tools/vxavi/input/video_format.h): for both codecs, what the first access
// unit's parameter sets say (size, profile, level as the reports print it, reorder depth, H.265's
// chroma format and bit depth) against what ffprobe reads from the same stream made by libx264
// and libx265; and what it makes of access units cut short, damaged or of the other codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/video_format.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"

namespace {

using vxavi::VideoCodec;
using vxavi::VideoFormat;
using Bytes = std::vector<uint8_t>;

struct Made {
  std::vector<Bytes> access_units;
  std::map<std::string, std::string> probe;  // ffprobe's stream fields
};

// 12 pictures of ffmpeg's test source encoded with the options given, split by the library's
// scanner of that codec.
Made encode(VideoCodec codec, const std::string &options, const std::string &name) {
  Made m;
  const std::string path = vxtest::temp_path(name);
  const bool h265 = codec == VideoCodec::kH265;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 12 " + options +
                          (h265 ? " -f hevc '" : " -f h264 '") + path + "'";
  EXPECT_EQ(vxtest::run_command(cmd), 0) << cmd;
  std::string out;
  EXPECT_EQ(vxtest::run_command("ffprobe -v error -show_entries stream=profile,level,width,height,has_b_frames "
                                "-of default '" + path + "'", &out),
            0);
  m.probe = vxtest::ffprobe_keys(out);
  if (h265) {
    // The tier, as ffmpeg's header trace reads it (x265 takes the high tier where the level has one).
    std::string trace;
    vxtest::run_command("ffmpeg -v trace -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep general_tier_flag",
                        &trace);
    const std::size_t eq = trace.find("= ");
    EXPECT_NE(eq, std::string::npos) << trace;
    if (eq != std::string::npos) m.probe["high_tier"] = trace.substr(eq + 2, 1);
  }
  const Bytes es = vxtest::read_file(path);
  m.access_units = h265 ? vxtest::split_h265_access_units(es) : vxtest::split_access_units(es);
  return m;
}

struct FormatCase {
  const char *what;
  VideoCodec codec;
  const char *options;  // ffmpeg's, for the encoder
  const char *profile;  // as the reports name it
  const char *level;    // as the reports print it
  int chroma_format_idc, bit_depth;  // H.265 only
};

const FormatCase kFormats[] = {
    {"H.264 Constrained Baseline 3", VideoCodec::kH264, "-c:v libx264 -profile:v baseline -level 3.0 -s 352x288",
     "Constrained Baseline", "3", 0, 0},
    {"H.264 Main 3.1", VideoCodec::kH264, "-c:v libx264 -profile:v main -level 3.1 -bf 2 -s 176x144", "Main", "3.1", 0, 0},
    {"H.264 High 4.1, B-frames", VideoCodec::kH264, "-c:v libx264 -profile:v high -level 4.1 -bf 3 -s 640x360", "High",
     "4.1", 0, 0},
    {"H.264 High 4:2:2, cropped", VideoCodec::kH264, "-c:v libx264 -pix_fmt yuv422p -s 330x250", "High 4:2:2", nullptr, 0, 0},
    {"H.265 Main 3.1", VideoCodec::kH265,
     "-c:v libx265 -x265-params log-level=none:level-idc=3.1:bframes=0 -s 320x240", "Main", "3.1", 1, 8},
    {"H.265 Main 10, B-frames", VideoCodec::kH265,
     "-c:v libx265 -x265-params log-level=none:level-idc=4:bframes=4 -pix_fmt yuv420p10le -s 320x240", "Main 10", "4", 1,
     10},
    {"H.265 4:2:2, cropped", VideoCodec::kH265, "-c:v libx265 -x265-params log-level=none -pix_fmt yuv422p -s 330x250",
     "Range Extensions", nullptr, 2, 8},
};

// ffprobe's level: 10 x the level for H.264, 30 x for H.265.
std::string level_from_probe(VideoCodec codec, int level) {
  const int unit = codec == VideoCodec::kH265 ? 30 : 10;
  return level % unit == 0 ? std::to_string(level / unit)
                           : std::to_string(level / unit) + "." + std::to_string((level % unit) * 10 / unit);
}

TEST(VideoFormat, BothCodecsReadAsFfprobeReadsThemAndPrintLevelsAlike) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg") && vxtest::have_program("ffprobe"));
  for (const FormatCase &c : kFormats) {
    SCOPED_TRACE(c.what);
    const Made m = encode(c.codec, c.options, "format.es");
    ASSERT_FALSE(m.access_units.empty());
    const Bytes &au = m.access_units[0];
    const VideoFormat f = vxavi::video_format_of_access_unit(c.codec, au.data(), au.size());
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(std::to_string(f.width), m.probe.at("width"));
    EXPECT_EQ(std::to_string(f.height), m.probe.at("height"));
    EXPECT_EQ(std::to_string(f.reorder_depth), m.probe.at("has_b_frames"));
    EXPECT_EQ(f.profile, c.profile);
    const std::string level = vxavi::level_text(f);
    EXPECT_EQ(level, level_from_probe(c.codec, std::stoi(m.probe.at("level"))));
    if (c.level != nullptr) {
      EXPECT_EQ(level, c.level);
    }
    if (c.codec == VideoCodec::kH265) {
      EXPECT_EQ(f.chroma_format_idc, c.chroma_format_idc);
      EXPECT_EQ(f.bit_depth, c.bit_depth);
      EXPECT_EQ(f.high_tier ? "1" : "0", m.probe.at("high_tier"));
    }
    // The same from the SPS on its own, as the unit's span names it.
    const vxavi::ParameterSetNals sets = vxavi::parameter_set_nals(c.codec, au.data(), au.size());
    ASSERT_GT(sets.sps.end, sets.sps.begin);
    const VideoFormat g = vxavi::video_format_of_sps(c.codec, au.data() + sets.sps.begin, sets.sps.end - sets.sps.begin);
    EXPECT_EQ(g.width, f.width);
    EXPECT_EQ(g.level_idc, f.level_idc);
    EXPECT_EQ(g.profile, f.profile);
    // The spans are the NAL units of their kind, header first.
    const auto type = [&](const vxavi::Span &s) {
      return c.codec == VideoCodec::kH265 ? (au[s.begin] >> 1) & 0x3f : au[s.begin] & 0x1f;
    };
    EXPECT_EQ(type(sets.sps), c.codec == VideoCodec::kH265 ? 33 : 7);
    ASSERT_GT(sets.pps.end, sets.pps.begin);
    EXPECT_EQ(type(sets.pps), c.codec == VideoCodec::kH265 ? 34 : 8);
    if (c.codec == VideoCodec::kH265) {
      ASSERT_GT(sets.vps.end, sets.vps.begin);
      EXPECT_EQ(type(sets.vps), 32);
    } else {
      EXPECT_EQ(sets.vps.end, sets.vps.begin);
    }
    // A later picture carries no parameter sets: no format, rather than a guess.
    ASSERT_GT(m.access_units.size(), 1u);
    const Bytes &later = m.access_units[1];
    EXPECT_FALSE(vxavi::video_format_of_access_unit(c.codec, later.data(), later.size()).valid);
  }
}

TEST(VideoFormat, NamesForChromaFormats) {
  EXPECT_STREQ(vxavi::chroma_name(0), "4:0:0");
  EXPECT_STREQ(vxavi::chroma_name(1), "4:2:0");
  EXPECT_STREQ(vxavi::chroma_name(2), "4:2:2");
  EXPECT_STREQ(vxavi::chroma_name(3), "4:4:4");
}

// Whatever the camera sends: an access unit cut anywhere, damaged bytes in its parameter sets,
// the other codec's, noise or nothing is read no further than it goes (ASan watches) and gives
// either no format or one within what the codec can code.
TEST(VideoFormat, HostileAccessUnitsGiveNoFormatOrABoundedOne) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg"));
  const auto sane = [](const VideoFormat &f) {
    return !f.valid || (f.width > 0 && f.height > 0 && f.width <= 65535 && f.height <= 65535 && f.reorder_depth >= 0 &&
                        f.reorder_depth <= 16 && !f.profile.empty() && vxavi::level_text(f).size() < 8);
  };
  for (const FormatCase &c : {kFormats[2], kFormats[5]}) {
    SCOPED_TRACE(c.what);
    const Made m = encode(c.codec, c.options, "hostile.es");
    ASSERT_FALSE(m.access_units.empty());
    const Bytes &au = m.access_units[0];
    const VideoFormat whole = vxavi::video_format_of_access_unit(c.codec, au.data(), au.size());
    ASSERT_TRUE(whole.valid);
    const vxavi::ParameterSetNals sets = vxavi::parameter_set_nals(c.codec, au.data(), au.size());
    // Cut short: a copy of exactly that many bytes, so that a read past them is seen.
    for (std::size_t n = 0; n <= sets.pps.end + 8 && n <= au.size(); ++n) {
      const Bytes cut(au.begin(), au.begin() + static_cast<std::ptrdiff_t>(n));
      const VideoFormat f = vxavi::video_format_of_access_unit(c.codec, cut.data(), cut.size());
      ASSERT_TRUE(sane(f)) << n;
      if (f.valid && n >= sets.sps.end) {
        EXPECT_EQ(f.width, whole.width) << n;
        EXPECT_EQ(f.height, whole.height) << n;
      }
    }
    // Each byte of the SPS after its header replaced by each of a few values.
    for (std::size_t i = sets.sps.begin + 2; i < sets.sps.end; ++i) {
      for (const uint8_t v : {0x00, 0x03, 0x80, 0xff}) {
        Bytes bad(au.begin() + static_cast<std::ptrdiff_t>(sets.sps.begin), au.begin() + static_cast<std::ptrdiff_t>(sets.sps.end));
        bad[i - sets.sps.begin] = v;
        const VideoFormat f = vxavi::video_format_of_sps(c.codec, bad.data(), bad.size());
        ASSERT_TRUE(sane(f)) << "byte " << i << " = " << int(v) << ": " << f.width << "x" << f.height;
      }
    }
    // The other codec's access unit holds no parameter set of this one.
    const VideoCodec other = c.codec == VideoCodec::kH265 ? VideoCodec::kH264 : VideoCodec::kH265;
    EXPECT_FALSE(vxavi::video_format_of_access_unit(other, au.data(), au.size()).valid);
  }
  for (const VideoCodec codec : {VideoCodec::kH264, VideoCodec::kH265}) {
    const VideoFormat none = vxavi::video_format_of_sps(codec, nullptr, 0);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.codec, codec);
    EXPECT_FALSE(vxavi::video_format_of_access_unit(codec, nullptr, 0).valid);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
      // Noise behind an SPS's start code and header.
      Bytes noise = codec == VideoCodec::kH265 ? Bytes{0, 0, 0, 1, 0x42, 0x01} : Bytes{0, 0, 0, 1, 0x67};
      vxtest::append(noise, vxtest::pseudo_random_bytes(seed % 60, seed));
      ASSERT_TRUE(sane(vxavi::video_format_of_access_unit(codec, noise.data(), noise.size()))) << seed;
      ASSERT_TRUE(sane(vxavi::video_format_of_sps(codec, noise.data() + 4, noise.size() - 4))) << seed;
    }
  }
}

}  // namespace
