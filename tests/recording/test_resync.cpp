// A damaged stream loses only what is damaged: bytes that are no record are passed over to the
// next record (one report per span), a packet larger than the buffer is dropped alone (the 394
// report), and every other frame and audio packet reaches the file as it would without the damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kFrames = 200;
constexpr int kDamagedFrame = 10;

const std::string kReport394 = std::string("error [[AVI] .\\VX_AVI AVI_API_Write\xA1\xA1") + "394]\tBUFFER OVERRUN\n";

// The junk report as the export that printed it labels it: AVI_API_Write while the stream is fed,
// AVI_API_Close for the span the stream ended in.
std::string report402(long long bytes, const char *function = "AVI_API_Write") {
  return std::string("error [[AVI] .\\VX_AVI ") + function + "\xA1\xA1" + "402]\tSKIPPED " + std::to_string(bytes) +
         (bytes == 1 ? " BYTE" : " BYTES") + " OF JUNK\n";
}
std::string close402(long long bytes) { return report402(bytes, "AVI_API_Close"); }

struct Recorded {
  Bytes file;
  std::string reports;  // standard output from open to close
};

// Records the stream in pieces of piece bytes (0: one call), reports included.
Recorded record(const Bytes &stream, size_t piece) {
  const std::string path = vxtest::temp_path("resync.avi");
  testing::internal::CaptureStdout();
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  if (piece == 0) piece = stream.size();
  for (size_t pos = 0; pos < stream.size(); pos += piece)
    AVI_API_Write(rec, stream.data() + pos, static_cast<int32_t>(std::min(piece, stream.size() - pos)));
  AVI_API_Close(rec);
  Recorded r;
  r.reports = testing::internal::GetCapturedStdout();
  r.file = vxtest::read_file(path);
  std::remove(path.c_str());
  return r;
}

// The records of a camera stream, one per entry: 200 video frames with marker records before
// some and a G.711 packet behind every other one.
std::vector<Bytes> records() {
  std::vector<Bytes> out;
  for (int i = 0; i < kFrames; ++i) {
    Bytes r;
    if (i % 5 == 0) r = vxtest::marker_record(i % 2 == 0);
    vxtest::append(r, vxtest::video_packet(3600u * static_cast<uint32_t>(i),
                                           vxtest::pseudo_random_bytes(300 + 7 * static_cast<size_t>(i), i)));
    if (i % 2 == 0) vxtest::append(r, vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, 1000 + i)));
    out.push_back(r);
  }
  return out;
}

Bytes join(const std::vector<Bytes> &parts) {
  Bytes s;
  for (const Bytes &p : parts) vxtest::append(s, p);
  return s;
}

struct Damage {
  const char *name;
  // Turns the records into the damaged stream; the frame that cannot be kept is left out of the
  // expected stream.
  Bytes (*damaged)(std::vector<Bytes> records);
  bool frame_lost;
  std::string reports;
};

Bytes stray_byte(std::vector<Bytes> r) {
  r[kDamagedFrame].push_back(0x5A);
  return join(r);
}

Bytes junk_run(std::vector<Bytes> r) {
  // Starts with 00 00 01 and holds a start code that is no record (00 00 01 E0), as bytes from
  // another stream would.
  Bytes junk = vxtest::pseudo_random_bytes(1000, 77);
  junk[0] = 0;
  junk[1] = 0;
  junk[2] = 1;
  junk[500] = 0;
  junk[501] = 0;
  junk[502] = 1;
  junk[503] = 0xE0;
  vxtest::append(r[kDamagedFrame], junk);
  return join(r);
}

// The packet's length field of frame 10 says 2^24: far beyond what any record may be.
Bytes damaged_length(std::vector<Bytes> r) {
  Bytes &rec = r[kDamagedFrame];
  const size_t header = rec.size() > 19 && rec[3] != 0xB7 ? 19 : 0;  // behind its marker record
  rec[header + 24] = 0;
  rec[header + 25] = 0;
  rec[header + 26] = 0;
  rec[header + 27] = 1;
  return join(r);
}

// Frame 10 is 3 MiB: one record larger than the buffer.
Bytes oversized_frame(std::vector<Bytes> r) {
  Bytes big = vxtest::video_packet(3600u * kDamagedFrame, vxtest::pseudo_random_bytes(3 * kMiB, 5));
  r.insert(r.begin() + kDamagedFrame, big);
  return join(r);
}

}  // namespace

