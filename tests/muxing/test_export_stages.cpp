// export's stages in a row, without the command around them: a camera stream's records
// (input/clip_input) into the clip and the export writer (muxing/export_writer), with the MP4
// index room measured first (muxing/index_room) and the audio decoded and laid out by the audio
// track (muxing/audio_track). ffprobe and ffmpeg read what they write.
//
// The room is a guess made before the export: when it is too small, the muxer cannot write its
// index and the export fails at its very end, so it is tried on streams of every shape that makes
// the index large (many frames, irregular times, audio with a long silence or long after the
// video). The audio track's samples are compared with ffmpeg's own G.711 decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/tool.h"
#include "input/byte_source.h"
#include "input/clip_input.h"
#include "input/record_source.h"
#include "muxing/export_writer.h"
#include "muxing/index_room.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Item {
  bool video;
  int64_t ticks;     // after the first frame
  std::size_t unit;  // video: which access unit; audio: which payload
};

// A camera stream of the items in the order given (the first frame stamped 200000), with a marker
// before each IDR picture.
Bytes stream_of(const std::vector<Item> &items, const std::vector<Bytes> &units, const std::vector<Bytes> &payloads) {
  Bytes s = vxtest::marker_record(false);
  for (const Item &it : items) {
    const auto stamp = static_cast<uint32_t>(200000 + it.ticks);
    if (it.video) {
      if (vxtest::is_idr_access_unit(units[it.unit])) vxtest::append(s, vxtest::marker_record(true));
      vxtest::append(s, vxtest::video_packet(stamp, units[it.unit]));
    } else {
      vxtest::append(s, vxtest::packet(vxtest::kKindAudio, 1, stamp, payloads[it.unit]));
    }
  }
  return s;
}

struct Exported {
  int64_t room = 0;
  std::string path;
  uint64_t frames = 0;
  vxavi::ExportFacts facts;
};

// The stream through the stages as export runs them for a file: the room from a first reading,
// then the records into the clip and the writer.
Exported export_stages(const Bytes &stream, const std::string &name, bool mp4, bool aac) {
  av_log_set_level(AV_LOG_ERROR);
  Exported e;
  const std::string in = vxtest::temp_path(name + ".stream");
  vxtest::write_file(in, stream);
  e.path = vxtest::temp_path(name + (mp4 ? ".mp4" : ".mkv"));
  if (mp4) {
    vxavi::ByteSource look(in);
    vxavi::RecordSource records(look);
    e.room = vxavi::index_room(records, look.size());
  }
  vxavi::ExportWriterOptions w;
  w.muxer.container = mp4 ? vxavi::Container::Mp4 : vxavi::Container::Matroska;
  w.muxer.index_room = e.room;
  w.aac = aac;
  vxavi::ExportWriter writer(e.path, w);
  vxavi::ClipOptions c;
  vxavi::Clip clip(c, writer);
  vxavi::ByteSource bytes(in);
  vxavi::RecordSource records(bytes);
  vxavi::read_stream(records, clip, [](uint64_t) {});
  clip.finish();
  writer.finish();
  e.frames = writer.frames();
  writer.describe(e.facts);
  return e;
}

// The file's top-level boxes in order.
std::vector<std::string> top_level_boxes(const std::string &path) {
  const Bytes b = vxtest::read_file(path);
  std::vector<std::string> boxes;
  for (std::size_t at = 0; at + 8 <= b.size();) {
    uint64_t size = (uint64_t{b[at]} << 24) | (uint64_t{b[at + 1]} << 16) | (uint64_t{b[at + 2]} << 8) | b[at + 3];
    if (size == 1 && at + 16 <= b.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | b[at + 8 + i];
    }
    boxes.emplace_back(reinterpret_cast<const char *>(&b[at + 4]), 4);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

std::map<std::string, std::string> probe(const std::string &path, const std::string &stream) {
  std::string out;
  vxtest::run_command("ffprobe -v error -count_packets -select_streams " + stream +
                          " -show_entries stream=nb_read_packets,start_time,duration,codec_name -of default=nw=1 '" + path +
                          "'",
                      &out);
  return vxtest::ffprobe_keys(out);
}

// G.711 A-law of a tone, in packets of the given bytes (= samples), from ffmpeg's encoder.
std::vector<Bytes> alaw_packets(std::size_t count, std::size_t bytes) {
  const std::string path = vxtest::temp_path("tone.alaw");
  const double seconds = static_cast<double>(count * bytes) / 8000 + 0.1;
  EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=8000:d=" + std::to_string(seconds) +
                                " -c:a pcm_alaw -f alaw '" + path + "'"),
            0);
  const Bytes all = vxtest::read_file(path);
  std::vector<Bytes> out;
  for (std::size_t p = 0; p + bytes <= all.size() && out.size() < count; p += bytes)
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(p), all.begin() + static_cast<std::ptrdiff_t>(p + bytes));
  return out;
}

