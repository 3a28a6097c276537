/*
 * Tests the ADPCM voice codec at two levels: raw sample coding on a small state block, and whole
 * frames in modes 3, 35 and 67. Synthetic speech goes through an encoder block and a decoder
 * block, and the tests compare their states, the packed bytes and the signal-to-noise ratio. The
 * state persists between calls, so a stream's samples or frames must go through its block in
 * order. Guard values around states, frames and sample buffers reveal writes outside the expected
 * range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "common/byte_order.h"
#include "voice/adpcm.h"
#include "vx_avi/voice.h"

using namespace vx::voice;

namespace {

constexpr uint8_t kGuard = 0xA5;
// Reads as 23130 as a sample; unwritten places in the sample buffers are recognised by it.
constexpr int16_t kGuardSample = 0x5A5A;

// A state block placed at an odd address, with guard bytes on both sides of its five bytes.
struct Block {
  // The state takes raw[1] to raw[5]: mode in two bytes, predicted value in two, step index in
  // one. raw[0] and raw[6] to raw[15] remain guards.
  uint8_t raw[16];
  uint8_t *state() { return raw + 1; }
  // The mode is stored before the reset, which leaves it in place and clears the predicted value
  // and the step index.
  Block(int16_t mode) {
    std::memset(raw, kGuard, sizeof raw);
    vx::store_le16(state(), static_cast<uint16_t>(mode));
    ADPCM_Reset(state());
  }
  int predicted() { return vx::load_le16s(state() + 2); }
  // The index byte is read as signed, so a stored 0xFF is -1 and not 255.
  int index() { return static_cast<int8_t>(state()[4]); }
  // Nothing is clamped here, which lets tests plant step indexes outside 0 to 88.
  void set(int predicted, int index) {
    vx::store_le16(state() + 2, static_cast<uint16_t>(predicted));
    state()[4] = static_cast<uint8_t>(index);
  }
};

// A voiced-speech-like signal: a few harmonics of a wandering pitch under a syllable envelope.
std::vector<int16_t> speech_like(int n, unsigned seed) {
  // A fixed seed per test makes the noise repeat from run to run.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> out(static_cast<size_t>(n));
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i / 8000.0;
    const double pitch = 120.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
    // The phase is accumulated rather than computed as pitch times t, because the pitch changes
    // with each sample and the waveform must stay continuous.
    phase += 2 * std::numbers::pi * pitch / 8000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t);
    double v = 0.0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
    v = 9000.0 * envelope * v + noise(rng);
    // The normal noise has no upper bound, so the value is limited before the cast; otherwise a
    // peak could wrap to the other sign.
    out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
  return out;
}

// Ratio of signal energy to error energy in decibels. The error is floored at 1, so an exact copy
// gives a finite result: energy 1000000 with no error gives 60 dB. A silent reference gives minus
// infinity.
double snr_db(const int16_t *reference, const int16_t *decoded, int n) {
  double signal = 0.0, error = 0.0;
  for (int i = 0; i < n; ++i) {
    signal += double(reference[i]) * reference[i];
    error += double(reference[i] - decoded[i]) * (reference[i] - decoded[i]);
  }
  return 10.0 * std::log10(signal / std::fmax(error, 1.0));
}

// A frame buffer with guard bytes beyond the longest frame.
struct FrameBuffer {
  // The length is one byte counting 16-bit words, so a frame has at most 4 + 2 * 255 = 514 bytes
  // and at least 86 guard bytes follow it.
  uint8_t bytes[600];
  FrameBuffer() { std::memset(bytes, kGuard, sizeof bytes); }
  int length() const { return bytes[2]; }
  int size() const { return 4 + 2 * length(); }
  // The guard starts where the frame's own length byte says it ends, so an encoder that writes
  // more than it declares is caught. The header must be filled in before this is called.
  bool guard_intact() const {
    for (size_t i = static_cast<size_t>(size()); i < sizeof bytes; ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

struct Decoded {
  int16_t samples[600];
  // Starts at -1 so that a decoder that never reports a count is told apart from one that reports
  // 0.
  int16_t count = -1;
  Decoded() {
    for (auto &s : samples) s = kGuardSample;
  }
  // Samples from count onwards must be untouched; with a negative count the whole array must be.
  bool guard_intact() const {
    for (int i = count < 0 ? 0 : count; i < 600; ++i)
      if (samples[i] != kGuardSample) return false;
    return true;
  }
};

}  // namespace

TEST(AdpcmState, ResetTouchesOnlyItsThreeFields) {
  Block b(35);
  // Both values differ from the reset values, so the zeros below must come from the second reset.
  b.set(-1234, 77);
  ADPCM_Reset(b.state());
  EXPECT_EQ(b.predicted(), 0);
  EXPECT_EQ(b.index(), 0);
  EXPECT_EQ(vx::load_le16s(b.state()), 35);
  EXPECT_EQ(b.raw[0], kGuard);
  for (int i = 6; i < 16; ++i) EXPECT_EQ(b.raw[i], kGuard) << i;
}

TEST(AdpcmSamples, DecoderFollowsEncoderReconstructionSampleBySample) {
  const auto input = speech_like(4000, 1);
  Block enc(67), dec(67);
  std::vector<int16_t> reconstruction;
  std::vector<uint8_t> codes;
  for (int16_t s : input) {
    uint8_t byte = 0;
    ADPCM_EncodeSamples(&s, &byte, 1, enc.state());
    EXPECT_EQ(byte >> 4, 0);  // a lone code sits in the low nibble
    codes.push_back(byte);
    // After each sample the encoder's predicted value is what a decoder would output for that
    // code, so it serves as the expected signal.
    reconstruction.push_back(static_cast<int16_t>(enc.predicted()));
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    // The decoder takes the high nibble first, but a lone encoded code sits in the low one: 0x0B
    // has to become 0xB0 before it is decoded.
    const uint8_t high_first = static_cast<uint8_t>(codes[i] << 4);
    int16_t out = 0;
    ADPCM_DecodeSamples(&high_first, &out, 1, dec.state());
    ASSERT_EQ(out, reconstruction[i]) << i;
  }
  EXPECT_EQ(dec.predicted(), enc.predicted());
  EXPECT_EQ(dec.index(), enc.index());
  EXPECT_GT(snr_db(input.data(), reconstruction.data(), 4000), 20.0);
}

// Encodes 33 samples once as a run and once singly. The run gives 16 full bytes and a last byte
// with one code; codes 5 and 12, for instance, pack as 0x5C. Both blocks must end in the same
// state, so splitting a run does not change the coding.
TEST(AdpcmSamples, PairsPackHighNibbleFirstAndOddCountEndsInLowNibble) {
  const auto input = speech_like(33, 2);
  Block whole(3), split(3);
  uint8_t all[17];
  std::memset(all, kGuard, sizeof all);
  ADPCM_EncodeSamples(input.data(), all, 33, whole.state());
  // The same samples one at a time: each lone code lands in the low nibble.
  std::vector<unsigned> single;
  for (int i = 0; i < 33; ++i) {
    uint8_t byte = 0;
    ADPCM_EncodeSamples(&input[static_cast<size_t>(i)], &byte, 1, split.state());
    single.push_back(byte);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(all[i], (single[2 * i] << 4) | single[2 * i + 1]) << i;
  EXPECT_EQ(all[16], single[32]);
  EXPECT_EQ(whole.predicted(), split.predicted());
  EXPECT_EQ(whole.index(), split.index());
}

TEST(AdpcmSamples, NonPositiveCountsLeaveStateAndBuffersAlone) {
  for (int n : {0, -1, -480}) {
    Block b(3);
    b.set(-321, 40);
    uint8_t codes[4] = {kGuard, kGuard, kGuard, kGuard};
    int16_t samples[4] = {kGuardSample, kGuardSample, kGuardSample, kGuardSample};
    const int16_t in[4] = {1000, 2000, 3000, 4000};
    ADPCM_EncodeSamples(in, codes, n, b.state());
    ADPCM_DecodeSamples(codes, samples, n, b.state());
    EXPECT_EQ(b.predicted(), -321);
    EXPECT_EQ(b.index(), 40);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(codes[i], kGuard);
      EXPECT_EQ(samples[i], kGuardSample);
    }
  }
}

// Code 7 is the largest step up and code 15 the largest step down. At index 88 one such step from
// 32000 or -32000 already passes the 16-bit range, so even the first output must be at the rail.
// The index is at its top and must stay there.
TEST(AdpcmSamples, ReconstructionSaturatesAtBothEnds) {
  struct Case {
    int start;
    uint8_t codes;  // two codes per byte
    int16_t expected;
  };
  for (const Case c : {Case{32767, 0x77, 32767}, Case{32000, 0x77, 32767}, Case{-32768, 0xFF, -32768},
                       Case{-32000, 0xFF, -32768}}) {
    Block b(67);
    b.set(c.start, 88);
    const std::vector<uint8_t> codes(8, c.codes);
    int16_t out[16];
    ADPCM_DecodeSamples(codes.data(), out, 16, b.state());
    for (int16_t v : out) EXPECT_EQ(v, c.expected) << c.start;
    EXPECT_EQ(b.index(), 88);
  }
  // A full-scale square wave drives the encoder into the same clamps: each half reaches its rail
  // and nothing wraps round to the other sign.
  Block enc(67);
  std::vector<int16_t> square;
  // Each half wave lasts 200 samples, so 1600 samples make eight halves, starting with a positive
  // one, and pack into 800 bytes.
  for (int i = 0; i < 1600; ++i) square.push_back((i / 200) % 2 ? int16_t(-32768) : int16_t(32767));
  std::vector<uint8_t> codes(800);
  ADPCM_EncodeSamples(square.data(), codes.data(), 1600, enc.state());
  Block dec(67);
  std::vector<int16_t> out(1600);
  ADPCM_DecodeSamples(codes.data(), out.data(), 1600, dec.state());
  for (int half = 0; half < 8; ++half) {
    const auto first = out.begin() + 200 * half;
    const bool positive = half % 2 == 0;
    EXPECT_EQ(positive ? *std::max_element(first, first + 200) : *std::min_element(first, first + 200),
              positive ? 32767 : -32768)
        << half;
    // The first 100 samples of a half are left for the swing from the opposite rail; the sign is
    // checked only on the rest.
    for (auto it = first + 100; it != first + 200; ++it) EXPECT_EQ(*it > 0, positive) << half;
  }
}

TEST(AdpcmSamples, OutOfRangeIndexInBlockIsClampedBeforeUse) {
  struct Case {
    int stored;
    int behaves_as;
  };
  const auto input = speech_like(64, 3);
  // The stored values lie just outside the range 0 to 88 and at the limits of a signed byte. Each
  // block must code exactly like one holding the nearest valid index.
  for (const Case c : {Case{89, 88}, Case{127, 88}, Case{-1, 0}, Case{-128, 0}}) {
    Block odd(67), clean(67);
    odd.set(100, c.stored);
    clean.set(100, c.behaves_as);
    uint8_t a[32], b[32];
    ADPCM_EncodeSamples(input.data(), a, 64, odd.state());
    ADPCM_EncodeSamples(input.data(), b, 64, clean.state());
    EXPECT_EQ(0, std::memcmp(a, b, 32)) << c.stored;
    EXPECT_EQ(odd.index(), clean.index());
  }
}

TEST(AdpcmHelpers, SwapNibblesAndBuildFrame) {
  uint8_t bytes[4] = {0x12, 0xA0, 0x0F, 0x77};
  // Only three bytes are swapped, so the fourth must keep 0x77. The later calls with counts of 0
  // and -5 must change nothing.
  ADPCM_SwapNibbles(bytes, 3);
  EXPECT_EQ(bytes[0], 0x21);
  EXPECT_EQ(bytes[1], 0x0A);
  EXPECT_EQ(bytes[2], 0xF0);
  EXPECT_EQ(bytes[3], 0x77);
  ADPCM_SwapNibbles(bytes, 0);
  ADPCM_SwapNibbles(bytes, -5);
  EXPECT_EQ(bytes[0], 0x21);

  uint8_t words[10];
  for (int i = 0; i < 10; ++i) words[i] = static_cast<uint8_t>(0x10 + i);
  FrameBuffer f;
  // 259 modulo 256 is 3 words, so 6 payload bytes follow the 4-byte header and the guard check
  // starts at byte 10.
  ADPCM_BuildFrame(words, f.bytes, 256 + 3);  // the length is taken modulo 256
  const uint8_t expected[] = {0x00, 0x01, 0x03, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  EXPECT_EQ(0, std::memcmp(f.bytes, expected, sizeof expected));
  EXPECT_TRUE(f.guard_intact());
}

TEST(AdpcmFrames, EncodedLengthsHeadersAndGuards) {
  struct Case {
    int16_t mode;
    int16_t n;
    int length;
  };
  // Lengths count words of four codes. Mode 3 adds a two-word block header: 80 samples give 2 + 20
  // = 22, and an 81st adds nothing. Mode 35 keeps the first sample in that header, so 80 samples
  // give 2 + 79 / 4 = 21 and 81 give 22. Mode 67 has no block header: 80 give 20, and fewer than
  // four give 0.
  const Case cases[] = {{3, 1, 2},     {3, 2, 2},     {3, 3, 2},     {3, 4, 3},     {3, 80, 22},
                        {3, 81, 22},   {3, 480, 122}, {3, 481, 122}, {35, 1, 2},    {35, 4, 2},
                        {35, 5, 3},    {35, 80, 21},  {35, 81, 22},  {35, 321, 82}, {35, 480, 121},
                        {35, 481, 122}, {67, 1, 0},   {67, 3, 0},    {67, 4, 1},    {67, 80, 20},
                        {67, 481, 120}};
  const auto input = speech_like(VOICE_MAX_SAMPLES, 4);
  for (const Case &c : cases) {
    Block b(c.mode);
    FrameBuffer f;
    ADPCM_EncodeFrame(b.state(), input.data(), f.bytes, c.mode, c.n);
    EXPECT_EQ(f.bytes[0], 0x00) << c.mode << "/" << c.n;
    EXPECT_EQ(f.bytes[1], 0x01);
    EXPECT_EQ(f.length(), c.length) << c.mode << "/" << c.n;
    EXPECT_EQ(f.bytes[3], 0x00);
    EXPECT_TRUE(f.guard_intact()) << c.mode << "/" << c.n;
  }
}

// In mode 3 the block header holds the predicted value and step index from before the frame. The
// three samples beyond 80 are left out of the frame but still move the encoder's state, so the
// reference block has to encode all 83.
TEST(AdpcmFrames, Dvi4HeaderCarriesStateBeforeTheFrameAndStateAdvancesOverAllSamples) {
  const auto input = speech_like(483, 5);
  Block b(3), reference(3);
  b.set(-2222, 31);
  reference.set(-2222, 31);
  FrameBuffer f;
  ADPCM_EncodeFrame(b.state(), input.data(), f.bytes, 3, 83);  // 83 samples: 80 in the frame
  EXPECT_EQ(vx::load_le16s(f.bytes + 4), -2222);
  EXPECT_EQ(f.bytes[6], 31);
  EXPECT_EQ(f.bytes[7], 0);
  uint8_t codes[42];
  ADPCM_EncodeSamples(input.data(), codes, 83, reference.state());
  // The payload is 80 codes in 40 bytes; the reference's last two bytes hold the three codes that
  // were not sent.
  EXPECT_EQ(0, std::memcmp(f.bytes + 8, codes, 40));
  EXPECT_EQ(b.predicted(), reference.predicted());
  EXPECT_EQ(b.index(), reference.index());
}

// Mode 35 puts the first sample in the header as the predicted value and codes the other 80 from
// there. The payload has the earlier sample in the low nibble, so a pair packed as 0x5C by the
// sample encoder appears as 0xC5 in the frame.
TEST(AdpcmFrames, ImaFrameRestartsFromFirstSampleAndPutsFirstCodeLow) {
  const auto input = speech_like(400, 6);
  Block b(35);
  b.set(9999, 20);  // the predicted value is replaced, the step index is kept
  FrameBuffer f;
  ADPCM_EncodeFrame(b.state(), input.data(), f.bytes, 35, 81);
  EXPECT_EQ(vx::load_le16s(f.bytes + 4), input[0]);
  EXPECT_EQ(f.bytes[6], 20);
  EXPECT_EQ(f.bytes[7], 0);
  Block reference(35);
  reference.set(input[0], 20);
  uint8_t codes[40];
  ADPCM_EncodeSamples(input.data() + 1, codes, 80, reference.state());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(f.bytes[8 + i], ((codes[i] & 0x0F) << 4) | (codes[i] >> 4)) << i;
  EXPECT_EQ(b.predicted(), reference.predicted());
  EXPECT_EQ(b.index(), reference.index());
}

TEST(AdpcmFrames, RoundTripCountsAndQuality) {
  struct Case {
    int16_t mode;
    int16_t n;
    int16_t count;
  };
  // The count drops below n where samples do not fill a word: 480 samples in mode 35 make 121
  // words, which decode to 4 * 121 - 7 = 477.
  const Case cases[] = {{3, 80, 80},   {3, 320, 320}, {3, 480, 480}, {3, 481, 480}, {35, 81, 81},
                        {35, 321, 321}, {35, 481, 481}, {35, 480, 477}, {67, 80, 80}, {67, 480, 480}};
  const auto input = speech_like(VOICE_MAX_SAMPLES, 7);
  for (const Case &c : cases) {
    Block enc(c.mode), dec(c.mode);
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), input.data(), f.bytes, c.mode, c.n);
    const std::vector<uint8_t> sent(f.bytes, f.bytes + sizeof f.bytes);
    Decoded d;
    ADPCM_DecodeFrame(dec.state(), f.bytes, d.samples, c.mode, &d.count);
    EXPECT_EQ(d.count, c.count) << c.mode << "/" << c.n;
    EXPECT_TRUE(d.guard_intact());
    EXPECT_EQ(0, std::memcmp(sent.data(), f.bytes, sizeof f.bytes)) << "decoding changed the frame";
    // Quality after the step size has adapted from its reset value.
    EXPECT_GT(snr_db(input.data() + 64, d.samples + 64, d.count - 64), 20.0) << c.mode << "/" << c.n;
    // The states can be compared only when each input sample was sent; otherwise the encoder has
    // moved on over samples the decoder never saw.
    if (c.count == c.n) {
      EXPECT_EQ(dec.predicted(), enc.predicted());
      EXPECT_EQ(dec.index(), enc.index());
    }
    if (c.mode == 35) {
      EXPECT_EQ(d.samples[0], input[0]);
    }
  }
}

TEST(AdpcmFrames, ShortFrames) {
  // One sample in mode 35: a header-only frame that decodes to exactly that sample.
  for (int16_t v : {int16_t(0), int16_t(-32768), int16_t(32767), int16_t(1234)}) {
    Block enc(35), dec(35);
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), &v, f.bytes, 35, 1);
    ASSERT_EQ(f.length(), 2);
    Decoded d;
    ADPCM_DecodeFrame(dec.state(), f.bytes, d.samples, 35, &d.count);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.samples[0], v);
    EXPECT_TRUE(d.guard_intact());
    EXPECT_EQ(dec.predicted(), v);
  }
  // One to three samples in mode 3: a header-only frame that loads the decoder's state.
  const int16_t few[3] = {5000, 6000, 7000};
  for (int16_t n = 1; n <= 3; ++n) {
    Block enc(3), dec(3);
    enc.set(-700, 12);
    // The decoder starts far from the encoder's -700 and 12, so finding those values afterwards
    // proves they came from the frame header.
    dec.set(31000, 80);
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), few, f.bytes, 3, n);
    ASSERT_EQ(f.length(), 2);
    EXPECT_NE(enc.predicted(), -700);  // the samples advanced the encoder
    Decoded d;
    ADPCM_DecodeFrame(dec.state(), f.bytes, d.samples, 3, &d.count);
    EXPECT_EQ(d.count, 0);
    EXPECT_TRUE(d.guard_intact());
    EXPECT_EQ(dec.predicted(), -700);
    EXPECT_EQ(dec.index(), 12);
  }
}

TEST(AdpcmFrames, AnyLengthDecodesSafely) {
  // Frames exactly 4 + 2L bytes on the heap, so reading past them is caught by the sanitizer.
  std::mt19937 rng(8);
  for (int16_t mode : {int16_t(3), int16_t(35), int16_t(67)}) {
    for (int L = 0; L <= 255; ++L) {
      std::vector<uint8_t> frame(static_cast<size_t>(4 + 2 * L));
      // Header bytes 0, 1 and 3 stay random, so the expected counts depend on the mode and L
      // alone.
      for (auto &b : frame) b = static_cast<uint8_t>(rng());
      frame[2] = static_cast<uint8_t>(L);
      const auto sent = frame;
      Block dec(mode);
      dec.set(4321, 44);
      Decoded d;
      ADPCM_DecodeFrame(dec.state(), frame.data(), d.samples, mode, &d.count);
      // The limits match the longest frames: 120 * 4 = 480 samples in mode 67, 4 * 122 - 8 = 480
      // in mode 3 and 4 * 122 - 7 = 481 in mode 35. A longer frame must give no samples rather
      // than a cut-off run.
      const int limit = mode == 67 ? 120 : 122;
      int expected = 0;
      if (L <= limit) expected = mode == 3 ? 4 * L - 8 : mode == 35 ? 4 * L - 7 : 4 * L;
      // In modes 3 and 35 a length of 0 or 1 makes the formula negative, for example 4 - 8 = -4 in
      // mode 3.
      if (expected < 0) expected = 0;
      EXPECT_EQ(d.count, expected) << mode << "/" << L;
      EXPECT_TRUE(d.guard_intact()) << mode << "/" << L;
      EXPECT_EQ(frame, sent);
      EXPECT_GE(dec.index(), 0);
      EXPECT_LE(dec.index(), 88);
      if (mode != 67 && L < 2) {  // no complete block header: the state stays as it was
        EXPECT_EQ(dec.predicted(), 4321);
        EXPECT_EQ(dec.index(), 44);
      }
    }
  }
}

TEST(AdpcmFrames, HeaderStepIndexOutsideTableIsClamped) {
  struct Case {
    uint8_t byte6;
    uint8_t byte7;
    uint8_t behaves_as;
  };
  // Byte 6 is taken as signed, so 0xA5 is -91 and clamps to 0, while 100 clamps to 88. Byte 7 must
  // have no effect.
  const Case cases[] = {{89, 0, 88}, {100, 0, 88}, {127, 0, 88}, {0x80, 0, 0}, {0xFF, 0, 0},
                        {0xA5, 0, 0}, {40, 0x7F, 40}, {88, 0xFF, 88}};
  const auto input = speech_like(321, 9);
  for (int16_t mode : {int16_t(3), int16_t(35)}) {
    Block enc(mode);
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), input.data(), f.bytes, mode, mode == 3 ? 320 : 321);
    for (const Case &c : cases) {
      FrameBuffer odd = f, clean = f;
      odd.bytes[6] = c.byte6;
      odd.bytes[7] = c.byte7;
      clean.bytes[6] = c.behaves_as;
      clean.bytes[7] = 0;
      Block da(mode), db(mode);
      Decoded a, b;
      ADPCM_DecodeFrame(da.state(), odd.bytes, a.samples, mode, &a.count);
      ADPCM_DecodeFrame(db.state(), clean.bytes, b.samples, mode, &b.count);
      EXPECT_EQ(a.count, b.count);
      // Compares the whole arrays, so the unwritten tails must agree as well.
      EXPECT_EQ(0, std::memcmp(a.samples, b.samples, sizeof a.samples)) << mode << "/" << int(c.byte6);
      EXPECT_EQ(da.index(), db.index());
    }
  }
}

TEST(AdpcmStreams, Mode67EncoderAndDecoderStayInStep) {
  const auto input = speech_like(8000 * 20, 10);
  Block enc(67), dec(67);
  std::vector<int16_t> output;
  size_t pos = 0;
  // Each size is a multiple of four, so a mode 67 frame carries all its samples and the two states
  // can be required to match after each frame.
  const int16_t sizes[] = {80, 160, 320, 480, 240, 400};
  // The loop stops while a frame of the largest size still fits, whichever size comes next.
  for (int k = 0; pos + 480 <= input.size(); ++k) {
    const int16_t n = sizes[k % 6];
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), &input[pos], f.bytes, 67, n);
    Decoded d;
    ADPCM_DecodeFrame(dec.state(), f.bytes, d.samples, 67, &d.count);
    ASSERT_EQ(d.count, n);
    ASSERT_EQ(dec.predicted(), enc.predicted()) << "frame " << k;
    ASSERT_EQ(dec.index(), enc.index()) << "frame " << k;
    output.insert(output.end(), d.samples, d.samples + n);
    pos += static_cast<size_t>(n);
  }
  EXPECT_GT(snr_db(input.data(), output.data(), static_cast<int>(output.size())), 20.0);
}

TEST(AdpcmStreams, SilenceFromResetStaysZeroInMode67) {
  const std::vector<int16_t> zeros(480, 0);
  Block enc(67), dec(67);
  for (int k = 0; k < 5; ++k) {
    FrameBuffer f;
    ADPCM_EncodeFrame(enc.state(), zeros.data(), f.bytes, 67, 480);
    ASSERT_EQ(f.length(), 120);
    // 120 words put the codes in bytes 4 to 243. A zero code must leave both predicted value and
    // index at 0, or silence would drift over the frames.
    for (int i = 4; i < f.size(); ++i) EXPECT_EQ(f.bytes[i], 0) << i;
    EXPECT_EQ(enc.index(), 0);
    EXPECT_EQ(enc.predicted(), 0);
    Decoded d;
    ADPCM_DecodeFrame(dec.state(), f.bytes, d.samples, 67, &d.count);
    ASSERT_EQ(d.count, 480);
    for (int i = 0; i < 480; ++i) EXPECT_EQ(d.samples[i], 0);
  }
}

// Both decoders get the same frames, but one misses frame 4. Modes 3 and 35 reload predicted value
// and step index from each header, so frames 5 to 11 must match exactly. Mode 67 relies on the
// running state alone, so at least one later frame must differ.
TEST(AdpcmStreams, LostFrameLeavesLaterHeaderFramesExact) {
  struct Case {
    int16_t mode;
    int16_t n;
    bool exact_after_loss;
  };
  // Sized for the longest stride, 321 samples for each of 12 frames; the other modes use a little
  // less.
  const auto input = speech_like(321 * 12, 11);
  for (const Case c : {Case{3, 320, true}, Case{35, 321, true}, Case{67, 320, false}}) {
    Block enc(c.mode);
    std::vector<FrameBuffer> frames(12);
    for (size_t k = 0; k < frames.size(); ++k)
      ADPCM_EncodeFrame(enc.state(), &input[k * static_cast<size_t>(c.n)], frames[k].bytes, c.mode, c.n);
    Block all(c.mode), lossy(c.mode);
    bool later_equal = true;
    for (size_t k = 0; k < frames.size(); ++k) {
      Decoded a;
      ADPCM_DecodeFrame(all.state(), frames[k].bytes, a.samples, c.mode, &a.count);
      if (k == 4) continue;  // lost on the way to the second decoder
      Decoded b;
      ADPCM_DecodeFrame(lossy.state(), frames[k].bytes, b.samples, c.mode, &b.count);
      ASSERT_EQ(a.count, b.count);
      if (k > 4) later_equal = later_equal && std::memcmp(a.samples, b.samples, sizeof a.samples) == 0;
    }
    EXPECT_EQ(later_equal, c.exact_after_loss) << c.mode;
  }
}
