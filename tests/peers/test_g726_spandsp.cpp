// The G.726 engine against spandsp's G.726 in linear mode, the peer that passes the ITU-T
// sequences: codes, packed bytes in both bit orders, and decoded samples.
//
// One known difference, deliberate: both decoders give the 14-bit reconstruction times 4, but
// the engine first limits it to -8192..8191 (so its output stays within -32768..32764), whereas
// spandsp's output is the reconstruction shifted left by 2 and wrapped to 16 bits. Where the
// reconstruction leaves the 14-bit range (overload input), the engine's output is saturated and
// spandsp's is not comparable; everywhere else the two must agree. Both wrap the Recommendation's
// 16-bit words, so the states stay equal throughout.
#include <gtest/gtest.h>

#if defined(VX_HAVE_SPANDSP)

#include <spandsp.h>

#include <array>
#include <random>
#include <vector>

#include "support/g726_vectors.h"
#include "support/test_files.h"
#include "voice/g726.h"

using namespace vx::voice;

namespace {

constexpr int kBits[] = {2, 3, 4, 5};

struct Spandsp {
  g726_state_t *s;
  Spandsp(int b, int packing) : s(g726_init(nullptr, 8000 * b, G726_ENCODING_LINEAR, packing)) {}
  ~Spandsp() { g726_free(s); }
  Spandsp(const Spandsp &) = delete;
  Spandsp &operator=(const Spandsp &) = delete;
};

using Block = std::array<uint8_t, 108>;

Block reset_block(int b) {
  Block block{};
  G726_Reset(block.data(), b);
  return block;
}

bool saturated(int16_t s) { return s == 32764 || s == -32768; }

// Our decoder output against spandsp's, sample by sample; returns the number of saturated samples.
size_t expect_same_decoded(const std::vector<int16_t> &ours, const std::vector<int16_t> &theirs,
                           const std::string &what) {
  EXPECT_EQ(ours.size(), theirs.size()) << what;
  size_t saturations = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (saturated(ours[i]) && ours[i] != theirs[i]) {
      ++saturations;
      continue;
    }
    if (ours[i] != theirs[i]) {
      ADD_FAILURE() << what << ": sample " << i << " ours " << ours[i] << " spandsp " << theirs[i];
      break;
    }
  }
  return saturations;
}

class G726SpandspItu : public ::testing::TestWithParam<vxtest::G726Sequence> {};

// spandsp reproduces every reference code sequence; the engine agrees with it step for step.
TEST_P(G726SpandspItu, EncoderAgrees) {
  const auto &seq = GetParam();
  const std::string dir = vxtest::testdata_dir();
  ASSERT_FALSE(dir.empty()) << "no conformance data at " VX_AVI_TESTDATA_DIR;
  const std::string folder = dir + "/g726-itu/";
  const auto input = vxtest::g726_encoder_input(folder, seq);
  const auto reference = vxtest::g726_reference_codes(folder, seq);
  ASSERT_EQ(input.samples.size(), reference.size());
  Spandsp peer(seq.bits(), G726_PACKING_NONE);
  std::vector<uint8_t> theirs(input.samples.size());
  ASSERT_EQ(g726_encode(peer.s, theirs.data(), input.samples.data(), static_cast<int>(theirs.size())),
            static_cast<int>(theirs.size()));
  ASSERT_TRUE(std::equal(theirs.begin(), theirs.end(), reference.begin())) << "spandsp itself";

  Block block = reset_block(seq.bits());
  size_t first = SIZE_MAX;
  for (size_t i = 0; i < input.samples.size(); ++i) {
    if (G726_EncodeSample(block.data(), input.samples[i]) != theirs[i]) {
      first = i;
      break;
    }
  }
  EXPECT_EQ(first, SIZE_MAX) << seq.name() << ": first difference at " << first;
}

// The whole reference code streams decoded by both (homing streams with their conditioning
// codes in front).
TEST_P(G726SpandspItu, DecoderAgrees) {
  const auto &seq = GetParam();
  const std::string dir = vxtest::testdata_dir();
  ASSERT_FALSE(dir.empty()) << "no conformance data at " VX_AVI_TESTDATA_DIR;
  const std::string folder = dir + "/g726-itu/";
  const auto codes = vxtest::g726_reference_codes(folder, seq);
  Spandsp peer(seq.bits(), G726_PACKING_NONE);
  std::vector<uint8_t> code_bytes(codes.begin(), codes.end());
  std::vector<int16_t> theirs(codes.size());
  ASSERT_EQ(g726_decode(peer.s, theirs.data(), code_bytes.data(), static_cast<int>(codes.size())),
            static_cast<int>(codes.size()));
  Block block = reset_block(seq.bits());
  std::vector<int16_t> ours;
  for (uint16_t c : codes) ours.push_back(G726_DecodeSample(block.data(), c));
  const size_t saturations = expect_same_decoded(ours, theirs, seq.name());
  // Overload input drives the reconstruction past 14 bits (so does the full-scale conditioning
  // input of the homing sequences); normal input from the reset state never does.
  if (seq.overload) {
    EXPECT_GT(saturations, 0u) << seq.name();
  } else if (!seq.homing) {
    EXPECT_EQ(saturations, 0u) << seq.name();
  }
}

INSTANTIATE_TEST_SUITE_P(AllSequences, G726SpandspItu,
                         ::testing::ValuesIn(vxtest::all_g726_sequences()),
                         [](const auto &info) { return info.param.name(); });

