// One AVI file written by the library (tools/vxavi/output/library_file.h): the size the splitting
// writer's rule reads before it adds records is the size the file has once they are in and it is
// closed, for records of every kind; each record reaching the file is counted as the writer counts
// its chunks; and no user's file is replaced unasked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "output/library_file.h"
#include "stage_test.h"
#include "support/camera_stream.h"
#include "support/test_files.h"

namespace {

using vxstage::failure_of;
using Bytes = std::vector<uint8_t>;

vx::stream::StreamRecord cut(const Bytes &bytes) {
  vx::stream::StreamRecord r;
  EXPECT_EQ(vx::stream::cut_record(bytes.data(), bytes.size(), r), vx::stream::CutResult::Record);
  return r;
}

// Records of each kind the file takes: video of odd and even lengths, empty video, and audio of
// the kinds the library converts (G.711 A-law and mu-law, G.726, IMA ADPCM).
std::vector<Bytes> records_of_every_kind() {
  std::vector<Bytes> packets;
  for (uint32_t i = 0; i < 12; ++i) {
    packets.push_back(vxtest::video_packet(i * 3600, vxtest::pseudo_random_bytes(1000 + i * 37, i)));
    packets.push_back(vxtest::audio_packet(1, Bytes(320, 0xd5)));
    if (i % 3 == 0) packets.push_back(vxtest::audio_packet(2, Bytes(320, 0xff)));
    if (i % 3 == 1) packets.push_back(vxtest::audio_packet(0, Bytes(120, 0x33)));
    if (i % 3 == 2) packets.push_back(vxtest::audio_packet(0, Bytes(164, 0x44)));
    if (i == 5) packets.push_back(vxtest::video_packet(i * 3600 + 1, {}));
  }
  return packets;
}

TEST(LibraryFile, TheSizeReckonedBeforeIsTheSizeOfTheClosedFile) {
  const std::vector<Bytes> packets = records_of_every_kind();
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{7}, packets.size()}) {
    SCOPED_TRACE(testing::Message() << first << " records in the file before");
    const std::string path = vxtest::temp_path("size.avi");
    uint64_t predicted = 0;
    uint64_t given_video = 0, given_audio = 0;
    {
      vxavi::LibraryFile file(path, false);
      for (std::size_t i = 0; i < first; ++i) {
        const vx::stream::StreamRecord r = cut(packets[i]);
        EXPECT_TRUE(file.write_record(r)) << i;
        (r.is_video() ? given_video : given_audio) += 1;
      }
      uint64_t bytes = 0, chunks = 0;
      for (std::size_t i = first; i < packets.size(); ++i) {
        const vxavi::ChunkCost c = vxavi::cost_of(cut(packets[i]));
        bytes += c.bytes;
        chunks += c.chunks;
      }
      predicted = file.size_with(bytes, chunks);
      for (std::size_t i = first; i < packets.size(); ++i) {
        const vx::stream::StreamRecord r = cut(packets[i]);
        EXPECT_TRUE(file.write_record(r)) << i;
        (r.is_video() ? given_video : given_audio) += 1;
      }
      const vxavi::LibraryFile::Closed closed = file.close();
      EXPECT_TRUE(closed.finished);
      EXPECT_NO_THROW(file.check(closed));
      EXPECT_EQ(file.stats().in_file.video_frames, given_video);
      EXPECT_EQ(file.stats().in_file.audio_chunks, given_audio);
      EXPECT_EQ(file.stats().video_frames, given_video);
    }
    EXPECT_EQ(std::filesystem::file_size(path), predicted);
  }
  // A marker costs nothing and adds no chunk.
  const vxavi::ChunkCost marker = vxavi::cost_of(cut(vxtest::marker_record(true)));
  EXPECT_EQ(marker.bytes, 0u);
  EXPECT_EQ(marker.chunks, 0u);
}

TEST(LibraryFile, MadeOnlyWhereNoFileIsOrWhenAsked) {
  const std::string path = vxtest::temp_path("users.avi");
  vxtest::write_file(path, {'m', 'i', 'n', 'e'});
  EXPECT_EQ(failure_of([&] { vxavi::LibraryFile f(path, false); }), "'" + path + "' exists (use -y to replace it)");
  EXPECT_EQ(vxtest::read_file(path), (Bytes{'m', 'i', 'n', 'e'}));
  {
    vxavi::LibraryFile f(path, true);
    f.check(f.close());
  }
  EXPECT_GT(std::filesystem::file_size(path), 4u);
  const std::string nowhere = vxtest::temp_path("no/such/folder.avi");
  EXPECT_EQ(failure_of([&] { vxavi::LibraryFile f(nowhere, false); }).rfind("cannot create '" + nowhere + "': ", 0), 0u);
}

}  // namespace
