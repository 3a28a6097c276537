// The codec name a browser is given for the live view (RFC 6381), from the video format of the
// stream's first SPS: for H.264 the three bytes behind the SPS's NAL header (profile, constraint
// flags with the reserved bits clear, level), for H.265 the profile, its compatibility flag, the
// tier and the level that ffprobe reads from libx265's stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/video_codec.h"
#include "input/video_format.h"
#include "muxing/live_fragments.h"
#include "support/test_files.h"

namespace {

std::string hex_byte(int v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", v & 0xFF);
  return t;
}

TEST(LiveMimeType, TheCodecNameComesFromTheVideoFormat) {
  if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char *name;
    const char *options;
    bool h265;
    const char *hevc_profile;  // H.265: the profile's number and flag as the name gives them
  };
  const Case cases[] = {
      {"baseline", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p", false, ""},
      {"main", "-c:v libx264 -profile:v main -pix_fmt yuv420p", false, ""},
      {"high", "-c:v libx264 -profile:v high -pix_fmt yuv420p", false, ""},
      {"high422", "-c:v libx264 -pix_fmt yuv422p", false, ""},
      {"hevc-main", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p", true, "1.2"},
      {"hevc-main10", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le", true, "2.4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string es = vxtest::temp_path(std::string(c.name) + ".es");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 2 " +
                                  std::string(c.options) + " -f " + (c.h265 ? "hevc '" : "h264 '") + es + "'"),
              0);
    const std::vector<uint8_t> bytes = vxtest::read_file(es);
    const vxavi::VideoCodec codec = c.h265 ? vxavi::VideoCodec::kH265 : vxavi::VideoCodec::kH264;
    const vxavi::ParameterSetNals sets = vxavi::parameter_set_nals(codec, bytes.data(), bytes.size());
    ASSERT_GT(sets.sps.end, sets.sps.begin + 4);
    const uint8_t *sps = bytes.data() + sets.sps.begin;
    const vxavi::VideoFormat f = vxavi::video_format_of_sps(codec, sps, sets.sps.end - sets.sps.begin);
    ASSERT_TRUE(f.valid);
    std::string want;
    if (!c.h265) {
      want = "avc1." + hex_byte(sps[1]) + hex_byte(sps[2] & 0xFC) + hex_byte(sps[3]);
    } else {
      std::string level;
      ASSERT_EQ(vxtest::run_command("ffprobe -v error -show_entries stream=level -of csv=p=0 '" + es + "'", &level), 0);
      want = "hvc1." + std::string(c.hevc_profile) + ".L" + std::to_string(std::stoi(level)) + ".B0";
    }
    EXPECT_EQ(vxavi::live_mime_type(f), "video/mp4; codecs=\"" + want + "\"");
    EXPECT_EQ(vxavi::live_mime_type(f, true), "video/mp4; codecs=\"" + want + ", mp4a.40.2\"");
  }
  // A stream whose SPS cannot be read gets names a browser still tries.
  vxavi::VideoFormat unknown;
  EXPECT_EQ(vxavi::live_mime_type(unknown), "video/mp4; codecs=\"avc1.640028\"");
  unknown.codec = vxavi::VideoCodec::kH265;
  EXPECT_EQ(vxavi::live_mime_type(unknown), "video/mp4; codecs=\"hvc1.1.2.L93.B0\"");
}

}  // namespace