std::vector<Bytes> pictures(int frames, int width, int height) {
  const std::string es = vxtest::temp_path("stages.h264");
  EXPECT_TRUE(vxtest::make_h264_stream(es, frames, width, height));
  return vxtest::split_access_units(vxtest::read_file(es));
}

TEST(IndexRoom, TheIndexFitsTheRoomForStreamsOfEveryShape) {
  ASSERT_TRUE(vxtest::have_program("ffprobe"));
  const std::vector<Bytes> units = pictures(25, 64, 64);
  ASSERT_EQ(units.size(), 25u);
  const std::vector<Bytes> audio = alaw_packets(300, 320);
  ASSERT_EQ(audio.size(), 300u);
  struct Shape {
    const char *what;
    std::size_t frames;
    std::vector<Item> items;
    uint64_t audio_packets;
  };
  std::vector<Shape> shapes;
  // Many frames, each a sample of its own with a time that does not repeat its neighbours'.
  {
    Shape s{"8000 frames, jittered", 8000, {}, 0};
    int64_t t = 0;
    for (std::size_t i = 0; i < s.frames; ++i, t += i % 2 == 0 ? 3000 : 4200) s.items.push_back({true, t, i % 25});
    shapes.push_back(s);
  }
  // Audio between all frames, from a second before the first frame to 10 s after the last.
  {
    Shape s{"audio before, between and after the video", 100, {}, 300};
    for (std::size_t i = 0; i < 25; ++i) s.items.push_back({false, -90000 + static_cast<int64_t>(i) * 3600, i});
    for (std::size_t i = 0; i < 100; ++i) {
      s.items.push_back({true, static_cast<int64_t>(i) * 3600, i % 25});
      s.items.push_back({false, static_cast<int64_t>(i) * 3600, 25 + i});
    }
    for (std::size_t i = 125; i < 300; ++i) s.items.push_back({false, 360000 + static_cast<int64_t>(i - 125) * 3600, i});
    shapes.push_back(s);
  }
  // Audio that jumps 5 minutes ahead with the video: the silence between is audio too.
  {
    Shape s{"5 minutes of silence", 100, {}, 100};
    for (std::size_t i = 0; i < 100; ++i) {
      const int64_t t = static_cast<int64_t>(i) * 3600 + (i >= 50 ? int64_t{300} * 90000 : 0);
      s.items.push_back({true, t, i % 25});
      s.items.push_back({false, t, i});
    }
    shapes.push_back(s);
  }
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.what);
    Exported e;
    try {
      e = export_stages(stream_of(s.items, units, audio), "room", true, true);
    } catch (const vxavi::Failure &f) {
      FAIL() << f.what();
    }
    EXPECT_GT(e.room, 0);
    EXPECT_EQ(e.frames, s.frames);
    // The index was written into its room in front of the media, the rest of the room left free.
    const std::vector<std::string> boxes = top_level_boxes(e.path);
    ASSERT_GE(boxes.size(), 4u) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov") << testing::PrintToString(boxes);
    EXPECT_EQ(boxes[2], "free") << testing::PrintToString(boxes);
    auto video = probe(e.path, "v");
    EXPECT_EQ(video["nb_read_packets"], std::to_string(s.frames));
    if (s.audio_packets > 0) {
      auto a = probe(e.path, "a");
      EXPECT_EQ(a["codec_name"], "aac");
      EXPECT_TRUE(e.facts.audio_started);
    }
  }
}

