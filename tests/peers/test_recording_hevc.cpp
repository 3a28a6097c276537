// Recordings of real H.265 streams (ffmpeg's libx265) in the camera's packet format, beside each
// kind of audio packet, read back by ffprobe, ffmpeg and GStreamer: the codec, compressor code
// and picture size are the elementary stream's, every decoded frame is the elementary stream's,
// the index flags exactly the packets ffprobe calls key frames, and a seek into the middle
// decodes the elementary stream's frames from the IRAP picture before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "h265/h265_scan.h"
#include "library_recording.h"
#include "recording/recording.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "vx_avi/recording.h"

using vxtest::Bytes;

namespace {

constexpr int kFrames = 100;  // 4 s at 25 frames per second

struct Config {
  const char *name;
  int width, height;
  const char *pix_fmt;
  const char *x265_params;
  bool b_frames;
  bool cra = false;  // an IRAP picture after the first is a CRA picture (x265's open GOP)
};

const Config kConfigs[] = {
    // Closed groups of pictures: an IDR picture every second.
    {"640x360 GOP 25 without B-frames", 640, 360, "yuv420p", "keyint=25:min-keyint=25:bframes=0:open-gop=0", false},
    // Coded as 1368x768 with a conformance window; x265's B-frames and open GOP: the IRAP at
    // frame 50 is a CRA picture.
    {"1366x766 B-frames open GOP", 1366, 766, "yuv420p", "keyint=50:bframes=3:open-gop=1", true, true},
    {"Main 10 320x240", 320, 240, "yuv420p10le", "keyint=25:bframes=0", false, true},
    {"4:2:2 352x288", 352, 288, "yuv422p", "keyint=25", true, true},
    {"interlaced 720x576", 720, 576, "yuv420p", "keyint=25:bframes=0:interlace=tff", false, true},
};

// The four audio packets the recording decodes: (coding byte, payload size).
struct AudioKind {
  const char *name;
  uint8_t coding;
  size_t payload;
};
const AudioKind kAudio[] = {{"pcma", 1, 320}, {"pcmu", 2, 320}, {"g726", 0, 120}, {"ima", 0, 164}};

int run(const std::string &command, std::string *out = nullptr, std::string *err = nullptr) {
  std::string o, e;
  const int status = vxtest::run_command(command, out != nullptr ? out : &o, err != nullptr ? err : &e);
  return status;
}

// ffprobe's key-frame flags of the video packets.
std::vector<bool> key_flags(const std::string &input_args) {
  std::string out, err;
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + input_args, &out, &err), 0)
      << err;
  std::vector<bool> keys;
  for (size_t p = 0; p < out.size();) {
    const size_t e = out.find('\n', p);
    keys.push_back(out[p] == 'K');
    p = e == std::string::npos ? out.size() : e + 1;
  }
  return keys;
}

struct Recorded {
  std::string name;
  std::string avi;
};

struct Media {
  Config config;
  std::string es;
  std::vector<Bytes> units;
  std::map<std::string, std::string> probe;  // ffprobe's view of the elementary stream
  std::vector<std::string> hashes;
  std::vector<bool> keys;
  std::vector<Recorded> recordings;  // one per audio kind
};

// The camera's stream: a C6 marker before every IRAP picture, video packets 3600 ticks apart,
// one audio packet of the kind after each frame (its samples do not matter here); fed to the
// library in 4093-byte pieces.
std::string record(const Media &m, size_t which, const AudioKind &a) {
  Bytes stream = vxtest::marker_record(false);
  uint32_t t = 0xFFFFFFFFu - 3600u * 30;  // the clock wraps a second in
  for (size_t i = 0; i < m.units.size(); ++i) {
    if (m.keys[i]) vxtest::append(stream, vxtest::marker_record(true));
    vxtest::append(stream, vxtest::video_packet(t, m.units[i]));
    vxtest::append(stream, vxtest::audio_packet(a.coding, vxtest::pseudo_random_bytes(a.payload, static_cast<uint32_t>(i))));
    t += 3600;
  }
  const std::string path = vxtest::temp_path("hevc-" + std::to_string(which) + "-" + a.name + ".avi");
  EXPECT_TRUE(vxtest::record_with_library(path, stream));
  return path;
}

