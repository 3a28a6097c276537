// Single coding steps of the mode-68 engine, checked against values worked out by hand. Unless a
// case says otherwise the block is freshly reset: SR1 = SR2 = 16, A1 = A2 = 0, B1..B6 = 0,
// DQ1..DQ6 = 32, DMS = DML = AP = 0, YU = 544, TD = 0, P1 = P2 = 0, YL = 34816. Then
// SZ = sum Bi*DQi = 0, SA = SZ + A1*SR1 + A2*SR2 = 0, AL = AP >> 2 = 0 and
// Y = (34816 + 0 * 0) >> 6 = 544, Y >> 2 = 136.
// Inverse quantizer at Y = 544: DQL = 116 + 136 = 252 -> (128 + 124) << 7 >> 13 = 3 (codes 0, 3);
// DQL = 365 + 136 = 501 -> (128 + 117) << 7 >> 11 = 15 (codes 1, 2).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "g726alt_block.h"

namespace {

using namespace vxtest;

struct FieldValue {
  int field;
  int32_t value;
};

struct StepCase {
  const char *name;
  std::vector<FieldValue> setup;  // fields changed after the reset
  bool encode;                    // true: input is a sample, else a code
  int32_t input;
  std::optional<int32_t> output;  // the code (encoder) or the sample (decoder)
  std::vector<FieldValue> expect;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

const std::vector<StepCase> &step_cases() {
  static const std::vector<StepCase> cases = {
      // Code 0: DQ = 3; F = 0 keeps DMS = DML = 0; YUT = 544 + ((-22*32 - 544) >> 5) = 544 - 39
      // -> limited to 544; YL = 34816 + 544 - 544. P0 = 0 + 3, S0 = +1, SR = 3, SR1 = 1.
      // T = 4096 (Q2 = 0) - FA1 (0) -> UGA2 = 128 = A2; UGA1 = +192 = A1; AX = 1 (DML = 0)
      // -> AP = 32; DQ and every DQi positive -> Bi = +64; history shifts, DQ1 = 3.
      {"reset_code0", {}, false, 0, 3,
       {{kSR1, 1}, {kSR2, 16}, {kA1, 192}, {kA2, 128}, {kB1, 64}, {kB6, 64}, {kDQ1, 3}, {kDQ2, 32},
        {kDQ6, 32}, {kDMS, 0}, {kDML, 0}, {kAP, 32}, {kYU, 544}, {kTD, 0}, {kP1, 3}, {kP2, 0},
        {kYL, 34816}}},
      // Code 1: DQ = 15; F = 7: DMS = (7 << 9) >> 5 = 112, DML = (7 << 11) >> 7 = 112;
      // YUT = 544 + ((439*32 - 544) >> 5) = 544 + 422 = 966; YL = 34816 + 966 - 544 = 35238.
      {"reset_code1", {}, false, 1, 15,
       {{kSR1, 7}, {kA1, 192}, {kA2, 128}, {kB1, 64}, {kDQ1, 15}, {kDMS, 112}, {kDML, 112},
        {kAP, 32}, {kYU, 966}, {kP1, 15}, {kYL, 35238}}},
      // Code 2: DQ = -15, SR1 = -15 >> 1 = -8 (arithmetic). S0 = -1: UGA2 = -4096 >> 5 = -128,
      // UGA1 = -192; DQ negative against positive DQi -> Bi = -64.
      {"reset_code2", {}, false, 2, -15,
       {{kSR1, -8}, {kA1, -192}, {kA2, -128}, {kB1, -64}, {kB6, -64}, {kDQ1, -15}, {kDMS, 112},
        {kYU, 966}, {kP1, -15}, {kYL, 35238}}},
      // Code 3: DQ = -3, SR1 = -3 >> 1 = -2; scale factors as for code 0.
      {"reset_code3", {}, false, 3, -3,
       {{kSR1, -2}, {kA1, -192}, {kA2, -128}, {kB3, -64}, {kDQ1, -3}, {kYU, 544}, {kYL, 34816}}},

      // Quantizer decisions at Y = 544 (threshold DLN >= 261, i.e. DL >= 397) with SA = 0, D = s.
      // m = 8: E = 3, DL = 384 + ((1024 >> 3) & 127) = 384 -> 0. m = 9: 384 + (144 & 127) = 400 -> 1.
      {"enc_8", {}, true, 8, 0, {}},
      {"enc_9", {}, true, 9, 1, {}},
      {"enc_minus8", {}, true, -8, 3, {}},
      {"enc_minus9", {}, true, -9, 2, {}},
      {"enc_0", {}, true, 0, 0, {{kDQ1, 3}}},
      // m = 32767: DL = 14*128 + 127 = 1919 -> 1.
      {"enc_32767", {}, true, 32767, 1, {}},
      // D = -32768: m = 32768 takes DL = -128, so the loudest negative sample gets code 3.
      {"enc_minus32768", {}, true, -32768, 3, {}},
      // D is floor((s*8192 - SA) / 8192): SA = A1*SR1 = 1 makes D = 8 for s = 9 -> code 0.
      {"enc_floor_of_difference", {{kA1, 1}, {kSR1, 1}}, true, 9, 0, {}},

      // D wraps to 16 bits. SA = 16384 * -16384 = -2^28 (prediction -32768):
      // (32767*8192 + 2^28) >> 13 = 65535 -> D = -1 -> m = 1, DL = 0 -> negative code 3.
      {"enc_wrap_plus32767_vs_minus32768", {{kA1, 16384}, {kSR1, -16384}}, true, 32767, 3, {}},
      // SA = 8192 * -1 = -8192: (32767*8192 + 8192) >> 13 = 32768 -> D = -32768 -> code 3 ...
      {"enc_wrap_to_minus32768", {{kA1, 8192}, {kSR1, -1}}, true, 32767, 3, {}},
      // ... while one less stays D = 32767 -> code 1.
      {"enc_no_wrap_32767", {{kA1, 8192}, {kSR1, -1}}, true, 32766, 1, {}},
      // SA = 16384 * 16334 = 32668 * 8192: D = -32768 - 32668 = -65436 -> wraps to +100 ->
      // E = 6, DL = 768 + 72 = 840, DLN = 704 -> positive code 1.
      {"enc_wrap_minus32768_vs_plus", {{kA1, 16384}, {kSR1, 16334}}, true, -32768, 1, {}},

      // Decoder limits its output; SR1 keeps half the unlimited value.
      // SA = 16384*16383 -> SA >> 13 = 32766; code 1: SR = 32781 -> 32767, SR1 = 16390.
      {"dec_saturates_high", {{kA1, 16384}, {kSR1, 16383}}, false, 1, 32767,
       {{kSR1, 16390}, {kSR2, 16383}}},
      // Same prediction, code 3: SR = 32763 is in range and passes unchanged.
      {"dec_in_range_near_top", {{kA1, 16384}, {kSR1, 16383}}, false, 3, 32763, {{kSR1, 16381}}},
      // SA = -2^28 -> -32768; code 3: SR = -32771 -> -32768, SR1 = -32771 >> 1 = -16386.
      {"dec_saturates_low", {{kA1, 16384}, {kSR1, -16384}}, false, 3, -32768, {{kSR1, -16386}}},
      {"dec_saturates_low_code2", {{kA1, 16384}, {kSR1, -16384}}, false, 2, -32768, {{kSR1, -16392}}},
      // SA = 2*16384*32767 -> 131068; code 1: SR = 131083 -> 32767; SR1 = (16)(65541) = 5.
      {"dec_sr1_wraps", {{kA1, 16384}, {kSR1, 32767}, {kA2, 16384}, {kSR2, 32767}}, false, 1, 32767,
       {{kSR1, 5}, {kSR2, 32767}}},

      // Scale factor at its top: YL = 327680, YU = 5120, AP = 256 (AL = 64) -> Y = 5120.
      // Code 1: DQL = 365 + 1280 = 1645 -> (128 + 109) << 7 >> 2 = 7584; YUT = 5120 + 279 -> 5120;
      // YL unchanged; AX = 1 -> AP = 256 - 16 + 32 = 272.
      {"scale_top_code1", {{kYL, 327680}, {kYU, 5120}, {kAP, 256}}, false, 1, 7584,
       {{kDQ1, 7584}, {kYU, 5120}, {kYL, 327680}, {kAP, 272}}},
      // Code 0: DQL = 116 + 1280 = 1396 -> (128 + 116) << 7 >> 4 = 1952;
      // YUT = 5120 + ((-704 - 5120) >> 5) = 5120 - 182 = 4938; YL = 327680 + 4938 - 5120.
      {"scale_top_code0", {{kYL, 327680}, {kYU, 5120}, {kAP, 256}}, false, 0, 1952,
       {{kDQ1, 1952}, {kYU, 4938}, {kYL, 327498}}},
      // Mix: AP = 128 -> AL = 32; Y = (34816 + (1000 - 544) * 32) >> 6 = 49408 >> 6 = 772.
      // Code 1: DQL = 365 + 193 = 558 -> (128 + 46) << 7 >> 10 = 21;
      // YUT = 772 + ((14048 - 772) >> 5) = 772 + 414 = 1186; YL = 34816 + 1186 - 544;
      // AP = 128 - 8 + 32 = 152.
      {"scale_mix", {{kYU, 1000}, {kAP, 128}}, false, 1, 21,
       {{kDQ1, 21}, {kYU, 1186}, {kYL, 35458}, {kAP, 152}}},

      // Zero coefficients: gain by sign of DQ = -15 against DQi, a DQi of 0 counting as positive.
      // B1 = 1000 - 3 - 64 = 933 (DQ1 = 0); B2 = -1000 + 4 + 64 = -932 (DQ2 = -5); then
      // DQ3 = 5 -> -64, DQ4 = 0 -> -64, DQ5 = -1 -> +64, DQ6 = 1 -> -64. The history moves one
      // place towards DQ6. SZ = -1000 * -5 = 5000 -> SA >> 13 = 0, SR = -15.
      {"zero_coefficients_signs",
       {{kB1, 1000}, {kB2, -1000}, {kDQ1, 0}, {kDQ2, -5}, {kDQ3, 5}, {kDQ4, 0}, {kDQ5, -1}, {kDQ6, 1}},
       false, 2, -15,
       {{kB1, 933}, {kB2, -932}, {kB3, -64}, {kB4, -64}, {kB5, 64}, {kB6, -64}, {kDQ1, -15},
        {kDQ2, 0}, {kDQ3, -5}, {kDQ4, 5}, {kDQ5, 0}, {kDQ6, -1}}},

      // Pole coefficients. A1 = 10000 limited to FA1 = 8192 (not 8191): Q1 = P1 = -1 < 0,
      // Q2 = P2 = 0; code 0, P0 = 3, S0 = +1: T = 4096 + 8192 = 12288 -> UGA2 = 384 (8191 would
      // give 383); A2 = 384. UGA1 = -192: A1T = 10000 - 192 - 39 = 9769 < 15360 - 384.
      // SA = 10000 * 16 -> SA >> 13 = 19, SR = 22.
      {"pole_fa1_limit_8192", {{kA1, 10000}, {kP1, -1}}, false, 0, 22,
       {{kA2, 384}, {kA1, 9769}, {kP1, 3}, {kP2, -1}}},
      // As above with A2 = 12288: A2P = 12288 + 384 - 96 -> limited to 12288; A1UL = 3072.
      {"pole_a2_limit", {{kA1, 10000}, {kP1, -1}, {kA2, 12288}}, false, 0, std::nullopt,
       {{kA2, 12288}, {kA1, 3072}}},
      // A1 = 15400, Q1 = Q2 = 0, code 0: T = 4096 - 8192 -> UGA2 = -128, A2P = -128, A1UL = 15488;
      // A1T = 15400 + 192 - 60 = 15532 -> 15488.
      {"pole_a1_upper_limit", {{kA1, 15400}}, false, 0, std::nullopt, {{kA2, -128}, {kA1, 15488}}},
      // A1 = -15400, A2 = 12288, code 3 (P0 = -3, S0 = -1): T = 4096 + 8192 -> UGA2 = -384,
      // A2P = 12288 - 384 - 96 = 11808, A1UL = 3552; A1T = -15400 - 192 + 61 -> -3552.
      {"pole_a1_lower_limit", {{kA1, -15400}, {kA2, 12288}}, false, 3, std::nullopt,
       {{kA2, 11808}, {kA1, -3552}}},

      // Tone detection on A2P: code 0 gives UGA2 = +128, so A2P = A2 + 128 - (A2 >> 7).
      // A2 = -11998: -11998 + 128 + 94 = -11776, not below -11776 -> TD = 0.
      {"tone_boundary_not_below", {{kA2, -11998}}, false, 0, std::nullopt, {{kA2, -11776}, {kTD, 0}}},
      // A2 = -11999: -11777 -> TD = 1; AX = 1 -> AP = 32.
      {"tone_boundary_below", {{kA2, -11999}}, false, 0, std::nullopt,
       {{kA2, -11777}, {kTD, 1}, {kAP, 32}}},

      // Speed control. DMS = 1000, DML = 4000, code 0: DMS = 1000 + (-1000 >> 5) = 968,
      // DML = 4000 + (-4000 >> 7) = 3968; |4*968 - 3968| = 96 < 3968 >> 3 = 496.
      // Y = 1536 (YL = 1536*64, YU = 1536, AP = 300 -> AL = 64) -> AX = 0: AP = 300 - 18 = 282.
      {"speed_steady", {{kDMS, 1000}, {kDML, 4000}, {kYL, 98304}, {kYU, 1536}, {kAP, 300}}, false, 0,
       std::nullopt, {{kDMS, 968}, {kDML, 3968}, {kAP, 282}}},
      // Y = 1535 -> AX = 1: AP = 300 - 18 + 32 = 314.
      {"speed_low_scale", {{kDMS, 1000}, {kDML, 4000}, {kYL, 98240}, {kYU, 1535}, {kAP, 300}}, false, 0,
       std::nullopt, {{kDMS, 968}, {kDML, 3968}, {kAP, 314}}},
      // Steady averages but A2P = -11777 (tone) -> AX = 1.
      {"speed_tone", {{kDMS, 1000}, {kDML, 4000}, {kYL, 98304}, {kYU, 1536}, {kAP, 300}, {kA2, -11999}},
       false, 0, std::nullopt, {{kAP, 314}, {kTD, 1}}},
      // The averages test is strict. DMS = 1152: 1152 + (-1152 >> 5) = 1116, |4464 - 3968| = 496,
      // not below 496 -> AX = 1; DMS = 1151: 1151 - 36 = 1115, |4460 - 3968| = 492 -> AX = 0.
      {"speed_averages_at_limit", {{kDMS, 1152}, {kDML, 4000}, {kYL, 98304}, {kYU, 1536}, {kAP, 300}}, false, 0,
       std::nullopt, {{kDMS, 1116}, {kAP, 314}}},
      {"speed_averages_inside_limit", {{kDMS, 1151}, {kDML, 4000}, {kYL, 98304}, {kYU, 1536}, {kAP, 300}}, false,
       0, std::nullopt, {{kDMS, 1115}, {kAP, 282}}},
      // Averages apart: DMS = 0, DML = 4000 -> |0 - 3968| >= 496 -> AX = 1.
      {"speed_averages_apart", {{kDML, 4000}, {kYL, 98304}, {kYU, 1536}, {kAP, 300}}, false, 0,
       std::nullopt, {{kAP, 314}}},
  };
  return cases;
}

class G726AltStep : public testing::TestWithParam<StepCase> {};

TEST_P(G726AltStep, MatchesHandComputedValues) {
  const StepCase &c = GetParam();
  AltBlock block;
  for (const FieldValue &f : c.setup) block.set(f.field, f.value);
  const int32_t out = c.encode ? block.encode_one(static_cast<int16_t>(c.input)) : block.decode_one(c.input);
  if (c.output) {
    EXPECT_EQ(out, *c.output) << (c.encode ? "code" : "sample");
  }
  for (const FieldValue &f : c.expect) EXPECT_EQ(block.get(f.field), f.value) << alt_field_name(f.field);
  EXPECT_EQ(block.mode(), 68) << "the mode word belongs to the interface";
  EXPECT_TRUE(block.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Cases, G726AltStep, testing::ValuesIn(step_cases()),
                         [](const testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// The quantizer as the coding step states it: DL from the log of |D|, DLN = (16)(DL - (Y >> 2)),
// the larger magnitude when DLN >= 261. The engine reaches the same decision another way, so it
// is compared here over every |D| for chosen scale factors, including ones that no reset block
// reaches (where the 16-bit wrap of DLN decides).
int quantizer_code(int16_t D, int32_t Y) {
  const int32_t m = D < 0 ? -int32_t{D} : int32_t{D};
  int32_t DL = -128;
  if (m != 0 && m != 32768) {
    int32_t E = 0;
    while ((m >> (E + 1)) != 0) ++E;
    DL = (E << 7) + (((m << 7) >> E) & 127);
  }
  const int16_t DLN = static_cast<int16_t>(DL - (Y >> 2));
  const int upper = DLN >= 261 ? 1 : 0;
  return D < 0 ? 3 - upper : upper;
}

TEST(G726AltQuantizer, MatchesTheLogFormForEveryDifference) {
  // AP = 0 makes AL = 0 and Y = YL >> 6; the reset leaves SA = 0, so D = s.
  const int32_t scales[] = {544, 545, 547, 1000, 1535, 1536, 2047, 2048, 3333, 5119, 5120,
                            100, 543, 5121, 8000, 160000, 4194303, -3000};
  for (int32_t Y : scales) {
    for (int32_t s = -32768; s <= 32767; ++s) {
      AltBlock block;
      block.set(kYL, Y * 64);
      block.set(kAP, 0);
      const int code = block.encode_one(static_cast<int16_t>(s));
      ASSERT_EQ(code, quantizer_code(static_cast<int16_t>(s), Y)) << "Y " << Y << ", D " << s;
    }
  }
}

// Every scale factor a block can reach: the decision flips exactly where the log form says.
TEST(G726AltQuantizer, ThresholdAtEveryReachableScale) {
  for (int32_t Y = 544; Y <= 5120; ++Y) {
    int32_t m_first = 0;  // the smallest |D| that takes the larger magnitude
    for (int32_t m = 1; m <= 32767 && m_first == 0; ++m)
      if (quantizer_code(static_cast<int16_t>(m), Y) == 1) m_first = m;
    ASSERT_GT(m_first, 1);
    for (int32_t s : {m_first - 1, m_first, m_first + 1, -(m_first - 1), -m_first, -m_first - 1, 32767, -32767, -32768}) {
      AltBlock block;
      block.set(kYL, Y * 64);
      block.set(kAP, 0);
      ASSERT_EQ(block.encode_one(static_cast<int16_t>(s)), quantizer_code(static_cast<int16_t>(s), Y))
          << "Y " << Y << ", D " << s;
    }
  }
}

TEST(G726AltReset, SetsEveryFieldAndLeavesModeAndNeighbours) {
  AltBlock block(false);
  for (int off = 2; off < kAltBlockSize; ++off) block.p()[off] = 0x5A;
  vx::voice::G726Alt_Reset(block.p());
  const std::vector<FieldValue> initial = {
      {kSR1, 16}, {kSR2, 16}, {kA1, 0}, {kA2, 0}, {kB1, 0}, {kB2, 0}, {kB3, 0}, {kB4, 0},
      {kB5, 0}, {kB6, 0}, {kDQ6, 32}, {kDQ5, 32}, {kDQ4, 32}, {kDQ3, 32}, {kDQ2, 32}, {kDQ1, 32},
      {kDMS, 0}, {kDML, 0}, {kAP, 0}, {kYU, 544}, {kTD, 0}, {kP1, 0}, {kP2, 0}, {kYL, 0x8800}};
  for (const FieldValue &f : initial) EXPECT_EQ(block.get(f.field), f.value) << alt_field_name(f.field);
  EXPECT_EQ(block.mode(), 68);
  EXPECT_TRUE(block.guards_intact());
}

// Once A2P falls below -11776 the tone state is set; the step after it clears the predictor.
TEST(G726AltTone, NextStepClearsPredictorAndSetsFastSpeed) {
  AltBlock block;
  block.set(kA2, -12288);
  // Code 0: A2P = -12288 + 128 + 96 = -12064 < -11776 -> TD = 1; A1 = 192, Bi = 64, AP = 32.
  block.decode_one(0);
  ASSERT_EQ(block.get(kTD), 1);
  ASSERT_EQ(block.get(kA2), -12064);
  ASSERT_EQ(block.get(kA1), 192);
  ASSERT_EQ(block.get(kB1), 64);
  ASSERT_EQ(block.get(kAP), 32);
  block.decode_one(1);
  EXPECT_EQ(block.get(kA1), 0);
  EXPECT_EQ(block.get(kA2), 0);
  for (int f : {kB1, kB2, kB3, kB4, kB5, kB6}) EXPECT_EQ(block.get(f), 0) << alt_field_name(f);
  EXPECT_EQ(block.get(kAP), 256);
  EXPECT_EQ(block.get(kTD), 0);
  // The rest of the step still runs: the history takes the new DQ, the scale factor adapts.
  EXPECT_EQ(block.get(kDQ1), 15);
  EXPECT_EQ(block.get(kDQ2), 3);
  EXPECT_EQ(block.get(kYU), 966);
}

TEST(G726AltTone, EncoderClearsToo) {
  AltBlock block;
  block.set(kA2, -12288);
  // SA = -12288 * 16 -> D = 24 -> code 1; P0 = 15 keeps S0 = +1, so A2P = -12064 again.
  ASSERT_EQ(block.encode_one(0), 1);
  ASSERT_EQ(block.get(kTD), 1);
  block.encode_one(1000);
  EXPECT_EQ(block.get(kA1), 0);
  EXPECT_EQ(block.get(kA2), 0);
  EXPECT_EQ(block.get(kB4), 0);
  EXPECT_EQ(block.get(kAP), 256);
  EXPECT_EQ(block.get(kTD), 0);
}

}  // namespace
