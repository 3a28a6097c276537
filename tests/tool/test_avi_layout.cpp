// The AVI layout reader (tools/vxavi/input/avi_layout.h) on the library's own files: closed, killed
// after a checkpoint (the header tells fewer frames than the file holds), killed mid-chunk, killed
// before its first header, with a foreign chunk and with a damaged size, under each damage policy;
// and repair's frame rate from a checkpoint header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/avi_layout.h"
#include "output/recording_rebuild.h"
#include "reports/not_closed.h"
#include "support/camera_stream.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using namespace vxavi;
using vxtest::Bytes;

namespace {

constexpr int kFrames = 60;

struct Recording {
  Bytes killed;  // the file as the process left it after its last write
  Bytes closed;
};

// kFrames frames at 30 fps, an audio packet before each; the last chunk is a frame.
Recording record() {
  const std::string path = vxtest::temp_path("layout.avi");
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  for (int i = 0; i < kFrames; ++i) {
    Bytes b = vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, 7 + i));
    vxtest::append(b, vxtest::video_packet(3000 * i, vxtest::pseudo_random_bytes(200 + i, i)));
    EXPECT_EQ(AVI_API_Write(rec, b.data(), static_cast<int32_t>(b.size())), 0);
  }
  Recording r;
  r.killed = vxtest::read_file(path);  // every chunk reaches the file as it is written
  AVI_API_Close(rec);
  r.closed = vxtest::read_file(path);
  return r;
}

// The offset of the chunk after the first n chunks behind the header area.
std::size_t chunk_offset(const Bytes &b, int n) {
  std::size_t at = avi::kHeaderAreaSize;
  for (int i = 0; i < n; ++i) {
    const uint32_t size = load_le32(b.data() + at + 4);
    at += 8 + size + (size & 1);
  }
  return at;
}

struct Walked {
  uint64_t frames = 0, audio = 0, foreign = 0, damaged = 0;
  AviStop::Kind stop = AviStop::kEnd;
};

Walked walk(const Bytes &b, AviDamage damage) {
  const AviLayout layout = read_avi_layout(b.data(), b.size());
  AviChunkWalk w(b.data(), b.size(), layout, damage);
  if (damage == AviDamage::kResync) w.from_header_area_end();
  for (AviChunk c; w.next(c);) {
    EXPECT_EQ(std::memcmp(b.data() + c.offset, c.video ? "00db" : "01wb", 4), 0);
    EXPECT_LE(c.offset + 8 + c.size, b.size());
  }
  return {w.frames(), w.audio_chunks(), w.foreign_chunks(), w.damaged().spans, w.stop().kind};
}

}  // namespace

