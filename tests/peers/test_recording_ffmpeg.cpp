// Recordings of a real H.264 stream, read back by ffprobe, ffmpeg and GStreamer.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library_recording.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

// Records a generated H.264 stream once through the library, then has independent readers judge
// the resulting AVI. The suite setup builds the elementary stream, splits it into access units and
// wraps them as camera packets. The read-back tests compare ffprobe's, ffmpeg's and the RIFF
// parser's view of that recording with the units that went in, while GStreamer only has to play it
// without complaint. The stamp test instead writes short recordings of its own, reusing the shared
// access units as picture data.
constexpr int kFrames = 100;  // 4 s at 25 frames per second, an IDR every 25 frames

// What the tests share: the elementary stream is the reference for decoded pictures, the units are
// the reference for frame order and IDR positions, and the AVI is the recording under test.
struct Fixture {
  std::string es_path;
  std::vector<Bytes> units;
  std::string avi_path;
};

class RecordingPeers : public testing::Test {
 protected:
  // Runs once for the suite. Without ffmpeg or ffprobe it returns before allocating, and the null
  // pointer left behind is what makes SetUp skip each test.
  static void SetUpTestSuite() {
    if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) return;
    fixture_ = new Fixture;
    fixture_->es_path = vxtest::temp_path("camera.h264");
    ASSERT_TRUE(vxtest::make_h264_stream(fixture_->es_path, kFrames));
    fixture_->units = vxtest::split_access_units(vxtest::read_file(fixture_->es_path));
    ASSERT_EQ(fixture_->units.size(), static_cast<size_t>(kFrames));

    // The camera's stream: marker records, video packets 3600 ticks apart starting close to the
    // 32-bit wrap, and audio packets of a coding the recording cannot decode (empty chunks).
    Bytes stream;
    // Frame 10 is stamped 0xFFFFFFFF and frame 11 wraps to 3599. The unsigned difference is still
    // 3600, so the 4 s duration and 25/1 rate expected later also show that the wrap does no harm.
    uint32_t t = 0xFFFFFFFFu - 3600u * 10;
    for (const Bytes &au : fixture_->units) {
      vxtest::append(stream, vxtest::marker_record(true));
      vxtest::append(stream, vxtest::video_packet(t, au));
      vxtest::append(stream, vxtest::audio_packet(3, Bytes(200, 0xD5)));
      t += 3600;
    }
    fixture_->avi_path = vxtest::temp_path("camera.avi");
    ASSERT_TRUE(vxtest::record_with_library(fixture_->avi_path, stream));
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  // A skip raised here keeps the test body from running, so the bodies can dereference fixture_
  // without a check.
  void SetUp() override {
    if (fixture_ == nullptr) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
  // Static because googletest constructs a new test object for each test, while the recording is
  // to be made only once.
  static Fixture *fixture_;
};

Fixture *RecordingPeers::fixture_ = nullptr;

}  // namespace

TEST_F(RecordingPeers, FfprobeReadsTheStreamWithoutWarnings) {
  std::string out, err;
  // With -count_frames ffprobe decodes the stream and counts what comes out, so nb_read_frames
  // does not merely repeat a number from the file's header.
  const int status = vxtest::run_command(
      "ffprobe -v warning -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,nb_read_frames,duration -of default=nw=1 '" +
          fixture_->avi_path + "'",
      &out, &err);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "") << "ffprobe warned";
  const auto keys = vxtest::ffprobe_keys(out);
  EXPECT_EQ(keys.at("codec_name"), "h264");
  EXPECT_EQ(keys.at("width"), "320");
  EXPECT_EQ(keys.at("height"), "240");
  EXPECT_EQ(keys.at("r_frame_rate"), "25/1");
  EXPECT_EQ(keys.at("nb_read_frames"), std::to_string(kFrames));
  EXPECT_EQ(keys.at("duration"), "4.000000");

  std::string streams;
  vxtest::run_command("ffprobe -v error -show_entries format=nb_streams -of default=nw=1 '" + fixture_->avi_path + "'",
                      &streams);
  EXPECT_EQ(streams, "nb_streams=1\n") << "empty audio chunks give no audio stream";
}

