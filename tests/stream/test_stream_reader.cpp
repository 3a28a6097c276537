// The stream module's reader and builders: records cut out of pieces of any size, in place or
// held across pieces, and the builders' bytes as the packet header lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stream/stream_reader.h"
#include "stream/stream_writer.h"
#include "support/camera_stream.h"

using namespace vx::stream;
using vxtest::Bytes;

namespace {

struct Seen {
  bool marker;
  uint64_t offset;
  size_t size;
  uint8_t kind, coding;
  uint32_t time_stamp, payload_length;
  Bytes payload;
  bool operator==(const Seen &) const = default;
};

Seen seen(const StreamRecord &r) {
  return {r.is_marker, r.offset, r.size, r.kind, r.audio_coding, r.time_stamp, r.payload_length,
          r.payload != nullptr ? Bytes(r.payload, r.payload + r.payload_length) : Bytes{}};
}

// Everything the reader cuts from the stream handed over in pieces of piece bytes, the runs it
// stepped over, and the most it held at once.
struct ReadAll {
  std::vector<Seen> records;
  std::vector<SkippedSpan> skipped;  // adjacent parts joined
  std::size_t most_held = 0;
};

ReadAll read_all(const Bytes &s, size_t piece, StreamReader &reader) {
  ReadAll out;
  for (size_t pos = 0; pos < s.size(); pos += piece) {
    // Each piece lives in its own buffer that is gone after the loop body, as a reader's
    // caller reuses its memory.
    Bytes buffer(s.begin() + static_cast<std::ptrdiff_t>(pos),
                 s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), pos + piece)));
    reader.push(buffer.data(), buffer.size());
    out.most_held = std::max(out.most_held, reader.held());
    StreamRecord r;
    StreamReader::Result res;
    while ((res = reader.next(r)) != StreamReader::Result::NeedMore) {
      if (res == StreamReader::Result::Record) {
        out.records.push_back(seen(r));
        continue;
      }
      const SkippedSpan &k = reader.skipped();
      if (!out.skipped.empty() && out.skipped.back().offset + out.skipped.back().size == k.offset)
        out.skipped.back().size += k.size;
      else
        out.skipped.push_back(k);
    }
    std::fill(buffer.begin(), buffer.end(), 0xCC);
  }
  return out;
}

}  // namespace

TEST(StreamReader, SameRecordsForEveryPieceSize) {
  Bytes s = marker_record(kMarkerCodeB6);
  vxtest::append(s, vxtest::marker_record(true));
  vxtest::append(s, vxtest::video_packet(0xFFFFFF00u, vxtest::pseudo_random_bytes(301, 1)));
  vxtest::append(s, vxtest::audio_packet(kAudioCodingPcmu, vxtest::pseudo_random_bytes(320, 2)));
  vxtest::append(s, vxtest::video_packet(7, {}));
  append_packet(s, kPacketKindAudio, kAudioCodingPcma, 99, s.data(), 120);
  const size_t size = s.size();

  StreamReader whole;
  const std::vector<Seen> expected = read_all(s, size, whole).records;
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_TRUE(expected[0].marker && expected[1].marker);
  EXPECT_EQ(expected[1].offset, 19u);
  EXPECT_EQ(expected[2].offset, 38u);
  EXPECT_EQ(expected[2].time_stamp, 0xFFFFFF00u);
  EXPECT_EQ(expected[2].payload_length, 301u);
  EXPECT_EQ(expected[2].size, 28u + 301u);
  EXPECT_EQ(expected[3].kind, kPacketKindAudio);
  EXPECT_EQ(expected[3].coding, kAudioCodingPcmu);
  EXPECT_EQ(expected[4].payload_length, 0u);
  EXPECT_EQ(expected[5].time_stamp, 99u);
  EXPECT_EQ(expected[5].payload, Bytes(s.begin(), s.begin() + 120));
  EXPECT_EQ(whole.offset(), size);
  EXPECT_EQ(whole.held(), 0u);

  for (size_t piece : {1, 2, 3, 18, 19, 27, 28, 29, 100, 347}) {
    StreamReader reader;
    const ReadAll got = read_all(s, piece, reader);
    EXPECT_EQ(got.records, expected) << "pieces of " << piece;
    EXPECT_TRUE(got.skipped.empty()) << piece;
    EXPECT_EQ(reader.offset(), size) << piece;
    EXPECT_EQ(reader.held(), 0u) << piece;
  }
}

