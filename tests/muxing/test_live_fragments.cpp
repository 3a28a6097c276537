// The live fragmented MP4 (tools/vxavi/muxing/live_fragments.h) read back by ffmpeg: every frame
// the camera sent decodes to the picture libx264/libx265 made, at its stamp, in display order;
// a run per init segment, a new one at a change of picture size and after an interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "input/video_codec.h"
#include "muxing/live_fragments.h"
#include "output/live_hub.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"

using vxavi::LiveFragmenter;
using vxavi::LivePiece;
using vxavi::LivePiecePtr;

namespace {

std::string quote(const std::string &s) { return "'" + s + "'"; }

struct Encoded {
  std::vector<vxtest::Bytes> units;   // access units in decoding order
  std::vector<std::string> hashes;    // decoded pictures in display order
};

// ffmpeg's test pattern through the given encoder options, as an elementary stream.
Encoded encode(const std::string &name, const std::string &size, int frames, const std::string &codec_options,
               bool h265) {
  Encoded e;
  const std::string es = vxtest::temp_path(name + (h265 ? ".hevc" : ".h264"));
  const int status = vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                         ":rate=25 -frames:v " + std::to_string(frames) + " " + codec_options +
                                         " -pix_fmt yuv420p -f " + (h265 ? "hevc " : "h264 ") + quote(es));
  if (status != 0) return e;
  const vxtest::Bytes bytes = vxtest::read_file(es);
  e.units = h265 ? vxtest::split_h265_access_units(bytes) : vxtest::split_access_units(bytes);
  std::string out;
  vxtest::run_command("ffmpeg -nostdin -v error -i " + quote(es) + " -map 0:v -f framemd5 -", &out);
  e.hashes = vxtest::framemd5_hashes(out);
  return e;
}

// The records of a camera stream cut by the library's reader, as serve hands them on.
template <typename F>
void for_each_record(const vxtest::Bytes &stream, F f) {
  vxavi::StreamReader reader;
  reader.push(stream.data(), stream.size());
  vxavi::StreamRecord r;
  vxavi::StreamReader::Result res;
  while ((res = reader.next(r)) != vxavi::StreamReader::Result::NeedMore)
    if (res != vxavi::StreamReader::Result::Skipped) f(r);
}

vxtest::Bytes camera_stream(const std::vector<vxtest::Bytes> &units, const std::vector<uint32_t> &stamps) {
  vxtest::Bytes s;
  for (std::size_t i = 0; i < units.size(); ++i) vxtest::append(s, vxtest::video_packet(stamps[i], units[i]));
  return s;
}

struct Output {
  std::vector<LivePiece> pieces;
  // The pieces of each run (init segment first) as one file.
  std::vector<std::string> run_files(const std::string &name) const {
    std::vector<std::string> files;
    vxtest::Bytes bytes;
    auto flush = [&] {
      if (bytes.empty()) return;
      files.push_back(vxtest::temp_path(name + "-run" + std::to_string(files.size()) + ".mp4"));
      vxtest::write_file(files.back(), bytes);
      bytes.clear();
    };
    for (const LivePiece &p : pieces) {
      if (p.init) flush();
      bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    flush();
    return files;
  }
};

// The top-level boxes of the given type in the pieces one after the other.
std::size_t top_level_boxes(const std::vector<LivePiece> &pieces, const char *type) {
  vxtest::Bytes all;
  for (const LivePiece &p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  std::size_t n = 0;
  for (std::size_t at = 0; at + 8 <= all.size();) {
    const std::size_t size = (std::size_t{all[at]} << 24) | (std::size_t{all[at + 1]} << 16) | (std::size_t{all[at + 2]} << 8) | all[at + 3];
    if (size < 8) break;
    if (std::equal(type, type + 4, all.begin() + static_cast<std::ptrdiff_t>(at) + 4)) ++n;
    at += size;
  }
  return n;
}

struct Decoded {
  std::vector<std::string> hashes;
  std::vector<double> pts;  // display order
  std::string warnings;
  int width = 0, height = 0;
};

// strict: ffmpeg -xerror, which stops at the first picture that does not decode, and only its
// errors said (at a recovery point, ffmpeg warns of references it does not hold).
Decoded decode(const std::string &file, bool strict = false) {
  Decoded d;
  std::string out, err;
  vxtest::run_command(std::string("ffmpeg -nostdin ") + (strict ? "-v error -xerror" : "-v warning") + " -i " + quote(file) +
                          " -map 0:v -f framemd5 -", &out, &err);
  d.hashes = vxtest::framemd5_hashes(out);
  d.warnings = err;
  out.clear();
  vxtest::run_command("ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time,width,height "
                      "-of csv=p=0 " + quote(file), &out);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int w = 0, h = 0;
    double t = 0;
    if (std::sscanf(line.c_str(), "%lf,%d,%d", &t, &w, &h) == 3) {
      d.pts.push_back(t);
      d.width = w;
      d.height = h;
    }
  }
  return d;
}

std::vector<uint32_t> stamps_every(std::size_t n, uint32_t first, uint32_t step) {
  std::vector<uint32_t> s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(first + static_cast<uint32_t>(i) * step);
  return s;
}

}  // namespace

