// The writer and the recording under failing resources: a full file system at each stage of a
// file's life (the header area at open, a chunk's header, data and pad byte, the index, the
// header and the size at close) and memory that runs out at open and while the index grows.
// Whatever fails, nothing crashes or leaks, the failing call reports its error code, and every
// chunk that was reported written is in the file, readable, after close.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "avi/avi_errors.h"
#include "avi/avi_output.h"
#include "faults/fault_injection.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using vx::avi::AVI_last_error;
using vx::avi::AviOutput;
using vxfault::Call;
using vxtest::Bytes;

namespace {

constexpr uint32_t kMoviStart = 2048;

// Leaks so far in this process (0 where LeakSanitizer is not linked in).
int leaks_found() { return __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() : 0; }

// The chunks of a test sequence: video frames of these sizes (odd ones get a pad byte), every
// third one an audio chunk instead.
const std::vector<int> kSizes = {1000, 1001, 7, 0, 2500, 33, 640, 1};

bool is_audio(size_t i) { return i % 3 == 2; }
Bytes chunk_data(size_t i) { return vxtest::pseudo_random_bytes(static_cast<size_t>(kSizes[i]), static_cast<uint32_t>(i + 1)); }
uint32_t chunk_offset(size_t i) {
  uint32_t at = kMoviStart;
  for (size_t k = 0; k < i; ++k) at += 8 + static_cast<uint32_t>(kSizes[k] + (kSizes[k] & 1));
  return at;
}
const uint32_t kMoviEnd = chunk_offset(kSizes.size());
const uint32_t kFileEnd = kMoviEnd + 8 + 16 * static_cast<uint32_t>(kSizes.size());

int put(AviOutput *out, size_t i) {
  const Bytes data = chunk_data(i);
  if (is_audio(i) && out->audio_channels == 0) {
    // As the recording interface does before its first audio chunk: the header then declares the
    // audio stream whose chunks the index lists.
    out->audio_format = 1;
    out->audio_channels = 1;
    out->audio_rate = 8000;
    out->audio_bits = 16;
  }
  return is_audio(i) ? vx::avi::AVI_put_audio_chunk(out, data.data(), kSizes[i])
                     : vx::avi::AVI_put_video_frame(out, data.data(), kSizes[i], true);
}

// Every chunk reported written, in order, with its tag and bytes, and nothing else in the movie
// list; the index (when there is one) describes exactly those chunks.
void expect_reported_chunks(const vxtest::AviFile &avi, const std::vector<bool> &written) {
  size_t c = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    if (!written[i]) continue;
    ASSERT_LT(c, avi.movi.size()) << "chunk " << i << " missing";
    const vxtest::Chunk &chunk = avi.movi[c++];
    EXPECT_EQ(chunk.tag, is_audio(i) ? "01wb" : "00db") << i;
    ASSERT_EQ(chunk.size, static_cast<uint32_t>(kSizes[i])) << i;
    const Bytes data = chunk_data(i);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), avi.bytes.begin() + chunk.offset + 8)) << i;
  }
  EXPECT_EQ(c, avi.movi.size());
  if (avi.has_idx1) {
    EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  }
}

// What a child process under a file size limit reports back through a pipe: the result of the
// creation, of each chunk and of the release, and the last error after each.
struct ChildReport {
  bool created = false;
  std::vector<bool> written;
  std::vector<int> errors;
  int release_result = 0;
  int close_error = 0;
};

