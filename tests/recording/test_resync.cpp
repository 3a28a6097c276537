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

std::string report402(long long bytes) {
  return std::string("error [[AVI] .\\VX_AVI AVI_API_Write\xA1\xA1") + "402]\tSKIPPED " + std::to_string(bytes) +
         " BYTES OF JUNK\n";
}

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

TEST(Resync, EachSpanIsReportedOnceWhereItEnds) {
  const Bytes frame = vxtest::video_packet(1, Bytes(40, 1));
  Bytes s = Bytes(2 * kMiB + 5, 0x77);  // more than the buffer holds: still one span
  vxtest::append(s, frame);
  vxtest::append(s, Bytes(7, 0x01));
  vxtest::append(s, frame);
  vxtest::append(s, Bytes(100, 0x33));  // the stream ends inside a span: reported at close
  for (const size_t piece : {size_t{0}, size_t{1}}) {
    const Recorded r = record(s, piece);
    EXPECT_EQ(r.reports, report402(2 * kMiB + 5) + report402(7) + report402(100));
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
  // A declared length within reach is trusted to its end (the body may hold start codes); one
  // beyond reach is a damaged field, and parsing goes on at the next record start.
  const Bytes frame = vxtest::video_packet(1, Bytes(40, 1));
  Bytes body = vxtest::pseudo_random_bytes(3 * kMiB, 9);
  const Bytes inner = vxtest::video_packet(2, Bytes(10, 2));
  std::copy(inner.begin(), inner.end(), body.begin() + static_cast<std::ptrdiff_t>(kMiB));
  Bytes within = vxtest::video_packet(3, body);
  vxtest::append(within, frame);
  Bytes beyond = vxtest::packet(0, 0, 1, Bytes(100, 0x44), 0xFFFFFFF0);
  vxtest::append(beyond, frame);
  struct Case {
    const char *name;
    const Bytes *stream;
    size_t chunks;
  };
  const Case cases[] = {{"3 MiB, within reach", &within, 1}, {"0xFFFFFFF0, beyond reach", &beyond, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded whole = record(*c.stream, 0);
    EXPECT_EQ(whole.reports, kReport394);
    const vxtest::AviFile avi = vxtest::parse_avi(whole.file);
    ASSERT_EQ(avi.error, "");
    ASSERT_EQ(avi.movi.size(), c.chunks);
    EXPECT_EQ(avi.movi[0].size, 40u);
    const Recorded pieces = record(*c.stream, 65536);
    EXPECT_EQ(pieces.reports, whole.reports);
    EXPECT_TRUE(pieces.file == whole.file);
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