// Each frame a fragment of its own, decoding to the encoder's picture at its stamp, with and
// without B-frames, for both codecs; the stamps wrap past 2^32 on the way and jitter.
TEST(LiveFragments, EveryFrameDecodesAtItsStamp) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char *name;
    const char *options;
    bool h265;
    int depth;  // at most so many frames wait for their display
  };
  const Case cases[] = {
      {"ip", "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1", false, 0},
      {"bframes", "-c:v libx264 -preset fast -g 50 -bf 3 -x264-params aud=1:b-pyramid=normal", false, 5},
      {"hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25:bframes=2", true, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.name, "320x240", 60, c.options, c.h265);
    ASSERT_EQ(e.units.size(), 60u);
    ASSERT_EQ(e.hashes.size(), 60u);
    // Decoding-order stamps 40 ms apart, every third 2 ms late, wrapping after the 10th frame.
    std::vector<uint32_t> stamps = stamps_every(60, 0xFFFFFFFFu - 10 * 3600 + 1, 3600);
    for (std::size_t i = 0; i < stamps.size(); i += 3) stamps[i] += 180;
    Output out;
    LiveFragmenter live([&](LivePiece &&p) { out.pieces.push_back(std::move(p)); });
    for_each_record(camera_stream(e.units, stamps), [&](const vxavi::StreamRecord &r) { live.take(r); });
    // The frames that wait for their display times, and the latest (its duration is known once the
    // next one comes), come out at the end of the stream; each frame is a fragment of its own.
    const std::size_t fragments = top_level_boxes(out.pieces, "moof");
    EXPECT_LE(fragments, 59u);
    EXPECT_GE(fragments, 59u - static_cast<std::size_t>(c.depth));
    live.finish();
    EXPECT_EQ(top_level_boxes(out.pieces, "moof"), 60u);
    ASSERT_GE(out.pieces.size(), 2u);
    EXPECT_TRUE(out.pieces[0].init);
    EXPECT_TRUE(out.pieces[1].key);
    for (std::size_t i = 1; i < out.pieces.size(); ++i) EXPECT_FALSE(out.pieces[i].init) << i;
    EXPECT_EQ(live.runs(), 1u);
    EXPECT_EQ(live.width(), 320);
    EXPECT_NE(live.mime_type().find(c.h265 ? "hvc1." : "avc1."), std::string::npos) << live.mime_type();
    const std::vector<std::string> files = out.run_files(c.name);
    ASSERT_EQ(files.size(), 1u);
    const Decoded d = decode(files[0]);
    EXPECT_EQ(d.warnings, "");
    EXPECT_EQ(d.hashes, e.hashes);
    ASSERT_EQ(d.pts.size(), 60u);
    // The stamps sorted onto the pictures in display order, from where the run began.
    std::vector<int64_t> ticks;
    for (uint32_t s : stamps) ticks.push_back(static_cast<int32_t>(s - stamps[0]));
    std::sort(ticks.begin(), ticks.end());
    for (std::size_t k = 1; k < d.pts.size(); ++k)
      EXPECT_NEAR(d.pts[k] - d.pts[0], static_cast<double>(ticks[k]) / 90000.0, 1e-4) << k;
  }
}

