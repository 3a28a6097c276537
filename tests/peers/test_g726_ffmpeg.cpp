// G.726 payloads of the voice exports read by ffmpeg: modes 4 to 6 as raw least-significant-bit-
// first streams (ffmpeg's "g726le") and modes 36 to 38 as most-significant-bit-first streams
// ("g726"). ffmpeg's G.726 arithmetic is not the Recommendation's bit for bit, so its decoded
// samples are not ours; what must hold is that our streams decode in it to audio as close to the
// input as its own encoder's streams do. A wrong packing decodes to noise. 40 kbit/s is left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/g726_vectors.h"
#include "support/test_files.h"
#include "vx_avi/voice.h"

namespace {

constexpr int kFrameSamples = 480;
constexpr int kFrames = 333;  // about 20 s

struct Case {
  int16_t mode;
  int b;
  const char *format;  // ffmpeg's raw format and codec for that packing
  const char *codec;
};

constexpr Case kCases[] = {
    {VOICE_MODE_G726_16, 2, "g726le", "adpcm_g726le"},
    {VOICE_MODE_G726_24, 3, "g726le", "adpcm_g726le"},
    {VOICE_MODE_G726_32, 4, "g726le", "adpcm_g726le"},
    {VOICE_MODE_G726_16_MSB, 2, "g726", "adpcm_g726"},
    {VOICE_MODE_G726_24_MSB, 3, "g726", "adpcm_g726"},
    {VOICE_MODE_G726_32_MSB, 4, "g726", "adpcm_g726"},
};

std::vector<uint8_t> to_bytes(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * samples.size());
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

std::vector<int16_t> to_samples(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &out) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double x = ref[i];
    const double e = x - (i < out.size() ? out[i] : 0);
    signal += x * x;
    noise += e * e;
  }
  return 10.0 * std::log10(signal / (noise > 0.0 ? noise : 1.0));
}

// The payloads of consecutive 480-sample frames, concatenated.
std::vector<uint8_t> our_stream(const Case &c, const std::vector<int16_t> &input) {
  std::vector<uint8_t> block(VOICE_CODEC_STATE_SIZE), frame(VOICE_MAX_FRAME_BYTES), stream;
  EXPECT_EQ(QV_VOICE_EncReset(block.data(), c.mode), VOICE_OK);
  for (size_t at = 0; at + kFrameSamples <= input.size(); at += kFrameSamples) {
    EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), input.data() + at, frame.data(), kFrameSamples), VOICE_OK);
    const size_t payload = 2 * static_cast<size_t>(frame[2]);
    EXPECT_EQ(payload, static_cast<size_t>(kFrameSamples * c.b / 8));
    stream.insert(stream.end(), frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(payload));
  }
  return stream;
}

std::vector<int16_t> ffmpeg_decode(const Case &c, const std::string &coded, const std::string &name) {
  const std::string out = vxtest::temp_path(name + ".s16");
  std::string err;
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f ") + c.format + " -code_size " +
                          std::to_string(c.b) + " -sample_rate 8000 -i '" + coded +
                          "' -f s16le -ac 1 -ar 8000 '" + out + "'";
  EXPECT_EQ(vxtest::run_command(cmd, nullptr, &err), 0) << cmd << "\n" << err;
  return to_samples(vxtest::read_file(out));
}

std::vector<int16_t> ffmpeg_round_trip(const Case &c, const std::string &pcm, const std::string &name) {
  const std::string coded = vxtest::temp_path(name + ".ffmpeg.g726");
  std::string err;
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f s16le -ar 8000 -ac 1 -i '") + pcm +
                          "' -c:a " + c.codec + " -code_size " + std::to_string(c.b) + " -f " + c.format +
                          " '" + coded + "'";
  EXPECT_EQ(vxtest::run_command(cmd, nullptr, &err), 0) << cmd << "\n" << err;
  return ffmpeg_decode(c, coded, name + ".ffmpeg");
}

TEST(G726PeerFfmpeg, OurStreamsDecodeAsWellAsItsOwn) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  auto input = vxtest::speech_like(static_cast<size_t>(kFrames) * kFrameSamples, 31337);
  const std::string pcm = vxtest::temp_path("g726_input.s16");
  vxtest::write_file(pcm, to_bytes(input));
  for (const Case &c : kCases) {
    const std::string name = "g726_mode" + std::to_string(c.mode);
    SCOPED_TRACE(name);
    const std::string coded = vxtest::temp_path(name + ".g726");
    vxtest::write_file(coded, our_stream(c, input));
    const auto ours = ffmpeg_decode(c, coded, name);
    ASSERT_EQ(ours.size(), input.size());
    const auto theirs = ffmpeg_round_trip(c, pcm, name);
    ASSERT_GE(theirs.size(), input.size());
    const double ours_db = snr_db(input, ours);
    const double theirs_db = snr_db(input, theirs);
    EXPECT_NEAR(ours_db, theirs_db, 1.5) << "SNR ours " << ours_db << " dB, ffmpeg's " << theirs_db << " dB";
    EXPECT_GT(ours_db, 3.0 * c.b) << "barely above noise";
    // The other packing's reading of the same bytes is noise: the comparison sees the packing.
    Case crossed = c;
    const bool lsb = std::string(c.format) == "g726le";
    crossed.format = lsb ? "g726" : "g726le";
    const double crossed_db = snr_db(input, ffmpeg_decode(crossed, coded, name + ".crossed"));
    EXPECT_LT(crossed_db, ours_db - 6.0) << "read in the other packing: " << crossed_db << " dB";
  }
}

}  // namespace
