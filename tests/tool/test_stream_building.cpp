// mkstream's stages on their own: when each packet goes out (the schedule), the camera's audio
// blocks, and the stream built from them, read back with the library's stream reader: the B6
// marker first, a C6 marker before every key frame by the key-frame rule, stamps that wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/audio_file.h"
#include "input/elementary_stream.h"
#include "output/camera_audio.h"
#include "output/stream_builder.h"
#include "support/test_files.h"
#include "timing/packet_schedule.h"

namespace {

using vxavi::ScheduledPacket;

// Each packet is due at its position on a clock where 25 fps gives 3600 ticks a frame. Video and
// audio keep separate indexes, and the result is one list merged by time, with the video packet
// first on a tie.
TEST(PacketSchedule, VideoByTheFrameRateAudioBySamplePositionVideoFirstAtEqualTimes) {
  // Each wanted packet reads as tick, video or audio, then index within its own kind. Audio ticks
  // are cut down, not rounded: block 3 of 321 samples starts at sample 963, which is 10833.75
  // ticks and is expected as 10833. Each tick comes from the total position, so fractions do not
  // add up from block to block.
  struct Case {
    const char *what;
    std::size_t frames;
    double fps;
    std::size_t blocks;
    int block_samples;
    std::vector<ScheduledPacket> want;
  };
  const Case cases[] = {
      {"IMA blocks of 321 samples between 25 fps frames", 4, 25, 4, 321,
       {{0, true, 0}, {0, false, 0}, {3600, true, 1}, {3611, false, 1}, {7200, true, 2}, {7222, false, 2},
        {10800, true, 3}, {10833, false, 3}}},
      {"G.711 blocks at the frames' own times", 3, 25, 3, 320,
       {{0, true, 0}, {0, false, 0}, {3600, true, 1}, {3600, false, 1}, {7200, true, 2}, {7200, false, 2}}},
      {"29.97 fps rounded to the tick", 4, 29.97, 0, 0, {{0, true, 0}, {3003, true, 1}, {6006, true, 2}, {9009, true, 3}}},
      {"audio past the video", 1, 25, 3, 480, {{0, true, 0}, {0, false, 0}, {5400, false, 1}, {10800, false, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ScheduledPacket> got = vxavi::schedule_packets(c.frames, c.fps, c.blocks, c.block_samples, vxavi::kVoiceRate);
    // A wrong length must end the test here, since the loop indexes both lists by the size of the
    // first.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ticks, c.want[i].ticks) << i;
      EXPECT_EQ(got[i].video, c.want[i].video) << i;
      EXPECT_EQ(got[i].index, c.want[i].index) << i;
    }
  }
}

TEST(CameraAudio, EachCodecGivesItsKindsBlocksAndAnUnknownOneIsNamed) {
  for (const char *name : {"pcma", "pcmu", "g726", "ima"}) {
    SCOPED_TRACE(name);
    const vxavi::CameraAudioCodec &c = vxavi::camera_audio_codec(name);
    EXPECT_EQ(std::string(c.name), name);
    // Two blocks and one sample: three payloads, the last filled up with silence.
    std::vector<int16_t> samples(2 * static_cast<std::size_t>(c.block_samples()) + 1);
    // The tone must be loud enough that an encoded block of it cannot match the last one, which
    // holds a single tone sample and then silence.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
    const std::vector<std::vector<uint8_t>> payloads = vxavi::encode_camera_audio(c, samples);
    ASSERT_EQ(payloads.size(), 3u);
    for (const std::vector<uint8_t> &p : payloads) EXPECT_EQ(p.size(), static_cast<std::size_t>(c.payload_bytes()));
    EXPECT_NE(payloads[0], payloads[2]) << "the tone differs from the silence";
    // The stream reader has to find the same kind again from just the payload length and the audio
    // coding value, so a codec's block size and coding must stay in step with its kind.
    EXPECT_EQ(vx::stream::audio_kind_for_payload(static_cast<uint32_t>(payloads[0].size()), c.audio_coding()), c.kind);
  }
  // No samples give no payloads, not one block of silence.
  EXPECT_TRUE(vxavi::encode_camera_audio(vxavi::camera_audio_codec("pcma"), {}).empty());
  try {
    vxavi::camera_audio_codec("aac");
    ADD_FAILURE() << "no failure";
  } catch (const vxavi::Failure &e) {
    // The whole message is compared, so a change to the list of codecs has to be made here too.
    EXPECT_EQ(std::string(e.what()), "unknown audio codec 'aac'; choose pcma, pcmu, g726 or ima");
  }
}

// Records of a built stream, in order.
std::vector<vxavi::StreamRecord> records_of(const std::vector<uint8_t> &bytes) {
  std::vector<vxavi::StreamRecord> out;
  for (std::size_t at = 0; at < bytes.size();) {
    vxavi::StreamRecord r;
    // The cutter gets everything from the current position to the end and reports the size of the
    // record it found, which leads to the next one.
    if (vx::stream::cut_record(bytes.data() + at, bytes.size() - at, r) != vx::stream::CutResult::Record) {
      // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
      // and the records cut so far are returned.
      ADD_FAILURE() << "no record at " << at;
      break;
    }
    out.push_back(r);
    at += r.size;
  }
  return out;
}

TEST(StreamBuilder, MarkersBeforeKeyFramesAndStampsThatWrap) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // An open group of pictures: IDR first, then I pictures behind recovery points.
  const std::string path = vxtest::temp_path("opengop.h264");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 60 "
                                "-c:v libx264 -g 20 -bf 2 -x264-params open-gop=1 -f h264 '" + path + "'"),
            0);
  const vxavi::ElementaryStream es = vxavi::read_elementary_stream(path);
  ASSERT_EQ(es.units.size(), 60u);
  std::size_t keys = 0, random_access = 0;
  for (std::size_t i = 0; i < es.units.size(); ++i) {
    keys += es.key_picture(i);
    random_access += es.random_access(i);
  }
  // Without such pictures the two counts would be equal, and the recovery point half of the key
  // frame rule would go untested.
  ASSERT_GT(keys, random_access) << "the stream has I pictures behind recovery points";
  // Different fill bytes let the payload comparison notice swapped or repeated blocks.
  const std::vector<std::vector<uint8_t>> audio = {std::vector<uint8_t>(320, 0xD5), std::vector<uint8_t>(320, 0x55)};
  // The first stamp is 4294964295; adding 3600 passes 2^32, so the second is 599.
  const uint32_t start = 0xFFFFFFFFu - 3000;  // wraps before the second frame
  // At 25 fps and 320 samples a block, frames and blocks both advance by 3600 ticks, which the
  // stamp checks below rely on.
  const std::vector<ScheduledPacket> order = vxavi::schedule_packets(es.units.size(), 25, audio.size(), 320, vxavi::kVoiceRate);
  const vxavi::BuiltStream built = vxavi::build_camera_stream(es, audio, 7, order, start);
  EXPECT_EQ(built.random_access, random_access);
  EXPECT_EQ(built.recovery_points, keys - random_access);