class HevcRecording : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) return;
    media_ = new std::vector<Media>;
    for (const Config &c : kConfigs) {
      Media m;
      m.config = c;
      m.es = vxtest::temp_path(std::string("hevc-") + std::to_string(media_->size()) + ".hevc");
      ASSERT_TRUE(vxtest::make_h265_stream(m.es, kFrames, c.width, c.height, c.pix_fmt, c.x265_params)) << c.name;
      m.units = vxtest::split_h265_access_units(vxtest::read_file(m.es));
      ASSERT_EQ(m.units.size(), static_cast<size_t>(kFrames)) << c.name;
      std::string out;
      ASSERT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt,profile,has_b_frames "
                    "-of default=nw=1 '" + m.es + "'", &out), 0);
      m.probe = vxtest::ffprobe_keys(out);
      std::string errors;
      m.hashes = vxtest::frame_hashes(m.es, "", "", &errors, "error");
      EXPECT_EQ(errors, "");
      m.keys = key_flags("'" + m.es + "'");
      ASSERT_EQ(m.keys.size(), static_cast<size_t>(kFrames)) << c.name;
      // The streams are what their names say.
      EXPECT_EQ(std::stoi(m.probe.at("has_b_frames")) > 0, c.b_frames) << c.name;
      const bool cra = std::any_of(m.units.begin() + 1, m.units.end(), [](const Bytes &u) {
        return vx::h265::first_slice_type(u.data(), u.size()) == vx::h265::kNalCra;
      });
      EXPECT_EQ(cra, c.cra) << c.name;
      media_->push_back(std::move(m));
    }
    for (size_t i = 0; i < media_->size(); ++i)
      for (const AudioKind &a : kAudio) (*media_)[i].recordings.push_back({a.name, record((*media_)[i], i, a)});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (media_ == nullptr) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
  static std::vector<Media> *media_;
};

std::vector<Media> *HevcRecording::media_ = nullptr;

TEST_F(HevcRecording, CodecAndSizeAreTheElementaryStreams) {
  for (const Media &m : *media_) {
    for (const Recorded &r : m.recordings) {
      SCOPED_TRACE(std::string(m.config.name) + ", " + r.name);
      EXPECT_EQ(m.probe.at("codec_name"), "hevc");
      std::string out, err;
      ASSERT_EQ(run("ffprobe -v warning -select_streams v -show_entries "
                    "stream=codec_name,codec_tag_string,width,height,pix_fmt,profile -of default=nw=1 '" + r.avi + "'",
                    &out, &err), 0);
      EXPECT_EQ(err, "") << "ffprobe warned";
      const auto keys = vxtest::ffprobe_keys(out);
      EXPECT_EQ(keys.at("codec_name"), "hevc");
      EXPECT_EQ(keys.at("codec_tag_string"), "H265");
      for (const char *k : {"width", "height", "pix_fmt", "profile"}) EXPECT_EQ(keys.at(k), m.probe.at(k)) << k;
      // The header itself: the codes of the stream header and the bitmap header, and the sizes.
      const Bytes header = vxtest::read_file(r.avi);
      ASSERT_GE(header.size(), 2048u);
      EXPECT_EQ(std::string(header.begin() + 112, header.begin() + 116), "H265");
      EXPECT_EQ(std::string(header.begin() + 196, header.begin() + 200), "H265");
      EXPECT_EQ(std::to_string(vx::load_le32(header.data() + 64)), m.probe.at("width"));
      EXPECT_EQ(std::to_string(vx::load_le32(header.data() + 68)), m.probe.at("height"));
      EXPECT_EQ(std::to_string(vx::load_le32(header.data() + 184)), m.probe.at("width"));
      EXPECT_EQ(std::to_string(vx::load_le32(header.data() + 188)), m.probe.at("height"));
    }
  }
}

TEST_F(HevcRecording, DecodedFramesAndKeyFlagsAreTheElementaryStreams) {
  for (const Media &m : *media_) {
    ASSERT_EQ(m.hashes.size(), static_cast<size_t>(kFrames)) << m.config.name;
    for (const Recorded &r : m.recordings) {
      SCOPED_TRACE(std::string(m.config.name) + ", " + r.name);
      std::string errors;
      EXPECT_EQ(vxtest::frame_hashes(r.avi, "", "", &errors, "error"), m.hashes);
      EXPECT_EQ(errors, "");
      EXPECT_EQ(key_flags("'" + r.avi + "'"), m.keys);
      const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(r.avi));
      ASSERT_EQ(avi.error, "");
      EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
    }
  }
}