TEST(AviLayout, EveryPolicyOnTheRecordingsFiles) {
  const Recording rec = record();
  ASSERT_GT(rec.killed.size(), avi::kHeaderAreaSize);
  const AviLayout killed = read_avi_layout(rec.killed.data(), rec.killed.size());
  ASSERT_EQ(killed.start, AviStart::kRiff);
  ASSERT_FALSE(killed.closed());
  // The last checkpoint came before the last frames: its header tells fewer.
  ASSERT_GT(killed.total_frames, 0u);
  ASSERT_LT(killed.total_frames, static_cast<uint32_t>(kFrames));
  EXPECT_LT(killed.movi_end, rec.killed.size());
  EXPECT_NEAR(killed.header_rate(), 30.0, 0.01);

  Bytes zero = rec.killed;
  std::fill(zero.begin(), zero.begin() + avi::kHeaderAreaSize, 0);
  Bytes mid_chunk = rec.killed;
  mid_chunk.resize(mid_chunk.size() - 5);
  Bytes short_header = rec.killed;
  short_header.resize(chunk_offset(short_header, 2 * kFrames - 1) + 5);
  // A whole "JUNK" chunk behind the tenth chunk.
  Bytes foreign = rec.killed;
  const Bytes junk = {'J', 'U', 'N', 'K', 6, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  foreign.insert(foreign.begin() + static_cast<std::ptrdiff_t>(chunk_offset(foreign, 10)), junk.begin(), junk.end());
  // The eleventh chunk (a frame) claims 0x90000000 bytes.
  Bytes damaged = rec.killed;
  const std::size_t at = chunk_offset(damaged, 11);
  ASSERT_EQ(std::memcmp(damaged.data() + at, "00db", 4), 0);
  damaged[at + 7] = 0x90;

  struct Case {
    const char *name;
    const Bytes *file;
    AviStart start;
    bool closed;
    AviDamage damage;
    Walked want;
  };
  using S = AviStop;
  const Case cases[] = {
      {"closed, stop at foreign", &rec.closed, AviStart::kRiff, true, AviDamage::kStopAtForeign, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"closed, stop at truncation", &rec.closed, AviStart::kRiff, true, AviDamage::kStopAtTruncation, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"closed, resync", &rec.closed, AviStart::kRiff, true, AviDamage::kResync, {kFrames, kFrames, 0, 0, S::kIndex}},
      {"killed, stop at foreign", &rec.killed, AviStart::kRiff, false, AviDamage::kStopAtForeign, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"killed, stop at truncation", &rec.killed, AviStart::kRiff, false, AviDamage::kStopAtTruncation, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"killed, resync", &rec.killed, AviStart::kRiff, false, AviDamage::kResync, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"zero header", &zero, AviStart::kZero, false, AviDamage::kStopAtTruncation, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"zero header, resync", &zero, AviStart::kZero, false, AviDamage::kResync, {kFrames, kFrames, 0, 0, S::kEnd}},
      {"mid-chunk", &mid_chunk, AviStart::kRiff, false, AviDamage::kStopAtForeign, {kFrames - 1, kFrames, 0, 0, S::kTruncated}},
      {"mid-chunk, resync", &mid_chunk, AviStart::kRiff, false, AviDamage::kResync, {kFrames - 1, kFrames, 0, 0, S::kTruncated}},
      {"short chunk header", &short_header, AviStart::kRiff, false, AviDamage::kStopAtTruncation, {kFrames - 1, kFrames, 0, 0, S::kTruncated}},
      {"foreign, stop at foreign", &foreign, AviStart::kRiff, false, AviDamage::kStopAtForeign, {5, 5, 0, 0, S::kForeign}},
      {"foreign, stop at truncation", &foreign, AviStart::kRiff, false, AviDamage::kStopAtTruncation, {kFrames, kFrames, 1, 0, S::kEnd}},
      {"foreign, resync", &foreign, AviStart::kRiff, false, AviDamage::kResync, {kFrames, kFrames, 1, 0, S::kEnd}},
      {"damaged size, stop at truncation", &damaged, AviStart::kRiff, false, AviDamage::kStopAtTruncation, {5, 6, 0, 0, S::kTruncated}},
      {"damaged size, resync", &damaged, AviStart::kRiff, false, AviDamage::kResync, {kFrames - 1, kFrames, 0, 1, S::kEnd}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const AviLayout layout = read_avi_layout(c.file->data(), c.file->size());
    EXPECT_EQ(layout.start, c.start);
    EXPECT_EQ(avi_start(c.file->data(), kAviStartBytes), c.start);
    EXPECT_EQ(layout.closed(), c.closed);
    const Walked got = walk(*c.file, c.damage);
    EXPECT_EQ(got.frames, c.want.frames);
    EXPECT_EQ(got.audio, c.want.audio);
    EXPECT_EQ(got.foreign, c.want.foreign);
    EXPECT_EQ(got.damaged, c.want.damaged);
    EXPECT_EQ(got.stop, c.want.stop);
  }
}

TEST(AviLayout, WhatIsAnAviAndWhatIsNot) {
  const Recording rec = record();
  Bytes damaged_header = rec.killed;
  std::fill(damaged_header.begin(), damaged_header.begin() + 100, 0x5A);
  const Bytes stream = vxtest::video_packet(0, vxtest::pseudo_random_bytes(3000, 1));
  Bytes wave = rec.closed;
  std::memcpy(wave.data() + 8, "WAVE", 4);
  const Bytes tiny = {'R', 'I', 'F', 'F'};
  struct Case {
    const char *name;
    const Bytes *file;
    AviStart start;
    bool avi;
  } cases[] = {
      {"closed", &rec.closed, AviStart::kRiff, true},
      {"damaged header", &damaged_header, AviStart::kDamaged, false},
      {"camera stream", &stream, AviStart::kNotAvi, false},
      {"RIFF WAVE with a recording's chunks", &wave, AviStart::kDamaged, false},
      {"four bytes", &tiny, AviStart::kNotAvi, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const AviStart s = avi_start(c.file->data(), std::min(c.file->size(), kAviStartBytes));
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(is_avi(s), c.avi);
  }
  EXPECT_TRUE(chunk_behind_header_area(damaged_header.data(), damaged_header.size()));
  EXPECT_FALSE(chunk_behind_header_area(stream.data(), stream.size()));
}

TEST(AviLayout, FramesAfterTheCheckpointAndTheNotClosedLine) {
  const Recording rec = record();
  const AviLayout killed = read_avi_layout(rec.killed.data(), rec.killed.size());
  const uint64_t after = kFrames - killed.total_frames;
  EXPECT_EQ(frames_after_checkpoint(killed, kFrames), after);
  EXPECT_EQ(not_closed_line(killed, kFrames),
            "not closed: " + std::to_string(after) + " frames after the last header checkpoint; `vxavi repair` makes a closed copy");
  Bytes zero = rec.killed;
  std::fill(zero.begin(), zero.begin() + avi::kHeaderAreaSize, 0);
  EXPECT_EQ(frames_after_checkpoint(read_avi_layout(zero.data(), zero.size()), kFrames), uint64_t{kFrames});
  EXPECT_EQ(frames_after_checkpoint(read_avi_layout(rec.closed.data(), rec.closed.size()), kFrames), 0u);
}

// Without audio to measure by, the rebuilt file keeps the rate its checkpoint header measured
// from the stamps, not 25.
TEST(AviLayout, RebuildRateFromTheCheckpointHeader) {
  const Recording rec = record();
  const AviLayout killed = read_avi_layout(rec.killed.data(), rec.killed.size());
  const RebuildRate no_audio = rebuild_rate(0, kFrames, 0, killed);
  EXPECT_NEAR(no_audio.fps, 30.0, 0.01);
  EXPECT_NE(no_audio.why.find("checkpoint header"), std::string::npos) << no_audio.why;
  Bytes zero = rec.killed;
  std::fill(zero.begin(), zero.begin() + avi::kHeaderAreaSize, 0);
  EXPECT_EQ(rebuild_rate(0, kFrames, 0, read_avi_layout(zero.data(), zero.size())).fps, 25.0);
  // Audio still decides when there is enough of it, and --fps above all.
  EXPECT_NEAR(rebuild_rate(0, 100, 16000 * 4, killed).fps, 25.0, 1e-9);
  EXPECT_EQ(rebuild_rate(12.5, 100, 16000 * 4, killed).fps, 12.5);
}

// The index's entries name the chunks as they lie (this library counts offsets from the file's
// start), read from the whole file or from a reader's copy that starts at the index; an index cut
// short gives the entries it holds whole; the header area alone tells where a closed file's index
// begins and that it is closed.
TEST(AviLayout, IndexEntriesNameTheChunksWhereTheyLie) {
  const Recording rec = record();
  const AviLayout layout = read_avi_layout(rec.closed.data(), rec.closed.size());
  ASSERT_TRUE(layout.closed());
  ASSERT_NE(layout.index_offset, 0u);
  const AviBytes bytes{rec.closed.data(), rec.closed.size()};
  const AviIndexEntries index(bytes, layout.index_offset);
  ASSERT_TRUE(index.present());
  EXPECT_EQ(index.told(), 2u * kFrames);
  EXPECT_EQ(index.whole(), index.told());
  AviChunkWalk walk(rec.closed.data(), rec.closed.size(), layout, AviDamage::kStopAtForeign);
  uint64_t i = 0;
  for (AviChunk c; walk.next(c); ++i) {
    ASSERT_LT(i, index.whole());
    const AviIndexEntry e = index[i];
    EXPECT_EQ(e.tag_text(), c.video ? "00db" : "01wb") << i;
    EXPECT_EQ(e.video(), c.video) << i;
    EXPECT_EQ(e.offset, c.offset) << i;
    EXPECT_EQ(e.size, c.size) << i;
  }
  EXPECT_EQ(i, index.whole());

  // The header area alone (as a reader of a bucket's object has it first).
  const AviLayout head = read_avi_layout(rec.closed.data(), avi::kHeaderAreaSize);
  EXPECT_TRUE(head.closed());
  EXPECT_EQ(head.movi_begin, static_cast<uint64_t>(avi::kHeaderAreaSize));
  EXPECT_EQ(head.movi_told_end, layout.index_offset);
  // A copy from the index on, cut 5 bytes into its last entry.
  const Bytes tail(rec.closed.begin() + static_cast<std::ptrdiff_t>(layout.index_offset), rec.closed.end() - 11);
  const AviIndexEntries cut(AviBytes{tail.data(), tail.size()}, 0);
  ASSERT_TRUE(cut.present());
  EXPECT_EQ(cut.told(), index.told());
  EXPECT_EQ(cut.whole(), index.told() - 1);
  EXPECT_EQ(cut[cut.whole() - 1].offset, index[index.whole() - 2].offset);
  // No index there: a chunk of the movie list, past the end, the killed file's.
  EXPECT_FALSE(AviIndexEntries(bytes, avi::kHeaderAreaSize).present());
  EXPECT_EQ(AviIndexEntries(bytes, rec.closed.size() - 2).whole(), 0u);
  const AviLayout killed = read_avi_layout(rec.killed.data(), rec.killed.size());
  EXPECT_EQ(killed.index_offset, 0u);
  EXPECT_FALSE(read_avi_layout(rec.killed.data(), avi::kHeaderAreaSize).closed());
}
