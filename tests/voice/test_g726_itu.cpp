// The encoder against the ITU-T G.726 Appendix II sequences: log-PCM input expanded to uniform
// PCM must give exactly the reference codes, from the reset state, and for the homing sequences
// over the conditioning input (whose codes are the decoders' conditioning input) and after it.
// The plain reference engine (voice/g726_reference.h) meets the same codes on its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/g726_vectors.h"
#include "support/test_files.h"
#include "voice/g726.h"
#include "voice/g726_reference.h"

using namespace vx::voice;

namespace {

class G726ItuEncoder : public ::testing::TestWithParam<vxtest::G726Sequence> {};

TEST_P(G726ItuEncoder, CodesEqualReference) {
  const auto &seq = GetParam();
  const std::string dir = vxtest::testdata_dir();
  ASSERT_FALSE(dir.empty()) << "no conformance data at " VX_AVI_TESTDATA_DIR;
  const std::string folder = dir + "/g726-itu/";
  const auto input = vxtest::g726_encoder_input(folder, seq);
  const auto expected = vxtest::g726_reference_codes(folder, seq);
  ASSERT_GT(input.samples.size(), input.conditioning) << seq.input_file();
  ASSERT_EQ(input.samples.size(), expected.size()) << seq.codes_file();
  if (seq.homing) {
    ASSERT_EQ(input.conditioning, vxtest::kConditioningWords);
  }

  // The fast engine and its plain reference, each on its own.
  for (const bool plain : {false, true}) {
    uint8_t block[108] = {};
    (plain ? reference::G726_Reset : G726_Reset)(block, seq.bits());
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < input.samples.size(); ++i) {
      const int code = (plain ? reference::G726_EncodeSample : G726_EncodeSample)(block, input.samples[i]);
      if (code != expected[i] && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << seq.name() << (plain ? " (reference)" : "") << ": first mismatch at sample " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(AllSequences, G726ItuEncoder,
                         ::testing::ValuesIn(vxtest::all_g726_sequences()),
                         [](const auto &info) { return info.param.name(); });

// The frame-level encoder packs the same codes: encode each sequence in 480-sample pieces,
// unpack the bytes least significant bit first and compare with the reference.
TEST(G726ItuEncoderFrames, PackedCodesEqualReference) {
  const std::string dir = vxtest::testdata_dir();
  ASSERT_FALSE(dir.empty()) << "no conformance data at " VX_AVI_TESTDATA_DIR;
  const std::string folder = dir + "/g726-itu/";
  for (const auto &seq : vxtest::all_g726_sequences()) {
    SCOPED_TRACE(seq.name());
    const auto input = vxtest::g726_encoder_input(folder, seq);
    const auto expected = vxtest::g726_reference_codes(folder, seq);
    const int b = seq.bits();
    uint8_t block[108] = {};
    G726_Reset(block, b);
    std::vector<uint8_t> bytes;
    size_t at = 0;
    while (at < input.samples.size()) {
      // Conditioning and body in separate pieces, so that every piece starts on a byte.
      const size_t end = at < input.conditioning ? input.conditioning : input.samples.size();
      const size_t n = std::min<size_t>(480, end - at);
      std::vector<uint8_t> chunk((n * b + 7) / 8, 0);
      G726_EncodeSamples(block, input.samples.data() + at, static_cast<int16_t>(n), chunk.data());
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      at += n;
    }
    ASSERT_EQ(bytes.size(), expected.size() * b / 8);
    for (size_t i = 0, bit = 0; i < expected.size(); ++i, bit += b) {
      const size_t k = bit / 8;
      const unsigned window = bytes[k] | (k + 1 < bytes.size() ? bytes[k + 1] << 8 : 0);
      ASSERT_EQ((window >> (bit % 8)) & ((1u << b) - 1), expected[i]) << "sample " << i;
    }
  }
}

}  // namespace
