// export's clip of streams with open groups of pictures (libx264's open GOP: one IDR picture, then
// I pictures behind recovery points; libx265's CRA pictures): a clip by time starts at the key
// frame at or before --from whichever kind it is, leaves out the leading pictures behind it that
// refer to the group before (and says how many), and every picture of it decodes, shown at the
// times the whole stream's export gives it, with the audio where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

constexpr int kFrames = 250;     // 10 s at 25 fps, stamped in decoding order by mkstream
constexpr int64_t kStep = 3600;  // ticks per frame

struct OpenStream {
  std::string stream;
  std::string made;                  // mkstream's line
  std::vector<size_t> keys;          // the key frames ffprobe flags in the elementary stream
  std::vector<std::string> hashes;   // the camera's pictures in display order
  std::string whole;                 // the export of the whole stream
  vxcli::ProbedPackets whole_video;  // its packets in decoding order
  std::vector<size_t> whole_ranks;   // their display ranks
  std::string whole_audio;           // its audio, 16-bit samples
};

struct OpenMedia {
  OpenStream h264, h265;
};

std::string audio_of(const std::string &path) {
  std::string out, err;
  vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a -f s16le -", &out, &err);
  return out;
}

// An elementary stream made into a camera stream with audio, and what the peers say of it.
bool make_open_stream(const std::string &name, const std::string &encode, const std::string &wav, OpenStream &s) {
  const std::string es = vxtest::temp_path(name + ".es");
  if (vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                          std::to_string(kFrames) + " " + encode + " " + quote(es)) != 0)
    return false;
  s.stream = vxtest::temp_path(name + ".stream");
  const vxcli::Run mk = vxavi("mkstream -y --video " + quote(es) + " --audio " + quote(wav) + " " + quote(s.stream));
  if (mk.status != 0) return false;
  s.made = mk.out;
  std::string out, err;
  vxtest::run_command("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + quote(es), &out, &err);
  std::istringstream lines(out);
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i)
    if (!line.empty() && line[0] == 'K') s.keys.push_back(i);
  s.hashes = vxtest::frame_hashes(es);
  s.whole = vxtest::temp_path(name + "-whole.mkv");
  if (vxavi("export -q -y " + quote(s.stream) + " " + quote(s.whole)).status != 0) return false;
  s.whole_video = vxcli::probe_packets(s.whole, "v");
  s.whole_ranks = vxtest::display_ranks(s.whole);
  s.whole_audio = audio_of(s.whole);
  return i == static_cast<size_t>(kFrames) && s.keys.size() >= 4 && s.hashes.size() == static_cast<size_t>(kFrames) &&
         s.whole_video.pts.size() == static_cast<size_t>(kFrames) && !s.whole_audio.empty();
}

class CliExportOpenGop : public vxcli::SharedMediaTest<OpenMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    const std::string wav = vxtest::temp_path("open-gop.wav");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=10 "
                                  "-ac 1 " + quote(wav)),
              0);
    auto m = std::make_unique<OpenMedia>();
    ASSERT_TRUE(make_open_stream("open-gop-264",
                                 "-c:v libx264 -preset ultrafast -bf 3 -x264-params open_gop=1:keyint=50 -f h264", wav,
                                 m->h264));
    ASSERT_TRUE(make_open_stream("open-gop-265",
                                 "-c:v libx265 -x265-params log-level=error:keyint=50:open-gop=1:bframes=3 -f hevc", wav,
                                 m->h265));
    // x264 makes one IDR picture and I pictures behind recovery points, x265 CRA pictures.
    ASSERT_GE(m->h264.keys.size(), 4u);
    media = std::move(m);
  }
};