// A new init segment when the picture size changes (a camera reconfigured) and after an
// interruption (a reconnect): each run decodes alone to its pictures, the output clock goes on
// across a change and jumps to where the caller resumes it after an interruption; frames before
// the first key frame of a run are left out.
TEST(LiveFragments, NewRunAtAChangeOfSizeAndAfterAnInterruption) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string x264 = "-c:v libx264 -preset ultrafast -g 10 -bf 0 -x264-params aud=1";
  const Encoded small = encode("small", "320x240", 30, x264, false);
  const Encoded large = encode("large", "640x360", 30, x264, false);
  ASSERT_EQ(small.units.size(), 30u);
  ASSERT_EQ(large.units.size(), 30u);
  Output out;
  LiveFragmenter live([&](LivePiece &&p) { out.pieces.push_back(std::move(p)); });
  // The small pictures from their 5th frame (no key frame before the 10th), then the large
  // ones on the same clock, then, after an interruption, the small ones again with stamps that
  // begin anew.
  std::vector<vxtest::Bytes> first(small.units.begin() + 5, small.units.end());
  first.insert(first.end(), large.units.begin(), large.units.end());
  for_each_record(camera_stream(first, stamps_every(first.size(), 1000, 3600)),
                  [&](const vxavi::StreamRecord &r) { live.take(r); });
  EXPECT_EQ(live.dropped_before_key(), 5u);
  EXPECT_EQ(live.width(), 640);
  // The first run begins 1 s into the output clock (room for B-frames' decoding times).
  live.interrupt(90000 + 50 * 3600 + 5 * 90000);
  EXPECT_EQ(live.end_time(), 90000 + 50 * 3600);
  for_each_record(camera_stream(small.units, stamps_every(30, 77, 3600)), [&](const vxavi::StreamRecord &r) { live.take(r); });
  live.finish();
  EXPECT_EQ(live.runs(), 3u);
  const std::vector<std::string> files = out.run_files("runs");
  ASSERT_EQ(files.size(), 3u);
  const Decoded a = decode(files[0]), b = decode(files[1]), c = decode(files[2]);
  EXPECT_EQ(a.warnings + b.warnings + c.warnings, "");
  EXPECT_EQ(a.hashes, std::vector<std::string>(small.hashes.begin() + 10, small.hashes.end()));
  EXPECT_EQ(b.hashes, large.hashes);
  EXPECT_EQ(c.hashes, small.hashes);
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 360);
  ASSERT_EQ(a.pts.size(), 20u);
  ASSERT_EQ(b.pts.size(), 30u);
  ASSERT_EQ(c.pts.size(), 30u);
  EXPECT_NEAR(a.pts[0], 1.0, 1e-4);
  EXPECT_NEAR(b.pts[0], 1.0 + 20 * 0.04, 1e-4);  // the clock goes on
  EXPECT_NEAR(c.pts[0], 1.0 + 50 * 0.04 + 5.0, 1e-4);  // where the caller resumed it
  // Every init segment counts as key, and so does the fragment of each run's first frame.
  for (const LivePiece &p : out.pieces) {
    if (p.init) {
      EXPECT_TRUE(p.key);
    }
  }
}

namespace {

struct AudioRead {
  std::string codec;
  int rate = 0;
  double start = 0, seconds = 0;  // the first sample's time and the samples' length
  bool holes = false;             // a frame that does not begin where the one before ended
};

AudioRead audio_of(const std::string &file) {
  AudioRead a;
  std::string out;
  vxtest::run_command("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                          quote(file), &out);
  char codec[32] = {};
  if (std::sscanf(out.c_str(), "%31[a-z0-9],%d", codec, &a.rate) == 2) a.codec = codec;
  out.clear();
  vxtest::run_command("ffprobe -v error -select_streams a -show_entries frame=pts,nb_samples -of csv=p=0 " + quote(file), &out);
  std::istringstream lines(out);
  std::string line;
  int64_t first = -1, next = -1, samples = 0;
  while (std::getline(lines, line)) {
    long long pts = 0, n = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &n) == 2) {
      if (first < 0) first = pts;
      if (next >= 0 && pts != next) a.holes = true;
      next = pts + n;
      samples += n;
    }
  }
  if (a.rate > 0 && first >= 0) {
    a.start = static_cast<double>(first) / a.rate;
    a.seconds = static_cast<double>(samples) / a.rate;
  }
  return a;
}

