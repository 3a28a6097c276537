// Camera streams with audio of each kind, recorded and read back by ffmpeg: the AVI's PCM track
// holds exactly what the voice decoder gives for the packets, in sync with the video.
// Each recording decodes on states of its own, reset when it is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library_recording.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"
#include "vx_avi/voice.h"

using vxtest::Bytes;

namespace {

constexpr int kFrames = 100;  // 4 s of video

struct AudioKindCase {
  const char *name;
  int16_t mode;
  uint8_t audio_coding;
  int samples_per_packet;
  size_t payload_bytes;
};

const AudioKindCase kKinds[] = {
    {"pcma", VOICE_MODE_PCMA, 1, 320, 320},
    {"pcmu", VOICE_MODE_PCMU, 2, 320, 320},
    {"g726", VOICE_MODE_G726_16, 0, 480, 120},
    {"ima", VOICE_MODE_IMA, 0, 321, 164},
};

std::vector<Bytes> &access_units() {
  static std::vector<Bytes> units;
  if (units.empty()) {
    const std::string es = vxtest::temp_path("audio-video.h264");
    if (vxtest::make_h264_stream(es, kFrames)) units = vxtest::split_access_units(vxtest::read_file(es));
  }
  return units;
}

// Camera audio payloads: the signal encoded with our own encoder, packet by packet.
std::vector<Bytes> encode_payloads(const AudioKindCase &kind, const std::vector<int16_t> &signal) {
  uint8_t state[VOICE_CODEC_STATE_SIZE];
  EXPECT_EQ(QV_VOICE_EncReset(state, kind.mode), 0u);
  std::vector<Bytes> payloads;
  for (size_t pos = 0; pos + kind.samples_per_packet <= signal.size(); pos += kind.samples_per_packet) {
    uint8_t frame[VOICE_MAX_FRAME_BYTES];
    EXPECT_EQ(QV_VOICE_EncodeFrame(state, signal.data() + pos, frame, static_cast<int16_t>(kind.samples_per_packet)), 0u);
    EXPECT_EQ(2u * frame[2], kind.payload_bytes);
    payloads.emplace_back(frame + 4, frame + 4 + kind.payload_bytes);
  }
  return payloads;
}

// What the voice decoder gives for the payloads in order, as 16-bit little-endian PCM.
Bytes reference_pcm(const AudioKindCase &kind, const std::vector<Bytes> &payloads, uint8_t *state) {
  Bytes pcm;
  for (const Bytes &p : payloads) {
    Bytes frame = {0x00, 0x01, static_cast<uint8_t>(p.size() / 2), 0x00};
    frame.insert(frame.end(), p.begin(), p.end());
    int16_t samples[VOICE_MAX_SAMPLES];
    int16_t n = 0;
    EXPECT_EQ(QV_VOICE_DecodeFrame(state, frame.data(), samples, &n), 0u) << kind.name;
    for (int i = 0; i < n; ++i) {
      pcm.push_back(static_cast<uint8_t>(samples[i]));
      pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
    }
  }
  return pcm;
}

// Video packets 3600 ticks apart with the audio packets interleaved by time, behind markers.
// The audio's time is counted from the samples each payload gives.
std::string record_stream(const std::string &name, uint8_t audio_coding, const std::vector<Bytes> &payloads,
                          const std::vector<int> &samples_of_payload) {
  const std::vector<Bytes> &units = access_units();
  Bytes stream;
  size_t next_audio = 0;
  long audio_samples = 0;
  for (size_t f = 0; f < units.size(); ++f) {
    vxtest::append(stream, vxtest::marker_record(false));
    vxtest::append(stream, vxtest::video_packet(static_cast<uint32_t>(f * 3600), units[f]));
    const double video_end = (f + 1) / 25.0;
    while (next_audio < payloads.size() && audio_samples / 8000.0 < video_end) {
      audio_samples += samples_of_payload[next_audio];
      vxtest::append(stream, vxtest::audio_packet(audio_coding, payloads[next_audio++]));
    }
  }
  while (next_audio < payloads.size()) vxtest::append(stream, vxtest::audio_packet(audio_coding, payloads[next_audio++]));

  const std::string path = vxtest::temp_path(name + ".avi");
  EXPECT_TRUE(vxtest::record_with_library(path, stream, 7919));
  return path;
}

// The end time of a stream's last packet (decoding time plus duration), as ffprobe reads it.
double probe_end_time(const std::string &path, const char *stream) {
  std::string out, err;
  EXPECT_EQ(vxtest::run_command(std::string("ffprobe -v warning -select_streams ") + stream +
                                    " -show_entries packet=dts_time,duration_time -of csv=p=0 '" + path + "'",
                                &out, &err),
            0);
  EXPECT_EQ(err, "") << "ffprobe warned";
  std::istringstream in(out);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  const auto comma = last.find(',');
  if (comma == std::string::npos) return -1;
  return std::atof(last.substr(0, comma).c_str()) + std::atof(last.substr(comma + 1).c_str());
}

// ffmpeg's command line notes a guessed channel layout for every mono WAVEFORMATEX stream, its
// own AVI files included: the format has no field for it. Any other line is a real warning.
std::string without_layout_note(const std::string &err) {
  std::istringstream in(err);
  std::string line, rest;
  while (std::getline(in, line))
    if (line.rfind("Guessed Channel Layout", 0) != 0) rest += line + "\n";
  return rest;
}

class RecordingAudio : public testing::TestWithParam<AudioKindCase> {
 protected:
  void SetUp() override {
    if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (access_units().size() != static_cast<size_t>(kFrames)) GTEST_FAIL() << "could not make the H.264 stream";
  }
};

}  // namespace