// A table of clips: for each, the start is the last key frame at or before --from; the pictures
// written are those of the camera from that key frame on in display order, each decoded (ffmpeg
// with -xerror), at the whole export's times less the clip's start; the pictures left out are the
// key frame's leading ones, as many as the summary says; the audio is the whole export's from the
// clip's start.
TEST_F(CliExportOpenGop, AClipStartsAtTheKeyFrameAtOrBeforeFromAndEveryPictureDecodes) {
  struct Case {
    const char *codec;
    double from, to;  // to < 0: to the end
    const char *container;
  };
  const Case cases[] = {
      {"h264", 0, 3, "mkv"},     // at the IDR picture: nothing left out
      {"h264", 2.5, 5, "mkv"},   // at an I picture behind a recovery point
      {"h264", 5.5, -1, "mp4"},  // to the end
      {"h264", 8.1, 9.5, "mkv"},
      {"h265", 0, 3, "mkv"},
      {"h265", 2.5, 5, "mkv"},  // at a CRA picture
      {"h265", 4.5, -1, "mp4"},
      {"h265", 6.5, 9.5, "mkv"},
  };
  std::map<std::string, int> with_leading;
  for (const Case &c : cases) {
    const OpenStream &s = std::string(c.codec) == "h264" ? media->h264 : media->h265;
    SCOPED_TRACE(testing::Message() << c.codec << " --from " << c.from << " --to " << c.to);
    // The key frame at or before --from (mkstream stamps frame i at i/25 s).
    size_t k = 0;
    for (size_t key : s.keys)
      if (static_cast<double>(key) * 0.04 <= c.from + 1e-9) k = key;
    // Its leading pictures: behind it in decoding order, shown before it.
    size_t leading = 0;
    while (k + 1 + leading < s.whole_ranks.size() && s.whole_ranks[k + 1 + leading] < s.whole_ranks[k]) ++leading;
    if (c.from > 0) with_leading[c.codec] += leading > 0;

    const std::string out = vxtest::temp_path(std::string("open-gop-clip.") + c.container);
    std::ostringstream args;
    const bool mkv = std::string(c.container) == "mkv";
    args << "export -y --json " << (mkv ? "--audio pcm" : "--audio aac") << " --from " << c.from;
    if (c.to >= 0) args << " --to " << c.to;
    args << " " << quote(s.stream) << " " << quote(out);
    const vxcli::Run r = vxavi(args.str());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = r.out;
    EXPECT_EQ(vxcli::field(json, "dropped_leading"), std::to_string(leading)) << json;
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", static_cast<double>(k) * 0.04);
    EXPECT_EQ(std::stod(vxcli::field(json, "start_s")), std::stod(start)) << json;

    // Every packet decodes, and ffmpeg stops at the first error.
    std::string messages;
    const std::vector<std::string> got = vxtest::frame_hashes(out, "-xerror", "", &messages, "error");
    const vxcli::ProbedPackets v = vxcli::probe_packets(out, "v");
    ASSERT_FALSE(v.pts.empty());
    EXPECT_EQ(got.size(), v.pts.size()) << messages;
    EXPECT_TRUE(v.key[0]) << "the first sample is a sync sample";
    // The camera's pictures from the key frame on, in display order.
    const size_t first = s.whole_ranks[k];
    ASSERT_LE(first + got.size(), s.hashes.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.hashes.begin() + static_cast<long>(first)))
        << "the clip's pictures are not the camera's from its key frame on";
    // At the whole export's times less the clip's start (both in ms, Matroska's time base).
    auto ms = [](int64_t pts, const vxcli::ProbedPackets &p) {
      return std::llround(static_cast<double>(pts) * 1000.0 * p.tb_num / p.tb_den);
    };
    const int64_t start_ms = static_cast<int64_t>(k) * kStep / 90;
    std::vector<size_t> kept;
    for (size_t i = k; kept.size() < v.pts.size() && i < s.whole_ranks.size(); ++i)
      if (i == k || i > k + leading) kept.push_back(i);
    ASSERT_EQ(kept.size(), v.pts.size());
    for (size_t j = 0; j < kept.size(); ++j)
      EXPECT_EQ(ms(v.pts[j], v), ms(s.whole_video.pts[kept[j]], s.whole_video) - start_ms) << "packet " << j;
    if (c.to < 0) {
      EXPECT_EQ(kept.back(), static_cast<size_t>(kFrames) - 1) << "a clip to the end has the last frame";
    }
    // The audio: the whole export's from the clip's start on (a 440 Hz tone stays in step).
    if (mkv) {
      const std::string audio = audio_of(out);
      const size_t offset = 2 * static_cast<size_t>(k) * 8000 / 25;
      ASSERT_GT(audio.size(), 0u);
      ASSERT_LE(offset + audio.size(), s.whole_audio.size());
      EXPECT_TRUE(audio == s.whole_audio.substr(offset, audio.size())) << "the audio moved against the pictures";
    }
  }
  // The table starts clips at key frames with leading pictures to leave out, for both codecs.
  EXPECT_GE(with_leading["h264"], 2);
  EXPECT_GE(with_leading["h265"], 1);
}

