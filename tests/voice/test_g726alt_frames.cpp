// Mode-68 frames: header, length, the payload bit layout and what the frame calls write.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "g726alt_block.h"
#include "vx_avi/voice.h"

namespace {

using namespace vxtest;
using vx::voice::G726Alt_DecodeFrame;
using vx::voice::G726Alt_DecodeSamples;
using vx::voice::G726Alt_EncodeFrame;
using vx::voice::G726Alt_EncodeSamples;
using vx::voice::G726Alt_PackCodes;
using vx::voice::G726Alt_UnpackCodes;

constexpr int kFrameRoom = 4 + 2 * 60 + 32;  // the largest frame plus guard bytes

// A ramp-and-wobble input that gives all four codes.
std::vector<int16_t> test_input(int n) {
  std::vector<int16_t> s(n);
  for (int k = 0; k < n; ++k) s[k] = static_cast<int16_t>(((k * 2477) % 9001 - 4500) * ((k / 13) % 5 + 1));
  return s;
}

struct PackCase {
  std::array<uint8_t, 8> codes;
  std::array<uint8_t, 2> bytes;  // the payload word as stored, low byte first
};

// The first code of a word sits in bits 15-14, i.e. in the top bits of the word's second byte.
const PackCase kPackCases[] = {
    {{0, 1, 2, 3, 0, 1, 2, 3}, {0x1B, 0x1B}},  // 00 01 10 11 in both bytes
    {{3, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0xC0}},
    {{0, 0, 0, 0, 0, 0, 0, 1}, {0x01, 0x00}},
    {{0, 0, 0, 0, 2, 0, 0, 0}, {0x80, 0x00}},
    {{0, 0, 0, 1, 0, 0, 0, 0}, {0x00, 0x01}},
    {{3, 2, 1, 0, 0, 1, 2, 3}, {0x1B, 0xE4}},
    {{3, 3, 3, 3, 3, 3, 3, 3}, {0xFF, 0xFF}},
};

TEST(G726AltPacking, CodesToPayloadWord) {
  for (const PackCase &c : kPackCases) {
    std::array<uint8_t, 4 + 2 + 8> frame;
    frame.fill(kGuard);
    G726Alt_PackCodes(c.codes.data(), frame.data(), 8);
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x01);
    EXPECT_EQ(frame[2], 1);
    EXPECT_EQ(frame[3], 0);
    EXPECT_EQ(frame[4], c.bytes[0]);
    EXPECT_EQ(frame[5], c.bytes[1]);
    for (size_t i = 6; i < frame.size(); ++i) EXPECT_EQ(frame[i], kGuard) << "byte " << i;
  }
}

TEST(G726AltPacking, PayloadWordToCodes) {
  for (const PackCase &c : kPackCases) {
    const uint8_t frame[6] = {0x00, 0x01, 1, 0, c.bytes[0], c.bytes[1]};
    std::array<uint8_t, 16> codes;
    codes.fill(kGuard);
    G726Alt_UnpackCodes(frame, codes.data());
    for (int k = 0; k < 8; ++k) EXPECT_EQ(codes[k], c.codes[k]) << "code " << k;
    for (int k = 8; k < 16; ++k) EXPECT_EQ(codes[k], kGuard) << "code " << k;
  }
}

// Word j carries codes 8j .. 8j + 7, words in order.
TEST(G726AltPacking, WordsFollowCodeOrder) {
  std::array<uint8_t, 24> codes{};
  codes[7] = 1;   // word 0, bits 1-0
  codes[8] = 2;   // word 1, bits 15-14
  codes[23] = 3;  // word 2, bits 1-0
  std::array<uint8_t, 4 + 6> frame{};
  G726Alt_PackCodes(codes.data(), frame.data(), 24);
  const std::array<uint8_t, 10> expected = {0x00, 0x01, 3, 0, 0x01, 0x00, 0x00, 0x80, 0x03, 0x00};
  EXPECT_EQ(frame, expected);
}

