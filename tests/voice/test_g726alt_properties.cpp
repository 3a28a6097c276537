// Long runs of the mode-68 engine: encoder and decoder kept in step, the invariants that the
// coding step guarantees, and blocks, frames and sample buffers never written beyond their ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "g726alt_block.h"

namespace {

using namespace vxtest;
using vx::voice::G726Alt_DecodeFrame;
using vx::voice::G726Alt_DecodeSamples;
using vx::voice::G726Alt_EncodeFrame;
using vx::voice::G726Alt_EncodeSamples;

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

int16_t clip16(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

// Uniform in [0, 1) from raw generator output (the standard distributions differ between
// libraries; the raw engine sequence does not).
double uniform(std::mt19937 &rng) { return rng() / 4294967296.0; }

// Voiced syllables (a gliding fundamental whose harmonics fall off like a glottal source, with
// a wobbling formant), quieter hissing consonants and pauses, at levels from -46 to -6 dBFS.
std::vector<int16_t> speech_like(int seconds, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t total = static_cast<size_t>(seconds) * kRate;
  std::vector<int16_t> out;
  out.reserve(total);
  double phase = 0.0, hiss_state = 0.0;
  while (out.size() < total) {
    const int len = 400 + static_cast<int>(uniform(rng) * 2400);
    const double kind = uniform(rng);
    const double level = 32768.0 * std::pow(10.0, -(6.0 + 40.0 * uniform(rng)) / 20.0);
    const double f0 = 80.0 + 200.0 * uniform(rng);
    const double glide = (uniform(rng) - 0.5) * 0.4;
    const double formant = 400.0 + 1600.0 * uniform(rng);
    for (int k = 0; k < len; ++k) {
      const double env = std::sin(kPi * k / len);
      double v = 0.0;
      if (kind < 0.6) {
        const double f = f0 * (1.0 + glide * k / len);
        phase += 2.0 * kPi * f / kRate;
        for (int h = 1; h * f < 3400.0; ++h) {
          const double near_formant = std::exp(-std::pow((h * f - formant) / 300.0, 2.0));
          v += std::sin(h * phase) * (1.0 / (h * h) + 0.3 * near_formant / h);
        }
        v *= 0.7;
      } else if (kind < 0.8) {
        // Differenced noise: a hiss with most of its energy high up, 20 dB down.
        const double w = uniform(rng) - 0.5;
        v = 0.2 * (w - hiss_state);
        hiss_state = w;
      } else {
        v = (uniform(rng) - 0.5) * 0.002;
      }
      out.push_back(clip16(v * level * env));
    }
  }
  out.resize(total);
  return out;
}

std::vector<int16_t> white_noise(int seconds, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> out(static_cast<size_t>(seconds) * kRate);
  for (int16_t &s : out) s = static_cast<int16_t>(rng() >> 16);
  return out;
}

// Full-scale square waves and runs of the extreme values: the loudest differences the encoder can
// see, where D wraps.
std::vector<int16_t> full_scale(int seconds, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> out;
  while (out.size() < static_cast<size_t>(seconds) * kRate) {
    const int half = 1 + static_cast<int>(uniform(rng) * 40);
    const int cycles = 1 + static_cast<int>(uniform(rng) * 50);
    for (int c = 0; c < cycles; ++c) {
      for (int k = 0; k < half; ++k) out.push_back(32767);
      for (int k = 0; k < half; ++k) out.push_back(-32768);
    }
  }
  out.resize(static_cast<size_t>(seconds) * kRate);
  return out;
}

struct Signal {
  const char *name;
  std::vector<int16_t> (*make)(int, uint32_t);
  int seconds;
};

void PrintTo(const Signal &s, std::ostream *os) { *os << s.name; }

const Signal kSignals[] = {
    {"speech", speech_like, 180},
    {"noise", white_noise, 60},
    {"full_scale", full_scale, 60},
};

class G726AltLongRun : public testing::TestWithParam<Signal> {};

// Encoder and decoder blocks stay byte-identical when every frame holds a multiple of 8 samples;
// the frame, the samples and both blocks are never written past their ends.
TEST_P(G726AltLongRun, EncoderAndDecoderStayInStep) {
  const Signal &sig = GetParam();
  const std::vector<int16_t> input = sig.make(sig.seconds, 1234);
  std::mt19937 rng(99);
  AltBlock enc, dec;
  size_t pos = 0;
  int frames = 0;
  double signal_energy = 0.0, error_energy = 0.0, output_energy = 0.0;
  while (pos + 480 <= input.size()) {
    const int n = 8 * (1 + static_cast<int>(rng() % 60));  // 8 .. 480
    std::array<uint8_t, 1 + 4 + 120 + 16> frame;
    frame.fill(kGuard);
    G726Alt_EncodeFrame(enc.p(), input.data() + pos, frame.data() + 1, static_cast<int16_t>(n));
    ASSERT_EQ(frame[0], kGuard);
    ASSERT_EQ(frame[3], n / 8);
    for (size_t i = 1 + 4 + 2 * (n / 8); i < frame.size(); ++i) ASSERT_EQ(frame[i], kGuard);

    std::array<int16_t, 1 + 480 + 16> out;
    out.fill(static_cast<int16_t>(0x5A5A));
    G726Alt_DecodeFrame(dec.p(), frame.data() + 1, out.data() + 1);
    ASSERT_EQ(out[0], 0x5A5A);
    for (size_t k = 1 + n; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5A5A);

    ASSERT_TRUE(enc.same_engine_state(dec)) << sig.name << ", frame " << frames;
    ASSERT_TRUE(enc.guards_intact());
    ASSERT_TRUE(dec.guards_intact());
    ASSERT_EQ(enc.mode(), 68);
    ASSERT_EQ(dec.mode(), 68);
    for (int k = 0; k < n; ++k) {
      const double s = input[pos + k], e = s - out[1 + k];
      signal_energy += s * s;
      error_energy += e * e;
      output_energy += static_cast<double>(out[1 + k]) * out[1 + k];
    }
    pos += n;
    ++frames;
  }
  // The decoded signal follows the input at its own level: a gross fault (a sign, a scale, a
  // coefficient update) leaves no positive signal-to-error ratio.
  const double snr_db = 10.0 * std::log10(signal_energy / error_energy);
  const double gain_db = 10.0 * std::log10(output_energy / signal_energy);
  if (std::string(sig.name) == "speech") {
    EXPECT_GT(snr_db, 10.0);
    // The decoder gives back the input's level (what re-encoding in another mode relies on).
    EXPECT_LT(std::fabs(gain_db), 1.0);
  }
  std::printf("%s: SNR %.2f dB, gain %.2f dB over %d frames\n", sig.name, snr_db, gain_db, frames);
  RecordProperty("snr_db", std::to_string(snr_db));
}

INSTANTIATE_TEST_SUITE_P(Signals, G726AltLongRun, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<Signal> &info) { return std::string(info.param.name); });

// What every step leaves in the block, whatever the codes.
void expect_step_invariants(const AltBlock &b, size_t step) {
  ASSERT_NE(b.get(kDQ1), 0) << "step " << step;
  ASSERT_GE(b.get(kYU), 544) << "step " << step;
  ASSERT_LE(b.get(kYU), 5120) << "step " << step;
  ASSERT_TRUE(b.get(kTD) == 0 || b.get(kTD) == 1) << "step " << step;
  ASSERT_GE(b.get(kA2), -12288) << "step " << step;
  ASSERT_LE(b.get(kA2), 12288) << "step " << step;
  // |A1| <= 15360 - A2P with A2P within +-12288.
  ASSERT_LE(std::abs(b.get(kA1)), 27648) << "step " << step;
  ASSERT_GE(b.get(kYL), 34816) << "step " << step;
  ASSERT_LE(b.get(kYL), 327680) << "step " << step;
}

// Random codes, one at a time, through the decoder, with long stretches of one sign that drive
// the reconstruction to the rails and beyond. The reconstruction is recomputed from the fields
// before each step (SR = (SA >> 13) + DQ, exact): the output is SR limited to 16 bits, never
// wrapped, while SR1 keeps (16)(SR >> 1) and so does wrap.
TEST(G726AltDecoder, RandomCodesSaturateAndKeepInvariants) {
  std::mt19937 rng(7);
  AltBlock dec;
  int saturated_high = 0, saturated_low = 0, sr1_wraps = 0;
  constexpr size_t kSteps = 60 * kRate;
  for (size_t step = 0; step < kSteps; ++step) {
    const int stretch = static_cast<int>((step / 4000) % 3);  // 0: any code, 1: positive, 2: negative
    const int code = stretch == 0 ? static_cast<int>(rng() & 3) : static_cast<int>(rng() % 2) + (stretch == 1 ? 0 : 2);
    int64_t SA = int64_t{dec.get(kA1)} * dec.get(kSR1) + int64_t{dec.get(kA2)} * dec.get(kSR2);
    const int history[6] = {kDQ1, kDQ2, kDQ3, kDQ4, kDQ5, kDQ6};
    const int coeffs[6] = {kB1, kB2, kB3, kB4, kB5, kB6};
    for (int i = 0; i < 6; ++i) SA += int64_t{dec.get(coeffs[i])} * dec.get(history[i]);
    const int32_t sr1_before = dec.get(kSR1);

    const int16_t out = dec.decode_one(code);
    const int64_t SR = (SA >> 13) + dec.get(kDQ1);
    ASSERT_EQ(out, std::clamp<int64_t>(SR, -32768, 32767)) << "step " << step << ", SR " << SR;
    ASSERT_EQ(dec.get(kSR1), static_cast<int16_t>(SR >> 1)) << "step " << step;
    ASSERT_EQ(dec.get(kSR2), sr1_before) << "step " << step;
    saturated_high += SR > 32767;
    saturated_low += SR < -32768;
    sr1_wraps += (SR >> 1) != static_cast<int16_t>(SR >> 1);
    expect_step_invariants(dec, step);
  }
  ASSERT_TRUE(dec.guards_intact());
  // The run reached both rails, so the checks above did test the limiting and the wrap.
  EXPECT_GT(saturated_high, 0);
  EXPECT_GT(saturated_low, 0);
  EXPECT_GT(sr1_wraps, 0);
  std::printf("saturated %d high, %d low; SR1 wrapped %d times\n", saturated_high, saturated_low, sr1_wraps);
}

// The encoder obeys the same invariants on loud input where D wraps.
TEST(G726AltEncoder, FullScaleInputKeepsInvariants) {
  const std::vector<int16_t> input = full_scale(20, 5);
  AltBlock enc;
  int codes_seen[4] = {};
  for (size_t k = 0; k < input.size(); ++k) {
    const int code = enc.encode_one(input[k]);
    ASSERT_GE(code, 0);
    ASSERT_LE(code, 3);
    ++codes_seen[code];
    expect_step_invariants(enc, k);
  }
  for (int c = 0; c < 4; ++c) EXPECT_GT(codes_seen[c], 0) << "code " << c;
}

// A block that never went through reset (random bytes): both directions stay free of undefined
// behaviour (the sanitizers abort otherwise), write only their own outputs, and the fields that
// each step limits come out limited.
TEST(G726AltDamagedBlock, AnyContentIsSafe) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    AltBlock block(false);
    for (int i = 2; i < kAltBlockSize; ++i) block.p()[i] = static_cast<uint8_t>(rng());
    if (trial % 4 == 0) {
      // Extremes in every field.
      const uint8_t fill = (trial / 4) % 2 ? 0x80 : 0x7F;
      for (int i = 2; i < kAltBlockSize; ++i) block.p()[i] = (i % 2) ? fill : static_cast<uint8_t>(fill == 0x80 ? 0 : 0xFF);
    }
    const int16_t probe = static_cast<int16_t>(rng());
    if (trial % 2) {
      int16_t samples[16];
      for (int16_t &s : samples) s = static_cast<int16_t>(rng());
      samples[0] = probe;
      uint8_t codes[16 + 4];
      std::fill(std::begin(codes), std::end(codes), kGuard);
      G726Alt_EncodeSamples(block.p(), samples, 16, codes);
      for (int k = 0; k < 16; ++k) ASSERT_LE(codes[k], 3);
      for (int k = 16; k < 20; ++k) ASSERT_EQ(codes[k], kGuard);
    } else {
      uint8_t codes[16];
      for (uint8_t &c : codes) c = static_cast<uint8_t>(rng());  // only the low two bits count
      int16_t samples[16 + 4];
      std::fill(std::begin(samples), std::end(samples), static_cast<int16_t>(0x5A5A));
      G726Alt_DecodeSamples(block.p(), codes, 16, samples);
      for (int k = 16; k < 20; ++k) ASSERT_EQ(samples[k], 0x5A5A);
    }
    ASSERT_GE(block.get(kYU), 544);
    ASSERT_LE(block.get(kYU), 5120);
    ASSERT_TRUE(block.get(kTD) == 0 || block.get(kTD) == 1);
    ASSERT_GE(block.get(kA2), -12288);
    ASSERT_LE(block.get(kA2), 12288);
    ASSERT_TRUE(block.guards_intact());
  }
}

// Only the low two bits of a code byte count.
TEST(G726AltDecoder, CodeBytesUseLowTwoBits) {
  std::mt19937 rng(11);
  uint8_t codes[480], masked[480];
  for (int k = 0; k < 480; ++k) {
    codes[k] = static_cast<uint8_t>(rng());
    masked[k] = codes[k] & 3;
  }
  AltBlock a, b;
  int16_t sa[480], sb[480];
  G726Alt_DecodeSamples(a.p(), codes, 480, sa);
  G726Alt_DecodeSamples(b.p(), masked, 480, sb);
  for (int k = 0; k < 480; ++k) ASSERT_EQ(sa[k], sb[k]);
  EXPECT_TRUE(a.same_engine_state(b));
}

}  // namespace
