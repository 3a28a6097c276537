// G.726 engine: the block layout, the frame loops and their code packing, the reorderings, and
// robustness of the decoder against arbitrary codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/byte_order.h"
#include "support/g726_vectors.h"
#include "voice/g726.h"
#include "vx_avi/voice.h"

using namespace vx::voice;

namespace {

constexpr int kRates[] = {2, 3, 4, 5};

using Block = std::array<uint8_t, 108>;

Block reset_block(int b) {
  Block block;
  block.fill(0xEE);
  G726_Reset(block.data(), b);
  return block;
}

std::vector<int> encode_one_by_one(Block &block, const std::vector<int16_t> &samples) {
  std::vector<int> codes;
  for (int16_t s : samples) codes.push_back(G726_EncodeSample(block.data(), s));
  return codes;
}

// Reference packers, written from the description of the two bit orders.
std::vector<uint8_t> pack_lsb_first(const std::vector<int> &codes, int b) {
  std::vector<uint8_t> bytes((codes.size() * b + 7) / 8, 0);
  for (size_t i = 0; i < codes.size(); ++i)
    for (int k = 0; k < b; ++k)
      if ((codes[i] >> k) & 1) {
        const size_t bit = i * b + k;
        bytes[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
      }
  return bytes;
}

std::vector<uint8_t> pack_msb_first(const std::vector<int> &codes, int b) {
  std::vector<uint8_t> bytes((codes.size() * b + 7) / 8, 0);
  for (size_t i = 0; i < codes.size(); ++i)
    for (int k = 0; k < b; ++k)
      if ((codes[i] >> (b - 1 - k)) & 1) {
        const size_t bit = i * b + k;
        bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
  return bytes;
}

std::vector<int16_t> random_samples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<int16_t> out(n);
  for (auto &s : out) s = static_cast<int16_t>(dist(rng));
  return out;
}

TEST(G726Block, ResetWritesInitialStateAtFixedOffsets) {
  struct Field {
    int offset;
    int32_t value;  // -1 for b
  };
  const Field fields[] = {{4, 2},   {8, -1},  {12, 0},  {16, 0},  {20, 0},  {24, 0},  {28, 0},
                          {32, 0},  {36, 0},  {40, 0},  {44, 0},  {48, 0},  {52, 0},  {56, 32},
                          {60, 32}, {64, 32}, {68, 32}, {72, 32}, {76, 32}, {80, 0},  {84, 0},
                          {88, 32}, {92, 32}, {96, 0},  {100, 34816}, {104, 544}};
  for (int b : kRates) {
    std::vector<uint8_t> buffer(120, 0xEE);
    G726_Reset(buffer.data(), b);
    for (const auto &f : fields)
      EXPECT_EQ(vx::load_le32s(buffer.data() + f.offset), f.value < 0 ? b : f.value)
          << "b=" << b << " offset " << f.offset;
    // The mode word and the unused bytes 2-3 belong to the interface; nothing beyond 108.
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(buffer[i], 0xEE);
    for (size_t i = 108; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
  }
}

TEST(G726Block, UnalignedBlockCodesLikeAlignedOne) {
  const auto samples = vxtest::speech_like(2000, 7);
  for (int b : kRates) {
    alignas(8) uint8_t storage[116] = {};
    uint8_t *odd = storage + 3;
    G726_Reset(odd, b);
    Block aligned = reset_block(b);
    std::vector<uint8_t> out_odd(2000 * b / 8), out_aligned(2000 * b / 8);
    for (size_t at = 0; at < samples.size(); at += 400) {
      G726_EncodeSamples(odd, samples.data() + at, 400, out_odd.data() + at * b / 8);
      G726_EncodeSamples(aligned.data(), samples.data() + at, 400, out_aligned.data() + at * b / 8);
    }
    EXPECT_EQ(out_odd, out_aligned) << "b=" << b;
    EXPECT_EQ(0, std::memcmp(odd + 4, aligned.data() + 4, 104)) << "b=" << b;
  }
}

// A frame call and the one-sample calls are the same coding step with the same state.
TEST(G726Frames, EncodeSamplesPacksTheSingleStepCodes) {
  const auto samples = vxtest::speech_like(4800, 11);
  for (int b : kRates) {
    Block frames = reset_block(b);
    Block single = reset_block(b);
    for (size_t at = 0; at < samples.size(); at += 480) {
      const std::vector<int16_t> piece(samples.begin() + at, samples.begin() + at + 480);
      std::vector<uint8_t> bytes(480 * b / 8 + 4, 0x5A);  // 4 guard bytes
      G726_EncodeSamples(frames.data(), piece.data(), 480, bytes.data());
      auto expected = pack_lsb_first(encode_one_by_one(single, piece), b);
      expected.insert(expected.end(), 4, 0x5A);
      ASSERT_EQ(bytes, expected) << "b=" << b << " at " << at;
    }
    EXPECT_EQ(frames, single) << "b=" << b;
  }
}

TEST(G726Frames, DecodeSamplesUnpacksLsbFirstCodes) {
  std::mt19937 rng(5);
  for (int b : kRates) {
    std::vector<int> codes(480);
    for (auto &c : codes) c = static_cast<int>(rng() & ((1u << b) - 1));
    const auto bytes = pack_lsb_first(codes, b);
    Block frames = reset_block(b);
    Block single = reset_block(b);
    std::vector<int16_t> out(VOICE_MAX_SAMPLES, 0x1234);
    G726_DecodeSamples(frames.data(), bytes.data(), static_cast<int16_t>(bytes.size()), out.data());
    for (size_t i = 0; i < codes.size(); ++i)
      ASSERT_EQ(out[i], G726_DecodeSample(single.data(), codes[i])) << "b=" << b << " i=" << i;
    EXPECT_EQ(out[480], 0x1234);
    EXPECT_EQ(frames, single);
  }
}

TEST(G726Frames, DecodeSampleUsesOnlyLowBits) {
  for (int b : kRates) {
    Block plain = reset_block(b);
    Block noisy = reset_block(b);
    std::mt19937 rng(b);
    for (int i = 0; i < 2000; ++i) {
      const int code = static_cast<int>(rng() & ((1u << b) - 1));
      const int high = static_cast<int>(rng() << b);
      ASSERT_EQ(G726_DecodeSample(plain.data(), code), G726_DecodeSample(noisy.data(), code | high));
    }
  }
}

// After a reset, silence gives the all-ones code at 24, 32 and 40 kbit/s, so every byte is 0xFF in
// either packing, and silence decodes to silence.
TEST(G726EdgeCases, SilenceIsAllOnesAndDecodesToZero) {
  for (int b : {3, 4, 5}) {
    Block enc = reset_block(b);
    const std::vector<int16_t> zeros(480, 0);
    std::vector<uint8_t> bytes(480 * b / 8, 0);
    for (int frame = 0; frame < 3; ++frame) {
      G726_EncodeSamples(enc.data(), zeros.data(), 480, bytes.data());
      EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xFF)) << "b=" << b;
    }
    EXPECT_EQ(G726_EncodeSample(enc.data(), 0), (1 << b) - 1);
    auto msb = bytes;
    EXPECT_EQ(G726_ReorderToMsbFirst(msb.data(), b, static_cast<int16_t>(msb.size())), 0);
    EXPECT_EQ(msb, bytes);
    Block dec = reset_block(b);
    std::vector<int16_t> out(480, 1);
    G726_DecodeSamples(dec.data(), bytes.data(), static_cast<int16_t>(bytes.size()), out.data());
    EXPECT_EQ(out, std::vector<int16_t>(480, 0)) << "b=" << b;
  }
}

TEST(G726EdgeCases, TwoLowestInputBitsDoNotMatter) {
  std::mt19937 rng(3);
  const auto samples = vxtest::speech_like(8000, 21);
  for (int b : kRates) {
    Block a = reset_block(b);
    Block c = reset_block(b);
    for (int16_t s : samples) {
      const auto low_cleared = static_cast<int16_t>(s & ~3);
      const auto low_random = static_cast<int16_t>(low_cleared | static_cast<int>(rng() & 3));
      ASSERT_EQ(G726_EncodeSample(a.data(), low_cleared), G726_EncodeSample(c.data(), low_random));
    }
    EXPECT_EQ(a, c);
  }
}

TEST(G726EdgeCases, OddCountCodesOneSampleFewer) {
  const auto samples = vxtest::speech_like(81, 2);
  for (int b : kRates) {
    Block frames = reset_block(b);
    Block single = reset_block(b);
    std::vector<uint8_t> bytes(64, 0xC3);
    G726_EncodeSamples(frames.data(), samples.data(), 81, bytes.data());
    const auto codes = encode_one_by_one(single, {samples.begin(), samples.begin() + 80});
    EXPECT_EQ(frames, single) << "b=" << b;  // the state advanced over 80 samples
    const auto expected = pack_lsb_first(codes, b);
    ASSERT_EQ(expected.size(), static_cast<size_t>(80 * b / 8));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    for (size_t i = expected.size(); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xC3) << i;
  }
}

// 84 samples at 16 kbit/s: all 84 are coded (a frame would carry the first 80), and the state is
// that of 84 single steps.
TEST(G726EdgeCases, EightyFourSamplesAdvanceStateOverAll) {
  const auto samples = vxtest::speech_like(84, 4);
  Block frames = reset_block(2);
  Block single = reset_block(2);
  std::vector<uint8_t> bytes(24, 0xC3);
  G726_EncodeSamples(frames.data(), samples.data(), 84, bytes.data());
  const auto expected = pack_lsb_first(encode_one_by_one(single, samples), 2);
  EXPECT_EQ(frames, single);
  ASSERT_EQ(expected.size(), 21u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  for (size_t i = 21; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xC3);
}

// Bits above the last code keep the buffer's contents when the code ends inside a byte it began
// in; a code that crosses into a byte writes that byte whole, zeros above.
TEST(G726EdgeCases, UnreachedBitsKeepBufferContents) {
  const std::vector<int16_t> two = {1200, -3400};
  struct Case {
    int b;
    size_t bytes_touched;
    uint8_t kept_mask_last;  // bits of the last touched byte that keep the old contents
  };
  for (const Case c : {Case{3, 1, 0xC0}, Case{5, 2, 0x00}, Case{2, 1, 0xF0}, Case{4, 1, 0x00}}) {
    Block single = reset_block(c.b);
    const auto expected = pack_lsb_first(encode_one_by_one(single, two), c.b);
    Block frames = reset_block(c.b);
    std::vector<uint8_t> bytes(4, 0xA5);
    G726_EncodeSamples(frames.data(), two.data(), 2, bytes.data());
    for (size_t i = 0; i + 1 < c.bytes_touched; ++i) EXPECT_EQ(bytes[i], expected[i]);
    const size_t last = c.bytes_touched - 1;
    EXPECT_EQ(bytes[last], (expected[last] & ~c.kept_mask_last) | (0xA5 & c.kept_mask_last))
        << "b=" << c.b;
    for (size_t i = c.bytes_touched; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5) << "b=" << c.b;
  }
}

// Exact-size heap buffers: AddressSanitizer reports any access beyond them.
TEST(G726EdgeCases, NoAccessBeyondTheBuffers) {
  std::mt19937 rng(8);
  for (int b : kRates) {
    for (int n = 0; n <= 40; ++n) {
      const auto samples = random_samples(static_cast<size_t>(n), static_cast<uint32_t>(n));
      const size_t nbytes = static_cast<size_t>((n & ~1) * b + 7) / 8;
      auto *out = new uint8_t[nbytes == 0 ? 1 : nbytes];
      Block enc = reset_block(b);
      G726_EncodeSamples(enc.data(), samples.data(), static_cast<int16_t>(n), out);
      delete[] out;
    }
    for (int nbytes = 1; nbytes <= 40; ++nbytes) {
      auto *in = new uint8_t[static_cast<size_t>(nbytes)];
      for (int i = 0; i < nbytes; ++i) in[i] = static_cast<uint8_t>(rng());
      const size_t count = static_cast<size_t>(8 * nbytes / b);
      auto *samples = new int16_t[count];
      Block dec = reset_block(b);
      G726_DecodeSamples(dec.data(), in, static_cast<int16_t>(nbytes), samples);
      if (8 * nbytes % b == 0) {
        EXPECT_EQ(G726_ReorderToMsbFirst(in, b, static_cast<int16_t>(nbytes)), 0);
        EXPECT_EQ(G726_ReorderToLsbFirst(in, b, static_cast<int16_t>(nbytes)), 0);
      }
      delete[] samples;
      delete[] in;
    }
  }
}

TEST(G726EdgeCases, PartialCodeAtTheEndIsIgnored) {
  std::mt19937 rng(9);
  for (int nbytes : {1, 2, 4, 5, 7, 10, 11}) {  // 8N not a multiple of 3
    ASSERT_NE(8 * nbytes % 3, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(nbytes));
    for (auto &x : bytes) x = static_cast<uint8_t>(rng());
    const size_t count = static_cast<size_t>(8 * nbytes / 3);
    std::vector<int16_t> out(count + 2, 0x7777);
    Block frames = reset_block(3);
    G726_DecodeSamples(frames.data(), bytes.data(), static_cast<int16_t>(nbytes), out.data());
    Block single = reset_block(3);
    for (size_t i = 0; i < count; ++i) {
      const size_t bit = 3 * i;
      const unsigned window = bytes[bit / 8] | (bit / 8 + 1 < bytes.size() ? bytes[bit / 8 + 1] << 8 : 0);
      EXPECT_EQ(out[i], G726_DecodeSample(single.data(), static_cast<int>((window >> (bit % 8)) & 7)));
    }
    EXPECT_EQ(out[count], 0x7777) << "N=" << nbytes;
    EXPECT_EQ(out[count + 1], 0x7777);
    EXPECT_EQ(frames, single) << "N=" << nbytes;
  }
}

TEST(G726Reorder, SixteenKbitByteLayout) {
  // Codes 1, 2, 3, 0: least significant bit first 00 11 10 01, most significant first 01 10 11 00.
  uint8_t byte = 0x39;
  const std::vector<int> codes = {1, 2, 3, 0};
  EXPECT_EQ(pack_lsb_first(codes, 2), std::vector<uint8_t>{0x39});
  EXPECT_EQ(G726_ReorderToMsbFirst(&byte, 2, 1), 0);
  EXPECT_EQ(byte, 0x6C);
  EXPECT_EQ(G726_ReorderToLsbFirst(&byte, 2, 1), 0);
  EXPECT_EQ(byte, 0x39);
  // The decoder reads the codes of 0x39 in the order 1, 2, 3, 0.
  Block frames = reset_block(2);
  Block single = reset_block(2);
  int16_t out[4];
  const uint8_t in = 0x39;
  G726_DecodeSamples(frames.data(), &in, 1, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], G726_DecodeSample(single.data(), codes[i]));
}

TEST(G726Reorder, ThreeBitLayoutOfFirstTwoBytes) {
  // c0..c7 = 5 3 6 1 7 2 4 0 in binary 101 011 110 001 111 010 100 000.
  const std::vector<int> codes = {5, 3, 6, 1, 7, 2, 4, 0};
  // Least significant bit first, from bit 0 up: byte 0 = c0 | c1 << 3 | (c2 & 3) << 6;
  // byte 1 = c2 >> 2 | c3 << 1 | c4 << 4 | (c5 & 1) << 7.
  const uint8_t lsb0 = 5 | 3 << 3 | (6 & 3) << 6;                   // 0x9D
  const uint8_t lsb1 = 6 >> 2 | 1 << 1 | 7 << 4 | (2 & 1) << 7;     // 0x73
  // Most significant bit first, from bit 7 down: byte 0 = c0 c1 (c2 >> 1);
  // byte 1 = (c2 & 1) c3 c4 (c5 >> 2).
  const uint8_t msb0 = 5 << 5 | 3 << 2 | 6 >> 1;                    // 0xAF
  const uint8_t msb1 = (6 & 1) << 7 | 1 << 4 | 7 << 1 | 2 >> 2;     // 0x1E
  const auto lsb = pack_lsb_first(codes, 3);
  const auto msb = pack_msb_first(codes, 3);
  ASSERT_EQ(lsb.size(), 3u);
  EXPECT_EQ(lsb[0], lsb0);
  EXPECT_EQ(lsb[1], lsb1);
  EXPECT_EQ(msb[0], msb0);
  EXPECT_EQ(msb[1], msb1);
  auto bytes = lsb;
  EXPECT_EQ(G726_ReorderToMsbFirst(bytes.data(), 3, 3), 0);
  EXPECT_EQ(bytes, msb);
  EXPECT_EQ(G726_ReorderToLsbFirst(bytes.data(), 3, 3), 0);
  EXPECT_EQ(bytes, lsb);
}

// Every byte count a frame can have (up to 510 bytes), with and without a partial group of
// eight codes at the end: the in-place reorderings agree with packing the codes bit by bit.
TEST(G726Reorder, EveryByteCountAgreesWithBitByBitPacking) {
  std::mt19937 rng(17);
  for (int b : kRates) {
    for (int nbytes = 0; nbytes <= 510; ++nbytes) {
      if (8 * nbytes % b != 0) continue;
      std::vector<int> codes(static_cast<size_t>(8 * nbytes / b));
      for (int &c : codes) c = static_cast<int>(rng() & ((1u << b) - 1));
      const auto lsb = pack_lsb_first(codes, b);
      const auto msb = pack_msb_first(codes, b);
      ASSERT_EQ(lsb.size(), static_cast<size_t>(nbytes));
      auto bytes = lsb;
      ASSERT_EQ(G726_ReorderToMsbFirst(bytes.data(), b, static_cast<int16_t>(nbytes)), 0);
      ASSERT_EQ(bytes, msb) << "b=" << b << " bytes=" << nbytes;
      ASSERT_EQ(G726_ReorderToLsbFirst(bytes.data(), b, static_cast<int16_t>(nbytes)), 0);
      ASSERT_EQ(bytes, lsb) << "b=" << b << " bytes=" << nbytes;
    }
  }
}

TEST(G726Reorder, RefusesWhenCodesDoNotFillTheBytes) {
  std::vector<uint8_t> bytes(10);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x31 * i + 7);
  const auto before = bytes;
  EXPECT_EQ(G726_ReorderToMsbFirst(bytes.data(), 3, 10), -1);
  EXPECT_EQ(bytes, before);
  EXPECT_EQ(G726_ReorderToLsbFirst(bytes.data(), 3, 10), -1);
  EXPECT_EQ(bytes, before);
  EXPECT_EQ(G726_ReorderToMsbFirst(bytes.data(), 5, 4), -1);
  EXPECT_EQ(bytes, before);
}