TEST(Resync, DamageLosesOnlyTheDamagedRecordInAnySplit) {
  const std::vector<Bytes> clean = records();
  std::vector<Bytes> without_frame = clean;
  // What frame 10's damage may cost: its video packet (its marker and audio packet are kept).
  {
    Bytes &rec = without_frame[kDamagedFrame];
    const size_t header = rec[3] != 0xB7 ? 19 : 0;
    const size_t end = header + 28 + vxtest::le32(rec, header + 24);
    rec.erase(rec.begin() + static_cast<std::ptrdiff_t>(header), rec.begin() + static_cast<std::ptrdiff_t>(end));
  }
  const Recorded whole_clean = record(join(clean), 0);
  const Recorded whole_without = record(join(without_frame), 0);
  ASSERT_EQ(whole_clean.reports, "");
  const Damage cases[] = {
      {"one stray byte", stray_byte, false, report402(1)},
      {"1000 junk bytes", junk_run, false, report402(1000)},
      {"length field 2^24", damaged_length, true, kReport394},
      {"3 MiB frame", oversized_frame, false, kReport394},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = c.damaged(clean);
    const Recorded &expected = c.frame_lost ? whole_without : whole_clean;
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{4093}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Recorded got = record(stream, piece);
      EXPECT_EQ(got.reports, c.reports);
      ASSERT_EQ(got.file.size(), expected.file.size());
      EXPECT_TRUE(got.file == expected.file) << "the file differs from the stream's without the damage";
    }
  }
  const vxtest::AviFile avi = vxtest::parse_avi(whole_clean.file);
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(avi.movi.size(), static_cast<size_t>(kFrames + kFrames / 2));
}

// A span is reported once per 2 MiB as it passes and with what is left of it where it ends.
TEST(Resync, EachSpanIsReportedAsItPassesAndWhereItEnds) {
  const Bytes frame = vxtest::video_packet(1, Bytes(40, 1));
  Bytes s = Bytes(2 * kMiB + 5, 0x77);  // more than the buffer holds: still one span
  vxtest::append(s, frame);
  vxtest::append(s, Bytes(7, 0x01));
  vxtest::append(s, frame);
  vxtest::append(s, Bytes(100, 0x33));  // the stream ends inside a span: reported at close
  for (const size_t piece : {size_t{0}, size_t{1}}) {
    const Recorded r = record(s, piece);
    EXPECT_EQ(r.reports, report402(2 * kMiB) + report402(5) + report402(7) + close402(100));
    const vxtest::AviFile avi = vxtest::parse_avi(r.file);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.movi.size(), 2u);
  }
}

// A packet header too long for the buffer inside a span of junk is junk like the rest, also when
// a call ends right before it (then it is at the front of the held bytes).
TEST(Resync, AnOversizedHeaderInsideJunkIsJunk) {
  Bytes s(20, 0x77);
  vxtest::append(s, vxtest::packet(0, 0, 1, Bytes{}, 3 * kMiB));
  vxtest::append(s, Bytes(50, 0x77));
  vxtest::append(s, vxtest::video_packet(1, Bytes(40, 1)));
  for (const size_t piece : {size_t{0}, size_t{1}, size_t{20}, size_t{30}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Recorded r = record(s, piece);
    EXPECT_EQ(r.reports, report402(98));
    const vxtest::AviFile avi = vxtest::parse_avi(r.file);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.movi.size(), 1u);
  }
}

