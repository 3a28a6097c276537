// The byte source and the record source on their own: a pipe's bytes go on as they arrive (a
// reader that waits to fill a piece holds a slow camera's records back), a file goes in
// pieces of the size asked for, and the records, skipped bytes and incomplete tail come out the
// same whatever the pieces are.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/byte_source.h"
#include "input/record_source.h"
#include "support/camera_stream.h"
#include "support/test_files.h"

namespace {

using vxtest::Bytes;

// Video and audio packets, a marker, bytes that are no record between them, and a packet whose
// last bytes never came.
struct TestStream {
  Bytes bytes;
  std::size_t records = 0;
  std::size_t junk = 0;
  std::size_t tail = 0;
};

TestStream test_stream() {
  TestStream s;
  auto add = [&](const Bytes &b) {
    vxtest::append(s.bytes, b);
    ++s.records;
  };
  add(vxtest::marker_record());
  for (uint32_t i = 0; i < 20; ++i) {
    add(vxtest::video_packet(3600 * i, vxtest::pseudo_random_bytes(100 + 37 * i, i)));
    add(vxtest::audio_packet(0, vxtest::pseudo_random_bytes(160, 100 + i)));
    if (i == 7) {
      const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde};
      vxtest::append(s.bytes, junk);
      s.junk += junk.size();
    }
  }
  const Bytes last = vxtest::video_packet(3600 * 20, vxtest::pseudo_random_bytes(500, 77));
  s.bytes.insert(s.bytes.end(), last.begin(), last.begin() + 300);
  s.tail = 300;
  return s;
}

std::string temp_file(const Bytes &bytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vx_record_source_" + std::to_string(getpid()) + "_" + std::to_string(bytes.size())))
                               .string();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(ByteSource, PipeHandsOnWhatHasArrived) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const Bytes first = vxtest::video_packet(0, vxtest::pseudo_random_bytes(90, 1));
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The writer stays open: a source that waited for a whole piece would wait here for ever.
  vxavi::ByteSource source(fds[0], "the pipe", 65536);
  EXPECT_FALSE(source.mapped());
  const uint8_t *data = nullptr;
  std::size_t n = 0;
  ASSERT_TRUE(source.next(data, n));
  EXPECT_EQ(Bytes(data, data + n), first);
  close(fds[1]);
  EXPECT_FALSE(source.next(data, n));
  EXPECT_EQ(source.bytes_read(), first.size());
  EXPECT_EQ(source.first_bytes(), Bytes(first.begin(), first.begin() + 9));
  close(fds[0]);
}

TEST(ByteSource, FileInPiecesOfTheSizeAsked) {
  const Bytes bytes = vxtest::pseudo_random_bytes(10000, 5);
  const std::string path = temp_file(bytes);
  vxavi::ByteSource source(path, 4096);
  EXPECT_TRUE(source.mapped());
  EXPECT_EQ(source.size(), bytes.size());
  Bytes got;
  std::vector<std::size_t> pieces;
  const uint8_t *data = nullptr;
  std::size_t n = 0;
  while (source.next(data, n)) {
    got.insert(got.end(), data, data + n);
    pieces.push_back(n);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808}));
  std::filesystem::remove(path);
}


// A file cut short while it is read (a recording's spool trimmed, a copy replaced) ends where it
// now ends: the pieces are read, so no access past its end (a mapping's SIGBUS) can happen. What
// is appended after the start is not read, as the size at the start is the input.
TEST(ByteSource, AFileCutShortOrGrownWhileReadEndsAtItsEnd) {
  const Bytes bytes = vxtest::pseudo_random_bytes(3 * 65536, 6);
  const std::string path = temp_file(bytes);
  {
    vxavi::ByteSource source(path, 65536);
    const uint8_t *data = nullptr;
    std::size_t n = 0;
    ASSERT_TRUE(source.next(data, n));
    std::filesystem::resize_file(path, 65536 + 1000);
    Bytes got(data, data + n);
    while (source.next(data, n)) got.insert(got.end(), data, data + n);
    EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + 65536 + 1000));
  }
  {
    vxtest::write_file(path, bytes);
    vxavi::ByteSource source(path, 65536);
    const uint8_t *data = nullptr;
    std::size_t n = 0;
    ASSERT_TRUE(source.next(data, n));
    Bytes more = bytes;
    more.insert(more.end(), bytes.begin(), bytes.end());
    vxtest::write_file(path, more);
    Bytes got(data, data + n);
    while (source.next(data, n)) got.insert(got.end(), data, data + n);
    EXPECT_EQ(got, bytes);
  }
  std::filesystem::remove(path);
}
TEST(ByteSource, ClearErrors) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  try {
    vxavi::ByteSource source(dir);
    FAIL() << "a directory was opened";
  } catch (const vxavi::Failure &e) {
    EXPECT_EQ(std::string(e.what()), "cannot read '" + dir + "': is a directory");
  }
  EXPECT_THROW(vxavi::ByteSource("/nonexistent/vx.stream"), vxavi::Failure);
}