// 2.22 s lies between frames 55 and 56, inside the group of pictures of the IRAP picture at 50 or
// 75. Without B-frames an accurate seek shows frame 56 first, as for H.264. With B-frames the
// AVI carries decoding order only, so ffmpeg's times of the decoded pictures lag by its reorder
// delay (has_b_frames): the first frame shown is up to that many frames earlier, and every frame
// from there on is the elementary stream's.
TEST_F(HevcRecording, SeekIntoTheMiddleDecodesTheElementaryStreamsFrames) {
  for (const Media &m : *media_) {
    SCOPED_TRACE(m.config.name);
    std::string errors;
    const std::vector<std::string> seeked = vxtest::frame_hashes(m.recordings.front().avi, "-ss 2.22", "-frames:v 8", &errors, "error");
    EXPECT_EQ(errors, "");
    ASSERT_EQ(seeked.size(), 8u);
    const auto first = std::find(m.hashes.begin(), m.hashes.end(), seeked.front());
    ASSERT_NE(first, m.hashes.end()) << "a picture the elementary stream does not have";
    const auto index = static_cast<int>(first - m.hashes.begin());
    const int delay = std::stoi(m.probe.at("has_b_frames"));
    if (m.config.b_frames) {
      EXPECT_GE(index, 56 - delay);
      EXPECT_LE(index, 56);
    } else {
      EXPECT_EQ(index, 56);
    }
    for (size_t i = 0; i < seeked.size(); ++i) EXPECT_EQ(seeked[i], m.hashes[static_cast<size_t>(index) + i]) << i;
  }
}

TEST_F(HevcRecording, GstreamerFindsAndDecodesH265Video) {
  if (!vxtest::have_program("gst-launch-1.0")) GTEST_SKIP() << "GStreamer not installed";
  for (const Media &m : *media_) {
    SCOPED_TRACE(m.config.name);
    const std::string &avi = m.recordings.front().avi;
    std::string out, err;
    ASSERT_EQ(run("gst-launch-1.0 -v filesrc location='" + avi + "' ! avidemux ! fakesink", &out, &err), 0) << err;
    EXPECT_NE(out.find("video/x-h265"), std::string::npos) << out;
    // GStreamer's own parser and libav's decoder through every frame.
    const int status = run("gst-launch-1.0 -q filesrc location='" + avi +
                               "' ! avidemux ! h265parse ! avdec_h265 ! fakesink",
                           &out, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
  }
}

}  // namespace

namespace {

// libx264 streams of every kind a camera sends, each access unit through the codec decision:
// none is taken for H.265, the first one decides H.264, and the recording stays "H264".
TEST(CodecDecision, NoLibx264StreamIsTakenForH265) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char *name;
    const char *options;
  };
  const Case cases[] = {
      {"GOP 25 with delimiters", "-g 25 -bf 0 -x264-params aud=1"},
      {"B-frames, open GOP", "-g 50 -bf 3 -x264-params open-gop=1"},
      {"Baseline, four slices", "-profile:v baseline -slices 4"},
      {"periodic intra refresh", "-x264-params intra-refresh=1:keyint=25"},
      {"4:2:2", "-pix_fmt yuv422p"},
      {"High 10", "-pix_fmt yuv420p10le"},
      {"interlaced", "-flags +ildct+ilme"},
      {"1366x766 cropped", "-s 1366x766"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string es = vxtest::temp_path("decision.h264");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 60 "
                                  "-c:v libx264 -preset ultrafast " + std::string(c.options) + " -f h264 '" + es + "'"),
              0);
    const std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
    ASSERT_GE(units.size(), 60u);
    for (size_t i = 0; i < units.size(); ++i) {
      vx::annexb::Codec codec = vx::annexb::Codec::kH265;
      const bool decided = vx::recording::video_codec_of(units[i].data(), static_cast<int32_t>(units[i].size()), &codec);
      EXPECT_TRUE(decided || i > 0) << "the first access unit decides";
      EXPECT_TRUE(!decided || codec == vx::annexb::Codec::kH264) << "access unit " << i;
    }
    const std::string avi = vxtest::temp_path("decision.avi");
    AviRecording *rec = AVI_API_Open(avi.c_str(), 0, 0);
    ASSERT_NE(rec, nullptr);
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes p = vxtest::video_packet(static_cast<uint32_t>(3600 * i), units[i]);
      AVI_API_Write(rec, p.data(), static_cast<int32_t>(p.size()));
    }
    testing::internal::CaptureStderr();
    AVI_API_Close(rec);
    testing::internal::GetCapturedStderr();
    const Bytes header = vxtest::read_file(avi);
    ASSERT_GE(header.size(), 2048u);
    EXPECT_EQ(std::string(header.begin() + 112, header.begin() + 116), "H264");
  }
}

}  // namespace