ChildReport write_sequence_with_file_size_limit(const std::string &path, rlim_t limit) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    std::vector<int> report;
    AVI_last_error = 0;
    AviOutput *out = vx::avi::AVI_create_output_file(path.c_str());
    report.push_back(out != nullptr);
    report.push_back(AVI_last_error);
    if (out != nullptr) {
      for (size_t i = 0; i < kSizes.size(); ++i) {
        AVI_last_error = 0;
        report.push_back(put(out, i) == 0);
        report.push_back(AVI_last_error);
      }
      AVI_last_error = 0;
      report.push_back(vx::avi::AVI_release_output(out));
      report.push_back(AVI_last_error);
    }
    const ssize_t bytes = static_cast<ssize_t>(report.size() * sizeof(int));
    _exit(write(fds[1], report.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 101);
  }
  close(fds[1]);
  std::vector<int> values;
  int v;
  while (read(fds[0], &v, sizeof v) == sizeof v) values.push_back(v);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ChildReport r;
  if (values.size() < 2) return r;
  r.created = values[0] != 0;
  r.errors.push_back(values[1]);
  for (size_t k = 2; k + 1 < values.size() && r.written.size() < kSizes.size(); k += 2) {
    r.written.push_back(values[k] != 0);
    r.errors.push_back(values[k + 1]);
  }
  if (values.size() >= 2 + 2 * kSizes.size() + 2) {
    r.release_result = values[values.size() - 2];
    r.close_error = values.back();
  }
  return r;
}

struct FullDiskCase {
  const char *stage;
  uint32_t limit;
  int first_failing_chunk;  // -1: every chunk fits
  int close_error;          // the last error the release leaves
  bool index_written;
};

class FullFileSystem : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullFileSystem, EveryReportedChunkSurvivesAndTheFileIsCutToSize) {
  const FullDiskCase &c = GetParam();
  const std::string path = vxtest::temp_path(std::string(c.stage) + ".avi");
  const ChildReport r = write_sequence_with_file_size_limit(path, c.limit);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.written.size(), kSizes.size());
  for (size_t i = 0; i < kSizes.size(); ++i) {
    const bool fits = c.first_failing_chunk < 0 || static_cast<int>(i) < c.first_failing_chunk;
    // Chunks after the failing one may or may not fit in the room left.
    if (fits) {
      EXPECT_TRUE(r.written[i]) << i;
      EXPECT_EQ(r.errors[i + 1], 0) << i;
    } else if (static_cast<int>(i) == c.first_failing_chunk) {
      EXPECT_FALSE(r.written[i]) << i;
      EXPECT_EQ(r.errors[i + 1], vx::avi::AVI_ERR_WRITE) << i;
    }
  }
  EXPECT_EQ(r.release_result, 0);
  EXPECT_EQ(r.close_error, c.close_error);

  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(avi.has_idx1, c.index_written);
  EXPECT_EQ(vxtest::le32(avi.bytes, 44), c.index_written ? 0x10010u : 0x10000u);
  EXPECT_LE(avi.bytes.size(), c.limit);
  expect_reported_chunks(avi, r.written);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FullFileSystem,
    testing::Values(
        // Open succeeds with the header area exactly filling the room; nothing more fits.
        FullDiskCase{"header_area_exactly", kMoviStart, 0, vx::avi::AVI_ERR_WRITE_INDEX, false},
        FullDiskCase{"chunk_header", chunk_offset(2) + 3, 2, vx::avi::AVI_ERR_WRITE_INDEX, false},
        // The bytes a failed chunk left behind are overwritten by the chunks and the index after
        // it, as far as those fit; the rest is cut off at close.
        FullDiskCase{"chunk_data", chunk_offset(4) + 8 + 1200, 4, 0, true},
        FullDiskCase{"chunk_data_then_index", chunk_offset(4) + 8 + 10, 4, vx::avi::AVI_ERR_WRITE_INDEX, false},
        FullDiskCase{"pad_byte", chunk_offset(1) + 8 + 1001, 1, 0, true},
        FullDiskCase{"index_header", kMoviEnd + 4, -1, vx::avi::AVI_ERR_WRITE_INDEX, false},
        FullDiskCase{"index_entries", kMoviEnd + 8 + 16 * 3, -1, vx::avi::AVI_ERR_WRITE_INDEX, false},
        FullDiskCase{"exactly_enough", kFileEnd, -1, 0, true}),
    [](const testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.stage); });

TEST(FullFileSystemAtOpen, HeaderAreaOneByteShortFailsTheCreation) {
  const std::string path = vxtest::temp_path("open.avi");
  const ChildReport r = write_sequence_with_file_size_limit(path, kMoviStart - 1);
  EXPECT_FALSE(r.created);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], vx::avi::AVI_ERR_OPEN);
}

