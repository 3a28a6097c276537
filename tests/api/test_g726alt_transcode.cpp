// Transcoder selector 100 through the exports: mode-68 frames become G.726 16 kbit/s frames of the
// same length, re-encoded from the mode-68 decoding, at the same sound level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vx_avi/voice.h"

namespace {

constexpr int kFrameSamples = 160;  // 20 ms, 20 payload words in both modes

// Voiced syllables at conversational levels (about -40 to -12 dBFS peaks) with short pauses.
std::vector<int16_t> speech_like(int seconds) {
  // Each pass of the outer loop makes one syllable, at 8000 samples a second. The generator starts
  // from a constant, so each run sees the same signal and a failure can be repeated.
  std::vector<int16_t> s(static_cast<size_t>(seconds) * 8000);
  uint32_t x = 12345;
  double phase = 0.0;
  size_t pos = 0;
  while (pos < s.size()) {
    x = x * 1664525u + 1013904223u;
    // Length runs from 800 to 3199 samples (100 to 400 ms) and pitch from 90 to 269 Hz. The
    // loudest level, 12 dB below 32768, is about 8231, and the factor 0.6 keeps the result well
    // inside 16 bits.
    const size_t len = 800 + (x >> 20) % 2400;
    const double level = 32768.0 * std::pow(10.0, -(12.0 + ((x >> 8) % 28)) / 20.0);
    const double f0 = 90.0 + (x >> 12) % 180;
    for (size_t k = 0; k < len && pos < s.size(); ++k, ++pos) {
      // The phase carries over between syllables, so a new pitch does not restart the wave.
      phase += 2.0 * 3.14159265358979323846 * f0 / 8000.0;
      double v = 0.0;
      // Harmonics stop below 3400 Hz: at a pitch of 100 Hz the last one is h = 33.
      for (int h = 1; h * f0 < 3400.0; ++h) v += std::sin(h * phase) / (h * h);
      // Half a sine wave over the syllable starts at zero and falls back towards it, which makes
      // the short pauses.
      const double env = std::sin(3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(len));
      s[pos] = static_cast<int16_t>(std::lround(0.6 * level * env * v));
    }
  }
  return s;
}

// A plain sum of squares, not a mean, so two energies compare only over equally many samples.
double energy(const std::vector<int16_t> &s) {
  double e = 0.0;
  for (int16_t v : s) e += static_cast<double>(v) * v;
  return e;
}

TEST(VoiceTranscodeG726, SameLengthSameLevelAndTheReencodingOfTheDecodedFrame) {
  const std::vector<int16_t> input = speech_like(20);
  // The engines adapt from frame to frame, so each role keeps a block of its own and runs over the
  // same frames in the same order as the transcoder.
  std::vector<uint8_t> enc68(VOICE_CODEC_STATE_SIZE), dec68(VOICE_CODEC_STATE_SIZE), enc4(VOICE_CODEC_STATE_SIZE),
      dec4(VOICE_CODEC_STATE_SIZE), trans(VOICE_TRANSCODE_STATE_SIZE);
  ASSERT_EQ(QV_VOICE_EncReset(enc68.data(), VOICE_MODE_G726_16_ALT), 0u);
  ASSERT_EQ(QV_VOICE_DecReset(dec68.data(), VOICE_MODE_G726_16_ALT), 0u);
  ASSERT_EQ(QV_VOICE_EncReset(enc4.data(), VOICE_MODE_G726_16), 0u);
  ASSERT_EQ(QV_VOICE_DecReset(dec4.data(), VOICE_MODE_G726_16), 0u);
  ASSERT_EQ(QV_VOICE_TransCodeReset(trans.data(), VOICE_TRANSCODE_G726_16), 0u);

  std::vector<int16_t> out68, out4;
  for (size_t pos = 0; pos + kFrameSamples <= input.size(); pos += kFrameSamples) {
    uint8_t frame[4 + 40 + 8];
    // The last 8 of the 52 bytes lie past the 44-byte frame and must keep 0xEE.
    std::memset(frame, 0xEE, sizeof frame);
    ASSERT_EQ(QV_VOICE_EncodeFrame(enc68.data(), input.data() + pos, frame, kFrameSamples), 0u);
    ASSERT_EQ(frame[2], 20);

    // The mode-68 decoding, and its re-encoding in mode 4 on blocks of our own.
    int16_t pcm68[VOICE_MAX_SAMPLES], count = 0;
    uint8_t copy[4 + 40];
    // Taken before the transcoder call, which rewrites the frame in place.
    std::memcpy(copy, frame, sizeof copy);
    ASSERT_EQ(QV_VOICE_DecodeFrame(dec68.data(), copy, pcm68, &count), 0u);
    ASSERT_EQ(count, kFrameSamples);
    uint8_t expected[4 + 40];
    ASSERT_EQ(QV_VOICE_EncodeFrame(enc4.data(), pcm68, expected, count), 0u);

    ASSERT_EQ(QV_VOICE_TransCodeFrame(trans.data(), frame), 0u);
    ASSERT_EQ(0, std::memcmp(frame, expected, sizeof expected)) << "frame at sample " << pos;
    for (size_t i = 4 + 40; i < sizeof frame; ++i) ASSERT_EQ(frame[i], 0xEE) << "frame grew";

    int16_t pcm4[VOICE_MAX_SAMPLES];
    ASSERT_EQ(QV_VOICE_DecodeFrame(dec4.data(), frame, pcm4, &count), 0u);
    ASSERT_EQ(count, kFrameSamples);
    out68.insert(out68.end(), pcm68, pcm68 + kFrameSamples);
    out4.insert(out4.end(), pcm4, pcm4 + kFrameSamples);
  }
  // The transcoder's decoder half has run the mode-68 engine over the same frames.
  EXPECT_EQ(0, std::memcmp(trans.data() + VOICE_TRANSCODE_DECODER_OFFSET + 2, dec68.data() + 2, 50));

  // Cut to the length that was coded, so that both energies cover the same samples even if the
  // input did not end on a frame boundary.
  const std::vector<int16_t> used(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(out4.size()));
  const double level68 = 10.0 * std::log10(energy(out68) / energy(used));
  const double level4 = 10.0 * std::log10(energy(out4) / energy(out68));
  EXPECT_LT(std::fabs(level68), 1.0) << "mode-68 decoding against the input: " << level68 << " dB";
  EXPECT_LT(std::fabs(level4), 1.0) << "transcoded against the mode-68 decoding: " << level4 << " dB";
  std::printf("level: mode 68 %+.2f dB against the input, transcoded %+.2f dB against mode 68\n", level68, level4);
}

}  // namespace
