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

// Everything the reader cuts from the stream handed over in pieces of piece bytes, and the
// result that ended it.
std::vector<Seen> read_all(const Bytes &s, size_t piece, CutResult &last, StreamReader &reader,
                           Bytes *held = nullptr) {
  std::vector<Seen> out;
  last = CutResult::NeedMore;
  for (size_t pos = 0; pos < s.size() && last != CutResult::NotARecord; pos += piece) {
    // Each piece lives in its own buffer that is gone after the loop body, as a reader's
    // caller reuses its memory.
    Bytes buffer(s.begin() + static_cast<std::ptrdiff_t>(pos),
                 s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), pos + piece)));
    reader.push(buffer.data(), buffer.size());
    StreamRecord r;
    while ((last = reader.next(r)) == CutResult::Record) out.push_back(seen(r));
    // After NotARecord the held bytes may still lie in the piece.
    if (held != nullptr) held->assign(reader.held_bytes(), reader.held_bytes() + reader.held());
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
  CutResult last{};
  const std::vector<Seen> expected = read_all(s, size, last, whole);
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(last, CutResult::NeedMore);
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
    EXPECT_EQ(read_all(s, piece, last, reader), expected) << "pieces of " << piece;
    EXPECT_EQ(reader.offset(), size) << piece;
    EXPECT_EQ(reader.held(), 0u) << piece;
  }
}

TEST(StreamReader, IncompleteTailIsHeldAndBadBytesStop) {
  Bytes s = vxtest::video_packet(1, Bytes(10, 0x11));
  Bytes cut = vxtest::video_packet(2, Bytes(40, 0x22));
  cut.resize(30);
  vxtest::append(s, cut);
  for (size_t piece : {1, 5, 1000}) {
    StreamReader reader;
    CutResult last{};
    EXPECT_EQ(read_all(s, piece, last, reader).size(), 1u) << piece;
    EXPECT_EQ(last, CutResult::NeedMore) << piece;
    EXPECT_EQ(reader.held(), 30u) << piece;
    EXPECT_EQ(Bytes(reader.held_bytes(), reader.held_bytes() + reader.held()), cut) << piece;
  }

  Bytes bad = vxtest::video_packet(1, Bytes(3, 0x33));
  vxtest::append(bad, Bytes{0x00, 0x00, 0x01, 0xB5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  vxtest::append(bad, vxtest::video_packet(2, Bytes(3, 0x44)));
  for (size_t piece : {1, 7, 1000}) {
    StreamReader reader;
    CutResult last{};
    Bytes held;
    EXPECT_EQ(read_all(bad, piece, last, reader, &held).size(), 1u) << piece;
    EXPECT_EQ(last, CutResult::NotARecord) << piece;
    EXPECT_EQ(reader.offset(), 31u) << piece;
    ASSERT_GE(held.size(), 4u) << piece;
    EXPECT_EQ(held[3], 0xB5) << piece;
    reader.drop_held();
    EXPECT_EQ(reader.held(), 0u);
  }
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