// Pictures 40 ms apart from stamp 1000 and, from audio_from to audio_to (seconds), audio packets
// of the given kind, each stamped where its samples begin, in the order a camera sends them.
vxtest::Bytes stream_with_audio(const std::vector<vxtest::Bytes> &units, const vxavi::AudioKindInfo &kind, double audio_from,
                                double audio_to) {
  vxtest::Bytes s;
  const uint32_t first = 1000;
  const double packet_s = kind.samples / 8000.0;
  std::size_t a = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const double t = 0.04 * static_cast<double>(i);
    vxtest::append(s, vxtest::video_packet(first + static_cast<uint32_t>(i) * 3600, units[i]));
    for (;; ++a) {
      const double at = audio_from + packet_s * static_cast<double>(a);
      if (at > t || at + packet_s > audio_to + 1e-9) break;
      const uint8_t coding = kind.audio_coding == vx::stream::kAnyAudioCoding ? 0 : static_cast<uint8_t>(kind.audio_coding);
      vxtest::append(s, vxtest::packet(vxtest::kKindAudio, coding, first + static_cast<uint32_t>(std::lround(at * 90000)),
                                       vxtest::pseudo_random_bytes(kind.payload_bytes, static_cast<uint32_t>(a + 1))));
    }
  }
  return s;
}

}  // namespace

// The camera's audio of every kind goes into the run as AAC at 96 kHz: from the run's first
// picture (less the encoder's first frame, its look-ahead), as long as the camera's packets
// last, without a hole; the pictures stay as they were.
TEST(LiveFragments, AudioOfEveryKindBecomesAacInStepWithThePictures) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const Encoded e = encode("audio", "320x240", 50, "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1", false);
  ASSERT_EQ(e.units.size(), 50u);
  for (const vxavi::AudioKindInfo &kind : vxavi::kAudioKinds) {
    if (kind.kind == vxavi::AUDIO_KIND_NONE) continue;
    SCOPED_TRACE(kind.name);
    Output out;
    LiveFragmenter live([&](LivePiece &&p) { out.pieces.push_back(std::move(p)); });
    live.expect_audio();
    const double packet_s = kind.samples / 8000.0;
    const int packets = static_cast<int>(1.8 / packet_s);
    for_each_record(stream_with_audio(e.units, kind, 0, packets * packet_s), [&](const vxavi::StreamRecord &r) { live.take(r); });
    live.finish();
    EXPECT_EQ(live.audio_packets(), static_cast<uint64_t>(packets));
    EXPECT_NE(live.mime_type().find(", mp4a.40.2\""), std::string::npos) << live.mime_type();
    ASSERT_FALSE(out.pieces.empty());
    EXPECT_TRUE(out.pieces[0].audio);
    EXPECT_FALSE(out.pieces[0].video_bytes.empty());
    // No audio fragment is a place to begin at.
    for (const LivePiece &p : out.pieces) EXPECT_FALSE(p.audio && !p.init && p.key);
    const std::vector<std::string> files = out.run_files(std::string("audio-") + std::to_string(kind.kind));
    ASSERT_EQ(files.size(), 1u);
    const Decoded d = decode(files[0]);
    EXPECT_EQ(d.hashes, e.hashes);
    ASSERT_FALSE(d.pts.empty());
    const AudioRead a = audio_of(files[0]);
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.rate, 96000);
    EXPECT_FALSE(a.holes);
    EXPECT_NEAR(a.start, d.pts[0] - 1024.0 / 96000, 1e-3);
    // The camera's samples and the encoder's first frame; its last one rounded up.
    EXPECT_NEAR(a.seconds, packets * packet_s + 1024.0 / 96000, 1024.0 / 96000);
  }
}