TEST(Resync, OversizedRecordsAreDroppedAlone) {
  // A declared length within reach is trusted to its end when no record begins inside the body
  // (a big key frame: its bytes hold no stream start code); one beyond reach is a damaged field.
  // Either way, a record that begins inside the claimed body ends it there.
  const Bytes frame = vxtest::video_packet(1, Bytes(40, 1));
  Bytes body(3 * kMiB, 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0x40 + i % 61);  // no 00 00 01
  Bytes within = vxtest::video_packet(3, body);
  vxtest::append(within, frame);
  Bytes holding_a_record = body;
  const Bytes inner = vxtest::video_packet(2, Bytes(10, 2));
  std::copy(inner.begin(), inner.end(), holding_a_record.begin() + static_cast<std::ptrdiff_t>(kMiB));
  // The claimed body ends a few bytes behind the inner record: what follows it up to the frame is
  // junk.
  holding_a_record.resize(kMiB + inner.size() + 6);
  Bytes inside = vxtest::packet(0, 0, 3, holding_a_record, 3 * kMiB);
  vxtest::append(inside, frame);
  Bytes beyond = vxtest::packet(0, 0, 1, Bytes(100, 0x44), 0xFFFFFFF0);
  vxtest::append(beyond, frame);
  struct Case {
    const char *name;
    const Bytes *stream;
    std::vector<uint32_t> sizes;  // of the chunks kept
    std::string reports;
  };
  const Case cases[] = {{"3 MiB, within reach", &within, {40}, kReport394},
                        {"3 MiB claimed, a record inside", &inside, {10, 40}, kReport394 + report402(6)},
                        {"0xFFFFFFF0, beyond reach", &beyond, {40}, kReport394}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded whole = record(*c.stream, 0);
    EXPECT_EQ(whole.reports, c.reports);
    const vxtest::AviFile avi = vxtest::parse_avi(whole.file);
    ASSERT_EQ(avi.error, "");
    ASSERT_EQ(avi.movi.size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(avi.movi[i].size, c.sizes[i]) << i;
    for (const size_t piece : {size_t{1}, size_t{27}, size_t{65536}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Recorded pieces = record(*c.stream, piece);
      EXPECT_EQ(pieces.reports, whole.reports);
      EXPECT_TRUE(pieces.file == whole.file);
    }
  }
}

// A length field damaged to claim 2 to 8 MiB swallows nothing behind it: the records after the
// header are found inside the claimed body (no video payload holds their start codes), and every
// frame and audio packet of the stream is kept. An audio packet among them is taken from its own
// header, so bytes of its payload that look like a start code cut nothing.
TEST(Resync, ADamagedLengthLosesNoGoodRecord) {
  auto good = [](int i) {
    Bytes r = vxtest::video_packet(3600u * static_cast<uint32_t>(i), vxtest::pseudo_random_bytes(200 + static_cast<size_t>(i), i));
    if (i % 4 == 0) {
      Bytes payload = vxtest::pseudo_random_bytes(320, 500 + i);
      // G.711 codes that read as a packet start code claiming 16 bytes, and as a marker.
      const Bytes fake = vxtest::packet(0, 0, 7, Bytes{}, 16);
      std::copy(fake.begin(), fake.end(), payload.begin() + 40);
      const Bytes marker = vxtest::marker_record(true);
      std::copy(marker.begin(), marker.end(), payload.begin() + 200);
      vxtest::append(r, vxtest::audio_packet(1, payload));
    }
    return r;
  };
  Bytes clean, damaged;
  for (int i = 0; i < 250; ++i) {
    if (i == 10) {
      for (const uint32_t claim : {3u * kMiB}) vxtest::append(damaged, vxtest::packet(0, 0, 9, Bytes{}, claim));
    }
    vxtest::append(clean, good(i));
    vxtest::append(damaged, good(i));
  }
  const Recorded expected = record(clean, 0);
  ASSERT_EQ(expected.reports, "");
  for (const size_t piece : {size_t{0}, size_t{1}, size_t{65536}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Recorded got = record(damaged, piece);
    EXPECT_EQ(got.reports, kReport394);
    EXPECT_TRUE(got.file == expected.file) << "frames kept: " << vxtest::le32(got.file, 48) << " of 250";
  }
}

// Marker records are let go as soon as they are whole, so a feed of one marker per call costs the
// same per marker however many came before.
TEST(Resync, MarkersOnePerCallHoldNothing) {
  const std::string path = vxtest::temp_path("markers.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes marker = vxtest::marker_record(true);
  for (int i = 0; i < 1000; ++i) {
    AVI_API_Write(rec, marker.data(), static_cast<int32_t>(marker.size()));
    ASSERT_EQ(rec->fill, 0) << "marker " << i;
  }
  const Bytes frame = vxtest::video_packet(1, Bytes(40, 1));
  AVI_API_Write(rec, frame.data(), static_cast<int32_t>(frame.size()));
  EXPECT_EQ(rec->output->video_frames, 1);
  AVI_API_Close(rec);
  std::remove(path.c_str());
}

// A flood of junk fed in 64 KiB calls shows as it arrives: a report per 2 MiB, before any record
// comes and before close, so a recorder that is killed has told all but the last 2 MiB of it.
TEST(Resync, AFloodOfJunkIsReportedWhileItLasts) {
  const std::string path = vxtest::temp_path("flood.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes piece(64 * 1024, 0x77);
  std::string reports;
  size_t fed = 0;
  for (int call = 0; call < 320; ++call) {  // 20 MiB
    testing::internal::CaptureStdout();
    AVI_API_Write(rec, piece.data(), static_cast<int32_t>(piece.size()));
    reports += testing::internal::GetCapturedStdout();
    fed += piece.size();
    // The last few bytes may still begin a record; everything before them is counted.
    const size_t lines = static_cast<size_t>(std::count(reports.begin(), reports.end(), '\n'));
    ASSERT_EQ(lines, (fed - 3) / (2 * kMiB)) << "after " << fed << " bytes";
  }
  testing::internal::CaptureStdout();
  AVI_API_Close(rec);
  reports += testing::internal::GetCapturedStdout();
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += report402(2 * kMiB);
  expected += close402(2 * kMiB);
  EXPECT_EQ(reports, expected);
  std::remove(path.c_str());
}
