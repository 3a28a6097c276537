// The fast G.726 and mode-68 engines against their plain references (voice/g726_reference.h):
// the same codes, samples, frames and the same whole state block after every frame, over
// speech-like, full-scale and random input, at every rate and in both code packings, through
// the codec interface; then blocks never reset (arbitrary bytes) through the engines directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/g726_vectors.h"
#include "voice/g726.h"
#include "voice/g726_reference.h"
#include "voice/g726alt.h"
#include "voice/voice_frame.h"
#include "vx_avi/voice.h"

namespace {

namespace ref = vx::voice::reference;
using Block = std::array<uint8_t, VOICE_CODEC_STATE_SIZE>;
using Samples = std::vector<int16_t>;

constexpr int kAltStateBytes = 52;

// Input signals: speech-like, full scale (a clipped loud tone and square waves at the extremes)
// and uniform random samples.
struct Signal {
  const char *name;
  Samples samples;
};

std::vector<Signal> signals(size_t n) {
  Samples full(n);
  for (size_t i = 0; i < n; ++i) {
    const double tone = 60000.0 * std::sin(0.05 * static_cast<double>(i)) + 20000.0 * std::sin(1.7 * static_cast<double>(i));
    const int32_t square = (i / 7) % 2 ? 32767 : -32768;
    full[i] = static_cast<int16_t>(i % 4000 < 2000 ? static_cast<int32_t>(std::clamp(tone, -32768.0, 32767.0)) : square);
  }
  std::mt19937 rng(7);
  Samples random(n);
  for (int16_t &s : random) s = static_cast<int16_t>(rng());
  return {{"speech", vxtest::speech_like(n, 11)}, {"full_scale", full}, {"random", random}};
}

// Frame sizes to cut the input into: every size a decoder takes, odd counts, counts that leave
// partial codes at the end of the payload, 1 and 481.
const std::vector<int> kFrameSizes = {160, 80, 481, 1, 81, 86, 91, 240, 317, 480, 2, 75, 400, 123, 320, 11};

struct G726Mode {
  int16_t mode;
  int b;
  bool msb_first;
};

std::vector<G726Mode> g726_modes() {
  std::vector<G726Mode> modes;
  for (int b = 2; b <= 5; ++b) {
    modes.push_back({static_cast<int16_t>(VOICE_MODE_G726_16 + b - 2), b, false});
    modes.push_back({static_cast<int16_t>(VOICE_MODE_G726_16_MSB + b - 2), b, true});
  }
  return modes;
}

std::string mode_name(const ::testing::TestParamInfo<G726Mode> &info) { return "mode" + std::to_string(info.param.mode); }

// The reference's frame for n samples: its encoder on the payload of a zeroed frame, the
// header and length, and for the most-significant-bit-first modes its reordering.
std::vector<uint8_t> reference_frame(uint8_t *block, const G726Mode &m, const int16_t *samples, int n) {
  std::vector<uint8_t> frame(vx::voice::kScratchFrameBytes, 0);
  ref::G726_EncodeSamples(block, samples, static_cast<int16_t>(n), vx::voice::frame_payload(frame.data()));
  const int length = n * m.b / 16;
  vx::voice::store_frame_start(frame.data(), length);
  if (m.msb_first) (void)ref::G726_ReorderToMsbFirst(vx::voice::frame_payload(frame.data()), m.b, static_cast<int16_t>(2 * length));
  frame.resize(static_cast<size_t>(vx::voice::frame_bytes(frame.data())));
  return frame;
}

class G726AgainstReference : public ::testing::TestWithParam<G726Mode> {};

// Encoding: the fast encoder's frames (through the interface) equal the reference's, and so do
// the blocks after every frame. Then decoding the fast encoder's frames of the lengths a decoder
// takes: the same samples, the same frame left behind (reordered in place in modes 36 to 39)
// and the same blocks.
TEST_P(G726AgainstReference, FramesSamplesAndBlocksAgree) {
  const G726Mode m = GetParam();
  for (const Signal &sig : signals(60000)) {
    SCOPED_TRACE(sig.name);
    Block fast{}, slow{};
    ASSERT_EQ(QV_VOICE_EncReset(fast.data(), m.mode), VOICE_OK);
    vx::voice::store_state_mode(slow.data(), m.mode);
    ref::G726_Reset(slow.data(), m.b);
    ASSERT_EQ(fast, slow) << "reset";

    std::vector<std::vector<uint8_t>> decodable;
    size_t at = 0;
    for (size_t f = 0; at < sig.samples.size(); ++f) {
      const int n = static_cast<int>(std::min<size_t>(kFrameSizes[f % kFrameSizes.size()], sig.samples.size() - at));
      const int16_t *in = sig.samples.data() + at;
      at += static_cast<size_t>(n);
      std::vector<uint8_t> frame(vx::voice::kScratchFrameBytes, 0);
      ASSERT_EQ(QV_VOICE_EncodeFrame(fast.data(), in, frame.data(), static_cast<int16_t>(n)), VOICE_OK);
      frame.resize(static_cast<size_t>(vx::voice::frame_bytes(frame.data())));
      ASSERT_EQ(frame, reference_frame(slow.data(), m, in, n)) << "frame " << f << ", " << n << " samples";
      ASSERT_EQ(fast, slow) << "block after frame " << f;
      if (n % 80 == 0) decodable.push_back(frame);
    }
    ASSERT_GT(decodable.size(), 10u);

    ASSERT_EQ(QV_VOICE_DecReset(fast.data(), m.mode), VOICE_OK);
    vx::voice::store_state_mode(slow.data(), m.mode);
    ref::G726_Reset(slow.data(), m.b);
    for (size_t f = 0; f < decodable.size(); ++f) {
      std::vector<uint8_t> frame = decodable[f];
      int16_t out[VOICE_MAX_SAMPLES];
      int16_t count = 0;
      ASSERT_EQ(QV_VOICE_DecodeFrame(fast.data(), frame.data(), out, &count), VOICE_OK);
      std::vector<uint8_t> theirs = decodable[f];
      const auto bytes = static_cast<int16_t>(theirs.size() - vx::voice::kFramePayloadOffset);
      if (m.msb_first) {
        ASSERT_EQ(ref::G726_ReorderToLsbFirst(vx::voice::frame_payload(theirs.data()), m.b, bytes), 0);
      }
      int16_t expected[VOICE_MAX_SAMPLES];
      ref::G726_DecodeSamples(slow.data(), vx::voice::frame_payload(theirs.data()), bytes, expected);
      ASSERT_EQ(count, 8 * bytes / m.b);
      ASSERT_EQ(Samples(out, out + count), Samples(expected, expected + count)) << "frame " << f;
      ASSERT_EQ(frame, decodable[f]) << "the caller's frame is read only, " << f;
      ASSERT_EQ(fast, slow) << "block after frame " << f;
    }
  }
}

// Decoding payloads that no encoder produced (random bytes, all zeros, all ones, alternating
// extremes) drives the reconstruction past the Recommendation's word widths; both still agree.
TEST_P(G726AgainstReference, ArbitraryPayloadsDecodeAlike) {
  const G726Mode m = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(m.mode));
  Block fast{}, slow{};
  ASSERT_EQ(QV_VOICE_DecReset(fast.data(), m.mode), VOICE_OK);
  vx::voice::store_state_mode(slow.data(), m.mode);
  ref::G726_Reset(slow.data(), m.b);
  for (int f = 0; f < 400; ++f) {
    const int samples = 80 * (1 + f % 6);
    const int length = samples * m.b / 16;
    std::vector<uint8_t> frame(static_cast<size_t>(4 + 2 * length));
    vx::voice::store_frame_start(frame.data(), length);
    for (size_t i = 4; i < frame.size(); ++i) {
      const uint8_t patterns[4] = {static_cast<uint8_t>(rng()), 0x00, 0xFF, static_cast<uint8_t>(i % 2 ? 0x0F : 0xF0)};
      frame[i] = patterns[(f / 50) % 2 == 0 ? 0 : (f / 100) % 4];
    }
    const std::vector<uint8_t> given = frame;
    std::vector<uint8_t> theirs = frame;
    int16_t out[VOICE_MAX_SAMPLES], expected[VOICE_MAX_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(QV_VOICE_DecodeFrame(fast.data(), frame.data(), out, &count), VOICE_OK);
    if (m.msb_first) {
      ASSERT_EQ(ref::G726_ReorderToLsbFirst(theirs.data() + 4, m.b, static_cast<int16_t>(2 * length)), 0);
    }
    ref::G726_DecodeSamples(slow.data(), theirs.data() + 4, static_cast<int16_t>(2 * length), expected);
    ASSERT_EQ(count, samples);
    ASSERT_EQ(Samples(out, out + count), Samples(expected, expected + count)) << "frame " << f;
    ASSERT_EQ(frame, given) << "the caller's frame is read only, " << f;
    ASSERT_EQ(fast, slow) << "block after frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRateAndPacking, G726AgainstReference, ::testing::ValuesIn(g726_modes()), mode_name);

// Fills a block with arbitrary bytes; every other block keeps its fields in the ranges that the
// coding step keeps them in, with the rest arbitrary, and the width field is arbitrary too.
Block arbitrary_block(std::mt19937 &rng, bool in_range) {
  Block s;
  for (uint8_t &x : s) x = static_cast<uint8_t>(rng());
  if (in_range) {
    auto put = [&](int off, int32_t v) { vx::store_le32(s.data() + off, static_cast<uint32_t>(v)); };
    put(100, 34816 + static_cast<int32_t>(rng() % 290000));  // YL
    put(104, 544 + static_cast<int32_t>(rng() % 4577));      // YU
    put(20, static_cast<int32_t>(rng() % 513));              // AP
  }
  return s;
}

// Blocks never reset: one block copied to both engines, then frames of random sizes encoded or
// decoded on it (both directions on one block), with the codes, samples and whole blocks compared
// after each; single-sample steps too.
TEST(G726AgainstReferenceDamaged, ArbitraryBlocksAgree) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 600; ++trial) {
    Block fast = arbitrary_block(rng, trial % 2 == 0);
    Block slow = fast;
    for (int f = 0; f < 6; ++f) {
      const int op = static_cast<int>(rng() % 4);
      const int n = static_cast<int>(rng() % 482);
      std::vector<uint8_t> bytes(400);
      for (uint8_t &x : bytes) x = static_cast<uint8_t>(rng());
      std::vector<uint8_t> theirs = bytes;
      Samples in(482);
      for (int16_t &x : in) x = static_cast<int16_t>(rng());
      if (op == 0) {
        vx::voice::G726_EncodeSamples(fast.data(), in.data(), static_cast<int16_t>(n), bytes.data());
        ref::G726_EncodeSamples(slow.data(), in.data(), static_cast<int16_t>(n), theirs.data());
        ASSERT_EQ(bytes, theirs) << "trial " << trial << " frame " << f;
      } else if (op == 1) {
        const auto byte_count = static_cast<int16_t>(n / 4);  // at most 480 samples at 16 kbit/s
        Samples out(482, 0), expected(482, 0);
        vx::voice::G726_DecodeSamples(fast.data(), bytes.data(), byte_count, out.data());
        ref::G726_DecodeSamples(slow.data(), theirs.data(), byte_count, expected.data());
        ASSERT_EQ(out, expected) << "trial " << trial << " frame " << f;
      } else if (op == 2) {
        ASSERT_EQ(vx::voice::G726_EncodeSample(fast.data(), in[0]), ref::G726_EncodeSample(slow.data(), in[0]));
      } else {
        ASSERT_EQ(vx::voice::G726_DecodeSample(fast.data(), n), ref::G726_DecodeSample(slow.data(), n));
      }
      ASSERT_EQ(fast, slow) << "trial " << trial << " frame " << f << " op " << op;
    }
  }
}

// The reorderings against the reference's code-by-code ones, every byte count to 64 and every
// width (valid or not), on random bytes.
TEST(G726ReorderAgainstReference, EveryCountAndWidth) {
  std::mt19937 rng(5);
  for (int b = 0; b <= 7; ++b) {
    for (int16_t n = -2; n <= 64; ++n) {
      std::vector<uint8_t> bytes(80);
      for (uint8_t &x : bytes) x = static_cast<uint8_t>(rng());
      for (bool to_msb : {true, false}) {
        std::vector<uint8_t> ours = bytes, theirs = bytes;
        const int r = (to_msb ? vx::voice::G726_ReorderToMsbFirst : vx::voice::G726_ReorderToLsbFirst)(ours.data(), b, n);
        const int e = (to_msb ? ref::G726_ReorderToMsbFirst : ref::G726_ReorderToLsbFirst)(theirs.data(), b, n);
        ASSERT_EQ(r, e) << "b=" << b << " n=" << n;
        ASSERT_EQ(ours, theirs) << "b=" << b << " n=" << n << (to_msb ? " to msb" : " to lsb");
      }
    }
  }
}

// Mode 68 through the interface: frames, samples and blocks after every frame.
TEST(G726AltAgainstReference, FramesSamplesAndBlocksAgree) {
  for (const Signal &sig : signals(60000)) {
    SCOPED_TRACE(sig.name);
    Block fast{}, slow{};
    ASSERT_EQ(QV_VOICE_EncReset(fast.data(), VOICE_MODE_G726_16_ALT), VOICE_OK);
    vx::voice::store_state_mode(slow.data(), VOICE_MODE_G726_16_ALT);
    ref::G726Alt_Reset(slow.data());
    ASSERT_EQ(fast, slow) << "reset";
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    for (size_t f = 0; at < sig.samples.size(); ++f) {
      const int n = static_cast<int>(std::min<size_t>(kFrameSizes[f % kFrameSizes.size()], sig.samples.size() - at));
      const int16_t *in = sig.samples.data() + at;
      at += static_cast<size_t>(n);
      std::vector<uint8_t> frame(vx::voice::kScratchFrameBytes, 0), theirs(vx::voice::kScratchFrameBytes, 0);
      ASSERT_EQ(QV_VOICE_EncodeFrame(fast.data(), in, frame.data(), static_cast<int16_t>(n)), VOICE_OK);
      ref::G726Alt_EncodeFrame(slow.data(), in, theirs.data(), static_cast<int16_t>(n));
      frame.resize(static_cast<size_t>(vx::voice::frame_bytes(frame.data())));
      theirs.resize(static_cast<size_t>(vx::voice::frame_bytes(theirs.data())));
      ASSERT_EQ(frame, theirs) << "frame " << f;
      ASSERT_EQ(fast, slow) << "block after frame " << f;
      if (n % 80 == 0) frames.push_back(frame);
    }
    // The encoded frames, then random payloads of every accepted length.
    std::mt19937 rng(3);
    for (int k = 0; k < 200; ++k) {
      std::vector<uint8_t> frame(4 + 2 * 10 * (1 + k % 6));
      vx::voice::store_frame_start(frame.data(), 10 * (1 + k % 6));
      for (size_t i = 4; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(rng());
      frames.push_back(frame);
    }
    ASSERT_EQ(QV_VOICE_DecReset(fast.data(), VOICE_MODE_G726_16_ALT), VOICE_OK);
    ref::G726Alt_Reset(slow.data());
    for (size_t f = 0; f < frames.size(); ++f) {
      int16_t out[VOICE_MAX_SAMPLES], expected[VOICE_MAX_SAMPLES];
      int16_t count = 0;
      ASSERT_EQ(QV_VOICE_DecodeFrame(fast.data(), frames[f].data(), out, &count), VOICE_OK);
      ref::G726Alt_DecodeFrame(slow.data(), frames[f].data(), expected);
      ASSERT_EQ(count, 8 * vx::voice::frame_length(frames[f].data()));
      ASSERT_EQ(Samples(out, out + count), Samples(expected, expected + count)) << "frame " << f;
      ASSERT_EQ(fast, slow) << "block after frame " << f;
    }
  }
}

// Mode-68 blocks never reset: arbitrary bytes, and every other block with its scale factors and
// averages in the range the fast path's usual loop assumes (so that both of its loops are met).
TEST(G726AltAgainstReferenceDamaged, ArbitraryBlocksAgree) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 2000; ++trial) {
    std::array<uint8_t, kAltStateBytes> fast;
    for (uint8_t &x : fast) x = static_cast<uint8_t>(rng());
    if (trial % 2 == 0) {
      vx::store_le16(fast.data() + 40, static_cast<uint16_t>(544 + rng() % 4577));                // YU
      vx::store_le32(fast.data() + 48, static_cast<uint32_t>(34816 + rng() % 292928));           // YL
      for (int off : {34, 36, 38}) vx::store_le16(fast.data() + off, static_cast<uint16_t>(rng() % 16384));  // DMS DML AP
    }
    auto slow = fast;
    for (int f = 0; f < 4; ++f) {
      const int n = static_cast<int>(rng() % 482);
      Samples in(482);
      for (int16_t &x : in) x = static_cast<int16_t>(rng());
      if (rng() % 2) {
        std::vector<uint8_t> codes(482, 0xEE), theirs(482, 0xEE);
        vx::voice::G726Alt_EncodeSamples(fast.data(), in.data(), static_cast<int16_t>(n), codes.data());
        ref::G726Alt_EncodeSamples(slow.data(), in.data(), static_cast<int16_t>(n), theirs.data());
        ASSERT_EQ(codes, theirs) << "trial " << trial;
      } else {
        std::vector<uint8_t> codes(482);
        for (uint8_t &c : codes) c = static_cast<uint8_t>(rng());
        Samples out(482, 0), expected(482, 0);
        vx::voice::G726Alt_DecodeSamples(fast.data(), codes.data(), static_cast<int16_t>(n), out.data());
        ref::G726Alt_DecodeSamples(slow.data(), codes.data(), static_cast<int16_t>(n), expected.data());
        ASSERT_EQ(out, expected) << "trial " << trial;
      }
      ASSERT_EQ(fast, slow) << "trial " << trial << " frame " << f;
    }
  }
}

}  // namespace
