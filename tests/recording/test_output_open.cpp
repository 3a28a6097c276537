// What AVI_API_Open opens: a regular file is created new or emptied, a symbolic link is followed
// (to a missing file too, which is then created), and an output that cannot seek (a pipe, a
// device) is written in order for writing only, so that a reader that leaves makes the writes
// fail instead of blocking them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "avi/avi_errors.h"
#include "recording/recording.h"
#include "support/camera_stream.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#endif

using vxtest::Bytes;

namespace {

Bytes small_stream(int frames) {
  Bytes s;
  for (int i = 0; i < frames; ++i) {
    vxtest::append(s, vxtest::video_packet(3600u * static_cast<uint32_t>(i), vxtest::pseudo_random_bytes(700, static_cast<uint32_t>(i))));
    vxtest::append(s, vxtest::audio_packet(2, vxtest::pseudo_random_bytes(320, 50u + static_cast<uint32_t>(i))));
  }
  return s;
}

Bytes record_to(const std::string &path, const Bytes &stream) {
  AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
  EXPECT_NE(rec, nullptr);
  if (rec == nullptr) return {};
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  AVI_API_Close(rec);
  return vxtest::read_file(path);
}

}  // namespace

#if !defined(_WIN32)

TEST(OutputOpen, ASymbolicLinkIsFollowedAndStays) {
  const Bytes stream = small_stream(10);
  const std::string plain = vxtest::temp_path("plain.avi");
  const Bytes expected = record_to(plain, stream);
  for (const bool target_there : {false, true}) {
    SCOPED_TRACE(target_there ? "link to a file" : "link to nothing");
    const std::string target = vxtest::temp_path("target.avi");
    const std::string link = vxtest::temp_path("link.avi");
    std::remove(target.c_str());
    std::remove(link.c_str());
    if (target_there) vxtest::write_file(target, Bytes(5000, 0x33));
    // Relative, as links often are: it names the target beside the link.
    ASSERT_EQ(::symlink(target.substr(target.rfind('/') + 1).c_str(), link.c_str()), 0);
    const Bytes got = record_to(link, stream);
    EXPECT_TRUE(got == expected);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_TRUE(vxtest::read_file(target) == expected);
    std::remove(link.c_str());
    std::remove(target.c_str());
  }
  std::remove(plain.c_str());
}

class Fifo : public testing::Test {
 protected:
  void SetUp() override {
    path_ = vxtest::temp_path("out.fifo");
    std::remove(path_.c_str());
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
    std::remove(path_.c_str());
  }
  // A reader that is there before the recording opens (without blocking on a writer).
  void open_reader() {
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    ASSERT_EQ(::fcntl(reader_, F_SETFL, 0), 0);
  }
  std::string path_;
  int reader_ = -1;
};

TEST_F(Fifo, WithoutAReaderTheOpenFailsAtOnce) {
  vx::avi::AVI_last_error = 0;
  EXPECT_EQ(AVI_API_Open(path_.c_str(), 0, 0), nullptr);
  EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_OPEN);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is never removed";
}

// A reader gets what a pipe always got: the zero header area, the chunks, idx1 (the header
// cannot be written back into a pipe).
TEST_F(Fifo, AReaderGetsTheChunksAndTheIndexBehindAZeroHeaderArea) {
  const Bytes stream = small_stream(20);  // well inside the pipe's buffer
  const std::string plain = vxtest::temp_path("fifo-plain.avi");
  Bytes expected = record_to(plain, stream);
  std::remove(plain.c_str());
  std::fill(expected.begin(), expected.begin() + 2048, 0);
  open_reader();
  AviRecording *rec = AVI_API_Open(path_.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  vx::avi::AVI_last_error = 0;
  AVI_API_Close(rec);
  EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_CLOSE) << "the header could not be written";
  Bytes got;
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = ::read(reader_, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
  EXPECT_TRUE(got == expected);
}

// The reader leaves: the next chunk fails with the writer's error, SIGPIPE neither ends the
// process nor stays pending, and every later chunk is refused without a write.
TEST_F(Fifo, AReaderThatLeavesMakesTheWritesFail) {
  open_reader();
  AviRecording *rec = AVI_API_Open(path_.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  const Bytes stream = small_stream(3);
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  ::close(reader_);
  reader_ = -1;
  vx::avi::AVI_last_error = 0;
  const Bytes more = small_stream(5);
  AVI_API_Write(rec, more.data(), static_cast<int32_t>(more.size()));
  EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_WRITE);
  EXPECT_EQ(rec->output->index_count, 6);
  EXPECT_TRUE(rec->output->broken);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  AVI_API_Close(rec);
}

// The reader leaves while a write waits on the full pipe (as `head -c 100000 FIFO` does): the
// write ends short, and its SIGPIPE is taken back as well; the bytes the reader got are the
// recording's first ones.
TEST_F(Fifo, AReaderThatLeavesDuringAWaitingWrite) {
  open_reader();
  AviRecording *rec = AVI_API_Open(path_.c_str(), 0, 0);
  ASSERT_NE(rec, nullptr);
  Bytes got;
  std::thread reader([&] {
    uint8_t buffer[4096];
    while (got.size() < 100000) {
      const ssize_t n = ::read(reader_, buffer, std::min<size_t>(sizeof buffer, 100000 - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    ::close(reader_);
    reader_ = -1;
  });
  // Frames of 300 KB: more than the pipe holds, so the writer waits while the reader reads.
  vx::avi::AVI_last_error = 0;
  for (int i = 0; i < 4 && vx::avi::AVI_last_error == 0; ++i) {
    const Bytes frame = vxtest::video_packet(3600u * static_cast<uint32_t>(i), Bytes(300000, static_cast<uint8_t>(i + 1)));
    AVI_API_Write(rec, frame.data(), static_cast<int32_t>(frame.size()));
  }
  reader.join();
  EXPECT_EQ(vx::avi::AVI_last_error, vx::avi::AVI_ERR_WRITE);
  EXPECT_TRUE(rec->output->broken);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  AVI_API_Close(rec);
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(std::count(got.begin(), got.begin() + 2048, 0), 2048);
  EXPECT_EQ(vxtest::fourcc(got, 2048), "00db");
  EXPECT_EQ(got[2056], 1);
}

#endif

// A device takes the bytes in order (no header is written back into it); the recording goes on.
TEST(OutputOpen, ACharacterDeviceIsWrittenInOrder) {
#if defined(_WIN32)
  const char *device = "NUL";
#else
  const char *device = "/dev/null";
#endif
  vx::avi::AVI_last_error = 0;
  AviRecording *rec = AVI_API_Open(device, 0, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->output->file.seekable);
  const Bytes stream = small_stream(30);
  AVI_API_Write(rec, stream.data(), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(vx::avi::AVI_last_error, 0);
  EXPECT_EQ(rec->output->index_count, 60);
  AVI_API_Close(rec);
}

// A file that is there is emptied and written; one that is not is created.
TEST(OutputOpen, AFileThereIsEmptiedAndANewOneCreated) {
  const Bytes stream = small_stream(10);
  const std::string path = vxtest::temp_path("again.avi");
  std::remove(path.c_str());
  const Bytes fresh = record_to(path, stream);
  ASSERT_FALSE(fresh.empty());
  vxtest::write_file(path, Bytes(fresh.size() * 3, 0x99));
  EXPECT_TRUE(record_to(path, stream) == fresh);
  std::remove(path.c_str());
}