// record cuts segments at open key frames too; the file before a cut ends with the key frame and
// its leading pictures, the next begins with it again. A clip of the index across such cuts shows
// every picture once, in the camera's order, and decodes whole.
TEST_F(CliExportOpenGop, AClipAcrossSegmentsCutAtOpenKeyFramesShowsEachPictureOnce) {
  for (const OpenStream *s : {&media->h264, &media->h265}) {
    SCOPED_TRACE(s->stream);
    const std::string dir = vxtest::temp_path("open-gop-segments");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string index = dir + "/index.jsonl";
    const vxcli::Run rec = vxavi("record -q -y --segment-time 2 --start-time 2027-01-03T10:00:00Z --index " + quote(index) +
                                 " " + quote(s->stream) + " " + quote(dir + "/%H%M%S.avi"));
    ASSERT_EQ(rec.status, 0) << rec.err;
    ASSERT_GE(vxcli::lines_of(index).size(), 4u);
    const std::string out = dir + "/clip.mkv";
    const vxcli::Run r = vxavi("export -y --from 2.5 --to 9 " + quote(index) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("repeat"), std::string::npos) << r.err;
    size_t k = 0;
    for (size_t key : s->keys)
      if (static_cast<double>(key) * 0.04 <= 2.5) k = key;
    std::string messages;
    const std::vector<std::string> got = vxtest::frame_hashes(out, "-xerror", "", &messages, "error");
    EXPECT_EQ(static_cast<long>(got.size()), vxcli::probe_frames(out, "v"));
    EXPECT_GE(got.size(), 150u);
    const size_t first = s->whole_ranks[k];
    ASSERT_LE(first + got.size(), s->hashes.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s->hashes.begin() + static_cast<long>(first)))
        << "the clip's pictures are not the camera's from its key frame on, each once";
  }
}

// mkstream marks every key frame by the same rule: a C6 marker before each picture ffprobe flags
// as a key frame (00 00 01 C6 begins no NAL unit: its forbidden bit is set), and says how many of
// which kind.
TEST_F(CliExportOpenGop, MkstreamMarksEveryKeyFrame) {
  for (const OpenStream *s : {&media->h264, &media->h265}) {
    SCOPED_TRACE(s->stream);
    const std::vector<uint8_t> b = vxtest::read_file(s->stream);
    size_t markers = 0;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xC6) ++markers;
    EXPECT_EQ(markers, s->keys.size());
  }
  EXPECT_NE(media->h264.made.find("(1 IDR, " + std::to_string(media->h264.keys.size() - 1) + " I behind a recovery point, "),
            std::string::npos)
      << media->h264.made;
  EXPECT_NE(media->h265.made.find("(" + std::to_string(media->h265.keys.size()) + " IRAP, "), std::string::npos)
      << media->h265.made;
}

}  // namespace