// Three minutes of speech-like input at every rate, in frames of 480 samples: the same codes
// as spandsp, the same bytes as its least- and most-significant-bit-first packings, and the same
// decoded samples.
TEST(G726SpandspSpeech, EncoderPackingAndDecoderAgree) {
  const auto speech = vxtest::speech_like(3 * 60 * 8000, 2024);
  for (int b : kBits) {
    SCOPED_TRACE("b=" + std::to_string(b));
    Spandsp codes_peer(b, G726_PACKING_NONE);
    Spandsp right_peer(b, G726_PACKING_RIGHT);
    Spandsp left_peer(b, G726_PACKING_LEFT);
    Spandsp decode_peer(b, G726_PACKING_RIGHT);
    Block enc = reset_block(b);
    Block single = reset_block(b);
    Block dec = reset_block(b);
    const int nbytes = 480 * b / 8;
    std::vector<uint8_t> ours(nbytes), msb(nbytes), right(nbytes), left(nbytes), codes(480);
    std::vector<int16_t> our_pcm(480), their_pcm(480);
    std::vector<int16_t> all_ours, all_theirs;
    for (size_t at = 0; at + 480 <= speech.size(); at += 480) {
      const int16_t *frame = speech.data() + at;
      G726_EncodeSamples(enc.data(), frame, 480, ours.data());
      ASSERT_EQ(g726_encode(codes_peer.s, codes.data(), frame, 480), 480);
      for (int i = 0; i < 480; ++i)
        ASSERT_EQ(G726_EncodeSample(single.data(), frame[i]), codes[static_cast<size_t>(i)])
            << "sample " << at + static_cast<size_t>(i);
      ASSERT_EQ(g726_encode(right_peer.s, right.data(), frame, 480), nbytes);
      ASSERT_EQ(g726_encode(left_peer.s, left.data(), frame, 480), nbytes);
      ASSERT_EQ(ours, right) << "frame at " << at;
      msb = ours;
      ASSERT_EQ(G726_ReorderToMsbFirst(msb.data(), b, static_cast<int16_t>(nbytes)), 0);
      ASSERT_EQ(msb, left) << "frame at " << at;
      G726_DecodeSamples(dec.data(), ours.data(), static_cast<int16_t>(nbytes), our_pcm.data());
      ASSERT_EQ(g726_decode(decode_peer.s, their_pcm.data(), right.data(), nbytes), 480);
      all_ours.insert(all_ours.end(), our_pcm.begin(), our_pcm.end());
      all_theirs.insert(all_theirs.end(), their_pcm.begin(), their_pcm.end());
    }
    expect_same_decoded(all_ours, all_theirs, "speech");
  }
}

// Arbitrary codes (uniform noise, and runs of the two extreme codes, which drive the predictor
// hardest) take the sums far past 16 bits; both decoders wrap them the same way.
TEST(G726SpandspRandom, DecoderAgreesOnArbitraryCodes) {
  for (int b : kBits) {
    SCOPED_TRACE("b=" + std::to_string(b));
    std::mt19937 rng(static_cast<uint32_t>(500 + b));
    Spandsp peer(b, G726_PACKING_NONE);
    Block block = reset_block(b);
    const int top = (1 << (b - 1)) - 1;
    std::vector<uint8_t> codes(240000);
    for (size_t i = 0; i < codes.size(); ++i) {
      const bool extreme = (i / 4000) % 2 == 1;
      codes[i] = static_cast<uint8_t>(extreme ? ((rng() & 1) ? top : top + 1) : rng() % (1u << b));
    }
    std::vector<int16_t> theirs(codes.size()), ours;
    ASSERT_EQ(g726_decode(peer.s, theirs.data(), codes.data(), static_cast<int>(codes.size())),
              static_cast<int>(codes.size()));
    for (uint8_t c : codes) ours.push_back(G726_DecodeSample(block.data(), c));
    EXPECT_GT(expect_same_decoded(ours, theirs, "random codes"), 0u) << "never left 14 bits";
  }
}

// spandsp's most-significant-bit-first bytes, restored by the engine and decoded by both.
TEST(G726SpandspSpeech, MsbFirstBytesFromSpandspDecodeAlike) {
  const auto speech = vxtest::speech_like(2 * 60 * 8000, 77);
  for (int b : kBits) {
    SCOPED_TRACE("b=" + std::to_string(b));
    Spandsp left_enc(b, G726_PACKING_LEFT);
    Spandsp left_dec(b, G726_PACKING_LEFT);
    Block dec = reset_block(b);
    const int nbytes = 480 * b / 8;
    std::vector<uint8_t> left(nbytes);
    std::vector<int16_t> our_pcm(480), their_pcm(480), all_ours, all_theirs;
    for (size_t at = 0; at + 480 <= speech.size(); at += 480) {
      ASSERT_EQ(g726_encode(left_enc.s, left.data(), speech.data() + at, 480), nbytes);
      ASSERT_EQ(g726_decode(left_dec.s, their_pcm.data(), left.data(), nbytes), 480);
      ASSERT_EQ(G726_ReorderToLsbFirst(left.data(), b, static_cast<int16_t>(nbytes)), 0);
      G726_DecodeSamples(dec.data(), left.data(), static_cast<int16_t>(nbytes), our_pcm.data());
      all_ours.insert(all_ours.end(), our_pcm.begin(), our_pcm.end());
      all_theirs.insert(all_theirs.end(), their_pcm.begin(), their_pcm.end());
    }
    expect_same_decoded(all_ours, all_theirs, "speech");
  }
}

}  // namespace

#else

TEST(G726Spandsp, Unavailable) { GTEST_SKIP() << "spandsp not found at configure time"; }

#endif