// An output with the whole sequence written, in the process itself, for failures injected at close.
AviOutput *output_with_sequence(const std::string &path) {
  AviOutput *out = vx::avi::AVI_create_output_file(path.c_str());
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < kSizes.size(); ++i)
    if (put(out, i) != 0) return out;
  return out;
}

struct CloseFault {
  const char *stage;
  Call call;
  std::size_t size;
  bool header_written;
  bool negative_result;
};

class FailureAtClose : public testing::TestWithParam<CloseFault> {};

TEST_P(FailureAtClose, ReportsErrorSixAndKeepsEveryChunkAndTheIndex) {
  const CloseFault &c = GetParam();
  const std::string path = vxtest::temp_path(std::string(c.stage) + ".avi");
  AVI_last_error = 0;
  AviOutput *out = output_with_sequence(path);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(AVI_last_error, 0);
  vxfault::arm(c.call, 1, c.size);
  const int result = vx::avi::AVI_release_output(out);
  vxfault::disarm();
  ASSERT_TRUE(vxfault::fired());
  EXPECT_EQ(AVI_last_error, vx::avi::AVI_ERR_CLOSE);
  EXPECT_EQ(result < 0, c.negative_result);

  const Bytes bytes = vxtest::read_file(path);
  ASSERT_GE(bytes.size(), kFileEnd);
  if (c.header_written) {
    const vxtest::AviFile avi = vxtest::parse_avi(bytes);
    ASSERT_EQ(avi.error, "");
    EXPECT_TRUE(avi.has_idx1);
    expect_reported_chunks(avi, std::vector<bool>(kSizes.size(), true));
  } else {
    // The header area stays zero; the chunks and the index behind it are complete all the same.
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + kMoviStart, 0), kMoviStart);
    vxtest::AviFile avi;
    avi.bytes = bytes;
    for (size_t i = 0; i < kSizes.size(); ++i)
      avi.movi.push_back({vxtest::fourcc(bytes, chunk_offset(i)), chunk_offset(i), vxtest::le32(bytes, chunk_offset(i) + 4)});
    EXPECT_EQ(vxtest::fourcc(bytes, kMoviEnd), "idx1");
    ASSERT_EQ(vxtest::le32(bytes, kMoviEnd + 4), 16u * kSizes.size());
    for (uint32_t e = kMoviEnd + 8; e < kFileEnd; e += 16)
      avi.index.push_back({vxtest::fourcc(bytes, e), vxtest::le32(bytes, e + 4), vxtest::le32(bytes, e + 8), vxtest::le32(bytes, e + 12)});
    avi.has_idx1 = true;
    expect_reported_chunks(avi, std::vector<bool>(kSizes.size(), true));
  }
  EXPECT_EQ(leaks_found(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FailureAtClose,
    testing::Values(CloseFault{"header_write", Call::Pwritev, 2048, false, true},
                    CloseFault{"file_size", Call::Ftruncate, 0, true, false},
                    CloseFault{"file_close", Call::Close, 0, true, false}),
    [](const testing::TestParamInfo<CloseFault> &info) { return std::string(info.param.stage); });

struct OpenAllocation {
  const char *what;
  Call call;
  int nth;
  std::size_t size;
  bool file_created;
  int error;  // the writer's last error, or -1 when it is not the writer's to set
};

class NoMemoryAtOpen : public testing::TestWithParam<OpenAllocation> {};

TEST_P(NoMemoryAtOpen, OpenGivesNullAndLeaksNothing) {
  const OpenAllocation &c = GetParam();
  const std::string path = vxtest::temp_path(std::string(c.what) + ".avi");
  AVI_last_error = 0;
  vxfault::arm(c.call, c.nth, c.size);
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  vxfault::disarm();
  EXPECT_TRUE(vxfault::fired());
  EXPECT_EQ(rec, nullptr);
  if (c.error >= 0) {
    EXPECT_EQ(AVI_last_error, c.error);
  }
  EXPECT_EQ(vxtest::file_exists(path), c.file_created);
  if (vxtest::file_exists(path)) {
    // What becomes of the file is the library's choice; if it is left behind it must be whole.
    const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
    EXPECT_EQ(avi.error, "");
    EXPECT_TRUE(avi.movi.empty());
  }
  EXPECT_EQ(leaks_found(), 0);
  // The next open, with memory to spare, works.
  rec = AVI_API_Open(path.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  AVI_API_Close(rec);
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, NoMemoryAtOpen,
    testing::Values(OpenAllocation{"recording", Call::Calloc, 1, 0, false, -1},
                    OpenAllocation{"output", Call::Calloc, 2, 0, false, vx::avi::AVI_ERR_NO_MEM},
                    OpenAllocation{"buffer", Call::Malloc, 1, 0x200000, true, -1}),
    [](const testing::TestParamInfo<OpenAllocation> &info) { return std::string(info.param.what); });

// The writer keeps no buffer of its own: each chunk goes out in one positioned write of its
// header, data and pad byte, at the offset its index entry names, so that a chunk reported written
// is in the file and where the next one goes is the writer's own count, never a file position.
TEST(WriteCalls, OneWritePerChunkAtItsOffset) {
  const std::string path = vxtest::temp_path("one_write.avi");
  AviOutput *out = vx::avi::AVI_create_output_file(path.c_str());
  ASSERT_NE(out, nullptr);
  vxfault::clear_writes();
  for (size_t i = 0; i < kSizes.size(); ++i) ASSERT_EQ(put(out, i), 0) << i;
  const std::vector<vxfault::Write> w = vxfault::writes();
  ASSERT_EQ(w.size(), kSizes.size());
  for (size_t i = 0; i < kSizes.size(); ++i) {
    EXPECT_EQ(w[i].offset, chunk_offset(i)) << i;
    EXPECT_EQ(w[i].bytes, 8u + static_cast<size_t>(kSizes[i] + (kSizes[i] & 1))) << i;
  }
  EXPECT_EQ(vxfault::writev_calls(), 0);
  EXPECT_EQ(vx::avi::AVI_release_output(out), 0);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  expect_reported_chunks(avi, std::vector<bool>(kSizes.size(), true));
}

// The index grows by 4096 entries: its first block at the first chunk, the next one at the
// 4097th. Either growth failing refuses that chunk alone with error 8.
TEST(NoMemoryForTheIndex, RefusesOnlyTheChunkThatNeededTheGrowth) {
  const std::string path = vxtest::temp_path("index.avi");
  AviOutput *out = vx::avi::AVI_create_output_file(path.c_str());
  ASSERT_NE(out, nullptr);
  const Bytes frame = {1, 2, 3};
  auto put_frame = [&](uint8_t tag) {
    Bytes data = frame;
    data[0] = tag;
    return vx::avi::AVI_put_video_frame(out, data.data(), static_cast<int32_t>(data.size()), true);
  };
  std::vector<uint8_t> written_tags;
  for (int growth : {0, 1}) {
    AVI_last_error = 0;
    const int32_t position = out->position;
    vxfault::arm(Call::Realloc);
    EXPECT_EQ(put_frame(0xEE), -1) << growth;
    vxfault::disarm();
    EXPECT_TRUE(vxfault::fired());
    EXPECT_EQ(AVI_last_error, vx::avi::AVI_ERR_NO_MEM);
    EXPECT_EQ(out->position, position) << "the refused chunk is not written";
    EXPECT_EQ(out->index_count, static_cast<int32_t>(written_tags.size()));
    // Then memory is there again: the index fills up to its next growth.
    AVI_last_error = 0;
    for (int i = 0; i < 4096; ++i) {
      const auto tag = static_cast<uint8_t>(i);
      ASSERT_EQ(put_frame(tag), 0) << growth << " " << i;
      written_tags.push_back(tag);
    }
    EXPECT_EQ(AVI_last_error, 0);
  }
  EXPECT_EQ(vx::avi::AVI_release_output(out), 0);
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
  ASSERT_EQ(avi.error, "");
  ASSERT_EQ(avi.movi.size(), written_tags.size());
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  for (size_t i = 0; i < avi.movi.size(); ++i) ASSERT_EQ(avi.bytes[avi.movi[i].offset + 8], written_tags[i]) << i;
  EXPECT_EQ(leaks_found(), 0);
}

}  // namespace
