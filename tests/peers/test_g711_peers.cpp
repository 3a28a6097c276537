// G.711 against independent implementations: ffmpeg's pcm_alaw/pcm_mulaw decoders and spandsp's
// coder. ffmpeg's encoders are not used: they quantise from a table of midpoints between output
// values and differ from ITU-T G.191 itself at 964 inputs per law.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#if defined(VX_HAVE_SPANDSP)
#include <spandsp.h>
#endif

#include "support/test_files.h"
#include "voice/g711.h"

namespace {

using namespace vx::voice;

std::vector<int16_t> our_expansion(bool alaw) {
  std::vector<int16_t> codes(256), samples(256);
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<int16_t>(c);
  (alaw ? G711_AlawToLinear : G711_UlawToLinear)(codes.data(), samples.data(), 256);
  return samples;
}

int16_t our_code(bool alaw, int16_t s) {
  int16_t c = 0;
  (alaw ? G711_LinearToAlaw : G711_LinearToUlaw)(&s, &c, 1);
  return c;
}

TEST(G711PeerFfmpeg, DecodersAgreeWithOurExpansionForEveryCode) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<uint8_t> codes(256);
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
  const std::string in = vxtest::temp_path("codes.raw");
  vxtest::write_file(in, codes);
  for (const bool alaw : {true, false}) {
    const std::string out = vxtest::temp_path(alaw ? "alaw.s16" : "mulaw.s16");
    const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f ") + (alaw ? "alaw" : "mulaw") +
                            " -ar 8000 -ac 1 -i '" + in + "' -f s16le '" + out + "'";
    std::string err;
    ASSERT_EQ(vxtest::run_command(cmd, nullptr, &err), 0) << err;
    const auto bytes = vxtest::read_file(out);
    ASSERT_EQ(bytes.size(), 512u);
    std::vector<int16_t> theirs(256);
    for (int i = 0; i < 256; ++i) theirs[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(our_expansion(alaw), theirs) << (alaw ? "A-law" : "mu-law");
  }
}

#if defined(VX_HAVE_SPANDSP)

TEST(G711PeerSpandsp, ExpansionAgreesForEveryCode) {
  std::vector<int16_t> alaw(256), ulaw(256);
  for (int c = 0; c < 256; ++c) {
    alaw[c] = alaw_to_linear(static_cast<uint8_t>(c));
    ulaw[c] = ulaw_to_linear(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(our_expansion(true), alaw);
  EXPECT_EQ(our_expansion(false), ulaw);
}

TEST(G711PeerSpandsp, AlawCompressionAgreesForAllInputs) {
  for (int s = -32768; s < 32768; ++s)
    ASSERT_EQ(our_code(true, static_cast<int16_t>(s)), linear_to_alaw(s)) << s;
}

// spandsp negates a negative sample before the 2-bit scale reduction, we after it: -(s >> 2)
// is -s / 4 rounded up. The two agree but where that rounding moves a magnitude onto a decision
// level, which is for the inputs not divisible by 4 among the 508 negative boundary inputs.
TEST(G711PeerSpandsp, UlawCompressionDiffersOnlyWhereTheNegationOrderMatters) {
  std::set<int> expected;
  for (int s = -32768; s < 0; ++s) {
    if (s % 4 == 0) continue;
    const int ours_mag = -(s >> 2), theirs_mag = -s / 4;  // differ by one here
    // A decision level of the 14-bit magnitude: 2^(k+5) - 33 + j * 2^(k+1).
    for (int k = 0; k < 8; ++k) {
      const int base = (1 << (k + 5)) - 33, step = 1 << (k + 1);
      if (ours_mag >= base && ours_mag < base + 16 * step && (ours_mag - base) % step == 0 && ours_mag > 0 &&
          theirs_mag == ours_mag - 1)
        expected.insert(s);
    }
  }
  std::set<int> differing;
  for (int s = -32768; s < 32768; ++s)
    if (our_code(false, static_cast<int16_t>(s)) != linear_to_ulaw(s)) differing.insert(s);
  EXPECT_EQ(differing, expected);
  EXPECT_EQ(differing.size(), 381u);
  EXPECT_EQ(our_code(false, -31612), linear_to_ulaw(-31612));
}

#endif

}  // namespace