// Every rate and whole-code length: the reordering turns the least-significant-bit-first
// packing of random codes into the most-significant-bit-first packing, and back.
TEST(G726Reorder, RoundTripsBetweenThePackings) {
  std::mt19937 rng(12);
  for (int b : kRates) {
    for (int nbytes = b; nbytes <= 300; nbytes += b) {  // 8N a multiple of b
      std::vector<int> codes(static_cast<size_t>(8 * nbytes / b));
      for (auto &c : codes) c = static_cast<int>(rng() & ((1u << b) - 1));
      const auto lsb = pack_lsb_first(codes, b);
      const auto msb = pack_msb_first(codes, b);
      auto bytes = lsb;
      ASSERT_EQ(G726_ReorderToMsbFirst(bytes.data(), b, static_cast<int16_t>(nbytes)), 0);
      ASSERT_EQ(bytes, msb) << "b=" << b << " N=" << nbytes;
      ASSERT_EQ(G726_ReorderToLsbFirst(bytes.data(), b, static_cast<int16_t>(nbytes)), 0);
      ASSERT_EQ(bytes, lsb) << "b=" << b << " N=" << nbytes;
    }
  }
  // The 24 kbit/s frame of 30 bytes.
  std::vector<uint8_t> bytes(30);
  for (auto &x : bytes) x = static_cast<uint8_t>(rng());
  const auto before = bytes;
  EXPECT_EQ(G726_ReorderToMsbFirst(bytes.data(), 3, 30), 0);
  EXPECT_NE(bytes, before);
  EXPECT_EQ(G726_ReorderToLsbFirst(bytes.data(), 3, 30), 0);
  EXPECT_EQ(bytes, before);
}

