// G.711 engine: compression of every 16-bit input against the ITU-T G.191 sweep, the expansion
// tables, every code, and the two payload byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "voice/g711.h"

namespace {

using namespace vx::voice;

// Tests a G.711 codec against recorded sweep data, fixed code values and a small frame format. The
// helpers wrap the array calls so that a test can run a whole sweep or a single sample through
// either law. Sweep data is ordered by input, so the sample s sits at index s + 32768, and our
// codes can be compared with the reference codes by index. The packing tests fill buffers with
// marker values first, so that an unwritten place can be told from a written one.
std::vector<int16_t> all_inputs() {
  std::vector<int16_t> v(65536);
  for (int i = 0; i < 65536; ++i) v[i] = static_cast<int16_t>(i - 32768);
  return v;
}

std::vector<int16_t> compress(bool alaw, const std::vector<int16_t> &in) {
  std::vector<int16_t> codes(in.size());
  (alaw ? G711_LinearToAlaw : G711_LinearToUlaw)(in.data(), codes.data(), static_cast<int>(in.size()));
  return codes;
}

// The result starts as 0x5A5A, so a call that wrote nothing would return a fixed marker rather
// than an indeterminate value.
int16_t expand_one(bool alaw, int code) {
  const auto c = static_cast<int16_t>(code);
  int16_t s = 0x5A5A;
  (alaw ? G711_AlawToLinear : G711_UlawToLinear)(&c, &s, 1);
  return s;
}

int16_t compress_one(bool alaw, int16_t s) {
  int16_t c = 0x5A5A;
  (alaw ? G711_LinearToAlaw : G711_LinearToUlaw)(&s, &c, 1);
  return c;
}

// A sweep file: 65536 little-endian words; empty when the data is absent.
std::vector<int16_t> sweep_file(const std::string &name) {
  const std::string dir = vxtest::testdata_dir();
  if (dir.empty()) return {};
  const auto bytes = vxtest::read_file(dir + "/g711-itu/" + name);
  // The halving drops an odd trailing byte, which keeps the read of byte 2i + 1 inside the buffer.
  std::vector<int16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return words;
}

// A failed ASSERT returns from the enclosing function, so this works only in functions returning
// void, and it must come before the words are indexed up to 65535. The directory is checked first
// so that absent data gives its own message instead of a size mismatch.
#define REQUIRE_SWEEP(words)                                                                     \
  do {                                                                                           \
    ASSERT_FALSE(vxtest::testdata_dir().empty()) << "no conformance data at " VX_AVI_TESTDATA_DIR; \
    ASSERT_EQ((words).size(), 65536u);                                                           \
  } while (0)

// The expected result counts how many bits directly below the sign bit repeat it. For 1, bits 14
// to 1 match and bit 0 differs, giving 14; for 0x4000 the first bit already differs, giving 0.
// With 0 and -1 no bit differs, so the preset 15 stands.
TEST(G711LeadingSignBits, AllValuesFollowTheDefinition) {
  for (int i = -32768; i < 32768; ++i) {
    const auto x = static_cast<uint16_t>(i);
    const int sign = x >> 15;
    int expected = 15;
    for (int k = 0; k <= 14; ++k) {
      if (((x >> (14 - k)) & 1) != sign) {
        expected = k;
        break;
      }
    }
    ASSERT_EQ(G711_LeadingSignBits(static_cast<int16_t>(i)), expected) << i;
  }
}

// The other sweep tests pair a file index with an input value, which holds only if the source file
// has this order.
TEST(G711Sweep, SourceHoldsEveryValueInOrder) {
  const auto src = sweep_file("sweep.src");
  REQUIRE_SWEEP(src);
  EXPECT_EQ(src, all_inputs());
}

TEST(G711Sweep, AlawCompressionEqualsG191ForAllInputs) {
  const auto expected = sweep_file("sweep-r.a");
  REQUIRE_SWEEP(expected);
  const auto codes = compress(true, all_inputs());
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(codes[i], expected[i]) << "input " << i - 32768;
}

// The G.711 mu-law decision levels in the 14-bit magnitude scale: segment k (0 to 7) has 16
// intervals of 2^(k+1) starting at 2^(k+5) - 33; the first interval of segment 0 holds only 0.
std::set<int> ulaw_decision_levels() {
  std::set<int> levels;
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 16; ++j) levels.insert((1 << (k + 5)) - 33 + j * (1 << (k + 1)));
  // The formula gives 32 - 33 = -1 for the first entry, which is no magnitude. Without it the
  // levels run 1, 3, 5 up to 4063 + 15 * 256 = 7903.
  levels.erase(-1);
  return levels;
}