// The same records, skipped bytes and tail whatever the pieces: one byte at a time, a size
// that splits headers, and the whole stream in one piece.
TEST(RecordSource, SameRecordsWhateverThePieces) {
  const TestStream s = test_stream();
  const std::string path = temp_file(s.bytes);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{29}, std::size_t{1} << 20}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    vxavi::ByteSource bytes(path, piece);
    vxavi::RecordSource source(bytes);
    std::vector<vxavi::OwnedRecord> kept;
    while (source.next_record()) kept.emplace_back(source.record());
    ASSERT_EQ(kept.size(), s.records);
    EXPECT_EQ(source.skips().bytes, s.junk);
    EXPECT_EQ(source.skips().spans, 1u);
    EXPECT_EQ(source.incomplete(), s.tail);
    EXPECT_EQ(source.video_frames(), 20u);
    EXPECT_EQ(source.audio_packets(), 20u);
    // Owned records keep their bytes and fields after the source moved on, and in copies.
    const std::vector<vxavi::OwnedRecord> copies = kept;
    uint64_t offset = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const vx::stream::StreamRecord &r = copies[i].record();
      ASSERT_EQ(r.bytes, copies[i].bytes().data());
      EXPECT_EQ(Bytes(r.bytes, r.bytes + r.size), Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset),
                                                        s.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size)));
      EXPECT_GE(r.offset, offset);
      offset = r.offset + r.size;
      if (r.is_video()) {
        EXPECT_EQ(r.payload, r.bytes + vx::stream::kPacketHeaderSize);
        EXPECT_EQ(r.payload_length, r.size - vx::stream::kPacketHeaderSize);
      }
    }
  }
  std::filesystem::remove(path);
}

// Every step of one piece comes between its Piece and its PieceEnd, so that a consumer handing
// the piece's bytes on knows what of it is left.
TEST(RecordSource, StepsOfAPiece) {
  const TestStream s = test_stream();
  const std::string path = temp_file(s.bytes);
  vxavi::ByteSource bytes(path, 1000);
  vxavi::RecordSource source(bytes);
  bool in_piece = false;
  std::size_t pieces = 0, skipped = 0;
  for (vxavi::RecordSource::Step step; (step = source.next()) != vxavi::RecordSource::Step::End;) {
    switch (step) {
      case vxavi::RecordSource::Step::Piece:
        EXPECT_FALSE(in_piece);
        in_piece = true;
        ++pieces;
        EXPECT_EQ(source.piece_size(), std::min<std::size_t>(1000, s.bytes.size() - (pieces - 1) * 1000));
        break;
      case vxavi::RecordSource::Step::PieceEnd: in_piece = false; break;
      case vxavi::RecordSource::Step::Skipped:
        ++skipped;
        [[fallthrough]];
      default: EXPECT_TRUE(in_piece);
    }
  }
  EXPECT_FALSE(in_piece);
  EXPECT_EQ(pieces, (s.bytes.size() + 999) / 1000);
  EXPECT_EQ(skipped, 1u);
  std::filesystem::remove(path);
}

TEST(OwnedRecord, StampMovesInFieldsAndBytes) {
  const Bytes p = vxtest::video_packet(1234, vxtest::pseudo_random_bytes(50, 3));
  vx::stream::StreamRecord r;
  ASSERT_EQ(vx::stream::cut_record(p.data(), p.size(), r), vx::stream::CutResult::Record);
  vxavi::OwnedRecord owned(r);
  owned.set_time_stamp(99);
  EXPECT_EQ(owned.record().time_stamp, 99u);
  EXPECT_EQ(vx::load_le32(owned.bytes().data() + vx::stream::kPacketTimeStampOffset), 99u);
  vxavi::OwnedRecord moved = std::move(owned);
  EXPECT_EQ(moved.record().payload, moved.bytes().data() + vx::stream::kPacketHeaderSize);
}

}  // namespace
