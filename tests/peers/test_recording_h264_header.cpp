// What the header says about the video, against ffmpeg/libx264 streams: the picture size from the
// first sequence parameter set (chroma formats, cropping, field coding, or the default without
// one), and key frames on the random-access points of open groups of pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "h264/h264_scan.h"
#include "library_recording.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/riff_reader.h"
#include "support/test_files.h"

using vxtest::Bytes;

namespace {

bool have_ffmpeg() { return vxtest::have_program("ffmpeg") && vxtest::have_program("ffprobe"); }

// An H.264 Annex-B stream of testsrc2 pictures with access unit delimiters; x264 options as given.
std::string encode(const std::string &name, const std::string &size, int frames, const std::string &options) {
  const std::string path = vxtest::temp_path(name + ".h264");
  std::string err;
  const int status = vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                             ":rate=25 -frames:v " + std::to_string(frames) +
                                             " -c:v libx264 -preset ultrafast " + options + " -f h264 '" + path + "'",
                                         nullptr, &err);
  EXPECT_EQ(status, 0) << err;
  return path;
}

// Records the access units as video packets 3600 ticks apart, in pieces of 4093 bytes.
std::string record_units(const std::string &name, const std::vector<Bytes> &units) {
  Bytes stream;
  for (size_t i = 0; i < units.size(); ++i) {
    vxtest::append(stream, vxtest::marker_record(false));
    vxtest::append(stream, vxtest::video_packet(static_cast<uint32_t>(3600 * i), units[i]));
  }
  const std::string path = vxtest::temp_path(name + ".avi");
  EXPECT_TRUE(vxtest::record_with_library(path, stream));
  return path;
}

std::map<std::string, std::string> probe(const std::string &path, const std::string &entries, std::string *err) {
  std::string out;
  EXPECT_EQ(vxtest::run_command("ffprobe -v warning -select_streams v:0 -show_entries " + entries +
                                    " -of default=nw=1 '" + path + "'",
                                &out, err),
            0);
  return vxtest::ffprobe_keys(out);
}