TEST(G711Sweep, UlawCompressionEqualsG191ExceptNegativeDecisionLevels) {
  const auto expected = sweep_file("sweep-r.u");
  REQUIRE_SWEEP(expected);
  // Our encoder takes a negative sample's magnitude as -(s >> 2), G.191 as -(s >> 2) - 1; the
  // codes differ exactly where the first lies on a decision level.
  const std::set<int> levels = ulaw_decision_levels();
  // 8 * 16 entries less the erased one. Segments share no level: segment 0 ends at 29 and segment
  // 1 starts at 31.
  ASSERT_EQ(levels.size(), 127u);
  std::set<int> boundary_inputs;
  // The shift rounds down, so four neighbouring inputs share each magnitude: -4 to -1 all give 1.
  for (int s = -32768; s < 0; ++s)
    if (levels.count(-(s >> 2))) boundary_inputs.insert(s);

  const auto codes = compress(false, all_inputs());
  std::set<int> differing;
  for (int i = 0; i < 65536; ++i) {
    const int s = i - 32768;
    if (codes[i] == expected[i]) continue;
    differing.insert(s);
    // One quantisation step further from zero: the next lower code of the negative half.
    EXPECT_EQ(codes[i], expected[i] - 1) << "input " << s;
    EXPECT_GT(-expand_one(false, codes[i]), -expand_one(false, expected[i])) << "input " << s;
  }
  // Comparing the sets checks both directions: no code differs away from a level, and none agrees
  // on one.
  EXPECT_EQ(differing, boundary_inputs);
  // 127 levels with four inputs each.
  EXPECT_EQ(differing.size(), 508u);
  // -31612 >> 2 is -7903, so our magnitude 7903 just reaches the top level, while the reference
  // takes 7902 and stays one interval below.
  EXPECT_EQ(codes[-31612 + 32768], 0x00);
  EXPECT_EQ(expected[-31612 + 32768], 0x01);
}

TEST(G711Sweep, ExpansionTablesEqualDecodedSweep) {
  struct Case {
    bool alaw;
    const char *codes;
    const char *decoded;
  };
  for (const Case c : {Case{true, "sweep-r.a", "sweep-r.a-a"}, Case{false, "sweep-r.u", "sweep-r.u-u"}}) {
    SCOPED_TRACE(c.decoded);
    // The codes come from the file and not from our compressor, so this checks expansion alone,
    // and the mu-law differences at the decision levels cannot affect it.
    const auto codes = sweep_file(c.codes);
    const auto decoded = sweep_file(c.decoded);
    REQUIRE_SWEEP(codes);
    REQUIRE_SWEEP(decoded);
    std::vector<int16_t> ours(65536);
    (c.alaw ? G711_AlawToLinear : G711_UlawToLinear)(codes.data(), ours.data(), 65536);
    EXPECT_EQ(ours, decoded);
    // The sweep reaches every code, so both whole tables are covered.
    EXPECT_EQ(std::set<int16_t>(codes.begin(), codes.end()).size(), 256u);
  }
}

// Expanded values must lie inside the interval of their own code, or a second pass through the
// codec would change the signal.
TEST(G711Codes, EveryCodeExpandsToAValueThatCompressesBackToIt) {
  for (const bool alaw : {true, false}) {
    for (int code = 0; code < 256; ++code) {
      const int back = compress_one(alaw, expand_one(alaw, code));
      if (!alaw && code == 0x7F) {
        EXPECT_EQ(back, 0xFF) << "mu-law negative zero";  // value 0 compresses to positive zero
      } else {
        EXPECT_EQ(back, code) << (alaw ? "A-law " : "mu-law ") << code;
      }
    }
  }
}

TEST(G711Codes, ExpansionIsOddSymmetricWithDistinctValues) {
  for (const bool alaw : {true, false}) {
    const int sign_flip = 0x80;
    // A-law has no zero value, its smallest being 8 and -8, so 256 values remain. In mu-law 0xFF
    // and 0x7F both expand to 0, which leaves 255.
    std::set<int> values;
    for (int code = 0; code < 256; ++code) {
      EXPECT_EQ(expand_one(alaw, code), -expand_one(alaw, code ^ sign_flip)) << code;
      values.insert(expand_one(alaw, code));
    }
    // Distinct values but for mu-law's two zeros.
    EXPECT_EQ(values.size(), alaw ? 256u : 255u);
  }
}

TEST(G711Codes, ListedValues) {
  // Both tables use this type: the sample is the input in the first and the expected output in the
  // second.
  struct Case {
    bool alaw;
    int16_t sample;
    int code;
  };
  // For mu-law, -1 has magnitude 1, which is already a decision level, so it gives 0x7E and not
  // the negative zero 0x7F.
  const Case compressions[] = {
      {true, 0, 0xD5},      {true, -1, 0x55},     {true, -8, 0x55},    {true, 32767, 0xAA},
      {true, -32768, 0x2A}, {false, 0, 0xFF},     {false, -1, 0x7E},   {false, 4, 0xFE},
      {false, 32767, 0x80}, {false, -32768, 0x00}, {false, -31612, 0x00},
  };
  for (const Case &c : compressions)
    EXPECT_EQ(compress_one(c.alaw, c.sample), c.code) << (c.alaw ? "A-law " : "mu-law ") << c.sample;
  const Case expansions[] = {
      {true, 8, 0xD5},      {true, -8, 0x55},     {true, 32256, 0xAA}, {false, 0, 0xFF},
      {false, 0, 0x7F},     {false, 32124, 0x80}, {false, -32124, 0x00},
  };
  for (const Case &c : expansions)
    EXPECT_EQ(expand_one(c.alaw, c.code), c.sample) << (c.alaw ? "A-law " : "mu-law ") << c.code;
}