TEST(StreamReader, IncompleteTailIsHeld) {
  Bytes s = vxtest::video_packet(1, Bytes(10, 0x11));
  Bytes cut = vxtest::video_packet(2, Bytes(40, 0x22));
  cut.resize(30);
  vxtest::append(s, cut);
  for (size_t piece : {1, 5, 1000}) {
    StreamReader reader;
    EXPECT_EQ(read_all(s, piece, reader).records.size(), 1u) << piece;
    EXPECT_EQ(reader.held(), 30u) << piece;
    EXPECT_TRUE(reader.holds_record_start()) << piece;
    EXPECT_EQ(Bytes(reader.held_bytes(), reader.held_bytes() + reader.held()), cut) << piece;
  }
  // A packet header cut short cannot be told from bytes that are no record yet.
  Bytes header = vxtest::video_packet(3, Bytes(5, 0x33));
  header.resize(20);
  StreamReader reader;
  read_all(header, 7, reader);
  EXPECT_EQ(reader.held(), 20u);
  EXPECT_FALSE(reader.holds_record_start());
}

// Bytes that are no record are stepped over to the next record and reported, in every split;
// a packet claiming more than the longest record is such bytes too, and its claim holds nothing
// back: the reader never holds more than the longest record and one piece.
TEST(StreamReader, BytesThatAreNoRecordAreSteppedOverAndReported) {
  auto frames = [](uint32_t first, int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) vxtest::append(s, vxtest::video_packet(first + i, Bytes(100, 0x44)));
    return s;
  };
  const Bytes junk = {0x00, 0x00, 0x01, 0xB5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint32_t longest = kReassemblyBufferSize - kPacketHeaderSize;
  struct Case {
    const char *name;
    Bytes junk;
    uint64_t junk_size;  // what the reader steps over
  };
  Bytes claims_too_much = vxtest::packet(kPacketKindVideo, 0, 1, Bytes(500, 0x55), 0x7FFFFFFF);
  Bytes one_too_long = vxtest::packet(kPacketKindVideo, 0, 1, Bytes(600, 0x55), longest + 1);
  Bytes three_mib = vxtest::packet(kPacketKindVideo, 0, 1, Bytes(3u << 20, 0x00));
  const Case cases[] = {
      {"unknown start code", junk, junk.size()},
      {"a claim of 2^31-1 bytes", claims_too_much, claims_too_much.size()},
      {"one byte beyond the longest record", one_too_long, one_too_long.size()},
      {"a whole packet of 3 MiB", three_mib, three_mib.size()},
  };
  for (const Case &c : cases) {
    const Bytes before = frames(0, 5);
    Bytes s = before;
    vxtest::append(s, c.junk);
    vxtest::append(s, frames(5, 5));
    for (size_t piece : {1, 7, 1000, 65536}) {
      if (piece == 1 && s.size() > 100000) continue;
      StreamReader reader;
      const ReadAll got = read_all(s, piece, reader);
      ASSERT_EQ(got.records.size(), 10u) << c.name << ", pieces of " << piece;
      for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(got.records[i].time_stamp, i) << c.name;
      ASSERT_EQ(got.skipped.size(), 1u) << c.name << ", pieces of " << piece;
      EXPECT_EQ(got.skipped[0].offset, before.size()) << c.name;
      EXPECT_EQ(got.skipped[0].size, c.junk_size) << c.name << ", pieces of " << piece;
      EXPECT_EQ(reader.offset(), s.size()) << c.name;
      EXPECT_LE(got.most_held, piece + kPacketHeaderSize + 100) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(StreamReader, SkipTallyJoinsTheReportsOfOneRun) {
  SkipTally t;
  t.add({10, 5});
  t.add({15, 7});  // the same run, reported on after a piece
  t.add({100, 1});
  for (uint64_t i = 0; i < 30; ++i) t.add({1000 + 10 * i, 2});
  EXPECT_EQ(t.bytes, 12u + 1u + 60u);
  EXPECT_EQ(t.spans, 32u);
  ASSERT_EQ(t.listed.size(), SkipTally::kListed);
  EXPECT_EQ(t.listed[0].offset, 10u);
  EXPECT_EQ(t.listed[0].size, 12u);
  EXPECT_EQ(t.listed[1].offset, 100u);
}

TEST(StreamWriter, HeaderFieldsWhereTheFormatPutsThem) {
  uint8_t h[kPacketHeaderSize];
  std::fill(std::begin(h), std::end(h), 0x77);
  store_packet_header(h, {kPacketKindAudio, kAudioCodingPcma, 0x11223344u, 0xA0B0C0D0u});
  const uint8_t expected[kPacketHeaderSize] = {0x00, 0x00, 0x01, 0xB7, 0x77, 0x77, 0x77, 0x77, 0x08, 0x01,
                                               0x44, 0x33, 0x22, 0x11, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                               0x77, 0x77, 0x77, 0x77, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_TRUE(std::equal(std::begin(h), std::end(h), std::begin(expected)));
  const Bytes m = marker_record(kMarkerCodeC6);
  EXPECT_EQ(m.size(), 19u);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 5), (Bytes{0x00, 0x00, 0x01, 0xC6, 0x00}));
}

TEST(StreamFormat, AudioKinds) {
  struct Case {
    uint32_t length;
    uint8_t coding;
    AudioKind kind;
    int32_t samples;
  };
  // G.711 (coding 1 or 2) of any length from 1 to 480 bytes, one sample per byte; 120 and 164
  // bytes keep their kinds whatever the coding.
  const Case cases[] = {{120, 0, AUDIO_KIND_G726_16, 480}, {164, 9, AUDIO_KIND_IMA, 321},
                        {320, 1, AUDIO_KIND_PCMA, 320},    {320, 2, AUDIO_KIND_PCMU, 320},
                        {320, 0, AUDIO_KIND_NONE, 0},      {160, 1, AUDIO_KIND_PCMA, 160},
                        {161, 2, AUDIO_KIND_PCMU, 161},    {1, 1, AUDIO_KIND_PCMA, 1},
                        {480, 2, AUDIO_KIND_PCMU, 480},    {481, 1, AUDIO_KIND_NONE, 0},
                        {0, 1, AUDIO_KIND_NONE, 0},        {120, 1, AUDIO_KIND_G726_16, 480},
                        {164, 2, AUDIO_KIND_IMA, 321},     {200, 3, AUDIO_KIND_NONE, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(audio_kind_for_payload(c.length, c.coding), c.kind) << c.length;
    EXPECT_EQ(audio_samples_for_payload(c.length, c.coding), c.samples) << c.length;
  }
}

// Where a record may begin when bytes that are no record are looked past (inspect and record
// both ask this): a start code, and for a packet a length whose record fits the recording's
// 2 MiB buffer; too few bytes to tell stop the search there.
TEST(StreamFormat, RecordStartsAndTheLongestRecord) {
  auto header_with_length = [](uint32_t length) {
    Bytes h = vxtest::packet(kPacketKindVideo, 0, 0, {});
    vx::store_le32(h.data() + kPacketPayloadLengthOffset, length);
    return h;
  };
  const uint32_t longest = kReassemblyBufferSize - kPacketHeaderSize;
  EXPECT_TRUE(record_fits_reassembly_buffer(0, longest));
  EXPECT_FALSE(record_fits_reassembly_buffer(0, longest + 1));
  EXPECT_FALSE(record_fits_reassembly_buffer(kMarkerRecordSize, longest));
  EXPECT_FALSE(record_fits_reassembly_buffer(0, 0xFFFFFFFFu));

  struct Case {
    const char *name;
    Bytes bytes;
    std::size_t start;  // find_record_start
  };
  auto junk_then = [](const Bytes &b) {
    // A start code of no record among the junk. Sized first: GCC 12 at -O2 misjudges the bounds
    // of a short vector grown by insert.
    Bytes out(5 + b.size(), 0);
    out[0] = 0xAA;
    out[3] = 0x01;
    out[4] = 0x05;
    std::copy(b.begin(), b.end(), out.begin() + 5);
    return out;
  };
  const Case cases[] = {
      {"marker", junk_then(vxtest::marker_record(true)), 5},
      {"packet of the longest length", junk_then(header_with_length(longest)), 5},
      {"packet one byte too long is junk", junk_then(header_with_length(longest + 1)), 5 + kPacketHeaderSize - 3},
      {"packet header cut short: undecided", junk_then(Bytes{0x00, 0x00, 0x01, 0xB7, 0x00}), 5},
      {"no start code", Bytes(10, 0xAA), 7},
      {"three bytes", Bytes{0xAA, 0x00, 0x00}, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(find_record_start(c.bytes.data(), c.bytes.size()), c.start) << c.name;
  }
  const Bytes too_long = header_with_length(longest + 1);
  EXPECT_EQ(record_start_at(too_long.data(), too_long.size()), RecordStart::kNo);
  EXPECT_EQ(record_start_at(too_long.data(), 27), RecordStart::kUndecided);
  EXPECT_EQ(record_start_at(too_long.data(), 3), RecordStart::kUndecided);
  const Bytes marker = vxtest::marker_record(false);
  EXPECT_EQ(record_start_at(marker.data(), 4), RecordStart::kYes);
}
