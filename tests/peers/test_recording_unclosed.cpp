// Recordings whose process ends without closing them, and copies of a growing file cut at any
// byte, read by ffprobe, ffmpeg and GStreamer: an AVI file with its audio stream whose frames are
// the stream's first ones, all but at most one second's worth of what was fed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

constexpr int kFrames = 100;       // 4 s at 25 frames per second
constexpr int kFramesPerSecond = 25;

struct Media {
  std::string es_path;
  std::vector<std::string> es_hashes;
  Bytes stream;
  std::vector<size_t> frame_ends;  // stream offset just past each video packet
};

// Records the stream's first n bytes in 4093-byte calls in a child process that then ends on the
// spot, without closing the recording.
void record_unclosed(const Bytes &stream, size_t n, const std::string &path) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    if (rec == nullptr) _exit(1);
    for (size_t pos = 0; pos < n; pos += 4093)
      AVI_API_Write(rec, stream.data() + pos, static_cast<int32_t>(std::min<size_t>(4093, n - pos)));
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class UnclosedRecording : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) return;
    media_ = new Media;
    media_->es_path = vxtest::temp_path("unclosed.h264");
    ASSERT_TRUE(vxtest::make_h264_stream(media_->es_path, kFrames));
    const std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(media_->es_path));
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    media_->es_hashes = vxtest::frame_hashes(media_->es_path, "", "", nullptr, "error");
    ASSERT_EQ(media_->es_hashes.size(), static_cast<size_t>(kFrames));
    // A-law packets of 40 ms behind every frame, marker records before every IDR picture.
    for (size_t i = 0; i < units.size(); ++i) {
      if (vxtest::is_idr_access_unit(units[i])) vxtest::append(media_->stream, vxtest::marker_record(true));
      vxtest::append(media_->stream, vxtest::video_packet(3600u * static_cast<uint32_t>(i), units[i]));
      media_->frame_ends.push_back(media_->stream.size());
      vxtest::append(media_->stream, vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, static_cast<uint32_t>(i))));
    }
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (media_ == nullptr) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }

  // The video frames whose packets lie wholly within the first n bytes.
  static int frames_fed(size_t n) {
    int k = 0;
    while (k < kFrames && media_->frame_ends[static_cast<size_t>(k)] <= n) ++k;
    return k;
  }

  // ffprobe sees an AVI file with an H.264 stream and the PCM audio stream; the decoded frames
  // are the stream's first ones, at least `least` of them; GStreamer demultiplexes and decodes it.
  static void expect_plays(const std::string &path, int least) {
    std::string out, err;
    ASSERT_EQ(vxtest::run_command("ffprobe -v error -show_entries format=format_name:stream=codec_name "
                                  "-of default=nw=1 '" + path + "'", &out, &err), 0) << err;
    EXPECT_EQ(out, "codec_name=h264\ncodec_name=pcm_s16le\nformat_name=avi\n");
    const std::vector<std::string> got = vxtest::frame_hashes(path, "-f avi", "", nullptr, "error");
    ASSERT_GE(static_cast<int>(got.size()), least);
    ASSERT_LE(got.size(), media_->es_hashes.size());
    // The last frame read may be one whose chunk the cut went through.
    for (size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], media_->es_hashes[i]) << "frame " << i;
    if (vxtest::have_program("gst-launch-1.0")) {
      std::string gst_out, gst_err;
      EXPECT_EQ(vxtest::run_command("gst-launch-1.0 -q filesrc location='" + path +
                                        "' ! avidemux name=d d.video_0 ! queue ! h264parse ! avdec_h264 ! fakesink "
                                        "d.audio_0 ! queue ! fakesink",
                                    &gst_out, &gst_err),
                0)
          << gst_out << gst_err;
    }
  }

  static Media *media_;
};

Media *UnclosedRecording::media_ = nullptr;

}  // namespace

TEST_F(UnclosedRecording, EndedAtAnyPointPlaysAllButTheLastSecond) {
  const size_t n = media_->stream.size();
  for (const size_t cut : {media_->frame_ends[0] + 700, n / 7, n / 3 + 11, n / 2, n - 1000, n}) {
    SCOPED_TRACE("first " + std::to_string(cut) + " bytes");
    const std::string path = vxtest::temp_path("unclosed.avi");
    record_unclosed(media_->stream, cut, path);
    const int fed = frames_fed(cut);
    expect_plays(path, std::max(1, fed - kFramesPerSecond));
  }
}

TEST_F(UnclosedRecording, CopiesCutAtRandomBytesPlayTheirPrefix) {
  // The file of a recording stopped half-way, cut where a power cut might have left it: the page
  // cache loses the file's end, not the header checkpoint already written before it.
  const std::string path = vxtest::temp_path("growing.avi");
  record_unclosed(media_->stream, media_->stream.size() / 2 + 333, path);
  const Bytes file = vxtest::read_file(path);
  const uint32_t described = vxtest::le32(file, 4) + 8;
  ASSERT_LE(described, file.size());
  std::mt19937 rng(21);
  for (int i = 0; i < 6; ++i) {
    const size_t cut = described / 4 + rng() % (file.size() - described / 4);
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(file.size()));
    const std::string copy = vxtest::temp_path("cut.avi");
    vxtest::write_file(copy, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    // The frames whose chunks the copy holds whole, less the second the header may lag.
    int whole = 0;
    for (size_t pos = 2048; pos + 8 <= cut;) {
      const uint32_t size = vxtest::le32(file, pos + 4);
      if (pos + 8 + size > cut) break;
      if (vxtest::fourcc(file, pos) == "00db") ++whole;
      pos += 8 + size + (size & 1);
    }
    expect_plays(copy, std::max(1, whole - kFramesPerSecond));
  }
}