TEST(G711Codes, NonPositiveCountWritesNothing) {
  const int16_t in[2] = {1000, -1000};
  for (const int n : {0, -1, -32768}) {
    // The four calls share one output, so a write by one of them shows up in the checks below.
    int16_t out[2] = {0x1234, 0x1234};
    G711_LinearToAlaw(in, out, n);
    G711_LinearToUlaw(in, out, n);
    G711_AlawToLinear(in, out, n);
    G711_UlawToLinear(in, out, n);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0x1234);
  }
}

// Packing ---------------------------------------------------------------------------------------

constexpr uint8_t kGuard = 0xEE;

// The filler 0x7777 does not fit in a byte, so it cannot be mistaken for an unpacked code. The
// list must fit in the code array, since the copy does not check its length.
G711CodeBuffer codes_of(std::initializer_list<int> codes, int16_t flag = 1) {
  G711CodeBuffer b;
  b.flag = flag;
  std::fill(std::begin(b.codes), std::end(b.codes), int16_t{0x7777});
  int i = 0;
  for (int c : codes) b.codes[i++] = static_cast<int16_t>(c);
  return b;
}

TEST(G711Packing, BothByteOrdersLeaveAnOddLastCodeOut) {
  const auto codes = codes_of({0x11, 0x22, 0x33, 0x44, 0x55});
  std::array<uint8_t, 16> frame;
  frame.fill(kGuard);
  // Five codes make two whole pairs, so byte 2 of the header is 2, four code bytes follow, and
  // 0x55 is dropped.
  G711_PackCodes(codes, frame.data(), 5);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 9),
            (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, kGuard}));
  // Refilled so that bytes left by the first call cannot satisfy the second check.
  frame.fill(kGuard);
  G711_PackCodesSwapped(codes, frame.data(), 5);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 9),
            (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0x22, 0x11, 0x44, 0x33, kGuard}));
}

TEST(G711Packing, FlagOtherThanOneGivesAnEmptyFrameWithItsTypeBits) {
  // Flag 6 has type bits 2 but still gives no payload. Flag 2 gives none either, although
  // unpacking accepts codes of type 2.
  for (const int16_t flag : {0, 2, 3, 6}) {
    const auto codes = codes_of({1, 2, 3, 4}, flag);
    std::array<uint8_t, 8> frame;
    frame.fill(kGuard);
    G711_PackCodes(codes, frame.data(), 4);
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], flag & 3);
    EXPECT_EQ(frame[2], 0);
    EXPECT_EQ(frame[3], 0);
    EXPECT_EQ(frame[4], kGuard) << "no payload for flag " << flag;
  }
}

TEST(G711Packing, UnpackTakesTypeBitsAndCodesOnlyForTypesOneAndTwo) {
  struct Case {
    uint8_t header_high;
    int16_t flag;
    bool codes_written;
  };
  for (const Case c : {Case{0x00, 0, false}, Case{0x01, 1, true}, Case{0x02, 2, true}, Case{0x03, 3, false},
                       Case{0xFD, 1, true}, Case{0xFE, 2, true}}) {
    // Byte 0, the upper six bits of byte 1 and byte 3 carry noise that must not affect the result:
    // 0xFD still means type 1, and the count stays at two pairs, or four codes.
    const uint8_t frame[] = {0xFF, c.header_high, 0x02, 0x9C, 0xA1, 0xB2, 0xC3, 0xD4};
    for (const bool swapped : {false, true}) {
      auto codes = codes_of({});
      (swapped ? G711_UnpackCodesSwapped : G711_UnpackCodes)(frame, codes);
      EXPECT_EQ(codes.flag, c.flag);
      const std::vector<int16_t> want = !c.codes_written ? std::vector<int16_t>{0x7777, 0x7777, 0x7777, 0x7777}
                                        : swapped        ? std::vector<int16_t>{0xB2, 0xA1, 0xD4, 0xC3}
                                                         : std::vector<int16_t>{0xA1, 0xB2, 0xC3, 0xD4};
      EXPECT_EQ(std::vector<int16_t>(codes.codes, codes.codes + 4), want);
      EXPECT_EQ(codes.codes[4], 0x7777);
    }
  }
}

TEST(G711Packing, UnpackOfAnOverlongFrameStaysInsideTheCodeBuffer) {
  // The interface refuses such frames; unpacking one directly must not run past 481 codes.
  std::vector<uint8_t> frame(4 + 2 * 255, 0x5D);
  frame[0] = 0x00;
  frame[1] = 0x01;
  frame[2] = 255;
  frame[3] = 0;
  auto codes = codes_of({});
  G711_UnpackCodes(frame.data(), codes);
  // Of the 510 announced codes, 480 are stored. Codes come in pairs, so one more pair would fill
  // entry 480 and also write past it.
  EXPECT_EQ(codes.codes[479], 0x5D);
  EXPECT_EQ(codes.codes[480], 0x7777);
}

}  // namespace
