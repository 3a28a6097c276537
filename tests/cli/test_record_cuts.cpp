// Where record cuts: at every key frame by the library's rule (open groups of pictures too), with
// every frame of every part decodable (an H.265 CRA picture's RASL pictures go with the part
// before, which ends with the CRA picture), the index's key_frames as the AVI's own index flags
// them, and a jump of the camera's clock honoured by the segments' wall clock with gap filling on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/timed_stream.h"
#include "support/annexb.h"
#include "support/media.h"
#include "support/test_files.h"

namespace {

using vxcli::quote;

// ffprobe's counts of a file's video: packets (the frames written) and frames decoded, and the
// packets its index flags as key frames.
struct Probed {
  long packets = -1;
  long decoded = -1;
  long keys = -1;
};
Probed probe(const std::string &path) {
  Probed p;
  std::string out, err;
  vxtest::run_command("ffprobe -v error -count_frames -count_packets -select_streams v -show_entries "
                      "stream=nb_read_frames,nb_read_packets -of csv=p=0 " + quote(path), &out, &err);
  if (out.find(',') != std::string::npos) {
    p.decoded = std::stol(out);
    p.packets = std::stol(out.substr(out.find(',') + 1));
  }
  vxtest::run_command("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + quote(path), &out, &err);
  p.keys = 0;
  for (size_t at = 0; (at = out.find('K', at)) != std::string::npos; ++at) ++p.keys;
  return p;
}

std::vector<std::string> avi_files(const std::string &dir) {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".avi") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CliRecordCuts, EveryFrameOfEveryPartDecodes) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  const std::string es = vxtest::temp_path("open.h265");
  ASSERT_TRUE(vxtest::make_h265_stream(es, 150, 320, 240, "yuv420p", "keyint=50:open-gop=1:bframes=3"));
  const std::string stream = vxtest::temp_path("open.stream");
  ASSERT_EQ(vxcli::vxavi("mkstream -y --video " + quote(es) + " " + quote(stream)).status, 0);
  struct Case {
    const char *what;
    std::string args;
  };
  const Case cases[] = {
      {"segments of 1 s", "--segment-time 1 --start-time 2026-12-26T10:00:00Z --index INDEX STREAM DIR/%H%M%S.avi"},
      {"segments of 1 s, gap filling off", "--no-fill-gaps --segment-time 1 --start-time 2026-12-26T10:00:00Z STREAM DIR/%H%M%S.avi"},
      {"parts of 64 KiB", "--split-size 64Ki STREAM DIR/part.avi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = vxtest::temp_path("cuts");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string args = c.args;
    args.replace(args.find("STREAM"), 6, quote(stream));
    args.replace(args.find("DIR"), 3, dir);
    const std::string index = dir + "/index.jsonl";
    if (args.find("INDEX") != std::string::npos) args.replace(args.find("INDEX"), 5, quote(index));
    const vxcli::Run r = vxcli::vxavi("record -q -y " + args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = avi_files(dir);
    ASSERT_GE(files.size(), 3u) << "a CRA picture every 2 s: cut at each";
    long decoded = 0;
    for (const std::string &f : files) {
      SCOPED_TRACE(f);
      const Probed p = probe(f);
      EXPECT_EQ(p.decoded, p.packets);
      EXPECT_GE(p.keys, 1);
      decoded += p.decoded;
    }
    // Each cut shows its CRA picture twice (at the end of one part and the start of the next).
    EXPECT_EQ(decoded, 150 + static_cast<long>(files.size()) - 1);
    ASSERT_EQ(std::filesystem::exists(index), c.args.find("INDEX") != std::string::npos);
    if (std::filesystem::exists(index)) {
      const std::vector<std::string> lines = vxcli::lines_of(index);
      ASSERT_EQ(lines.size(), files.size());
      for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(std::stol(vxcli::field(lines[i], "key_frames")), probe(files[i]).keys) << lines[i];
    }
  }
}

// An H.264 stream with one IDR picture and then I pictures behind recovery points (an open group
// of pictures, as x264 makes it) is cut at them: by time and by size.
TEST(CliRecordCuts, OpenGroupsOfPicturesAreCut) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  const std::string es = vxtest::temp_path("open.h264");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 250 "
                                "-c:v libx264 -preset ultrafast -g 50 -bf 2 -x264-params open-gop=1 -f h264 " + quote(es)),
            0);
  const std::string stream = vxtest::temp_path("open264.stream");
  ASSERT_EQ(vxcli::vxavi("mkstream -y --video " + quote(es) + " " + quote(stream)).status, 0);
  for (const std::string mode : {"--segment-time 2 --start-time 2026-12-26T10:00:00Z", "--split-size 200K"}) {
    SCOPED_TRACE(mode);
    const std::string dir = vxtest::temp_path("cuts264");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const vxcli::Run r = vxcli::vxavi("record -q -y " + mode + " " + quote(stream) + " " + quote(dir + "/%H%M%S.avi"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = avi_files(dir);
    EXPECT_GE(files.size(), 3u);
    long decoded = 0;
    for (const std::string &f : files) {
      const Probed p = probe(f);
      EXPECT_EQ(p.decoded, p.packets) << f;
      decoded += p.decoded;
    }
    EXPECT_GE(decoded, 250);
  }
}

// A forward jump of the camera's clock by 20 minutes, gap filling on (which moves the file's
// stamps back behind it): the segments' wall clock follows the camera's stamps, so the footage
// after the jump is in a segment of its own time.
TEST(CliRecordCuts, AJumpOfTheClockIsHonouredWithGapFilling) {
  if (!vxcli::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  const std::string es = vxtest::temp_path("jump.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 200));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < units.size(); ++i) ticks.push_back(static_cast<int64_t>(i) * 3600 + (i >= 100 ? 1200 * 90000 : 0));
  const std::string stream = vxtest::temp_path("jump.stream");
  vxtest::write_file(stream, vxcli::build_timed_stream(units, ticks, 0).bytes);
  const std::string dir = vxtest::temp_path("jump");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string index = dir + "/index.jsonl";
  const vxcli::Run r = vxcli::vxavi("record -y --segment-time 60 --start-time 2026-12-26T10:00:00Z --index " + quote(index) +
                                    " " + quote(stream) + " " + quote(dir + "/%H%M%S.avi"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("gaps:       0 filled with 0 empty frames; 1 discontinuity not filled"), std::string::npos) << r.out;
  const std::vector<std::string> lines = vxcli::lines_of(index);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(vxcli::field(lines[0], "start"), "2026-12-26T10:00:00.000+00:00");
  EXPECT_EQ(vxcli::field(lines[0], "end"), "2026-12-26T10:00:03.960+00:00");
  EXPECT_EQ(vxcli::field(lines[0], "frames"), "100");
  EXPECT_EQ(vxcli::field(lines[1], "start"), "2026-12-26T10:20:04.000+00:00");
  EXPECT_EQ(vxcli::field(lines[1], "frames"), "100");
}

}  // namespace
