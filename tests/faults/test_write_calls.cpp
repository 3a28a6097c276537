// The system calls a recording makes to its file, each failed or cut short in turn: whatever
// fails, the chunks reported written stay where the index says, no index ever lands over a chunk,
// and the file reads as an AVI file before and after close. And what the checkpoints cost.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "avi/avi_errors.h"
#include "faults/fault_injection.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxfault::Call;
using vxtest::Bytes;

namespace {

// 60 frames at 25 fps, each with a G.711 packet behind it.
Bytes camera_stream(int frames, uint32_t (*stamp)(int), size_t frame_bytes) {
  Bytes s;
  for (int i = 0; i < frames; ++i) {
    vxtest::append(s, vxtest::video_packet(stamp(i), vxtest::pseudo_random_bytes(frame_bytes, static_cast<uint32_t>(i))));
    if (frame_bytes > 0) vxtest::append(s, vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, 900u + static_cast<uint32_t>(i))));
  }
  return s;
}

uint32_t at_25_fps(int i) { return 3600u * static_cast<uint32_t>(i); }
uint32_t alternating(int i) { return i % 2 == 0 ? 0u : 90000u; }

struct Recorded {
  bool opened = false;
  Bytes before_close;  // the file as a killed recorder would leave it
  Bytes file;
  int error_after_close = 0;
};

Recorded record(const std::string &path, const Bytes &stream) {
  Recorded r;
  std::remove(path.c_str());
  vx::avi::AVI_last_error = 0;
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  r.opened = rec != nullptr;
  if (rec == nullptr) return r;
  for (size_t pos = 0; pos < stream.size(); pos += 4093)
    AVI_API_Write(rec, stream.data() + pos, static_cast<int32_t>(std::min<size_t>(4093, stream.size() - pos)));
  r.before_close = vxtest::read_file(path);
  AVI_API_Close(rec);
  r.error_after_close = vx::avi::AVI_last_error;
  r.file = vxtest::read_file(path);
  return r;
}

bool is_header(const vxfault::Write &w) { return w.offset == 0 && w.bytes == 2048; }

}  // namespace

TEST(WriteCalls, EachWriteFailingOrCutShortLosesOnlyItself) {
  const Bytes stream = camera_stream(60, at_25_fps, 500);
  const std::string path = vxtest::temp_path("each_write.avi");
  vxfault::clear_writes();
  const Recorded clean = record(path, stream);
  const std::vector<vxfault::Write> calls = vxfault::writes();
  ASSERT_TRUE(clean.opened);
  ASSERT_EQ(clean.error_after_close, 0);
  const vxtest::AviFile clean_avi = vxtest::parse_avi(clean.file);
  ASSERT_EQ(clean_avi.error, "");
  const size_t n_calls = calls.size();
  // The header area at open, the checkpoints, a chunk each, idx1 and the header at close.
  ASSERT_EQ(n_calls, 1 + clean_avi.movi.size() + 2 + static_cast<size_t>(std::count_if(calls.begin() + 1, calls.end() - 1, is_header)));
  ASSERT_TRUE(is_header(calls.front()));
  ASSERT_TRUE(is_header(calls.back()));

  for (size_t n = 1; n <= n_calls; ++n) {
    const vxfault::Write &w = calls[n - 1];
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(n_calls) + " at " + std::to_string(w.offset));
    // Cut short: the writer goes on with the rest, and the file is the same.
    vxfault::arm(Call::Pwritev, static_cast<int>(n), 0, vxfault::Mode::Short);
    const Recorded cut = record(path, stream);
    vxfault::disarm();
    ASSERT_TRUE(vxfault::fired());
    EXPECT_TRUE(cut.file == clean.file);

    vxfault::arm(Call::Pwritev, static_cast<int>(n));
    const Recorded failed = record(path, stream);
    vxfault::disarm();
    ASSERT_TRUE(vxfault::fired());
    if (n == 1) {
      // The header area at open: the open fails and takes away the file it made.
      EXPECT_FALSE(failed.opened);
      EXPECT_FALSE(vxtest::file_exists(path));
      continue;
    }
    ASSERT_TRUE(failed.opened);
    // Killed before close, the file is an AVI file up to its last good checkpoint.
    EXPECT_EQ(vxtest::read_checkpoint(failed.before_close).error, "");
    const vxtest::AviFile avi = vxtest::parse_avi(failed.file);
    if (n == n_calls) {
      // The header at close: the chunks and idx1 are all there behind the last checkpoint's
      // header, which claims no index and plays the chunks it tells.
      EXPECT_EQ(failed.error_after_close, vx::avi::AVI_ERR_CLOSE);
      ASSERT_EQ(failed.file.size(), clean.file.size());
      EXPECT_TRUE(std::equal(failed.file.begin() + 2048, failed.file.end(), clean.file.begin() + 2048));
      EXPECT_EQ(vxtest::read_checkpoint(failed.file).error, "");
    } else if (n == n_calls - 1) {
      // idx1: the file ends with its last chunk, and the header claims no index.
      EXPECT_EQ(failed.error_after_close, vx::avi::AVI_ERR_WRITE_INDEX);
      ASSERT_EQ(avi.error, "");
      EXPECT_FALSE(avi.has_idx1);
      EXPECT_EQ(vxtest::le32(avi.bytes, 44), 0x10000u);
      EXPECT_EQ(avi.movi.size(), clean_avi.movi.size());
      EXPECT_EQ(failed.file.size(), static_cast<size_t>(w.offset));
    } else if (is_header(w)) {
      // A checkpoint: nothing else moves, and close writes the header as always.
      EXPECT_TRUE(failed.file == clean.file);
    } else {
      // A chunk: only it is missing, and the index tells the chunks that are there.
      ASSERT_EQ(avi.error, "");
      EXPECT_TRUE(avi.has_idx1);
      EXPECT_EQ(avi.movi.size(), clean_avi.movi.size() - 1);
      EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
      size_t c = 0;
      for (const vxtest::Chunk &chunk : clean_avi.movi) {
        if (chunk.offset == w.offset) continue;
        ASSERT_LT(c, avi.movi.size());
        const Bytes &a = clean.file;
        const Bytes &b = failed.file;
        EXPECT_TRUE(std::equal(a.begin() + chunk.offset + 8, a.begin() + chunk.offset + 8 + chunk.size,
                               b.begin() + avi.movi[c].offset + 8));
        ++c;
      }
    }
  }
  std::remove(path.c_str());
}

