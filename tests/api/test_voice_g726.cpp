// The G.726 modes through the exports: frame lengths for given sample counts, the two code
// packings and their relation, the in-place repacking of a most-significant-bit-first frame by
// the decoder, and that no call writes outside its frame, samples or block (guard bytes around
// every buffer, blocks at odd addresses).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/g726_vectors.h"
#include "support/guarded_buffers.h"
#include "vx_avi/voice.h"

namespace {

using vxtest::GuardedBytes;
using vxtest::kFill;
using vxtest::SampleOut;

struct G726Pair {
  int16_t lsb;  // least significant bit first
  int16_t msb;  // the same codes, most significant bit first
  int b;        // bits per code
};

constexpr G726Pair kPairs[] = {
    {VOICE_MODE_G726_16, VOICE_MODE_G726_16_MSB, 2},
    {VOICE_MODE_G726_24, VOICE_MODE_G726_24_MSB, 3},
    {VOICE_MODE_G726_32, VOICE_MODE_G726_32_MSB, 4},
    {VOICE_MODE_G726_40, VOICE_MODE_G726_40_MSB, 5},
};

using Frame = std::vector<uint8_t>;

// A codec block at an odd address, filled beyond what the engine owns, so that writes past the
// 108 bytes and past the guards show.
struct Block {
  GuardedBytes bytes{VOICE_CODEC_STATE_SIZE + 16, 3};
  uint8_t *data() { return bytes.data(); }
  bool tail_untouched() const {
    const auto c = bytes.contents();
    for (size_t i = VOICE_CODEC_STATE_SIZE; i < c.size(); ++i)
      if (c[i] != kFill) return false;
    return bytes.guards_intact();
  }
};

// One frame encoded into a guarded buffer; checks that exactly 4 + 2L bytes were written.
Frame encode(Block &block, const int16_t *samples, int n) {
  GuardedBytes out(VOICE_MAX_FRAME_BYTES);
  const uint32_t rc = QV_VOICE_EncodeFrame(block.data(), samples, out.data(), static_cast<int16_t>(n));
  EXPECT_EQ(rc, VOICE_OK) << "n " << n;
  const auto c = out.contents();
  const size_t size = 4 + 2 * static_cast<size_t>(c[2]);
  for (size_t i = size; i < c.size(); ++i) {
    if (c[i] != kFill) {
      ADD_FAILURE() << "n " << n << ": byte " << i << " written past the frame";
      break;
    }
  }
  EXPECT_TRUE(out.guards_intact()) << "n " << n;
  EXPECT_TRUE(block.tail_untouched()) << "n " << n;
  return {c.begin(), c.begin() + static_cast<std::ptrdiff_t>(size)};
}

struct Decoded {
  uint32_t rc;
  std::vector<int16_t> samples;  // the count that the call reported
  Frame frame_after;             // the caller's frame after the call
};

// Decodes a copy of frame in a guarded buffer; checks that only the reported samples and nothing
// around the frame, the samples, the count or the block was written.
Decoded decode(Block &block, const Frame &frame) {
  GuardedBytes in(frame.size());
  in.set(frame);
  SampleOut out;
  Decoded d;
  d.rc = QV_VOICE_DecodeFrame(block.data(), in.data(), out.samples(), out.count());
  const int count = *out.count();
  EXPECT_GE(count, 0);
  EXPECT_LE(count, VOICE_MAX_SAMPLES);
  d.samples.assign(out.samples(), out.samples() + count);
  EXPECT_TRUE(out.untouched_from(count)) << "samples written past the count " << count;
  EXPECT_TRUE(out.count_guards_intact());
  EXPECT_TRUE(in.guards_intact());
  EXPECT_TRUE(block.tail_untouched());
  d.frame_after = in.contents();
  return d;
}

Block reset(int16_t mode, bool decoder) {
  Block block;
  EXPECT_EQ(decoder ? QV_VOICE_DecReset(block.data(), mode) : QV_VOICE_EncReset(block.data(), mode),
            VOICE_OK);
  return block;
}

// Reference repacking, from the two bit orders: codes read from bit 0 of the first byte upwards,
// written from bit 7 of the first byte downwards.
Frame repack_msb_first(const Frame &lsb_frame, int b) {
  Frame out = lsb_frame;
  const size_t bits = 8 * (lsb_frame.size() - 4);
  for (size_t i = 4; i < out.size(); ++i) out[i] = 0;
  for (size_t code = 0; code < bits / static_cast<size_t>(b); ++code) {
    for (int k = 0; k < b; ++k) {
      const size_t from = code * static_cast<size_t>(b) + static_cast<size_t>(k);  // bit k of the code
      const int bit = (lsb_frame[4 + from / 8] >> (from % 8)) & 1;
      const size_t to = code * static_cast<size_t>(b) + static_cast<size_t>(b - 1 - k);
      out[4 + to / 8] |= static_cast<uint8_t>(bit << (7 - to % 8));
    }
  }
  return out;
}

const std::vector<int16_t> &speech() {
  static const auto s = vxtest::speech_like(40 * 480, 4242);
  return s;
}

// Lengths ---------------------------------------------------------------------------------------

TEST(VoiceG726Lengths, EightySamplesFillWholeWords) {
  for (const G726Pair &p : kPairs) {
    for (const int16_t mode : {p.lsb, p.msb}) {
      Block block = reset(mode, false);
      const Frame f = encode(block, speech().data(), 80);
      ASSERT_EQ(f.size(), 4u + 2u * 80u * static_cast<unsigned>(p.b) / 16u) << "mode " << mode;
      EXPECT_EQ(f[0], 0x00);
      EXPECT_EQ(f[1], 0x01);
      EXPECT_EQ(f[2], 5 * p.b) << "mode " << mode;  // 10, 15, 20, 25
      EXPECT_EQ(f[3], 0x00);
    }
  }
}

// With 81 samples the last one is not coded: the frame and the state after it are those of 80.
TEST(VoiceG726Lengths, EightyOneSamplesCodeEighty) {
  for (const G726Pair &p : kPairs) {
    for (const int16_t mode : {p.lsb, p.msb}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      Block odd = reset(mode, false);
      Block even = reset(mode, false);
      EXPECT_EQ(encode(odd, speech().data(), 81), encode(even, speech().data(), 80));
      EXPECT_EQ(encode(odd, speech().data() + 81, 160), encode(even, speech().data() + 81, 160));
    }
  }
}

TEST(VoiceG726Lengths, Mode24AcceptsFifteenWordsAndRefusesSixteen) {
  Block enc = reset(VOICE_MODE_G726_24, false);
  const Frame fifteen = encode(enc, speech().data(), 80);
  ASSERT_EQ(fifteen[2], 15);
  Block dec = reset(VOICE_MODE_G726_24, true);
  const Decoded ok = decode(dec, fifteen);
  EXPECT_EQ(ok.rc, VOICE_OK);
  EXPECT_EQ(ok.samples.size(), 80u);

  Block enc16 = reset(VOICE_MODE_G726_24, false);
  const Frame sixteen = encode(enc16, speech().data(), 86);
  ASSERT_EQ(sixteen[2], 16);
  const auto before = dec.bytes.contents();
  const Decoded refused = decode(dec, sixteen);
  EXPECT_EQ(refused.rc, VOICE_ERR_DEC_FRAME_LENGTH);
  EXPECT_TRUE(refused.samples.empty());
  EXPECT_EQ(dec.bytes.contents(), before) << "a refused frame must not move the decoder";
  EXPECT_EQ(refused.frame_after, sixteen);
}

// 86 samples in 3-bit codes give 16 words, 256 bits, which hold no whole number of codes: the
// repacking refuses and the frame goes out least significant bit first; the decoder refuses it.
TEST(VoiceG726Lengths, Mode37FrameOf86SamplesGoesOutLsbFirstAndIsRefused) {
  Block msb = reset(VOICE_MODE_G726_24_MSB, false);
  Block lsb = reset(VOICE_MODE_G726_24, false);
  const Frame f = encode(msb, speech().data(), 86);
  ASSERT_EQ(f[2], 16);
  EXPECT_EQ(f, encode(lsb, speech().data(), 86));
  Block dec = reset(VOICE_MODE_G726_24_MSB, true);
  const Decoded d = decode(dec, f);
  EXPECT_EQ(d.rc, VOICE_ERR_DEC_FRAME_LENGTH);
  EXPECT_EQ(d.frame_after, f) << "a refused frame is not repacked";
}

// Packings --------------------------------------------------------------------------------------

// Every count from 1 to 481 on running encoder states: the most-significant-bit-first frame is
// the repacked least-significant-bit-first one, or that one itself where the payload holds no
// whole number of codes.
TEST(VoiceG726Packing, MsbFirstFramesAreTheRepackedLsbFirstFrames) {
  for (const G726Pair &p : kPairs) {
    SCOPED_TRACE("b=" + std::to_string(p.b));
    Block lsb = reset(p.lsb, false);
    Block msb = reset(p.msb, false);
    size_t at = 0;
    for (int n = 1; n <= VOICE_MAX_SAMPLES; ++n) {
      if (at + static_cast<size_t>(n) > speech().size()) at = 0;
      const Frame l = encode(lsb, speech().data() + at, n);
      const Frame m = encode(msb, speech().data() + at, n);
      at += static_cast<size_t>(n);
      const bool whole_codes = (16 * l[2]) % p.b == 0;
      ASSERT_EQ(m, whole_codes ? repack_msb_first(l, p.b) : l) << "n " << n;
    }
  }
}

// Silence codes to all ones at 24, 32 and 40 kbit/s, the same bytes in both packings, and
// decodes to silence.
TEST(VoiceG726Packing, SilenceIsAllOnesInBothPackings) {
  const std::vector<int16_t> zeros(480, 0);
  for (const G726Pair &p : kPairs) {
    if (p.b == 2) continue;
    for (const int16_t mode : {p.lsb, p.msb}) {
      Block enc = reset(mode, false);
      Block dec = reset(mode, true);
      for (int frame = 0; frame < 3; ++frame) {
        const Frame f = encode(enc, zeros.data(), 480);
        for (size_t i = 4; i < f.size(); ++i) ASSERT_EQ(f[i], 0xFF) << "mode " << mode;
        const Decoded d = decode(dec, f);
        ASSERT_EQ(d.rc, VOICE_OK);
        EXPECT_EQ(d.samples, std::vector<int16_t>(480, 0)) << "mode " << mode;
      }
    }
  }
}

// A decoder in modes 36 to 39 gives what the least-significant-bit-first decoder gives for the
// same codes and leaves the caller's frame as it was; decoded again (from the same decoder
// state) that frame gives the same samples.
TEST(VoiceG726Packing, DecodingLeavesTheCallersFrameAsItWas) {
  for (const G726Pair &p : kPairs) {
    SCOPED_TRACE("b=" + std::to_string(p.b));
    Block enc_lsb = reset(p.lsb, false);
    Block enc_msb = reset(p.msb, false);
    Block dec_lsb = reset(p.lsb, true);
    Block dec_msb = reset(p.msb, true);
    size_t at = 0;
    bool some_differ = false;
    for (int round = 0; round < 3; ++round) {
      for (int n = 80; n <= 480; n += 80) {  // every accepted length
        const Frame l = encode(enc_lsb, speech().data() + at, n);
        const Frame m = encode(enc_msb, speech().data() + at, n);
        at += static_cast<size_t>(n);
        some_differ = some_differ || l != m;
        Block twin = dec_msb;  // the decoder state before this frame
        const Decoded from_lsb = decode(dec_lsb, l);
        const Decoded from_msb = decode(dec_msb, m);
        ASSERT_EQ(from_msb.rc, VOICE_OK);
        ASSERT_EQ(from_msb.samples.size(), static_cast<size_t>(n));
        EXPECT_EQ(from_msb.samples, from_lsb.samples) << "n " << n;
        EXPECT_EQ(from_lsb.frame_after, l) << "the least-significant-bit-first decoder changed its frame";
        ASSERT_EQ(from_msb.frame_after, m) << "the most-significant-bit-first decoder changed its frame, n " << n;
        const Decoded again = decode(twin, from_msb.frame_after);
        ASSERT_EQ(again.rc, VOICE_OK);
        EXPECT_EQ(again.samples, from_msb.samples) << "n " << n;
      }
    }
    EXPECT_TRUE(some_differ) << "the two packings must differ somewhere for this to show anything";
  }
}

}  // namespace