// The zero coefficients are 16-bit words: the update that takes one past 32767 wraps it to the
// negative end.
TEST(G726WordWidths, ZeroCoefficientsWrapAt16Bits) {
  struct Case {
    int b;
    int32_t after;  // 32767 - (32767 >> leak) + 128, wrapped
  };
  for (const Case c : {Case{2, -32768}, Case{3, -32768}, Case{4, -32768}, Case{5, -32704}}) {
    Block block = reset_block(c.b);
    for (int i = 0; i < 6; ++i) vx::store_le32(block.data() + 24 + 4 * i, 32767);
    // The largest positive code: same sign as the (zero, positive) history, so each Bi gains 128.
    G726_DecodeSample(block.data(), (1 << (c.b - 1)) - 1);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(vx::load_le32s(block.data() + 24 + 4 * i), c.after) << "b=" << c.b << " B" << i + 1;
  }
}

// FMULT takes the magnitude of B >> 2 to 13 bits, so B = -32768 is a zero magnitude with a
// negative sign: times DQ1 it predicts what B = 3 (magnitude 0 as well) predicts times -DQ1.
TEST(G726WordWidths, MostNegativeCoefficientHasZeroMagnitude) {
  constexpr int32_t kLarge = 15 << 6 | 63;  // DQ1 of magnitude 32256, positive
  for (int b : kRates) {
    Block most_negative = reset_block(b);
    vx::store_le32(most_negative.data() + 24, static_cast<uint32_t>(-32768));
    vx::store_le32(most_negative.data() + 56, kLarge);
    Block small_positive = reset_block(b);
    vx::store_le32(small_positive.data() + 24, 3);
    vx::store_le32(small_positive.data() + 56, 1 << 10 | kLarge);
    for (int code = 0; code < (1 << b); ++code) {
      Block x = most_negative, y = small_positive;
      EXPECT_EQ(G726_DecodeSample(x.data(), code), G726_DecodeSample(y.data(), code))
          << "b=" << b << " code " << code;
    }
  }
}