TEST(G726AltEncodeFrame, EightySamplesGiveTenWords) {
  const std::vector<int16_t> input = test_input(80);
  AltBlock enc, twin;
  std::array<uint8_t, kFrameRoom> frame;
  frame.fill(kGuard);
  G726Alt_EncodeFrame(enc.p(), input.data(), frame.data() + 1, 80);
  EXPECT_EQ(frame[1], 0x00);
  EXPECT_EQ(frame[2], 0x01);
  EXPECT_EQ(frame[3], 0x0A);
  EXPECT_EQ(frame[4], 0x00);
  EXPECT_EQ(frame[0], kGuard);
  for (size_t i = 1 + 24; i < frame.size(); ++i) ASSERT_EQ(frame[i], kGuard) << "byte " << i;

  // The payload is the sample codes in order: compare with the parts run on a twin block.
  uint8_t codes[80];
  G726Alt_EncodeSamples(twin.p(), input.data(), 80, codes);
  for (int k = 0; k < 80; ++k) {
    const int word = vx::load_le16(frame.data() + 1 + 4 + 2 * (k / 8));
    ASSERT_EQ((word >> (14 - 2 * (k % 8))) & 3, codes[k]) << "code " << k;
  }
  EXPECT_TRUE(enc.same_engine_state(twin));
  // All four codes occur, so the layout check above covers every bit pattern.
  bool seen[4] = {};
  for (uint8_t c : codes) seen[c] = true;
  EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

TEST(G726AltEncodeFrame, TrailingSamplesAdvanceStateButAreNotWritten) {
  const std::vector<int16_t> input = test_input(87);
  AltBlock enc, twin87, twin80;
  std::array<uint8_t, kFrameRoom> frame, frame80;
  frame.fill(kGuard);
  frame80.fill(kGuard);
  G726Alt_EncodeFrame(enc.p(), input.data(), frame.data(), 87);
  G726Alt_EncodeFrame(twin80.p(), input.data(), frame80.data(), 80);
  EXPECT_EQ(frame, frame80) << "87 samples give the frame of their first 80";
  uint8_t codes[87];
  G726Alt_EncodeSamples(twin87.p(), input.data(), 87, codes);
  EXPECT_TRUE(enc.same_engine_state(twin87)) << "state advanced over all 87 samples";
  EXPECT_FALSE(enc.same_engine_state(twin80));
  EXPECT_TRUE(enc.guards_intact());
}

TEST(G726AltEncodeFrame, WritesExactlyTheFrameForEveryCount) {
  const std::vector<int16_t> input = test_input(VOICE_MAX_SAMPLES);
  AltBlock enc;
  for (int n = 1; n <= VOICE_MAX_SAMPLES; ++n) {
    std::array<uint8_t, kFrameRoom> frame;
    frame.fill(kGuard);
    G726Alt_EncodeFrame(enc.p(), input.data(), frame.data(), static_cast<int16_t>(n));
    const int words = n / 8;
    ASSERT_EQ(frame[0], 0x00);
    ASSERT_EQ(frame[1], 0x01);
    ASSERT_EQ(frame[2], words) << "n = " << n;
    ASSERT_EQ(frame[3], 0);
    for (size_t i = 4 + 2 * words; i < frame.size(); ++i) ASSERT_EQ(frame[i], kGuard) << "n = " << n;
  }
  EXPECT_TRUE(enc.guards_intact());
}

TEST(G726AltDecodeFrame, WordOfAllCodesDecodesInOrder) {
  // Ten words, the first carrying 0,1,2,3,0,1,2,3; decoded like those codes given one by one.
  std::array<uint8_t, 24> frame{};
  frame[1] = 0x01;
  frame[2] = 10;
  frame[4] = 0x1B;
  frame[5] = 0x1B;
  AltBlock dec, twin;
  int16_t samples[80];
  G726Alt_DecodeFrame(dec.p(), frame.data(), samples);
  const uint8_t codes[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  int16_t expected[8];
  G726Alt_DecodeSamples(twin.p(), codes, 8, expected);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(samples[k], expected[k]) << "sample " << k;
  // By hand from the reset state: code 0 gives DQ = 3, SR = 3 and leaves SR1 = 1, SR2 = 16,
  // A1 = 192, A2 = 128, B1..B6 = 64, DQ1 = 3, DQ2..DQ6 = 32, AP = 32 (Y stays 544). Code 1:
  // SZ = 64 * 3 + 5 * 64 * 32 = 10432, SA = 10432 + 192 * 1 + 128 * 16 = 12672, DQ = 15,
  // SR = (12672 >> 13) + 15 = 16.
  EXPECT_EQ(samples[0], 3);
  EXPECT_EQ(samples[1], 16);
}

TEST(G726AltDecodeFrame, LengthHighByteIsIgnored) {
  const std::vector<int16_t> input = test_input(160);
  AltBlock enc;
  std::array<uint8_t, 4 + 40> frame;
  G726Alt_EncodeFrame(enc.p(), input.data(), frame.data(), 160);
  std::array<uint8_t, 4 + 40> odd = frame;
  odd[3] = 0xFF;
  AltBlock dec_a, dec_b;
  int16_t a[160], b[160];
  G726Alt_DecodeFrame(dec_a.p(), frame.data(), a);
  G726Alt_DecodeFrame(dec_b.p(), odd.data(), b);
  for (int k = 0; k < 160; ++k) ASSERT_EQ(a[k], b[k]) << "sample " << k;
  EXPECT_TRUE(dec_a.same_engine_state(dec_b));
}

TEST(G726AltDecodeFrame, WritesExactlyEightSamplesPerWord) {
  for (int L = 10; L <= 60; L += 10) {
    std::vector<uint8_t> frame(4 + 2 * L);
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(L);
    for (int i = 4; i < 4 + 2 * L; ++i) frame[i] = static_cast<uint8_t>(i * 73 + L);
    const std::vector<uint8_t> before = frame;
    std::array<int16_t, VOICE_MAX_SAMPLES + 16> samples;
    samples.fill(static_cast<int16_t>(0x5A5A));
    AltBlock dec;
    G726Alt_DecodeFrame(dec.p(), frame.data(), samples.data() + 1);
    EXPECT_EQ(samples[0], 0x5A5A) << "L = " << L;
    for (size_t k = 1 + 8 * L; k < samples.size(); ++k) ASSERT_EQ(samples[k], 0x5A5A) << "L = " << L;
    EXPECT_EQ(frame, before) << "the frame is only read";
    EXPECT_TRUE(dec.guards_intact());
  }
}

}  // namespace
