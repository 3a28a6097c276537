// Reassembly and parsing of the camera stream: splits, marker records, packets, overruns.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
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


std::string report402(long long bytes) {
  return std::string("error [[AVI] .\\VX_AVI AVI_API_Write\xA1\xA1") + "402]\tSKIPPED " + std::to_string(bytes) +
         " BYTES OF JUNK\n";
}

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

TEST(StreamDemux, TensOfMiBGiveTheSameFileInOneCallIn5MiBCallsAndIn1ByteCalls) {
  // 24 MiB: video packets from a few bytes to 1.5 MiB, audio packets of every kind, markers.
  Bytes stream;
  std::mt19937 rng(77);
  const Bytes content = vxtest::pseudo_random_bytes(1536 * 1024, 5);
  const size_t audio_sizes[] = {120, 164, 320, 160, 200, 1, 7};
  for (uint32_t i = 0; stream.size() < 24 * kMiB; ++i) {
    if (i % 4 == 0) vxtest::append(stream, vxtest::marker_record(i % 8 == 0));
    const size_t video = i % 17 == 0 ? content.size() : std::uniform_int_distribution<size_t>(0, 120000)(rng);
    vxtest::append(stream, vxtest::video_packet(3600 * i, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(video))));
    const size_t a = audio_sizes[i % 7];
    vxtest::append(stream, vxtest::audio_packet(static_cast<uint8_t>(1 + i % 3), Bytes(content.begin() + 1000, content.begin() + 1000 + static_cast<std::ptrdiff_t>(a))));
  }
  const Bytes whole = record_whole(stream);
  const vxtest::AviFile avi = vxtest::parse_avi(whole);
  ASSERT_EQ(avi.error, "");
  EXPECT_GT(avi.movi.size(), 300u);
  EXPECT_EQ(record(stream, [](size_t) { return 5 * kMiB; }), whole) << "5 MiB calls";
  EXPECT_EQ(record(stream, [](size_t) { return 1; }), whole) << "1-byte calls";
  std::uniform_int_distribution<size_t> piece(1, 3 * kMiB);
  EXPECT_EQ(record(stream, [&](size_t) { return piece(rng); }), whole) << "random pieces up to 3 MiB";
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

  // A whole marker goes at once; the three bytes behind it wait, too few to tell.
  Bytes m = vxtest::marker_record(false);
  vxtest::append(m, Bytes{0, 0, 1});
  r.write(m);
  EXPECT_EQ(r.rec->fill, 3);
  // Those three bytes and the packet's first byte make no start code: they are passed over
  // (with a report), and the packet behind them is handled.
  EXPECT_EQ(r.write_capturing_stdout(vxtest::video_packet(2, Bytes(10, 2))), report402(3));
  EXPECT_EQ(r.chunks(), 2);
  EXPECT_EQ(r.rec->fill, 0);
}

TEST(StreamDemux, MarkerThenPacketAcrossCalls) {
  OpenRecording r;
  Bytes s = vxtest::marker_record(true);
  const Bytes p = vxtest::video_packet(5, Bytes(33, 9));
  s.insert(s.end(), p.begin(), p.begin() + 10);
  r.write(s);
  EXPECT_EQ(r.chunks(), 0);
  EXPECT_EQ(r.rec->fill, 10) << "only the packet's start waits";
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
  vxtest::append(s, vxtest::audio_packet(0, Bytes(200, 0xD5)));  // unknown size and coding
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
  // The index lists the video chunks only (the audio stream is not declared); the empty payload
  // is a dropped frame, not a key frame.
  ASSERT_EQ(avi.index.size(), 3u);
  const uint32_t flags[] = {0x10, 0, 0x10};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(avi.index[i].flags, flags[i]) << i;
}

TEST(StreamDemux, EmptyAudioChunksStayIndexedWhenTheAudioStreamIsDeclared) {
  OpenRecording r;
  Bytes s;
  vxtest::append(s, vxtest::video_packet(10, Bytes(50, 0x21)));
  vxtest::append(s, vxtest::audio_packet(3, Bytes(200, 0xD5)));  // empty chunk
  vxtest::append(s, vxtest::audio_packet(1, Bytes(160, 0xD5)));  // 320 PCM bytes
  r.write(s);
  const vxtest::AviFile avi = vxtest::parse_avi(r.close());
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(vxtest::le32(avi.bytes, 56), 2u);
  ASSERT_EQ(avi.index.size(), 3u);
  EXPECT_EQ(avi.index[1].tag, "01wb");
  EXPECT_EQ(avi.index[1].size, 0u);
  EXPECT_EQ(avi.index[2].size, 320u);
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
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

TEST(StreamDemux, CallsOfAnySizeHandleEveryPacketTheyComplete) {
  // 3 MiB and 5 MiB in one call: every packet is handled in that call, nothing is held or
  // reported (the 5 MiB call used to keep the first 2 MiB and drop the rest with the 411 report).
  for (const size_t size : {3 * kMiB, 5 * kMiB}) {
    OpenRecording r;
    int count = 0;
    const Bytes s = small_packets(size, &count);
    EXPECT_EQ(r.write_capturing_stdout(s), "");
    EXPECT_EQ(r.chunks(), count);
    EXPECT_EQ(r.rec->fill, 0);
  }
  // A call ending in the middle of a packet keeps only that packet's start.
  OpenRecording r;
  int count = 0;
  Bytes s = small_packets(5 * kMiB, &count);
  s.resize(s.size() - 500);
  EXPECT_EQ(r.write_capturing_stdout(s), "");
  EXPECT_EQ(r.chunks(), count - 1);
  EXPECT_EQ(r.rec->fill, 1028 - 500);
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

TEST(StreamDemux, LastErrorIsKeptPerThread) {
  // A failure on one thread is what that thread reads afterwards; another thread's last error is
  // untouched by it.
  vx::avi::AVI_last_error = 0;
  int32_t seen_there = -1;
  const std::string path = vxtest::temp_path("missing-dir") + "/x.avi";
  std::thread other([&seen_there, &path] {
    EXPECT_EQ(AVI_API_Open(path.c_str(), 0, 0), nullptr);
    seen_there = vx::avi::AVI_last_error;
  });
  other.join();
  EXPECT_EQ(seen_there, vx::avi::AVI_ERR_OPEN);
  EXPECT_EQ(vx::avi::AVI_last_error, 0);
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