// A camera whose audio stops: silence keeps the track up with the pictures (a player would
// wait for it otherwise). A camera whose audio begins later gets a run with an audio track at
// the next key frame; a viewer may take the same run's pictures alone.
TEST(LiveFragments, AudioThatStopsIsFilledAndAudioThatBeginsBringsANewRun) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const Encoded e = encode("audio-gaps", "320x240", 100, "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1", false);
  ASSERT_EQ(e.units.size(), 100u);
  const vxavi::AudioKindInfo &alaw = vxavi::kAudioKinds[vxavi::AUDIO_KIND_PCMA];
  {
    Output out;
    LiveFragmenter live([&](LivePiece &&p) { out.pieces.push_back(std::move(p)); });
    live.expect_audio();
    for_each_record(stream_with_audio(e.units, alaw, 0, 1.0), [&](const vxavi::StreamRecord &r) {
      live.take(r);
    });
    // Pictures for 4 s, audio for the first second: the track reaches the latest picture all
    // the same (but for the tenth of a second that waits for late audio), before the end.
    const std::vector<std::string> files = out.run_files("audio-stops");
    ASSERT_EQ(files.size(), 1u);
    const Decoded d = decode(files[0]);
    const AudioRead a = audio_of(files[0]);
    ASSERT_FALSE(d.pts.empty());
    EXPECT_FALSE(a.holes);
    EXPECT_GT(a.start + a.seconds, d.pts.back() - 0.3);
    live.finish();
  }
  {
    Output out;
    LiveFragmenter live([&](LivePiece &&p) { out.pieces.push_back(std::move(p)); });
    for_each_record(stream_with_audio(e.units, alaw, 1.5, 4.0), [&](const vxavi::StreamRecord &r) { live.take(r); });
    live.finish();
    EXPECT_EQ(live.runs(), 2u);
    std::vector<const LivePiece *> inits;
    for (const LivePiece &p : out.pieces)
      if (p.init) inits.push_back(&p);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_FALSE(inits[0]->audio);
    EXPECT_EQ(inits[0]->mime.find("mp4a"), std::string::npos);
    EXPECT_TRUE(inits[1]->audio);
    EXPECT_EQ(inits[1]->video_mime.find("mp4a"), std::string::npos);
    // The second run begins at the key frame after the audio came (2 s), with its audio.
    const std::vector<std::string> files = out.run_files("audio-begins");
    ASSERT_EQ(files.size(), 2u);
    const Decoded d = decode(files[1]);
    EXPECT_EQ(d.hashes, std::vector<std::string>(e.hashes.begin() + 50, e.hashes.end()));
    EXPECT_EQ(audio_of(files[0]).codec, "");
    EXPECT_EQ(audio_of(files[1]).codec, "aac");
    // Its pictures alone: the init segment without the audio track, the video fragments.
    vxtest::Bytes alone;
    bool in_second = false;
    for (const LivePiece &p : out.pieces) {
      if (p.init) in_second = &p == inits[1];
      if (!in_second) continue;
      if (p.init) alone.insert(alone.end(), p.video_bytes.begin(), p.video_bytes.end());
      else if (!p.audio) alone.insert(alone.end(), p.bytes.begin(), p.bytes.end());
    }
    const std::string path = vxtest::temp_path("audio-begins-alone.mp4");
    vxtest::write_file(path, alone);
    const Decoded v = decode(path);
    EXPECT_EQ(v.warnings, "");
    EXPECT_EQ(v.hashes, d.hashes);
    EXPECT_EQ(audio_of(path).codec, "");
  }
}

namespace {

// A viewer's pieces as one file.
std::string viewer_file(vxavi::LiveViewer &v, const std::string &name) {
  vxtest::Bytes bytes;
  for (LivePiecePtr p; v.pop(p);) bytes.insert(bytes.end(), p->bytes.begin(), p->bytes.end());
  const std::string path = vxtest::temp_path(name + ".mp4");
  vxtest::write_file(path, bytes);
  return path;
}

}  // namespace