TEST_P(RecordingAudio, FfmpegDecodesExactlyTheDecoderOutput) {
  const AudioKindCase &kind = GetParam();
  // Two recordings in a row: the second decodes on states reset at its open, as the first (for
  // G.726, whose decoder adapts, this is what tells them apart from a state carried across).
  for (int recording = 0; recording < 2; ++recording) {
    SCOPED_TRACE(testing::Message() << kind.name << " recording " << recording);
    const std::vector<int16_t> signal = vxtest::speech_like_signal(32000, 11 + recording);
    const std::vector<Bytes> payloads = encode_payloads(kind, signal);
    uint8_t fresh[VOICE_CODEC_STATE_SIZE];
    ASSERT_EQ(QV_VOICE_DecReset(fresh, kind.mode), 0u);
    const Bytes expected = reference_pcm(kind, payloads, fresh);
    const std::string path =
        record_stream(kind.name, kind.audio_coding, payloads, std::vector<int>(payloads.size(), kind.samples_per_packet));

    std::string pcm_path = vxtest::temp_path("track.raw"), err;
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v warning -y -i '" + path +
                                      "' -map 0:a -c:a pcm_s16le -f s16le '" + pcm_path + "'",
                                  nullptr, &err),
              0)
        << err;
    EXPECT_EQ(without_layout_note(err), "") << "ffmpeg warned";
    const Bytes track = vxtest::read_file(pcm_path);
    ASSERT_EQ(track.size(), expected.size());
    EXPECT_TRUE(track == expected) << "the AVI's PCM differs from the decoder's";

    std::string info;
    vxtest::run_command("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                        "-of default=nw=1 '" + path + "'", &info);
    EXPECT_EQ(info, "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\n");

    const double video = probe_end_time(path, "v:0");
    const double audio = probe_end_time(path, "a:0");
    EXPECT_NEAR(video, 4.0, 1e-6);
    EXPECT_NEAR(audio, video, kind.samples_per_packet / 8000.0) << "audio within one packet of the video";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordingAudio, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<AudioKindCase> &info) { return std::string(info.param.name); });