// Arbitrary codes drive a decoder's sums past the Recommendation's word widths, where they wrap;
// it must stay defined (the sanitizer run checks that), keep its state bounded, and its output on
// the grid.
TEST(G726Robustness, RandomCodeStreamsStayDefinedAndBounded) {
  for (int b : kRates) {
    std::mt19937 rng(static_cast<uint32_t>(100 + b));
    Block dec = reset_block(b);
    const int16_t nbytes = static_cast<int16_t>(480 * b / 8);
    std::vector<uint8_t> bytes(static_cast<size_t>(nbytes));
    std::vector<int16_t> out(480);
    int saturated = 0;
    for (int frame = 0; frame < 1500; ++frame) {  // 720000 codes, 90 s per rate
      // Mix uniform noise with runs of extreme codes, which push the predictor hardest.
      const bool extreme = (frame / 50) % 2 == 1;
      const int top = (1 << (b - 1)) - 1;
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng());
      if (extreme) {
        std::vector<int> codes(480);
        for (auto &c : codes) c = (rng() & 1) ? top : top + 1;
        bytes = pack_lsb_first(codes, b);
      }
      G726_DecodeSamples(dec.data(), bytes.data(), nbytes, out.data());
      for (int16_t s : out) {
        ASSERT_EQ(s % 4, 0);
        ASSERT_LE(s, 32764);
        if (s == 32764 || s == -32768) ++saturated;
      }
      const uint8_t *p = dec.data();
      const int32_t A2 = vx::load_le32s(p + 16);
      const int32_t YU = vx::load_le32s(p + 104);
      ASSERT_LE(std::abs(A2), 12288);
      ASSERT_LE(std::abs(vx::load_le32s(p + 12)), 15360 - A2);
      for (int i = 0; i < 6; ++i) {
        const int32_t Bi = vx::load_le32s(p + 24 + 4 * i);
        ASSERT_TRUE(Bi >= -32768 && Bi <= 32767) << "B" << i + 1 << " " << Bi;
      }
      ASSERT_GE(YU, 544);
      ASSERT_LE(YU, 5120);
      const int32_t TD = vx::load_le32s(p + 96);
      ASSERT_TRUE(TD == 0 || TD == 1);
      for (int off : {80, 84}) {
        const int32_t PK = vx::load_le32s(p + off);
        ASSERT_TRUE(PK == 0 || PK == -1);
      }
      for (int off : {88, 92, 56, 60, 64, 68, 72, 76}) ASSERT_LT(vx::load_le32s(p + off), 2048);
    }
    EXPECT_GT(saturated, 0) << "b=" << b << ": the stream never left the 14-bit range";
  }
}

TEST(G726Robustness, FullScaleNoiseEncodesToValidCodes) {
  for (int b : kRates) {
    Block enc = reset_block(b);
    const auto samples = random_samples(200000, static_cast<uint32_t>(b));
    for (int16_t s : samples) {
      const int code = G726_EncodeSample(enc.data(), s);
      ASSERT_GE(code, 0);
      ASSERT_LT(code, 1 << b);
    }
  }
}

}  // namespace