// Open groups: an H.264 stream of one IDR picture and then I pictures behind recovery points,
// an H.265 stream of CRA pictures, both with three B-frames in front of every key frame after the
// first (in display order), one every 24 pictures. The camera stream begins at the second key
// frame (an open one): the run begins there and leaves out the leading pictures that refer to
// the group before. A viewer there from the start gets every
// picture; one that joins after the third key frame begins there and never gets that key
// frame's leading pictures. Both decode with ffmpeg -xerror to the encoder's pictures, and the
// late one's are shown at the times the first one shows them.
TEST(LiveFragments, AViewerBeginsAtAKeyFrameOfAnOpenGroupWithoutThePicturesBeforeIt) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char *name;
    const char *options;
    bool h265;
  };
  const Case cases[] = {
      {"opengop", "-c:v libx264 -preset fast -bf 3 -x264-params aud=1:open_gop=1:keyint=24:min-keyint=24:scenecut=0:b-adapt=0", false},
      {"cra", "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=24:min-keyint=24:scenecut=0:bframes=3:open-gop=1",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.name, "320x240", 100, c.options, c.h265);
    ASSERT_EQ(e.units.size(), 100u);
    ASSERT_EQ(e.hashes.size(), 100u);
    const vxavi::VideoCodec codec = c.h265 ? vxavi::VideoCodec::kH265 : vxavi::VideoCodec::kH264;
    // The key frames in decoding order: the first is the IDR picture, the others open groups.
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < e.units.size(); ++i)
      if (vxavi::is_key_picture(codec, e.units[i].data(), e.units[i].size())) keys.push_back(i);
    ASSERT_EQ(keys.size(), 5u);
    ASSERT_TRUE(vxavi::opens_group(codec, e.units[keys[1]].data(), e.units[keys[1]].size()));
    const std::vector<vxtest::Bytes> units(e.units.begin() + static_cast<std::ptrdiff_t>(keys[1]), e.units.end());

    vxavi::LiveHub hub(4);
    std::shared_ptr<vxavi::LiveViewer> late;
    std::size_t key_pieces = 0;
    std::vector<uint64_t> leading_pieces(5);  // behind each key frame's piece
    LiveFragmenter live([&](LivePiece &&p) {
      if (!p.init && p.key) ++key_pieces;
      if (p.leading) ++leading_pieces[std::min<std::size_t>(key_pieces, 4)];
      hub.publish(std::move(p));
      if (key_pieces == 2 && !late) late = hub.join(1 << 24, nullptr);
    });
    auto early = hub.join(1 << 24, nullptr);
    for_each_record(camera_stream(units, stamps_every(units.size(), 1000, 3600)),
                    [&](const vxavi::StreamRecord &r) { live.take(r); });
    live.finish();
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(key_pieces, 4u);
    EXPECT_EQ(live.leading_left_out(), 3u);
    EXPECT_EQ(leading_pieces, (std::vector<uint64_t>{0, 0, 3, 3, 3}));
    EXPECT_EQ(early->dropped(), 0u);
    EXPECT_EQ(late->dropped(), leading_pieces[2]);

    const Decoded a = decode(viewer_file(*early, std::string(c.name) + "-early"), true);
    const Decoded b = decode(viewer_file(*late, std::string(c.name) + "-late"), true);
    EXPECT_EQ(a.warnings, "");
    EXPECT_EQ(b.warnings, "");
    EXPECT_EQ(a.hashes, std::vector<std::string>(e.hashes.begin() + 24, e.hashes.end()));
    EXPECT_EQ(b.hashes, std::vector<std::string>(e.hashes.begin() + 48, e.hashes.end()));
    ASSERT_EQ(a.pts.size(), 76u);
    ASSERT_EQ(b.pts.size(), 52u);
    for (std::size_t k = 0; k < b.pts.size(); ++k) EXPECT_NEAR(b.pts[k], a.pts[k + 24], 1e-4) << k;
  }
}