// Drops the sequence parameter sets from an access unit.
Bytes without_sps(const Bytes &au) {
  Bytes out;
  vx::h264::NalScanner scan(au.data(), au.size());
  for (vx::h264::NalUnit nal; scan.next(nal);) {
    if (nal.type == vx::h264::kNalSps) continue;
    const size_t end = vx::h264::nal_unit_end(au.data(), au.size(), nal.header);
    out.insert(out.end(), au.begin() + static_cast<std::ptrdiff_t>(nal.start), au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace

TEST(RecordingHeaderSize, AvihAndStrfCarryThePictureSizeFfprobeReports) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  struct Case {
    const char *name;
    const char *size;
    const char *options;
  };
  const Case cases[] = {
      {"320x240", "320x240", "-pix_fmt yuv420p -x264-params aud=1"},
      {"640x360", "640x360", "-pix_fmt yuv420p -x264-params aud=1"},
      {"1280x720", "1280x720", "-pix_fmt yuv420p -x264-params aud=1"},
      {"1920x1080", "1920x1080", "-pix_fmt yuv420p -x264-params aud=1"},  // coded 1088, cropped
      {"422-1366x766", "1366x766", "-pix_fmt yuv422p -profile:v high422 -x264-params aud=1"},
      {"444-1366x767", "1366x767", "-pix_fmt yuv444p -profile:v high444 -x264-params aud=1"},
      {"444-cavlc-q0", "330x250", "-pix_fmt yuv444p -qp 0 -x264-params aud=1:cabac=0"},
      {"interlaced-720x576", "720x576", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params aud=1:tff=1"},
      {"interlaced-1920x1080", "1920x1080", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params aud=1:tff=1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string es = encode(c.name, c.size, 3, c.options);
    const std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
    ASSERT_EQ(units.size(), 3u);
    std::string err;
    const auto from_es = probe(es, "stream=width,height,profile", &err);
    const std::string avi_path = record_units(c.name, units);
    const auto from_avi = probe(avi_path, "stream=width,height", &err);
    EXPECT_EQ(err, "") << "ffprobe warned";
    const Bytes avi = vxtest::read_file(avi_path);
    const uint32_t width = vxtest::le32(avi, 64), height = vxtest::le32(avi, 68);
    EXPECT_EQ(std::to_string(width), from_es.at("width")) << from_es.at("profile");
    EXPECT_EQ(std::to_string(height), from_es.at("height"));
    EXPECT_EQ(vxtest::le32(avi, 184), width) << "strf biWidth";
    EXPECT_EQ(vxtest::le32(avi, 188), height) << "strf biHeight";
    EXPECT_EQ(vxtest::le32(avi, 200), width * height) << "biSizeImage";
    EXPECT_EQ(from_avi.at("width"), from_es.at("width"));
    EXPECT_EQ(from_avi.at("height"), from_es.at("height"));
  }
}

TEST(RecordingHeaderSize, WithoutASequenceParameterSetTheDefaultStays) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string es = encode("no-sps", "640x360", 3, "-pix_fmt yuv420p -x264-params aud=1");
  std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), 3u);
  for (Bytes &au : units) au = without_sps(au);
  const Bytes avi = vxtest::read_file(record_units("no-sps", units));
  EXPECT_EQ(vxtest::le32(avi, 64), 1920u);
  EXPECT_EQ(vxtest::le32(avi, 68), 1080u);
  EXPECT_EQ(vxtest::le32(avi, 184), 1920u);
  EXPECT_EQ(vxtest::le32(avi, 188), 1080u);
  EXPECT_EQ(vxtest::le32(avi, 200), 1920u * 1080u);
}

TEST(RecordingOpenGop, KeyFlagsOnEveryRecoveryPointAndSeeksDecodeTheSameFrames) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  // With B-frames x264 opens each group of pictures after the first with a non-IDR I picture
  // carrying a recovery point SEI (recovery_frame_cnt 0).
  const std::string es = encode("open-gop", "320x240", 100, "-pix_fmt yuv420p -bf 2 -x264-params aud=1:open-gop=1:keyint=25");
  const std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), 100u);
  size_t idr = 0;
  for (const Bytes &au : units) idr += vxtest::is_idr_access_unit(au) ? 1 : 0;
  EXPECT_EQ(idr, 1u) << "only the first picture is an IDR picture";

  // ffprobe's own parser marks the random-access points of the elementary stream (decoding order).
  std::string out, err;
  ASSERT_EQ(vxtest::run_command("ffprobe -v error -show_packets -show_entries packet=flags -of csv=p=0 '" + es + "'", &out, &err), 0);
  std::vector<uint32_t> expected;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.push_back(line[0] == 'K' ? 0x10u : 0u);
  ASSERT_EQ(expected.size(), 100u);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), 0x10u), 4);

  const std::string avi_path = record_units("open-gop", units);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(avi_path));
  ASSERT_EQ(avi.error, "");
  std::vector<uint32_t> flags;
  for (const vxtest::IndexEntry &e : avi.index) flags.push_back(e.flags);
  EXPECT_EQ(flags, expected);

  // Seeking into the third group decodes from its I picture the frames the elementary stream has
  // there. The group's leading B pictures refer to the group before, which the seek skipped:
  // ffmpeg's decoder drops them (with a note on the reference it lacks), as it does at any open
  // group's start, and the seek shows only frames at or after the target.
  const auto from_es = vxtest::frame_hashes(es, "", "", &err);
  ASSERT_EQ(from_es.size(), 100u);
  EXPECT_EQ(err, "");
  const auto seeked = vxtest::frame_hashes(avi_path, "-ss 2.22", "-frames:v 5", &err);
  std::istringstream notes(err);
  for (std::string line; std::getline(notes, line);)
    EXPECT_NE(line.find("mmco: unref short failure"), std::string::npos) << line;
  ASSERT_EQ(seeked.size(), 5u);
  const auto first = std::find(from_es.begin(), from_es.end(), seeked[0]);
  ASSERT_NE(first, from_es.end()) << "the first frame after the seek is no frame of the stream";
  const auto at = static_cast<size_t>(first - from_es.begin());
  EXPECT_GE(at, 50u) << "a frame of the third group";
  EXPECT_LE(at, 58u);
  ASSERT_LE(at + 5, from_es.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seeked[i], from_es[at + i]) << "frame " << at + i;
}