TEST_F(RecordingPeers, DecodedFramesEqualTheElementaryStream) {
  std::string warned_es, warned_avi;
  // Both files go through the same decoder, so equal hash lists mean that the recording kept the
  // pictures and their order.
  const auto from_es = vxtest::frame_hashes(fixture_->es_path, "", "", &warned_es);
  const auto from_avi = vxtest::frame_hashes(fixture_->avi_path, "", "", &warned_avi);
  EXPECT_EQ(warned_es + warned_avi, "") << "ffmpeg warned";
  ASSERT_EQ(from_es.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(from_avi, from_es);
}

TEST_F(RecordingPeers, IndexFlagsMarkExactlyTheIdrFrames) {
  const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(fixture_->avi_path));
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  size_t video = 0;
  for (const vxtest::IndexEntry &e : avi.index) {
    // Only video entries advance the counter, so the n-th "00db" entry is matched with the n-th
    // access unit whatever other chunks lie between.
    if (e.tag != "00db") continue;
    ASSERT_LT(video, fixture_->units.size());
    // 0x10 is the AVI index's key frame flag. Comparing with 0 otherwise also rejects any other
    // flag on a non-IDR frame.
    EXPECT_EQ(e.flags, vxtest::is_idr_access_unit(fixture_->units[video]) ? 0x10u : 0u) << "frame " << video;
    ++video;
  }
  // The loop checks just the entries it finds; this catches video frames absent from the index.
  EXPECT_EQ(video, static_cast<size_t>(kFrames));
}

TEST_F(RecordingPeers, SeekOntoPFramesDecodesFromThePrecedingIdr) {
  std::string warned;
  const auto from_es = vxtest::frame_hashes(fixture_->es_path, "", "", &warned);
  EXPECT_EQ(warned, "") << "ffmpeg warned";
  ASSERT_EQ(from_es.size(), static_cast<size_t>(kFrames));
  // 2.22 s lies between frames 55 and 56, well inside the second group of pictures (IDR at 50):
  // an accurate seek decodes from frame 50 and shows frame 56 first.
  const auto seeked = vxtest::frame_hashes(fixture_->avi_path, "-ss 2.22", "-frames:v 5", &warned);
  EXPECT_EQ(warned, "") << "ffmpeg warned";
  ASSERT_EQ(seeked.size(), 5u);
  // Frames 56 to 60 all lie between the IDRs at 50 and 75, so they match the reference only if
  // decoding began at a usable key frame.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seeked[i], from_es[56 + i]) << "frame " << 56 + i;
}

TEST_F(RecordingPeers, GstreamerPlaysTheFile) {
  if (!vxtest::have_program("gst-launch-1.0")) GTEST_SKIP() << "GStreamer not installed";
  std::string out, err;
  // The fakesink discards the pictures, so this covers demuxing, parsing and decoding but not
  // picture content.
  const int status = vxtest::run_command("gst-launch-1.0 -q filesrc location='" + fixture_->avi_path +
                                             "' ! avidemux ! h264parse ! avdec_h264 ! fakesink",
                                         &out, &err);
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(RecordingPeers, EveryStampPatternGivesARateFfprobeAccepts) {
  // Unmeasurable rates (one frame, all stamps equal) and a burst whose rate would round to 0
  // microseconds per frame get 25 frames per second; a scale of 0 would make ffmpeg call the file
  // broken. An ordinary pattern keeps its measured rate.
  struct Case {
    const char *name;
    std::vector<uint32_t> stamps;
    const char *rate;
  };
  std::vector<uint32_t> burst(200, 0);
  // 199 intervals share a single tick. At 90000 ticks per second that is about 11 microseconds in
  // total, or 0.06 per frame, which rounds to 0.
  burst.back() = 1;
  std::vector<uint32_t> steady;
  // 3000 ticks at 90000 per second is one thirtieth of a second, hence the 30/1 expected below.
  for (uint32_t i = 0; i < 50; ++i) steady.push_back(3000 * i);
  const Case cases[] = {{"single", {90000}, "25/1"},
                        {"equal", std::vector<uint32_t>(30, 7), "25/1"},
                        {"burst", burst, "25/1"},
                        {"steady", steady, "30/1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vxtest::temp_path(std::string(c.name) + ".avi");
    AviRecording *rec = AVI_API_Open(path.c_str(), 0, 0);
    ASSERT_NE(rec, nullptr);
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      // The burst's 200 stamps go through the 100 units twice. The second pass restarts at unit 0,
      // an IDR, so the repeated pictures still decode.
      const Bytes p = vxtest::video_packet(c.stamps[i], fixture_->units[i % fixture_->units.size()]);
      AVI_API_Write(rec, p.data(), static_cast<int32_t>(p.size()));
    }
    // Whatever closing prints to stderr is kept out of the test log and is not checked.
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    std::string out, err;
    EXPECT_EQ(vxtest::run_command("ffprobe -v warning -count_frames -show_entries stream=r_frame_rate,nb_read_frames "
                                  "-of default=nw=1 '" + path + "'", &out, &err), 0);
    EXPECT_EQ(err, "") << "ffprobe warned";
    const auto keys = vxtest::ffprobe_keys(out);
    EXPECT_EQ(keys.at("r_frame_rate"), c.rate);
    // Frames with equal stamps must all be kept: 30 for "equal" and 200 for "burst".
    EXPECT_EQ(keys.at("nb_read_frames"), std::to_string(c.stamps.size()));
  }
}