// The PCM track holds the payloads as ffmpeg's G.711 decoder decodes them, each at its stamp: a
// late packet after a gap of silence, an early one with its overlap cut, one a few samples late
// following on without a gap.
TEST(AudioTrack, PcmSamplesAreThePayloadsDecodedAtTheirStamps) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg"));
  const std::vector<Bytes> units = pictures(25, 64, 64);
  const std::vector<Bytes> audio = alaw_packets(100, 320);
  ASSERT_EQ(audio.size(), 100u);
  // Packets of 40 ms (320 samples) from 0.2 s; packet 30 comes 1 s late (and the rest with it),
  // packet 60 30 ms early (240 samples overlap), packet 80 1 ms late (8 samples, less than half a
  // packet: no gap).
  std::vector<int64_t> at(100);
  for (std::size_t i = 0; i < 100; ++i) {
    int64_t t = 18000 + static_cast<int64_t>(i) * 3600;
    if (i >= 30) t += 90000;
    if (i >= 60) t -= 2700;
    if (i >= 80) t += 90;
    at[i] = t;
  }
  std::vector<Item> items;
  std::size_t next = 0;
  for (std::size_t f = 0; f < 125; ++f) {
    const int64_t t = static_cast<int64_t>(f) * 3600;
    while (next < 100 && at[next] < t) {
      items.push_back({false, at[next], next});
      ++next;
    }
    items.push_back({true, t, f % 25});
  }
  for (; next < 100; ++next) items.push_back({false, at[next], next});
  // What the track should hold, from ffmpeg's decoding of the payloads (G.711 decodes each byte
  // on its own, so all of them at once).
  const std::string all = vxtest::temp_path("packets.alaw");
  Bytes joined;
  for (const Bytes &b : audio) vxtest::append(joined, b);
  vxtest::write_file(all, joined);
  std::string decoded_pcm;
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -f alaw -ar 8000 -ac 1 -i '" + all + "' -f s16le -", &decoded_pcm), 0);
  ASSERT_EQ(decoded_pcm.size(), 2u * 320 * 100);
  std::vector<int16_t> expected;
  for (std::size_t i = 0; i < 100; ++i) {
    std::vector<int16_t> s(320);
    std::memcpy(s.data(), decoded_pcm.data() + i * 640, 640);
    if (i == 30) expected.insert(expected.end(), 8000, 0);
    if (i == 60) s.erase(s.begin(), s.begin() + 240);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  const Exported e = export_stages(stream_of(items, units, audio), "pcm", false, false);
  EXPECT_EQ(e.facts.audio_codec, "16-bit PCM");
  EXPECT_FALSE(e.facts.audio_by_arrival);
  EXPECT_EQ(e.facts.audio_first, 1600);  // 0.2 s
  std::string pcm;
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -i '" + e.path + "' -map 0:a -f s16le -", &pcm), 0);
  std::vector<int16_t> got(pcm.size() / 2);
  std::memcpy(got.data(), pcm.data(), got.size() * 2);
  ASSERT_EQ(got.size(), expected.size());
  std::size_t first_difference = got.size();
  for (std::size_t i = 0; i < got.size() && first_difference == got.size(); ++i)
    if (got[i] != expected[i]) first_difference = i;
  EXPECT_EQ(first_difference, got.size()) << "sample " << first_difference;
  auto a = probe(e.path, "a");
  EXPECT_NEAR(std::stod(a["start_time"]), 0.2, 1e-3);
  EXPECT_EQ(e.facts.audio_end - e.facts.audio_first, static_cast<int64_t>(expected.size()));
}

// Payloads of no known kind and ones that do not decode are left out and counted; the rest of the
// track is as it would be without them.
TEST(AudioTrack, PacketsOfNoKnownKindAreLeftOutAndCounted) {
  ASSERT_TRUE(vxtest::have_program("ffmpeg"));
  const std::vector<Bytes> units = pictures(25, 64, 64);
  const std::vector<Bytes> audio = alaw_packets(50, 320);
  Bytes s = vxtest::marker_record(false);
  for (std::size_t f = 0; f < 50; ++f) {
    const auto stamp = static_cast<uint32_t>(1000 + f * 3600);
    if (vxtest::is_idr_access_unit(units[f % 25])) vxtest::append(s, vxtest::marker_record(true));
    vxtest::append(s, vxtest::video_packet(stamp, units[f % 25]));
    vxtest::append(s, vxtest::packet(vxtest::kKindAudio, 1, stamp, audio[f]));
    if (f % 10 == 5) vxtest::append(s, vxtest::packet(vxtest::kKindAudio, 9, stamp, Bytes(320, 0x55)));
  }
  const Exported e = export_stages(s, "unknown", false, false);
  EXPECT_EQ(e.facts.audio_unknown, 5u);
  EXPECT_EQ(e.facts.audio_end - e.facts.audio_first, 50 * 320);
  uint64_t counted = 0;
  for (const auto &[kind, n] : e.facts.audio_kinds) counted += n;
  EXPECT_EQ(counted, 50u);
}

}  // namespace