  const std::vector<uint8_t> b6 = vxavi::marker_record(vxavi::kMarkerCodeB6);
  const std::vector<uint8_t> c6 = vxavi::marker_record(vxavi::kMarkerCodeC6);
  const std::vector<vxavi::StreamRecord> records = records_of(built.bytes);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(std::vector<uint8_t>(records[0].bytes, records[0].bytes + records[0].size), b6);
  std::size_t frame = 0, block = 0;
  // True only while the record just before was a C6 marker. The marker branch sets it and skips
  // the reset at the end of the loop; a video or audio record clears it.
  bool after_c6 = false;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const vxavi::StreamRecord &r = records[i];
    if (r.is_marker) {
      EXPECT_EQ(std::vector<uint8_t>(r.bytes, r.bytes + r.size), c6) << i;
      EXPECT_FALSE(after_c6) << "one marker per key frame";
      after_c6 = true;
      continue;
    }
    if (r.is_video()) {
      ASSERT_LT(frame, es.units.size());
      // Checks both directions: a key frame without a marker fails, and so does a marker before
      // any other frame.
      EXPECT_EQ(after_c6, es.key_picture(frame)) << "frame " << frame;
      EXPECT_EQ(std::vector<uint8_t>(r.payload, r.payload + r.payload_length),
                std::vector<uint8_t>(es.unit_data(frame), es.unit_data(frame) + es.unit_size(frame)));
      // The cast reduces the sum modulo 2^32, the same wrap the stamps must show.
      EXPECT_EQ(r.time_stamp, static_cast<uint32_t>(start + 3600 * frame)) << "frame " << frame;
      ++frame;
    } else {
      EXPECT_FALSE(after_c6) << "a marker goes right before its frame";
      ASSERT_LT(block, audio.size());
      EXPECT_EQ(r.audio_coding, 7);
      EXPECT_EQ(r.time_stamp, static_cast<uint32_t>(start + 3600 * block)) << "block " << block;
      EXPECT_EQ(std::vector<uint8_t>(r.payload, r.payload + r.payload_length), audio[block]);
      ++block;
    }
    after_c6 = false;
  }
  // The loop checks only records that are present; these totals catch frames or blocks left out.
  EXPECT_EQ(frame, es.units.size());
  EXPECT_EQ(block, audio.size());
}

// Bytes of 0x11 contain no start code, so no access unit can be found. A path that cannot be read
// must end in the same exception type.
TEST(ElementaryStream, AFileWithoutAccessUnitsIsRefused) {
  const std::string path = vxtest::temp_path("noise.h264");
  vxtest::write_file(path, std::vector<uint8_t>(300, 0x11));
  EXPECT_THROW(vxavi::read_elementary_stream(path), vxavi::Failure);
  EXPECT_THROW(vxavi::read_elementary_stream(vxtest::temp_path("missing.h264")), vxavi::Failure);
}

}  // namespace
