// Reassembly and parsing of the camera stream: splits, marker records, packets, overruns.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "avi/avi_errors.h"
#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

constexpr size_t kMiB = 1024 * 1024;

const std::string kReport394 = std::string("error [[AVI] .\\VX_AVI AVI_API_Write\xA1\xA1") + "394]\tBUFFER OVERRUN\n";
const std::string kReport411 = std::string("error [[AVI] .\\VX_AVI AVI_API_Write\xA1\xA1") + "411]\tBUFFER OVERRUN\n";

// Feeds the stream in pieces whose sizes come from next_piece, then closes; returns the file.
Bytes record(const Bytes &stream, const std::function<size_t(size_t)> &next_piece) {
  const std::string path = vxtest::temp_path("rec.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 7);
  EXPECT_NE(rec, nullptr);
  size_t pos = 0;
  while (pos < stream.size()) {
    const size_t n = std::min(next_piece(pos), stream.size() - pos);
    EXPECT_EQ(AVI_API_Write(rec, stream.data() + pos, static_cast<int32_t>(n)), 0);
    pos += n;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(AVI_API_Close(rec), -1);
  testing::internal::GetCapturedStderr();
  return vxtest::read_file(path);
}

Bytes record_whole(const Bytes &stream) {
  return record(stream, [&](size_t) { return stream.size() ? stream.size() : 1; });
}

// A stream of video packets (some with odd payload sizes), audio packets and marker records.
Bytes mixed_stream(int frames) {
  Bytes s;
  for (int i = 0; i < frames; ++i) {
    if (i % 3 == 0) vxtest::append(s, vxtest::marker_record(i % 2 == 0));
    vxtest::append(s, vxtest::video_packet(1000 + 3600u * i, vxtest::pseudo_random_bytes(100 + 37 * i, i)));
    if (i % 2 == 1) vxtest::append(s, vxtest::audio_packet(1, Bytes(200, 0x33)));
  }
  return s;
}

struct OpenRecording {
  std::string path = vxtest::temp_path("open.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ~OpenRecording() { close(); }
  Bytes close() {
    if (rec == nullptr) return {};
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    rec = nullptr;
    return vxtest::read_file(path);
  }
  void write(const Bytes &b) { AVI_API_Write(rec, b.data(), static_cast<int32_t>(b.size())); }
  std::string write_capturing_stdout(const Bytes &b) {
    testing::internal::CaptureStdout();
    write(b);
    return testing::internal::GetCapturedStdout();
  }
  int32_t chunks() const { return rec->output->index_count; }
};

}  // namespace

TEST(StreamDemux, AnySplitGivesTheSameFile) {
  const Bytes stream = mixed_stream(40);
  const Bytes whole = record_whole(stream);
  ASSERT_GT(whole.size(), 2048u);
  const vxtest::AviFile avi = vxtest::parse_avi(whole);
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(avi.movi.size(), 40u + 20u);

  EXPECT_EQ(record(stream, [](size_t) { return 1; }), whole) << "one byte per call";
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 5; ++trial) {
    std::uniform_int_distribution<size_t> piece(1, trial % 2 ? 50 : 3000);
    EXPECT_EQ(record(stream, [&](size_t) { return piece(rng); }), whole) << "random split " << trial;
  }
}

TEST(StreamDemux, PacketIsWrittenByTheCallThatCompletesIt) {
  OpenRecording r;
  const Bytes p = vxtest::video_packet(1, Bytes(500, 0x44));
  r.write(Bytes(p.begin(), p.begin() + 28));  // header only
  EXPECT_EQ(r.chunks(), 0);
  r.write(Bytes(p.begin() + 28, p.end() - 1));
  EXPECT_EQ(r.chunks(), 0);
  r.write(Bytes(p.end() - 1, p.end()));
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, MarkerRecordsAreSkipped) {
  OpenRecording r;
  Bytes s = vxtest::marker_record(false);
  vxtest::append(s, vxtest::marker_record(true));
  vxtest::append(s, vxtest::video_packet(1, Bytes(500, 1)));
  r.write(s);
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(r.rec->fill, 0);

  // A marker with 19 or fewer bytes behind it waits for the next call.
  Bytes m = vxtest::marker_record(false);
  vxtest::append(m, Bytes{0, 0, 1});
  r.write(m);
  EXPECT_EQ(r.rec->fill, 22);
  // The three bytes behind the marker and the packet's first byte make no start code, so
  // parsing stops there for good.
  r.write(vxtest::video_packet(2, Bytes(10, 2)));
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(r.rec->fill, 22 + 38);
}

TEST(StreamDemux, MarkerThenPacketAcrossCalls) {
  OpenRecording r;
  Bytes s = vxtest::marker_record(true);
  const Bytes p = vxtest::video_packet(5, Bytes(33, 9));
  s.insert(s.end(), p.begin(), p.begin() + 10);
  r.write(s);
  EXPECT_EQ(r.chunks(), 0);
  EXPECT_EQ(r.rec->fill, 29) << "the marker is parsed again with its packet";
  r.write(Bytes(p.begin() + 10, p.end()));
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, VideoAndAudioPacketsBecomeChunks) {
  OpenRecording r;
  Bytes s;
  vxtest::append(s, vxtest::video_packet(10, Bytes(500, 0x21)));
  vxtest::append(s, vxtest::video_packet(20, Bytes{}));
  vxtest::append(s, vxtest::packet(3, 0, 30, Bytes(7, 0x22)));  // any kind but 8 is video
  vxtest::append(s, vxtest::audio_packet(3, Bytes(320, 0xD5)));  // 320 bytes, unknown coding
  vxtest::append(s, vxtest::audio_packet(1, Bytes(200, 0xD5)));  // unknown size
  r.write(s);
  EXPECT_EQ(r.rec->audio_configured, 1);
  EXPECT_EQ(r.rec->output->audio_format, 1);
  EXPECT_EQ(r.rec->output->audio_channels, 1);
  EXPECT_EQ(r.rec->output->audio_rate, 8000);
  EXPECT_EQ(r.rec->output->audio_bits, 16);
  const vxtest::AviFile avi = vxtest::parse_avi(r.close());
  ASSERT_EQ(avi.error, "");
  ASSERT_EQ(avi.movi.size(), 5u);
  const std::pair<const char *, uint32_t> expected[] = {{"00db", 500}, {"00db", 0}, {"00db", 7}, {"01wb", 0}, {"01wb", 0}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(avi.movi[i].tag, expected[i].first) << i;
    EXPECT_EQ(avi.movi[i].size, expected[i].second) << i;
  }
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  EXPECT_EQ(vxtest::le32(avi.bytes, 56), 1u) << "no PCM bytes: no audio stream";
}

TEST(StreamDemux, BufferFullOfJunkIsReportedWith394AndRecovers) {
  OpenRecording r;
  const std::string out = r.write_capturing_stdout(Bytes(2 * kMiB, 0x77));
  EXPECT_EQ(out, kReport394);
  EXPECT_EQ(r.rec->fill, 0);
  r.write(vxtest::video_packet(1, Bytes(64, 1)));
  EXPECT_EQ(r.chunks(), 1) << "parsing resumes on the next record boundary";
}

TEST(StreamDemux, JunkStopsParsingUntilTheBufferFills) {
  OpenRecording r;
  Bytes s = Bytes(100, 0x77);
  vxtest::append(s, vxtest::video_packet(1, Bytes(64, 1)));
  EXPECT_EQ(r.write_capturing_stdout(s), "");
  EXPECT_EQ(r.chunks(), 0);
  EXPECT_EQ(r.rec->fill, static_cast<int32_t>(s.size()));
  // Fill the buffer exactly: then everything held is dropped with the 394 report.
  EXPECT_EQ(r.write_capturing_stdout(Bytes(2 * kMiB - s.size(), 0x55)), kReport394);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, HugeDeclaredLengthNeverCompletes) {
  OpenRecording r;
  const Bytes header = vxtest::packet(0, 0, 1, Bytes{}, 0xFFFFFFF0);
  EXPECT_EQ(r.write_capturing_stdout(header), "");
  EXPECT_EQ(r.write_capturing_stdout(Bytes(kMiB, 0)), "");
  EXPECT_EQ(r.write_capturing_stdout(Bytes(kMiB - header.size(), 0)), kReport394);
  EXPECT_EQ(r.rec->fill, 0);
  r.write(vxtest::video_packet(1, Bytes(10, 1)));
  EXPECT_EQ(r.chunks(), 1);
}

namespace {
// Small complete video packets filling at least `bytes`.
Bytes small_packets(size_t bytes, int *count) {
  Bytes s;
  *count = 0;
  while (s.size() < bytes) {
    vxtest::append(s, vxtest::video_packet(0, Bytes(1000, static_cast<uint8_t>(*count))));
    ++*count;
  }
  return s;
}
}  // namespace

TEST(StreamDemux, ThreeMiBCallKeepsTheLastMiBForTheNextCall) {
  OpenRecording r;
  int count = 0;
  const Bytes s = small_packets(3 * kMiB, &count);
  EXPECT_EQ(r.write_capturing_stdout(s), "");
  const int32_t packet_size = 1028;
  const int32_t in_first = static_cast<int32_t>(2 * kMiB) / packet_size;  // complete in the first 2 MiB
  EXPECT_EQ(r.chunks(), in_first);
  EXPECT_EQ(r.rec->fill, static_cast<int32_t>(s.size()) - in_first * packet_size);
  r.write(Bytes{});
  EXPECT_EQ(r.chunks(), count);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, FiveMiBCallDropsTheRestWith411) {
  OpenRecording r;
  int count = 0;
  const Bytes s = small_packets(5 * kMiB, &count);
  EXPECT_EQ(r.write_capturing_stdout(s), kReport411);
  EXPECT_EQ(r.chunks(), static_cast<int32_t>(2 * kMiB) / 1028);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, NegativeLengthAppendsNothingButParses) {
  OpenRecording r;
  const Bytes p = vxtest::video_packet(1, Bytes(10, 1));
  r.write(p);
  EXPECT_EQ(AVI_API_Write(r.rec, p.data(), -5), 0);
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, NullArgumentsAreRefusedWithoutLosingHeldBytes) {
  OpenRecording r;
  const Bytes p = vxtest::video_packet(1, Bytes(10, 1));
  r.write(Bytes(p.begin(), p.begin() + 20));
  EXPECT_EQ(AVI_API_Write(r.rec, nullptr, 100), 0);
  EXPECT_EQ(r.rec->fill, 20);
  EXPECT_EQ(AVI_API_Write(nullptr, p.data(), static_cast<int32_t>(p.size())), 0);
  EXPECT_EQ(AVI_API_Write(r.rec, nullptr, 0), 0);
  r.write(Bytes(p.begin() + 20, p.end()));
  EXPECT_EQ(r.chunks(), 1);
  EXPECT_EQ(AVI_API_Close(nullptr), -1);
  EXPECT_EQ(AVI_API_Read(), -1);
}

TEST(StreamDemux, OpenOnUncreatablePathGivesNullAndError2) {
  vx::avi::AVI_last_error = 0;
  const std::string path = vxtest::temp_path("missing-dir") + "/x.avi";
  EXPECT_EQ(AVI_API_Open(path.c_str(), 0, 0), nullptr);
  EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_OPEN);
  EXPECT_EQ(AVI_API_Open(nullptr, 0, 0), nullptr);
}

TEST(StreamDemux, OpenKeepsTheCallerValue) {
  const std::string path = vxtest::temp_path("value.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 123, -99);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->caller_value, -99);
  EXPECT_EQ(rec->first_frame_pending, 1u);
  EXPECT_EQ(rec->fill, 0);
  testing::internal::CaptureStderr();
  AVI_API_Close(rec);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vxtest::read_file(path).size(), 2056u);
}