// What the header costs: one 2 KiB write at offset 0 per 25 chunks at most (and one each when the
// first video and the first audio arrive), for a 25 fps stream and for stamps that alternate by a
// second; every chunk is one write, nothing goes through a plain write, and the writer never
// truncates before close.
TEST(WriteCalls, CheckpointsCostAtMostOneHeaderWritePer25Chunks) {
  struct Case {
    const char *name;
    Bytes stream;
  };
  const Case cases[] = {{"25 fps with audio", camera_stream(250, at_25_fps, 500)},
                        {"alternating stamps, empty frames", camera_stream(1000, alternating, 0)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vxtest::temp_path("budget.avi");
    vxfault::clear_writes();
    const Recorded r = record(path, c.stream);
    ASSERT_TRUE(r.opened);
    const std::vector<vxfault::Write> calls = vxfault::writes();
    const vxtest::AviFile avi = vxtest::parse_avi(r.file);
    ASSERT_EQ(avi.error, "");
    const auto headers = static_cast<size_t>(std::count_if(calls.begin(), calls.end(), is_header));
    const size_t chunks = avi.movi.size();
    // The header area at open and the header at close are not checkpoints.
    EXPECT_LE(headers - 2, chunks / 25 + 2);
    EXPECT_EQ(calls.size(), headers + chunks + 1);
    EXPECT_EQ(vxfault::writev_calls(), 0);
    EXPECT_EQ(vxfault::ftruncate_calls(), 1);
    std::remove(path.c_str());
  }
}

// An open that fails after the file was opened (its header area cannot be written) removes only
// what it created itself: the target it made through a link to nothing (never the link), and
// never a file that was there before (that one is left empty, as opening it for writing does).
TEST(FailedOpen, RemovesOnlyTheFileItCreated) {
  const std::string target = vxtest::temp_path("made.avi");
  const std::string link = vxtest::temp_path("dangling.avi");
  const std::string existing = vxtest::temp_path("existing.avi");
  struct Case {
    const char *name;
    std::string path;
    bool link_to_nothing;
    bool file_there;
  };
  const Case cases[] = {{"new file", target, false, false},
                        {"link to nothing", link, true, false},
                        {"existing file", existing, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(target.c_str());
    std::remove(link.c_str());
    std::remove(existing.c_str());
    if (c.link_to_nothing) {
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }
    if (c.file_there) vxtest::write_file(existing, Bytes(3000, 0x55));
    vx::avi::AVI_last_error = 0;
    vxfault::arm(Call::Pwritev, 1, 2048);
    EXPECT_EQ(AVI_API_Open(c.path.c_str(), 0, 0), nullptr);
    vxfault::disarm();
    ASSERT_TRUE(vxfault::fired());
    EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_OPEN);
    struct stat st {};
    if (c.link_to_nothing) {
      ASSERT_EQ(::lstat(link.c_str(), &st), 0) << "the link stays";
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_FALSE(vxtest::file_exists(target)) << "what the open made is gone";
    if (c.file_there) {
      ASSERT_TRUE(vxtest::file_exists(existing));
      EXPECT_TRUE(vxtest::read_file(existing).empty());
    }
  }
  std::remove(link.c_str());
  std::remove(existing.c_str());
}