// G.711 in packets of other sizes than 320 bytes (cameras send 20 ms, 160 bytes), odd sizes
// included: one sample per byte, equal to ffmpeg's own A-law / mu-law decoding of the payloads, and
// the audio ends within one packet of the video.
TEST(RecordingG711Sizes, PcmEqualsFfmpegDecodingOfThePayloads) {
  if (!vxtest::have_program("ffmpeg") || !vxtest::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  ASSERT_EQ(access_units().size(), static_cast<size_t>(kFrames));
  struct Case {
    const char *name;
    int16_t mode;
    uint8_t audio_coding;
    const char *ffmpeg_format;
    std::vector<int> sizes;  // payload sizes, repeated
  };
  const Case cases[] = {
      {"pcma-160", VOICE_MODE_PCMA, 1, "alaw", {160}},
      {"pcmu-160", VOICE_MODE_PCMU, 2, "mulaw", {160}},
      {"pcma-160-320", VOICE_MODE_PCMA, 1, "alaw", {160, 320, 160}},
      {"pcmu-odd", VOICE_MODE_PCMU, 2, "mulaw", {161, 79, 1, 480, 239}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The codes of 4 s of speech from our encoder, cut into packets of the case's sizes.
    const std::vector<int16_t> signal = vxtest::speech_like_signal(32000, 5);
    uint8_t state[VOICE_CODEC_STATE_SIZE];
    ASSERT_EQ(QV_VOICE_EncReset(state, c.mode), 0u);
    Bytes codes;
    for (size_t pos = 0; pos < signal.size(); pos += 320) {
      uint8_t frame[VOICE_MAX_FRAME_BYTES];
      ASSERT_EQ(QV_VOICE_EncodeFrame(state, signal.data() + pos, frame, 320), 0u);
      codes.insert(codes.end(), frame + 4, frame + 4 + 320);
    }
    std::vector<Bytes> payloads;
    std::vector<int> samples;
    for (size_t pos = 0, k = 0; pos < codes.size(); ++k) {
      const size_t n = std::min<size_t>(static_cast<size_t>(c.sizes[k % c.sizes.size()]), codes.size() - pos);
      payloads.emplace_back(codes.begin() + static_cast<std::ptrdiff_t>(pos), codes.begin() + static_cast<std::ptrdiff_t>(pos + n));
      samples.push_back(static_cast<int>(n));
      pos += n;
    }
    const std::string path = record_stream(c.name, c.audio_coding, payloads, samples);

    const std::string codes_path = vxtest::temp_path(std::string(c.name) + ".codes");
    vxtest::write_file(codes_path, codes);
    const std::string expected_path = vxtest::temp_path(std::string(c.name) + ".expected");
    const std::string track_path = vxtest::temp_path(std::string(c.name) + ".track");
    std::string err;
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f " + std::string(c.ffmpeg_format) + " -ar 8000 -ac 1 -i '" +
                                      codes_path + "' -c:a pcm_s16le -f s16le '" + expected_path + "'",
                                  nullptr, &err),
              0)
        << err;
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v warning -y -i '" + path + "' -map 0:a -c:a pcm_s16le -f s16le '" +
                                      track_path + "'",
                                  nullptr, &err),
              0)
        << err;
    EXPECT_EQ(without_layout_note(err), "") << "ffmpeg warned";
    const Bytes expected = vxtest::read_file(expected_path);
    const Bytes track = vxtest::read_file(track_path);
    ASSERT_EQ(expected.size(), 2 * codes.size());
    ASSERT_EQ(track.size(), expected.size());
    EXPECT_TRUE(track == expected) << "the AVI's PCM differs from ffmpeg's decoding of the payloads";

    const double video = probe_end_time(path, "v:0");
    const double audio = probe_end_time(path, "a:0");
    EXPECT_NEAR(video, 4.0, 1e-6);
    const int largest = *std::max_element(c.sizes.begin(), c.sizes.end());
    EXPECT_NEAR(audio, video, largest / 8000.0) << "audio within one packet of the video";
  }
}
