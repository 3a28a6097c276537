// The QV_VOICE_* exports through the shared library: every argument check and its order, every
// error code, the lengths each mode accepts and writes, and that no call writes a byte outside
// what it may (guard bytes around every buffer, state blocks at odd addresses).
//
// Strategy: valid arguments are accepted, invalid ones refused, exhaustively where the domain is
// small (all 65536 mode values, all 256 length bytes, all 65536 header words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_buffers.h"
#include "vx_avi/voice.h"

namespace {

using vxtest::GuardedBytes;
using vxtest::kFill;
using vxtest::kGuard;
using vxtest::kSampleGuard;
using vxtest::SampleOut;

// The tone runs from -30000 to 29700 and the noise adds -1000 to 1000, so the sum stays between
// -31000 and 30700 and the cast to 16 bits never wraps. The same n and seed give the same samples,
// and a longer signal begins with the shorter one of that seed.
std::vector<int16_t> test_signal(int n, int seed = 1) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(seed);
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // A loud tone with noise, so that codes of every segment occur.
    const int tone = ((i * 37) % 200 - 100) * 300;
    s[static_cast<size_t>(i)] = static_cast<int16_t>(tone + static_cast<int>((x >> 16) % 2001) - 1000);
  }
  return s;
}

// Reads byte by byte, so it works on the odd addresses at which blocks and frames are placed here,
// and on a host of either byte order.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Exports called through a wider argument type: only the low 16 bits may count.
using ResetWide = uint32_t(VX_AVI_CALL *)(void *, int);
using EncodeWide = uint32_t(VX_AVI_CALL *)(void *, const int16_t *, void *, int);
// Gives an export's address another function type, so that the call passes the full int. Called
// through the public prototype, the argument would be narrowed to int16_t before the export saw
// it, and the export's own narrowing would go untested.
template <typename To, typename From>
To wide(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// The mode table ------------------------------------------------------------------------------

std::vector<int> steps(int first, int step, int count) {
  // An arithmetic series of count values: steps(40, 40, 6) gives 40, 80, 120, 160, 200, 240, the
  // G.711 lengths in words for 80 to 480 samples.
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

// Both ends are included: range(2, 122) holds 121 values.
std::vector<int> range(int lo, int hi) { return steps(lo, 1, hi - lo + 1); }

// What the tests expect of one mode, stated apart from the library's own tables. The tests loop
// over these entries, so a new mode needs a row here, and the tests that try every mode value fail
// if the library accepts one that has no row.
struct ModeCase {
  int16_t mode;
  size_t least_block;           // bytes of the block that the mode may touch
  std::vector<int> accepted;    // length bytes the decoder accepts
  int (*samples)(int length);   // samples an accepted frame yields
  int (*enc_length)(int n);     // length the encoder writes for n samples (nullptr: not checked here)
};

// Two codes fill a word and an odd last sample is left out, so 481 samples give 240 words.
int g711_len(int n) { return n / 2; }
// Whole groups of four codes after a two-word block header; mode 35 sends its first sample raw.
int dvi4_len(int n) { return n / 4 + 2; }
// The first sample travels in the block header and takes no code: 481 samples leave 480 codes, 120
// words, plus the two header words, 122 in all. With 80 samples, 79 / 4 gives 19 whole groups and
// a length of 21.
int ima_len(int n) { return (n - 1) / 4 + 2; }
// No block header here, so fewer than four samples give length 0, a frame that the decoder then
// refuses.
int dvi4_alt_len(int n) { return n / 4; }
template <int B>
int g726_len(int n) {
  // Counts whole words only. At 3 bits, 481 samples make 1443 bits, which is 90 words with 3 bits
  // left over that the length does not cover.
  return n * B / 16;
}

// The accepted lengths follow from two limits, 481 samples at most and, outside the ADPCM modes, a
// multiple of 80. At 3 bits a code, 15 words give 16 * 15 / 3 = 80 samples. Mode 35 reaches 122
// words for 4 * 122 - 7 = 481 samples, while mode 67 stops at 120, since 121 words would give 484.
const std::vector<ModeCase> &modes() {
  static const std::vector<ModeCase> table = {
      {VOICE_MODE_PCMA, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len},
      {VOICE_MODE_PCMU, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len},
      {VOICE_MODE_PCMA_ALT, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len},
      {VOICE_MODE_PCMU_ALT, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len},
      // A one-word frame holds no complete block header and is refused.
      {VOICE_MODE_DVI4, 5, range(2, 122), [](int l) { return 4 * l - 8; }, dvi4_len},
      {VOICE_MODE_IMA, 5, range(2, 122), [](int l) { return 4 * l - 7; }, ima_len},
      {VOICE_MODE_DVI4_ALT, 5, range(1, 120), [](int l) { return 4 * l; }, dvi4_alt_len},
      {VOICE_MODE_G726_16, 108, steps(10, 10, 6), [](int l) { return 8 * l; }, g726_len<2>},
      {VOICE_MODE_G726_24, 108, steps(15, 15, 6), [](int l) { return 16 * l / 3; }, g726_len<3>},
      {VOICE_MODE_G726_32, 108, steps(20, 20, 6), [](int l) { return 4 * l; }, g726_len<4>},
      {VOICE_MODE_G726_40, 108, steps(25, 25, 6), [](int l) { return 16 * l / 5; }, g726_len<5>},
      {VOICE_MODE_G726_16_MSB, 108, steps(10, 10, 6), [](int l) { return 8 * l; }, g726_len<2>},
      {VOICE_MODE_G726_24_MSB, 108, steps(15, 15, 6), [](int l) { return 16 * l / 3; }, g726_len<3>},
      {VOICE_MODE_G726_32_MSB, 108, steps(20, 20, 6), [](int l) { return 4 * l; }, g726_len<4>},
      {VOICE_MODE_G726_40_MSB, 108, steps(25, 25, 6), [](int l) { return 16 * l / 5; }, g726_len<5>},
      {VOICE_MODE_G726_16_ALT, 52, steps(10, 10, 6), [](int l) { return 8 * l; }, nullptr},
  };
  return table;
}

// Returns nullptr for a value outside the table, which the callers read as a mode that must be
// refused. The pointer stays valid because the table is static and never changes.
const ModeCase *find_mode(int mode) {
  for (const ModeCase &m : modes())
    if (m.mode == mode) return &m;
  return nullptr;
}

// Values just beside the accepted groups (0, 8, 34, 40, 64, 69), negative values, the ends of the
// 16-bit range, and 97 and 100, which are transcoder selectors but not codec modes.
const int16_t kNotModes[] = {0, -1, -2, -35, 8, 34, 40, 64, 69, 96, 97, 100, 32767, -32768};

// Builds a frame of exactly 4 + 2 * length bytes, so that a read or write past the stated length
// leaves the buffer. The header goes in low byte first. The payload depends on the seed alone, so
// equal arguments give equal frames.
std::vector<uint8_t> frame_bytes(uint16_t header, int length, uint8_t byte3 = 0, int seed = 7) {
  std::vector<uint8_t> f(4 + 2 * static_cast<size_t>(length));
  f[0] = static_cast<uint8_t>(header);
  f[1] = static_cast<uint8_t>(header >> 8);
  f[2] = static_cast<uint8_t>(length);
  f[3] = byte3;
  uint32_t x = static_cast<uint32_t>(seed);
  for (size_t i = 4; i < f.size(); ++i) {
    x = x * 1103515245u + 12345u;
    f[i] = static_cast<uint8_t>(x >> 16);
  }
  return f;
}

// Version --------------------------------------------------------------------------------------

TEST(VoiceVersion, FillsTheTextAndItsZeroByteOnly) {
  GuardedBytes text(VOICE_VERSION_TEXT_SIZE, 1);
  EXPECT_EQ(QV_VOICE_GetVersion(reinterpret_cast<char *>(text.data())), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(text.data())), "QV_VOICE_VERSION=Qv7734_VOICELIB_V1.0.0.0");
  // The string comparison stops at the first zero byte wherever it lies. This pins it to index 41,
  // the last of the 42 bytes.
  EXPECT_EQ(text.data()[41], 0);
  EXPECT_TRUE(text.guards_intact());
  EXPECT_EQ(QV_VOICE_GetVersion(nullptr), -1);
}

// Reset ----------------------------------------------------------------------------------------

TEST(VoiceReset, NullStateIsRefusedWhateverTheMode) {
  // Mode 1 is valid and mode 8 is not. Both must give the null error, which shows that the pointer
  // is tested before the mode.
  for (const int16_t mode : {int16_t{1}, int16_t{8}}) {
    EXPECT_EQ(QV_VOICE_EncReset(nullptr, mode), VOICE_ERR_NULL_STATE);
    EXPECT_EQ(QV_VOICE_DecReset(nullptr, mode), VOICE_ERR_NULL_STATE);
  }
  EXPECT_EQ(QV_VOICE_TransCodeReset(nullptr, VOICE_TRANSCODE_PCMA), VOICE_ERR_TRANSCODE_NULL_STATE);
  // Selector 5 is unknown, yet the null state is reported first.
  EXPECT_EQ(QV_VOICE_TransCodeReset(nullptr, 5), VOICE_ERR_TRANSCODE_NULL_STATE);
}

TEST(VoiceReset, EveryModeValueIsStoredAndOnlyTableModesAccepted) {
  struct Kind {
    uint32_t (*reset)(void *, int16_t);
    uint32_t error;
  };
  // Both resets share one engine setup and differ here only in the error code they return for an
  // unknown mode.
  for (const Kind k : {Kind{QV_VOICE_EncReset, VOICE_ERR_ENC_MODE}, Kind{QV_VOICE_DecReset, VOICE_ERR_DEC_MODE}}) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 3);
    // The counter is an int because an int16_t could never reach 32768 and the loop would not end.
    for (int v = -32768; v < 32768; ++v) {
      const auto mode = static_cast<int16_t>(v);
      const ModeCase *m = find_mode(v);
      // Refilled for each value, so that bytes left by an accepted mode cannot pass for writes of
      // the next one.
      block.set(std::vector<uint8_t>(VOICE_CODEC_STATE_SIZE, kFill));
      const uint32_t rc = k.reset(block.data(), mode);
      ASSERT_EQ(rc, m ? VOICE_OK : k.error) << "mode " << v;
      // Checked for refused modes as well: reset stores the word either way, so that later frame
      // calls on the block fail with the mode error.
      ASSERT_EQ(le16(block.data()), static_cast<uint16_t>(mode)) << "mode word of " << v;
      // A rejected mode touches the mode word only; an accepted one no byte past its block size.
      const size_t first_untouched = m ? m->least_block : 2;
      const auto c = block.contents();
      ASSERT_TRUE(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(first_untouched), c.end(),
                              [](uint8_t b) { return b == kFill; }))
          << "mode " << v;
    }
    // One look at the end is enough, since a guard byte damaged by any of the 65536 resets stays
    // damaged.
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceReset, OnlyTheLow16BitsOfAWiderModeArgumentCount) {
  struct Case {
    int argument;
    uint16_t stored;
    bool accepted;
  };
  // The upper half must have no effect: 65536 + 8 is refused as mode 8, -65536 + 2 is accepted as
  // mode 2, and 0x7FFF0041 is accepted as mode 0x41, which is 65.
  const Case cases[] = {
      {65536 + 1, 1, true},   {65536 + 8, 8, false},     {65536, 0, false},      {-65536 + 2, 2, true},
      {0x7FFF0041, 65, true}, {0x12340000 + 68, 68, true}, {-1, 0xFFFF, false}, {0x10000 + 0x8000, 0x8000, false},
  };
  for (const Case &c : cases) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    EXPECT_EQ(wide<ResetWide>(&QV_VOICE_EncReset)(block.data(), c.argument), c.accepted ? VOICE_OK : VOICE_ERR_ENC_MODE)
        << c.argument;
    EXPECT_EQ(le16(block.data()), c.stored);
    // Runs on the same block as the encoder reset before it. That is enough here, because the
    // return code and the mode word depend on the argument alone.
    EXPECT_EQ(wide<ResetWide>(&QV_VOICE_DecReset)(block.data(), c.argument), c.accepted ? VOICE_OK : VOICE_ERR_DEC_MODE)
        << c.argument;
    EXPECT_EQ(le16(block.data()), c.stored);
  }
}

TEST(VoiceReset, RejectedModeMakesLaterFramesFail) {
  GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
  // The error still leaves 8 in the mode word, and the encode call below finds it there. Were the
  // word not stored, a block that held a valid mode before would go on working in it.
  EXPECT_EQ(QV_VOICE_EncReset(block.data(), 8), VOICE_ERR_ENC_MODE);
  const auto samples = test_signal(80);
  GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
  EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), samples.data(), frame.data(), 80), VOICE_ERR_ENC_MODE);
  EXPECT_EQ(frame.contents(), std::vector<uint8_t>(VOICE_MAX_FRAME_BYTES, kFill));

  // The block is reused: the decoder reset replaces the stored 8 by 0, which names no mode either.
  EXPECT_EQ(QV_VOICE_DecReset(block.data(), 0), VOICE_ERR_DEC_MODE);
  GuardedBytes in(4 + 80, 1);
  in.set(frame_bytes(VOICE_FRAME_TYPE_VOICE, 40));
  SampleOut out;
  EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), in.data(), out.samples(), out.count()), VOICE_ERR_DEC_MODE);
  // The count is cleared once the pointers have passed, so a refused mode reports 0 samples rather
  // than leaving the old value.
  EXPECT_EQ(*out.count(), 0);
  EXPECT_TRUE(out.untouched_from(0));
}

// Encoding -------------------------------------------------------------------------------------

TEST(VoiceEncode, NullPointersAreReportedInArgumentOrderBeforeAnythingElse) {
  GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
  const auto signal = test_signal(80);
  // Modes 1 and 8 are crossed with three sample counts and the eight null patterns, 48 calls in
  // all, so that several faults meet in one call and the order of the checks shows.
  for (const int16_t mode : {int16_t{VOICE_MODE_PCMA}, int16_t{8}}) {
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), mode), mode == 8 ? VOICE_ERR_ENC_MODE : VOICE_OK);
    for (const int16_t n : {int16_t{80}, int16_t{0}, int16_t{482}}) {
      for (int nulls = 0; nulls < 8; ++nulls) {
        const bool null_state = nulls & 1, null_samples = nulls & 2, null_frame = nulls & 4;
        GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
        // The chain lists the checks in the order the encoder makes them. For example, nulls = 6
        // (samples and frame both null) with n = 482 must report the null input, since samples is
        // tested before frame and before the count.
        const uint32_t expected = null_state     ? VOICE_ERR_NULL_STATE
                                  : null_samples ? VOICE_ERR_NULL_INPUT
                                  : null_frame   ? VOICE_ERR_NULL_OUTPUT
                                  : n != 80      ? VOICE_ERR_ENC_SAMPLE_COUNT
                                  : mode == 8    ? VOICE_ERR_ENC_MODE
                                                 : VOICE_OK;
        const uint32_t rc = QV_VOICE_EncodeFrame(null_state ? nullptr : block.data(),
                                                 null_samples ? nullptr : signal.data(),
                                                 null_frame ? nullptr : frame.data(), n);
        EXPECT_EQ(rc, expected) << "mode " << mode << " n " << n << " nulls " << nulls;
        // An error must leave the output as it was, because the encoder builds the frame in a
        // scratch buffer and copies it out at the end of a successful call.
        if (rc != VOICE_OK) { EXPECT_EQ(frame.contents(), std::vector<uint8_t>(VOICE_MAX_FRAME_BYTES, kFill)); }
        EXPECT_TRUE(frame.guards_intact());
      }
    }
  }
}

TEST(VoiceEncode, SampleCountOutsideOneTo481IsRefusedWithoutWriting) {
  for (const ModeCase &m : modes()) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), m.mode), VOICE_OK);
    // Taken after the reset. The ADPCM and G.726 engines move their state with each sample, so a
    // refused call that had begun to encode would show up as a difference.
    const auto before = block.contents();
    const auto signal = test_signal(600);
    // 0 and 482 are the nearest values outside the allowed 1 to 481. The others are negative
    // counts and the ends of the 16-bit range.
    for (const int16_t n : {int16_t{0}, int16_t{-1}, int16_t{-80}, int16_t{482}, int16_t{32767}, int16_t{-32768}}) {
      GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
      EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), n), VOICE_ERR_ENC_SAMPLE_COUNT)
          << "mode " << m.mode << " n " << n;
      EXPECT_EQ(frame.contents(), std::vector<uint8_t>(VOICE_MAX_FRAME_BYTES, kFill));
      EXPECT_TRUE(frame.guards_intact());
    }
    EXPECT_EQ(block.contents(), before) << "an error must not alter engine state, mode " << m.mode;
  }
}

TEST(VoiceEncode, BlockWithAnUnknownModeWordIsRefused) {
  const auto signal = test_signal(80);
  for (const int16_t mode : kNotModes) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    // The mode word is written by hand, low byte first, so the test covers a block that no reset
    // call has prepared.
    block.data()[0] = static_cast<uint8_t>(mode);
    block.data()[1] = static_cast<uint8_t>(static_cast<uint16_t>(mode) >> 8);
    const auto before = block.contents();
    GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
    EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), 80), VOICE_ERR_ENC_MODE) << mode;
    EXPECT_EQ(frame.contents(), std::vector<uint8_t>(VOICE_MAX_FRAME_BYTES, kFill));
    EXPECT_EQ(block.contents(), before);
  }
}

TEST(VoiceEncode, OnlyTheLow16BitsOfAWiderCountArgumentCount) {
  struct Case {
    int argument;
    int expected_length;  // -1: refused
  };
  // The low 16 bits decide: 65536 + 80 encodes 80 samples into 40 words, 65536 is a count of 0 and
  // refused, and -65536 + 1 is one sample, which fills no word and gives an accepted frame of
  // length 0.
  const Case cases[] = {{65536 + 80, 40}, {65536, -1}, {65536 + 482, -1}, {-65536 + 1, 0}, {0x7FFF0000 + 481, 240}};
  const auto signal = test_signal(VOICE_MAX_SAMPLES);
  for (const Case &c : cases) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), VOICE_MODE_PCMA), VOICE_OK);
    GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
    const uint32_t rc = wide<EncodeWide>(&QV_VOICE_EncodeFrame)(block.data(), signal.data(), frame.data(), c.argument);
    if (c.expected_length < 0) {
      EXPECT_EQ(rc, VOICE_ERR_ENC_SAMPLE_COUNT) << c.argument;
    } else {
      EXPECT_EQ(rc, VOICE_OK) << c.argument;
      EXPECT_EQ(frame.data()[2], c.expected_length);
    }
  }
}

// Every n from 1 to 481 in every mode: the frame starts 00 01 L 00 and exactly 4 + 2L bytes are
// written; where the interface fixes L, L is checked too. No block byte past the mode's size moves.
TEST(VoiceEncode, FramesAreWrittenToExactlyTheirLength) {
  const auto signal = test_signal(VOICE_MAX_SAMPLES);
  for (const ModeCase &m : modes()) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    // One reset serves all 481 counts, so the engine runs on from frame to frame. The length must
    // not depend on that state, only on n.
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), m.mode), VOICE_OK);
    // The bytes past the mode's own part of the block, compared once all frames are through.
    const auto block_tail = std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size());
    for (int n = 1; n <= VOICE_MAX_SAMPLES; ++n) {
      // A newly filled buffer for each n. With a reused one, a longer frame before would hide
      // bytes written too far by a shorter one.
      GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
      ASSERT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), static_cast<int16_t>(n)), VOICE_OK)
          << n;
      const uint8_t *f = frame.data();
      const int length = f[2];
      ASSERT_EQ(f[0], 0x00) << n;
      ASSERT_EQ(f[1], 0x01) << n;
      ASSERT_EQ(f[3], 0x00) << n;
      // Mode 68 has no length formula in the table. For it the checks are the upper limit and that
      // no byte changes past the end that the frame itself states.
      if (m.enc_length) { ASSERT_EQ(length, m.enc_length(n)) << n; }
      ASSERT_LE(4 + 2 * length, VOICE_MAX_ENCODED_FRAME_BYTES) << n;
      const auto c = frame.contents();
      ASSERT_TRUE(std::all_of(c.begin() + 4 + 2 * length, c.end(), [](uint8_t b) { return b == kFill; }))
          << "bytes past 4 + 2L written, n " << n;
      ASSERT_TRUE(frame.guards_intact());
    }
    EXPECT_EQ(std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size()), block_tail);
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceEncode, G711With481SamplesGivesA484ByteFrame) {
  const auto signal = test_signal(VOICE_MAX_SAMPLES);
  // Two bytes are all that the G.711 modes may touch, namely the mode word. The guards checked at
  // the end show that nothing past it was written.
  GuardedBytes block(2, 1);
  ASSERT_EQ(QV_VOICE_EncReset(block.data(), VOICE_MODE_PCMA), VOICE_OK);
  GuardedBytes frame(VOICE_MAX_ENCODED_FRAME_BYTES, 1);
  ASSERT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), 481), VOICE_OK);
  // 481 / 2 gives 240 words: 4 header bytes and 480 codes make the 484 bytes, and the last sample
  // is dropped.
  EXPECT_EQ(frame.data()[2], 240);
  EXPECT_TRUE(frame.guards_intact());
  EXPECT_TRUE(block.guards_intact());
}

// Five samples with known codes: c4 is in neither layout.
TEST(VoiceEncode, G711PayloadLayouts) {
  struct Case {
    int16_t mode;
    std::vector<int16_t> samples;
    std::vector<uint8_t> frame;
  };
  // Five samples are passed but two words hold four codes, so the code of the fifth must not
  // appear. In the alternative modes the two bytes of each word change places: D5 55 AA 2A becomes
  // 55 D5 2A AA.
  const std::vector<int16_t> alaw_samples = {8, -8, 32256, -32256, 0};   // D5 55 AA 2A D5
  const std::vector<int16_t> ulaw_samples = {0, -1, 4, 32767, -32768};   // FF 7E FE 80 00
  const Case cases[] = {
      {VOICE_MODE_PCMA, alaw_samples, {0x00, 0x01, 0x02, 0x00, 0xD5, 0x55, 0xAA, 0x2A}},
      {VOICE_MODE_PCMA_ALT, alaw_samples, {0x00, 0x01, 0x02, 0x00, 0x55, 0xD5, 0x2A, 0xAA}},
      {VOICE_MODE_PCMU, ulaw_samples, {0x00, 0x01, 0x02, 0x00, 0xFF, 0x7E, 0xFE, 0x80}},
      {VOICE_MODE_PCMU_ALT, ulaw_samples, {0x00, 0x01, 0x02, 0x00, 0x7E, 0xFF, 0x80, 0xFE}},
  };
  for (const Case &c : cases) {
    GuardedBytes block(2, 1);
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), c.mode), VOICE_OK);
    // Sized for the four-code frame, so a fifth code would land on the guard bytes.
    GuardedBytes frame(8, 1);
    ASSERT_EQ(QV_VOICE_EncodeFrame(block.data(), c.samples.data(), frame.data(), 5), VOICE_OK);
    EXPECT_EQ(frame.contents(), c.frame) << "mode " << c.mode;
    EXPECT_TRUE(frame.guards_intact());
    EXPECT_TRUE(block.guards_intact()) << "G.711 touches the mode word only";
  }
}

// Decoding -------------------------------------------------------------------------------------

TEST(VoiceDecode, NullPointersAreReportedInArgumentOrderAndLeaveTheCount) {
  GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
  ASSERT_EQ(QV_VOICE_DecReset(block.data(), VOICE_MODE_PCMA), VOICE_OK);
  // Each bit of nulls stands for one pointer, which gives the 16 combinations. Samples and count
  // share one error code, so which of the two was null cannot be told from the result.
  for (int nulls = 0; nulls < 16; ++nulls) {
    const bool null_state = nulls & 1, null_frame = nulls & 2, null_samples = nulls & 4, null_count = nulls & 8;
    GuardedBytes frame(4 + 80, 1);
    frame.set(frame_bytes(0x0000, 40));  // a bad header too: pointers are checked first
    const auto frame_before = frame.contents();
    SampleOut out;
    const uint32_t expected = null_state                    ? VOICE_ERR_NULL_STATE
                              : null_frame                  ? VOICE_ERR_NULL_INPUT
                              : null_samples || null_count  ? VOICE_ERR_NULL_OUTPUT
                                                            : VOICE_ERR_DEC_FRAME_TYPE;
    const uint32_t rc = QV_VOICE_DecodeFrame(null_state ? nullptr : block.data(), null_frame ? nullptr : frame.data(),
                                             null_samples ? nullptr : out.samples(),
                                             null_count ? nullptr : out.count());
    EXPECT_EQ(rc, expected) << "nulls " << nulls;
    // The count is cleared only after the four pointers have passed. With a null among them it
    // must keep its guard value, even where a valid count pointer was given.
    EXPECT_EQ(*out.count(), expected == VOICE_ERR_DEC_FRAME_TYPE ? 0 : kSampleGuard) << "nulls " << nulls;
    EXPECT_TRUE(out.untouched_from(0));
    EXPECT_TRUE(out.count_guards_intact());
    EXPECT_EQ(frame.contents(), frame_before);
  }
}

TEST(VoiceDecode, FrameFaultsComeBeforeTheModeFaultAndTheLengthTest) {
  struct Case {
    int16_t mode;
    uint16_t header;
    int length;
    uint32_t expected;
  };
  // Checks run as type, zero length, mode, then length by mode. Length 50 shows the last two: in
  // mode 1 it gives 100 samples, no multiple of 80, and is a length error, but in mode 8 the mode
  // error comes first. Header 0x0300 has both type bits set and counts as a wrong type.
  const Case cases[] = {
      {8, 0x0000, 0, VOICE_ERR_DEC_FRAME_TYPE},     {8, 0x0100, 0, VOICE_ERR_DEC_FRAME_LENGTH},
      {8, 0x0100, 50, VOICE_ERR_DEC_MODE},          {8, 0x0100, 40, VOICE_ERR_DEC_MODE},
      {1, 0x0100, 50, VOICE_ERR_DEC_FRAME_LENGTH},  {1, 0x0300, 50, VOICE_ERR_DEC_FRAME_TYPE},
      {1, 0x0200, 40, VOICE_ERR_DEC_FRAME_TYPE},    {1, 0x0100, 40, VOICE_OK},
  };
  for (const Case &c : cases) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    (void)QV_VOICE_DecReset(block.data(), c.mode);
    // Exactly as large as the length says: a frame of length 0 has its four header bytes and
    // nothing more.
    GuardedBytes frame(4 + 2 * static_cast<size_t>(c.length), 1);
    frame.set(frame_bytes(c.header, c.length));
    SampleOut out;
    EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), c.expected)
        << "mode " << c.mode << " header " << c.header << " length " << c.length;
    EXPECT_TRUE(frame.guards_intact());
  }
}

TEST(VoiceDecode, OnlyHeaderBits8And9Matter) {
  GuardedBytes block(2, 1);
  ASSERT_EQ(QV_VOICE_DecReset(block.data(), VOICE_MODE_PCMU), VOICE_OK);
  for (int header = 0; header < 65536; ++header) {
    GuardedBytes frame(4 + 80, 1);
    frame.set(frame_bytes(static_cast<uint16_t>(header), 40));
    SampleOut out;
    // Of the 65536 headers a quarter pass, those with bit 8 set and bit 9 clear. G.711 decodes
    // without engine state, so a single block can serve them all.
    const bool voice = (header & VOICE_FRAME_TYPE_MASK) == VOICE_FRAME_TYPE_VOICE;
    const uint32_t rc = QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count());
    ASSERT_EQ(rc, voice ? VOICE_OK : VOICE_ERR_DEC_FRAME_TYPE) << header;
    ASSERT_EQ(*out.count(), voice ? 80 : 0) << header;
    ASSERT_TRUE(out.untouched_from(voice ? 80 : 0)) << header;
  }
  // Byte 0 = 0x01, byte 1 = 0xFD.
  GuardedBytes frame(4 + 80, 1);
  // 0xFD ends in the bits 01, so the type is voice although six other bits of that byte are set,
  // as is bit 0 of the low byte.
  frame.set(frame_bytes(0xFD01, 40));
  SampleOut out;
  EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), VOICE_OK);
}

// All 256 length bytes in every mode, on a block at an odd address: the right code, the count,
// samples written only up to the frame's yield, the frame read only unless accepted in modes
// 36 to 39, no block byte past the mode's size touched.
TEST(VoiceDecode, EachModeAcceptsExactlyItsLengths) {
  for (const ModeCase &m : modes()) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 3);
    // Reset once per mode: the accepted frames run one after another on the same block, so the
    // engine also meets states well away from its reset values.
    ASSERT_EQ(QV_VOICE_DecReset(block.data(), m.mode), VOICE_OK);
    const auto block_tail = std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size());
    for (int length = 0; length < 256; ++length) {
      const bool accepted = std::count(m.accepted.begin(), m.accepted.end(), length) > 0;
      // Taken again before each call, since an accepted frame may move the engine and only a
      // refused one must leave the block as it was.
      const auto engine_before = block.contents();
      GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
      // The length doubles as the seed, so the payload bytes differ from one length to the next.
      frame.set(frame_bytes(VOICE_FRAME_TYPE_VOICE, length, 0, length));
      const auto frame_before = frame.contents();
      SampleOut out;
      const uint32_t rc = QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count());
      ASSERT_TRUE(frame.guards_intact()) << length;
      ASSERT_TRUE(out.count_guards_intact()) << length;
      if (!accepted) {
        ASSERT_EQ(rc, VOICE_ERR_DEC_FRAME_LENGTH) << length;
        ASSERT_EQ(*out.count(), 0) << length;
        ASSERT_TRUE(out.untouched_from(0)) << length;
        ASSERT_EQ(frame.contents(), frame_before) << length;
        ASSERT_EQ(block.contents(), engine_before) << "an error must not alter engine state, length " << length;
        continue;
      }
      // May be 0: in mode 3 a frame of two words is the block header alone, and 4 * 2 - 8 leaves
      // no samples. The call still succeeds.
      const int yield = m.samples(length);
      ASSERT_EQ(rc, VOICE_OK) << length;
      ASSERT_GE(yield, 0);
      ASSERT_LE(yield, VOICE_MAX_SAMPLES);
      ASSERT_EQ(*out.count(), yield) << length;
      ASSERT_TRUE(out.untouched_from(yield)) << "samples past the frame's yield written, length " << length;
      // This holds for modes 36 to 39 as well, because the decoder repacks their payload in a copy
      // of its own.
      ASSERT_EQ(frame.contents(), frame_before) << "the frame is read only, length " << length;
    }
    EXPECT_EQ(std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size()), block_tail);
    EXPECT_TRUE(block.guards_intact());
  }
}

// A decode reads the frame and nothing else of the caller's: the same frames decoded twice, each
// time from a reset, give the same samples (modes 36 to 39 once repacked the payload in place, so
// that the second pass read other codes).
TEST(VoiceDecode, DecodingTwiceFromAResetGivesTheSameSamples) {
  for (const ModeCase &m : modes()) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    std::vector<std::vector<uint8_t>> frames;
    // Takes every third accepted length, which keeps the run short but still covers several frame
    // sizes: 40 and 160 words in the G.711 modes, 41 lengths in mode 3.
    for (size_t i = 0; i < m.accepted.size(); i += 3)
      frames.push_back(frame_bytes(VOICE_FRAME_TYPE_VOICE, m.accepted[i], 0, 11 + static_cast<int>(i)));
    const std::vector<std::vector<uint8_t>> given = frames;
    std::vector<int16_t> passes[2];
    // Both passes decode the same frame objects, not fresh copies. A decoder that rewrote its
    // input in the first pass would therefore feed the second one other codes.
    for (std::vector<int16_t> &samples : passes) {
      // Each pass starts from a new block and a reset, so the frames are the only thing that could
      // carry a change from one pass to the next.
      std::vector<uint8_t> block(VOICE_CODEC_STATE_SIZE, 0);
      ASSERT_EQ(QV_VOICE_DecReset(block.data(), m.mode), VOICE_OK);
      for (std::vector<uint8_t> &f : frames) {
        int16_t out[VOICE_MAX_SAMPLES];
        int16_t count = 0;
        ASSERT_EQ(QV_VOICE_DecodeFrame(block.data(), f.data(), out, &count), VOICE_OK);
        samples.insert(samples.end(), out, out + count);
      }
      ASSERT_EQ(frames, given) << "the caller's frames were rewritten";
    }
    // Guards the comparison below against passing on two empty results, which is possible in
    // principle because mode 3 accepts frames without samples.
    EXPECT_FALSE(passes[0].empty());
    EXPECT_EQ(passes[0], passes[1]);
  }
}

TEST(VoiceDecode, UnknownModeWordIsRefusedForAnyValidFrame) {
  for (const int16_t mode : kNotModes) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    EXPECT_EQ(QV_VOICE_DecReset(block.data(), mode), VOICE_ERR_DEC_MODE);
    EXPECT_EQ(le16(block.data()), static_cast<uint16_t>(mode));
    // A single word would be refused for its length in modes 3 and 35, but with an unknown mode
    // the decoder never gets to that test and reports the mode.
    for (const int length : {1, 10, 40}) {
      GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
      frame.set(frame_bytes(VOICE_FRAME_TYPE_VOICE, length));
      SampleOut out;
      EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), VOICE_ERR_DEC_MODE)
          << "mode " << mode;
      EXPECT_EQ(*out.count(), 0);
      EXPECT_TRUE(out.untouched_from(0));
    }
  }
}

// Shortest and longest accepted frames: samples, count, the frame afterwards and the engine state
// that the next frame would start from.
TEST(VoiceDecode, Byte3IsIgnoredInEveryMode) {
  for (const ModeCase &m : modes()) {
    for (const int length : {m.accepted.front(), m.accepted.back()}) {
      struct Result {
        uint32_t rc;
        std::vector<int16_t> samples;
        std::vector<uint8_t> frame_after;
        std::vector<uint8_t> block_after;
      };
      // Each call works on its own block, frame and output, so two results can differ only through
      // byte 3.
      auto decode = [&](uint8_t byte3) {
        GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
        EXPECT_EQ(QV_VOICE_DecReset(block.data(), m.mode), VOICE_OK);
        GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
        frame.set(frame_bytes(VOICE_FRAME_TYPE_VOICE, length, byte3, 99));
        SampleOut out;
        Result r{QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), {}, {}, {}};
        // Takes the whole output buffer, not just the decoded part, so the comparison also covers
        // samples past the count. The count itself goes in as the last element.
        r.samples.assign(out.samples(), out.samples() + VOICE_MAX_SAMPLES);
        r.samples.push_back(*out.count());
        r.frame_after = frame.contents();
        // Byte 3 is the one input that differs on purpose. It is cleared here so that the rest of
        // the frames can be compared as a whole.
        r.frame_after[3] = 0;
        r.block_after = block.contents();
        return r;
      };
      const Result base = decode(0);
      EXPECT_EQ(base.rc, VOICE_OK) << "mode " << m.mode << " length " << length;
      // If the byte were read as the high half of the length, 0x01 would add 256 words and the
      // frame would be refused.
      for (const uint8_t byte3 : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        const Result r = decode(byte3);
        const std::string where = "mode " + std::to_string(m.mode) + " length " + std::to_string(length) +
                                  " byte 3 " + std::to_string(byte3);
        EXPECT_EQ(r.rc, base.rc) << where;
        EXPECT_EQ(r.samples, base.samples) << where;
        EXPECT_EQ(r.frame_after, base.frame_after) << where;
        EXPECT_EQ(r.block_after, base.block_after) << where;
      }
    }
  }
}

// G.711 through the exports ----------------------------------------------------------------------

std::vector<uint8_t> encode(int16_t mode, const std::vector<int16_t> &samples) {
  // Room for the mode word and nothing else, so this helper serves the G.711 modes only. The ADPCM
  // and G.726 modes keep engine state behind the mode word.
  GuardedBytes block(2, 1);
  EXPECT_EQ(QV_VOICE_EncReset(block.data(), mode), VOICE_OK);
  std::vector<uint8_t> frame(VOICE_MAX_FRAME_BYTES, 0);
  EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), samples.data(), frame.data(), static_cast<int16_t>(samples.size())),
            VOICE_OK);
  // Cuts the buffer to the frame, so that callers can compare sizes and contents directly.
  frame.resize(4 + 2 * static_cast<size_t>(frame[2]));
  return frame;
}

// Like the encoding helper, for the G.711 modes only. The frame comes by value because the export
// takes a pointer to non-const bytes, and callers pass constant frames.
std::vector<int16_t> decode(int16_t mode, std::vector<uint8_t> frame) {
  GuardedBytes block(2, 1);
  EXPECT_EQ(QV_VOICE_DecReset(block.data(), mode), VOICE_OK);
  SampleOut out;
  EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), VOICE_OK);
  EXPECT_TRUE(block.guards_intact());
  return {out.samples(), out.samples() + *out.count()};
}

TEST(VoiceG711, AlternativeFrameOnAStandardBlockGivesEveryPairExchanged) {
  const auto signal = test_signal(480, 3);
  struct Case {
    int16_t alt, standard;
  };
  for (const Case c : {Case{VOICE_MODE_PCMA_ALT, VOICE_MODE_PCMA}, Case{VOICE_MODE_PCMU_ALT, VOICE_MODE_PCMU}}) {
    const auto frame = encode(c.alt, signal);
    const auto right = decode(c.alt, frame);
    // The standard decoder reads the bytes of each word in the other order. G.711 codes stand
    // alone, with no state between samples, so the result is the right samples with neighbours
    // exchanged and no other change.
    const auto crossed = decode(c.standard, frame);
    ASSERT_EQ(right.size(), 480u);
    ASSERT_EQ(crossed.size(), 480u);
    for (size_t i = 0; i < 480; i += 2) {
      EXPECT_EQ(crossed[i], right[i + 1]) << i;
      EXPECT_EQ(crossed[i + 1], right[i]) << i;
    }
  }
}

TEST(VoiceG711, DecodedFramesEncodeToThemselves) {
  const auto signal = test_signal(480, 5);
  for (const int16_t mode : {int16_t{VOICE_MODE_PCMA}, int16_t{VOICE_MODE_PCMU}, int16_t{VOICE_MODE_PCMA_ALT},
                             int16_t{VOICE_MODE_PCMU_ALT}}) {
    const auto frame = encode(mode, signal);
    ASSERT_EQ(frame.size(), 484u);
    const auto decoded = decode(mode, frame);
    ASSERT_EQ(decoded.size(), 480u);
    if (mode == VOICE_MODE_PCMU || mode == VOICE_MODE_PCMU_ALT) {
      // Negative zero (0x7F) decodes to 0, which encodes as positive zero (0xFF).
      auto expected = frame;
      // Starts behind the four frame header bytes, so only codes are replaced. The A-law modes
      // need no such step, because their smallest codes decode to 8 and -8 and keep their sign.
      std::replace(expected.begin() + 4, expected.end(), uint8_t{0x7F}, uint8_t{0xFF});
      EXPECT_EQ(encode(mode, decoded), expected) << mode;
    } else {
      EXPECT_EQ(encode(mode, decoded), frame) << mode;
    }
    // Decoded values lie within the largest quantisation step (1024) of the input.
    for (size_t i = 0; i < 480; ++i) EXPECT_LE(std::abs(decoded[i] - signal[i]), 1024) << i;
  }
}

// Transcoding ----------------------------------------------------------------------------------

struct TranscodeCase {
  // The value that the caller passes to the transcoder reset, 97 to 100.
  int16_t selector;
  // Stored as the mode word at the start of the block. It is also the encoder's mode, and the
  // decoder half gets this value plus 64.
  int16_t kind;
  // End of the decoder half, which starts at 2048: the mode word alone for G.711 (2050), five
  // bytes for ADPCM (2053) and 52 for mode 68 (2100).
  size_t least_block;
};
const TranscodeCase kTranscoders[] = {
    {VOICE_TRANSCODE_PCMA, 1, 2050},
    {VOICE_TRANSCODE_PCMU, 2, 2050},
    {VOICE_TRANSCODE_DVI4, 3, 2053},
    {VOICE_TRANSCODE_G726_16, 4, 2100},
};

TEST(VoiceTranscode, ResetStoresBothModesAndTouchesNothingPastTheBlock) {
  for (const TranscodeCase &t : kTranscoders) {
    // Sixteen bytes more than the state needs, so that a short overrun shows in the contents as
    // well as in the guards.
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE + 16, 1);
    EXPECT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
    EXPECT_EQ(le16(block.data()), t.kind);
    EXPECT_EQ(le16(block.data() + VOICE_TRANSCODE_DECODER_OFFSET), 64 + t.kind);
    const auto c = block.contents();
    EXPECT_TRUE(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(t.least_block), c.end(),
                            [](uint8_t b) { return b == kFill; }))
        << t.selector;
    // The G.711 kinds reset no engine, so between the two mode words the block must keep its fill.
    if (t.kind <= 2) {
      EXPECT_TRUE(std::all_of(c.begin() + 2, c.begin() + VOICE_TRANSCODE_DECODER_OFFSET,
                              [](uint8_t b) { return b == kFill; }))
          << "G.711 needs no more than the mode words";
    }
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceTranscode, UnknownSelectorTouchesNothing) {
  // 96 and 101 lie just outside the accepted 97 to 100. The values 1, 4, 65 and 68 are codec
  // modes, which must not be taken for selectors.
  for (const int16_t selector : {0, 1, 4, 65, 68, 96, 101, 127, -97, 32767, -32768}) {
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
    EXPECT_EQ(QV_VOICE_TransCodeReset(block.data(), selector), VOICE_ERR_TRANSCODE_KIND) << selector;
    EXPECT_EQ(block.contents(), std::vector<uint8_t>(VOICE_TRANSCODE_STATE_SIZE, kFill));
  }
  GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
  // The low half is 97, so the reset succeeds and stores kind 1, while 65536 + 101 is refused on
  // the same block.
  EXPECT_EQ(wide<ResetWide>(&QV_VOICE_TransCodeReset)(block.data(), 65536 + 97), VOICE_OK);
  EXPECT_EQ(le16(block.data()), 1);
  EXPECT_EQ(wide<ResetWide>(&QV_VOICE_TransCodeReset)(block.data(), 65536 + 101), VOICE_ERR_TRANSCODE_KIND);
}

TEST(VoiceTranscode, FrameArgumentChecks) {
  GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
  ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), VOICE_TRANSCODE_PCMA), VOICE_OK);
  GuardedBytes frame(8, 1);
  frame.set({0x00, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04});
  // With both pointers null the state is reported, as it is tested first.
  EXPECT_EQ(QV_VOICE_TransCodeFrame(nullptr, nullptr), VOICE_ERR_TRANSCODE_NULL_STATE);
  EXPECT_EQ(QV_VOICE_TransCodeFrame(nullptr, frame.data()), VOICE_ERR_TRANSCODE_NULL_STATE);
  EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), nullptr), VOICE_ERR_NULL_INPUT);
  // A kind word outside 1 to 4 (e.g. a codec block's mode), with the frame left alone.
  for (const int16_t kind : {0, 5, 6, 35, 65, 97, -1, 32767, -32768}) {
    // The word is overwritten by hand, since the reset cannot store such a kind. The values 5 and
    // 6 are real codec modes, but the transcoder has no conversion for them.
    block.data()[0] = static_cast<uint8_t>(kind);
    block.data()[1] = static_cast<uint8_t>(static_cast<uint16_t>(kind) >> 8);
    EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_ERR_TRANSCODE_KIND) << kind;
    EXPECT_EQ(frame.contents(), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04}));
  }
}

TEST(VoiceTranscode, G711KindsExchangeTheBytesOfEveryPayloadWordOnly) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04}, {0x00, 0x01, 0x02, 0x00, 0x02, 0x01, 0x04, 0x03}},
      // Header and length are neither tested nor changed.
      {{0x34, 0x12, 0x02, 0x77, 0x01, 0x02, 0x03, 0x04}, {0x34, 0x12, 0x02, 0x77, 0x02, 0x01, 0x04, 0x03}},
      {{0x00, 0x01, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00}},
  };
  // Kinds 1 and 2. They only exchange bytes and never call a codec, which is why even a frame with
  // a foreign header comes back as a success.
  for (const TranscodeCase &t : {kTranscoders[0], kTranscoders[1]}) {
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 3);
    ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
    const auto block_before = block.contents();
    for (const Case &c : cases) {
      // No spare room: these kinds keep the length, so a frame needs no more than its own size.
      GuardedBytes frame(c.in.size(), 1);
      frame.set(c.in);
      EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
      EXPECT_EQ(frame.contents(), c.out);
      EXPECT_TRUE(frame.guards_intact());
    }
    // The longest frame the format allows: 255 words.
    auto longest = frame_bytes(VOICE_FRAME_TYPE_VOICE, 255);
    GuardedBytes frame(longest.size(), 1);
    frame.set(longest);
    EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
    // Builds the expected frame from the input, starting behind the four header bytes.
    for (size_t i = 4; i < longest.size(); i += 2) std::swap(longest[i], longest[i + 1]);
    EXPECT_EQ(frame.contents(), longest);
    EXPECT_TRUE(frame.guards_intact());
    // Exchanging bytes needs no memory of earlier frames, so the block must be as the reset left
    // it.
    EXPECT_EQ(block.contents(), block_before);
  }
}

TEST(VoiceTranscode, G711AlternativeFramesBecomeTheStandardEncoding) {
  const auto signal = test_signal(320, 11);
  struct Case {
    int16_t selector, alt, standard;
  };
  for (const Case c : {Case{VOICE_TRANSCODE_PCMA, VOICE_MODE_PCMA_ALT, VOICE_MODE_PCMA},
                       Case{VOICE_TRANSCODE_PCMU, VOICE_MODE_PCMU_ALT, VOICE_MODE_PCMU}}) {
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
    ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), c.selector), VOICE_OK);
    auto frame = encode(c.alt, signal);
    EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
    // Holds byte for byte, since both modes give the same code to the same sample and differ only
    // in the order within a word. Applying the exchange once therefore turns one encoding into the
    // other.
    EXPECT_EQ(frame, encode(c.standard, signal)) << c.selector;
  }
}

TEST(VoiceTranscode, DecodingKindsLeaveAFrameTheyCannotDecodeAndReturnZero) {
  for (const TranscodeCase &t : {kTranscoders[2], kTranscoders[3]}) {
    struct Bad {
      uint16_t header;
      int length;
    };
    // A bad header, an empty frame, and a length the alternative decoder refuses.
    for (const Bad b : {Bad{0x0000, 20}, Bad{0x0200, 20}, Bad{0x0100, 0}, Bad{0x0100, t.kind == 3 ? 121 : 15}}) {
      GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
      ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
      // Both halves are compared afterwards. A refused frame must advance neither the decoder nor
      // the encoder, or the frames that follow would come out differently.
      const auto block_before = block.contents();
      // The last bad length depends on the kind: 121 words would give 484 samples in mode 67, over
      // the limit of 481, and 15 words give 120 samples in mode 68, no multiple of 80.
      const auto in = frame_bytes(b.header, b.length);
      GuardedBytes frame(in.size() + 4, 1);  // room for a frame that grows
      frame.set(in);
      const auto before = frame.contents();
      // The transcoder does not pass the codec results on. The failed decode leaves the count at
      // 0, the encoder refuses that count before it writes, and the call still returns success.
      EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
      EXPECT_EQ(frame.contents(), before) << "selector " << t.selector << " header " << b.header;
      EXPECT_EQ(block.contents(), block_before);
      EXPECT_TRUE(frame.guards_intact());
    }
  }
}


TEST(VoiceTranscode, DecodingKindsRefuseADecoderHalfOfAnotherMode) {
  // A block whose decoder half was not reset with it: a G.726 decoder there would touch bytes
  // past the 2100-byte block, a G.711 one would grow a DVI4 frame by more than two words.
  for (const TranscodeCase &t : {kTranscoders[2], kTranscoders[3]}) {
    for (const int16_t decoder_mode : {0, 1, 3, 6, 38, 67, 68, -1}) {
      // The list holds 67 and 68, and each is the right partner for one of the two kinds. That
      // pair is valid and is left out.
      if (decoder_mode == t.kind + 64) continue;
      GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
      ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
      uint8_t *decoder = block.data() + VOICE_TRANSCODE_DECODER_OFFSET;
      // Changes the decoder's mode word after a proper reset, so the block is sound except for the
      // pairing of its two halves, which the transcoder must test before it decodes.
      decoder[0] = static_cast<uint8_t>(decoder_mode);
      decoder[1] = static_cast<uint8_t>(static_cast<uint16_t>(decoder_mode) >> 8);
      const auto block_before = block.contents();
      GuardedBytes frame(4 + 2 * 22, 1);  // a 20-word frame and the room to grow by two words
      frame.set(frame_bytes(VOICE_FRAME_TYPE_VOICE, 20));
      const auto before = frame.contents();
      EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_ERR_TRANSCODE_KIND)
          << "selector " << t.selector << ", decoder mode " << decoder_mode;
      EXPECT_EQ(frame.contents(), before);
      EXPECT_EQ(block.contents(), block_before);
      EXPECT_TRUE(frame.guards_intact());
      EXPECT_TRUE(block.guards_intact());
    }
  }
}

// DVI4 and IMA ADPCM through the exports ---------------------------------------------------------

// Engine fields of an ADPCM block: predicted value at 2, step index at 4.
constexpr size_t kAdpcmBlockBytes = 5;

// The state that ADPCM carries from sample to sample. Encoder and decoder agree on later frames
// only while both fields are equal, so the tests compare them as a pair.
struct AdpcmState {
  int16_t predicted;
  int index;
  bool operator==(const AdpcmState &) const = default;
};

// The step index is read as a signed byte, so a negative value would show as such and not as a
// large positive one.
AdpcmState adpcm_state(const uint8_t *block) {
  return {static_cast<int16_t>(le16(block + 2)), static_cast<int8_t>(block[4])};
}

// Voiced-speech-like and well inside the 16-bit range, so that no reconstruction saturates.
std::vector<int16_t> speech_signal(int n, int seed) {
  // The harmonic weights add up to less than 2.29 and the envelope is at most 1, so with the noise
  // the signal stays below about 16200, half of the 16-bit range.
  std::vector<int16_t> s(static_cast<size_t>(n));
  uint32_t x = 0x2545F491u * static_cast<uint32_t>(seed);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    const double t = i / 8000.0;
    // The pitch swings between 80 and 140 Hz. Adding up the phase step by step keeps the wave
    // continuous while the frequency changes.
    phase += 2 * 3.14159265358979 * (110.0 + 30.0 * std::sin(2 * 3.14159265358979 * 0.9 * t)) / 8000.0;
    double v = 0.0;
    for (int h = 1; h <= 5; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.55 + 0.45 * std::sin(2 * 3.14159265358979 * 2.5 * t);
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(7000.0 * envelope * v) + static_cast<int>((x >> 16) % 401) - 200);
  }
  return s;
}

// Signal-to-noise ratio in dB of decoded against reference, from sample `from` on.
double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded, size_t from = 0) {
  double power = 0.0, error = 0.0;
  // Runs over the decoded length, so the reference must be at least as long. It may be longer, as
  // it is when samples were left out of a frame.
  for (size_t i = from; i < decoded.size(); ++i) {
    const double r = reference[i], e = r - decoded[i];
    power += r * r;
    error += e * e;
  }
  // The floor of 1 keeps the quotient finite when the two signals are identical.
  return 10.0 * std::log10(power / std::max(error, 1.0));
}

// An encoder or decoder block of exactly the five bytes the ADPCM modes may touch.
class AdpcmBlock {
 public:
  // Reserves only the five bytes, so that any write past the step index damages a guard byte. The
  // reset runs here, and a test that makes a block can use it at once.
  AdpcmBlock(int16_t mode, bool encoder) : bytes_(kAdpcmBlockBytes, 3) {
    EXPECT_EQ(encoder ? QV_VOICE_EncReset(bytes_.data(), mode) : QV_VOICE_DecReset(bytes_.data(), mode), VOICE_OK);
  }
  uint8_t *data() { return bytes_.data(); }
  AdpcmState state() const { return adpcm_state(bytes_.data()); }
  bool guards_intact() const { return bytes_.guards_intact(); }
  std::vector<uint8_t> contents() const { return bytes_.contents(); }

 private:
  GuardedBytes bytes_;
};

// One encode call into a buffer of exactly the expected frame size, guard bytes right after it.
std::vector<uint8_t> adpcm_encode(AdpcmBlock &block, const int16_t *samples, int n, int expected_length) {
  // The caller states the length it expects. An encoder that wrote a longer frame would reach the
  // guard bytes, and a shorter one fails the header comparison below.
  GuardedBytes frame(4 + 2 * static_cast<size_t>(expected_length), 1);
  EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), samples, frame.data(), static_cast<int16_t>(n)), VOICE_OK);
  EXPECT_TRUE(frame.guards_intact()) << "n " << n;
  EXPECT_TRUE(block.guards_intact());
  const std::vector<uint8_t> head = {0x00, 0x01, static_cast<uint8_t>(expected_length), 0x00};
  EXPECT_EQ(std::vector<uint8_t>(frame.data(), frame.data() + 4), head) << "n " << n;
  return frame.contents();
}

struct Decoded {
  uint32_t rc;
  std::vector<int16_t> samples;  // count of them
};

// One decode call; the frame must come back unchanged and nothing past the count be written.
Decoded adpcm_decode(AdpcmBlock &block, const std::vector<uint8_t> &bytes) {
  GuardedBytes frame(bytes.size(), 1);
  frame.set(bytes);
  SampleOut out;
  const uint32_t rc = QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count());
  const int count = *out.count();
  EXPECT_GE(count, 0);
  EXPECT_LE(count, VOICE_MAX_SAMPLES);
  // The count comes from the code under test. It is clamped here and in the return value so that a
  // wrong one fails the checks above without making the test read outside the buffer.
  EXPECT_TRUE(out.untouched_from(std::clamp(count, 0, VOICE_MAX_SAMPLES))) << "samples past the count written";
  EXPECT_TRUE(out.count_guards_intact());
  EXPECT_EQ(frame.contents(), bytes) << "decoding changed the caller's frame";
  EXPECT_TRUE(frame.guards_intact());
  EXPECT_TRUE(block.guards_intact());
  return {rc, std::vector<int16_t>(out.samples(), out.samples() + std::clamp(count, 0, VOICE_MAX_SAMPLES))};
}

// Length written for n samples and the count that frame decodes to on a fresh decoder (-1: the
// decoder refuses the frame).
TEST(VoiceAdpcm, LengthsAndDecodedCounts) {
  struct Case {
    int16_t mode;
    int n;
    int length;
    int decoded;
  };
  // For example, 81 samples in mode 3 make 20 groups of four and 20 + 2 = 22 words, which decode
  // to 4 * 22 - 8 = 80 samples. In mode 35, 80 samples give 19 groups, 21 words and 4 * 21 - 7 =
  // 77 samples, the first one raw.
  const Case cases[] = {
      {VOICE_MODE_DVI4, 1, 2, 0},         {VOICE_MODE_DVI4, 2, 2, 0},         {VOICE_MODE_DVI4, 3, 2, 0},
      {VOICE_MODE_DVI4, 4, 3, 4},         {VOICE_MODE_DVI4, 80, 22, 80},      {VOICE_MODE_DVI4, 81, 22, 80},
      {VOICE_MODE_DVI4, 480, 122, 480},   {VOICE_MODE_DVI4, 481, 122, 480},   {VOICE_MODE_IMA, 1, 2, 1},
      {VOICE_MODE_IMA, 4, 2, 1},          {VOICE_MODE_IMA, 5, 3, 5},          {VOICE_MODE_IMA, 80, 21, 77},
      {VOICE_MODE_IMA, 81, 22, 81},       {VOICE_MODE_IMA, 321, 82, 321},     {VOICE_MODE_IMA, 480, 121, 477},
      {VOICE_MODE_IMA, 481, 122, 481},    {VOICE_MODE_DVI4_ALT, 1, 0, -1},    {VOICE_MODE_DVI4_ALT, 2, 0, -1},
      {VOICE_MODE_DVI4_ALT, 3, 0, -1},    {VOICE_MODE_DVI4_ALT, 4, 1, 4},     {VOICE_MODE_DVI4_ALT, 80, 20, 80},
      {VOICE_MODE_DVI4_ALT, 81, 20, 80},  {VOICE_MODE_DVI4_ALT, 480, 120, 480}, {VOICE_MODE_DVI4_ALT, 481, 120, 480},
  };
  const auto signal = speech_signal(VOICE_MAX_SAMPLES, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " n " + std::to_string(c.n));
    AdpcmBlock enc(c.mode, true), dec(c.mode, false);
    const auto frame = adpcm_encode(enc, signal.data(), c.n, c.length);
    const AdpcmState before = dec.state();
    const Decoded d = adpcm_decode(dec, frame);
    // Mode 67 with fewer than four samples: the encoder succeeds with an empty frame, but the
    // decoder refuses length 0 and must keep its state.
    if (c.decoded < 0) {
      EXPECT_EQ(d.rc, VOICE_ERR_DEC_FRAME_LENGTH);
      EXPECT_TRUE(d.samples.empty());
      EXPECT_EQ(dec.state(), before);
      continue;
    }
    ASSERT_EQ(d.rc, VOICE_OK);
    ASSERT_EQ(static_cast<int>(d.samples.size()), c.decoded);
    if (c.mode == VOICE_MODE_IMA) { EXPECT_EQ(d.samples[0], signal[0]) << "the first sample travels raw"; }
    if (c.mode != VOICE_MODE_DVI4_ALT) {
      // The block header becomes the decoder's state, even when the frame holds no codes.
      const AdpcmState header{static_cast<int16_t>(le16(frame.data() + 4)), frame[6]};
      // With at most one sample decoded the frame held no codes, so nothing has moved the state on
      // from the header values.
      if (c.decoded <= 1) { EXPECT_EQ(dec.state(), header); }
      EXPECT_EQ(frame[7], 0);
    }
    // The samples come back in order and close to the input once the step size has adapted.
    if (d.samples.size() >= 80) { EXPECT_GT(snr_db(signal, d.samples, 16), 20.0); }
  }
}

// One-word frames hold no complete block header: refused in modes 3 and 35 with the count 0 and
// the block left alone; mode 67 takes them as four codes.
TEST(VoiceAdpcm, OneWordFrames) {
  for (const int16_t mode : {int16_t{VOICE_MODE_DVI4}, int16_t{VOICE_MODE_IMA}, int16_t{VOICE_MODE_DVI4_ALT}}) {
    AdpcmBlock dec(mode, false);
    // Contents rather than state, so that the mode word is compared too.
    const auto before = dec.contents();
    const Decoded d = adpcm_decode(dec, {0x00, 0x01, 0x01, 0x00, 0x7F, 0x08});
    if (mode == VOICE_MODE_DVI4_ALT) {
      EXPECT_EQ(d.rc, VOICE_OK);
      EXPECT_EQ(d.samples.size(), 4u);
    } else {
      EXPECT_EQ(d.rc, VOICE_ERR_DEC_FRAME_LENGTH) << mode;
      EXPECT_TRUE(d.samples.empty());
      EXPECT_EQ(dec.contents(), before) << mode;
    }
  }
}

// Samples that do not fill the frame's last group of four still advance the encoder: sending them
// in a call of their own (a frame that carries none of them) leaves the encoder where the longer
// call leaves it, and the next frames agree byte for byte. Mode 35 restarts its prediction from
// each frame's first sample and carries only the step index, which its next header shows.
TEST(VoiceAdpcm, LeftOutSamplesAdvanceTheEncoder) {
  const auto signal = speech_signal(400, 2);
  for (const int16_t mode : {int16_t{VOICE_MODE_DVI4}, int16_t{VOICE_MODE_DVI4_ALT}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // Mode 3 spends two words on its block header and mode 67 none, which is the only difference
    // in the lengths below.
    const int header_words = mode == VOICE_MODE_DVI4 ? 2 : 0;
    AdpcmBlock whole(mode, true), split(mode, true);
    // 83 samples are 20 groups of four and three left over. The frame has no room for these three,
    // but the encoder still takes them in.
    const auto long_frame = adpcm_encode(whole, signal.data(), 83, 20 + header_words);
    const auto short_frame = adpcm_encode(split, signal.data(), 80, 20 + header_words);
    EXPECT_EQ(short_frame, long_frame);
    // Three samples fill no group. In mode 3 the frame is the block header alone and in mode 67 it
    // is empty, yet the encoder must end where the 83-sample call ended.
    const auto empty = adpcm_encode(split, signal.data() + 80, 3, header_words);
    EXPECT_EQ(split.state(), whole.state());
    if (mode == VOICE_MODE_DVI4) {
      // The header-only frame still tells a decoder where the encoder stood after 80 samples.
      AdpcmBlock dec(mode, false);
      const Decoded d = adpcm_decode(dec, empty);
      EXPECT_EQ(d.rc, VOICE_OK);
      EXPECT_TRUE(d.samples.empty());
      // A third encoder given only the first 80 samples shows the state that the header-only frame
      // should carry, the one from before the three extra samples.
      AdpcmBlock after80(mode, true);
      (void)adpcm_encode(after80, signal.data(), 80, 22);
      EXPECT_EQ(dec.state(), after80.state());
    }
    EXPECT_EQ(adpcm_encode(split, signal.data() + 83, 160, 40 + header_words),
              adpcm_encode(whole, signal.data() + 83, 160, 40 + header_words));
  }
  // Mode 35 is tested with 81 samples a frame: one raw and 20 full groups, so nothing is left over
  // and the decoder can follow exactly.
  AdpcmBlock enc(VOICE_MODE_IMA, true), dec(VOICE_MODE_IMA, false);
  for (int k = 0; k < 4; ++k) {
    const auto frame = adpcm_encode(enc, signal.data() + 81 * k, 81, 22);
    EXPECT_EQ(le16(frame.data() + 4), static_cast<uint16_t>(signal[static_cast<size_t>(81 * k)])) << k;
    // The decoder has not seen this frame yet, so its index is still the one that the previous
    // frame ended on.
    if (k > 0) { EXPECT_EQ(frame[6], dec.state().index) << "step index carried from the previous frame"; }
    ASSERT_EQ(adpcm_decode(dec, frame).samples.size(), 81u);
    EXPECT_EQ(dec.state(), enc.state()) << k;
  }
}

// A long mode-67 conversation in frames of many sizes (whole groups of four, so nothing is left
// out): after every frame both blocks hold the same predicted value and step index.
TEST(VoiceAdpcm, Mode67EncoderAndDecoderStayInStep) {
  const int sizes[] = {80, 4, 160, 480, 12, 320, 236, 400, 240, 8};
  const auto signal = speech_signal(8000 * 10, 3);
  AdpcmBlock enc(VOICE_MODE_DVI4_ALT, true), dec(VOICE_MODE_DVI4_ALT, false);
  std::vector<int16_t> decoded;
  size_t pos = 0;
  // Stops while 480 samples are still left, the largest size in the list, so no frame reads past
  // the signal.
  for (int k = 0; pos + 480 <= signal.size(); ++k) {
    const int n = sizes[k % 10];
    const auto frame = adpcm_encode(enc, signal.data() + pos, n, n / 4);
    const Decoded d = adpcm_decode(dec, frame);
    ASSERT_EQ(d.rc, VOICE_OK);
    ASSERT_EQ(static_cast<int>(d.samples.size()), n);
    // Must hold after each frame, since this mode sends no state: a difference would never be
    // corrected and would spread to the frames after it.
    ASSERT_EQ(dec.state(), enc.state()) << "frame " << k;
    decoded.insert(decoded.end(), d.samples.begin(), d.samples.end());
    pos += static_cast<size_t>(n);
  }
  EXPECT_GT(snr_db(signal, decoded), 20.0);
}

// A decoder that misses a frame: modes 3 and 35 decode every later frame exactly as a decoder
// that saw them all (each frame decodes by itself), mode 67 drifts.
TEST(VoiceAdpcm, LostFrameAffectsOnlyTheHeaderlessMode) {
  struct Case {
    int16_t mode;
    int n;
    int length;
    bool exact_after_loss;
  };
  // The sample counts fill whole groups in each mode. Mode 35 needs 161, one raw sample and 40
  // groups, to reach the same 42 words as mode 3 with 160. Mode 67 has no header and takes 40.
  const Case cases[] = {{VOICE_MODE_DVI4, 160, 42, true}, {VOICE_MODE_IMA, 161, 42, true},
                        {VOICE_MODE_DVI4_ALT, 160, 40, false}};
  const auto signal = speech_signal(161 * 10, 4);
  for (const Case &c : cases) {
    AdpcmBlock enc(c.mode, true), all(c.mode, false), lossy(c.mode, false);
    bool later_equal = true;
    for (int k = 0; k < 10; ++k) {
      const auto frame = adpcm_encode(enc, signal.data() + c.n * k, c.n, c.length);
      // The first decoder gets each frame, including the lost one, and serves as the reference for
      // the second.
      const Decoded a = adpcm_decode(all, frame);
      if (k == 3) continue;  // lost on the way to the second decoder
      const Decoded b = adpcm_decode(lossy, frame);
      ASSERT_EQ(a.samples.size(), b.samples.size());
      // Collected rather than asserted, because for mode 67 the expected outcome is that some
      // later frame differs.
      if (k > 3) later_equal = later_equal && a.samples == b.samples;
    }
    EXPECT_EQ(later_equal, c.exact_after_loss) << "mode " << c.mode;
  }
}

// Transcoding DVI4 without header into DVI4 with block header -----------------------------------

constexpr size_t kDvi4TranscoderBytes = 2053;  // ADPCM decoder at 2048: five bytes from there

// Transcodes bytes in a buffer of exactly the size the grown frame needs, guard bytes after it.
std::vector<uint8_t> transcode_dvi4(GuardedBytes &block, const std::vector<uint8_t> &bytes) {
  // Four bytes more than the input, for the two words of block header that the output gains.
  GuardedBytes frame(bytes.size() + 4, 1);
  frame.set(bytes);
  EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
  EXPECT_TRUE(frame.guards_intact()) << "bytes past 4 + 2(L + 2) written";
  EXPECT_TRUE(block.guards_intact()) << "bytes past the transcoder's " << kDvi4TranscoderBytes << " written";
  // Returns the whole buffer. When the frame was refused, the four extra bytes at the end still
  // hold the fill value.
  return frame.contents();
}

TEST(VoiceTranscodeDvi4, FirstFrameGetsAZeroBlockHeaderAndKeepsItsSamples) {
  const auto signal = speech_signal(80, 5);
  // The encoder makes the headerless frame, ref decodes it as it stands, and dec decodes what the
  // transcoder makes of it. The test compares these two decodings.
  AdpcmBlock enc(VOICE_MODE_DVI4_ALT, true), ref(VOICE_MODE_DVI4_ALT, false), dec(VOICE_MODE_DVI4, false);
  const auto headerless = adpcm_encode(enc, signal.data(), 80, 20);
  const Decoded expected = adpcm_decode(ref, headerless);
  ASSERT_EQ(expected.samples.size(), 80u);

  GuardedBytes block(kDvi4TranscoderBytes, 1);
  ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), VOICE_TRANSCODE_DVI4), VOICE_OK);
  const auto out = transcode_dvi4(block, headerless);
  ASSERT_EQ(out.size(), 4u + 2 * 22);
  // 20 words have become 22. The header holds predicted value 0 and step index 0, because the
  // transcoder's encoder has just been reset and has seen no samples.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x01, 22, 0x00, 0x00, 0x00, 0x00, 0x00}));
  const Decoded d = adpcm_decode(dec, out);
  EXPECT_EQ(d.rc, VOICE_OK);
  EXPECT_EQ(d.samples, expected.samples);
}

// Frames of every size from one mode-67 encoder, some with header bits or byte 3 that decoders
// ignore, one with a bad header in between. Each transcoded frame carries the state the
// alternative decoder had at its start and decodes in mode 3 to exactly what mode 67 gives; the
// bad frame stays as it was and does not disturb the ones after it.
TEST(VoiceTranscodeDvi4, SequenceDecodesAsTheHeaderlessOriginal) {
  // Mixes the smallest and the largest frame, 1 word for 4 samples and 120 words for 480, with
  // sizes that are no multiple of 80 samples, which the ADPCM modes accept.
  const int lengths[] = {20, 1, 120, 37, 60, 2, 119, 40, 80, 7};
  const auto signal = speech_signal(8000 * 4, 6);
  AdpcmBlock enc(VOICE_MODE_DVI4_ALT, true), ref(VOICE_MODE_DVI4_ALT, false), dec(VOICE_MODE_DVI4, false);
  GuardedBytes block(kDvi4TranscoderBytes, 1);
  ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), VOICE_TRANSCODE_DVI4), VOICE_OK);
  size_t pos = 0;
  for (int k = 0; pos + 480 <= signal.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const int length = lengths[k % 10];
    auto headerless = adpcm_encode(enc, signal.data() + pos, 4 * length, length);
    pos += 4 * static_cast<size_t>(length);
    if (k % 7 == 3) {
      headerless[0] = 0xA5;  // header 0xFDA5: type bits 01
      headerless[1] = 0xFD;
      headerless[3] = 0x55;
    }
    if (k % 11 == 5) {
      auto bad = headerless;
      // Type bits 10 in place of 01, so the decoder refuses the copy. The good frame is left as it
      // is and goes through the transcoder afterwards.
      bad[1] = 0x02;
      const auto block_before = block.contents();
      auto with_room = bad;
      with_room.resize(bad.size() + 4, kFill);
      EXPECT_EQ(transcode_dvi4(block, bad), with_room) << "a frame the decoder refuses stays as it was";
      EXPECT_EQ(block.contents(), block_before);
    }
    // Read before ref decodes the frame, since the transcoded block header must show the state at
    // the start of the frame, not at its end.
    const AdpcmState start = ref.state();
    const Decoded expected = adpcm_decode(ref, headerless);
    ASSERT_EQ(static_cast<int>(expected.samples.size()), 4 * length);
    // Exactness needs reconstructions clear of the 16-bit limits.
    ASSERT_TRUE(std::none_of(expected.samples.begin(), expected.samples.end(),
                             [](int16_t v) { return v == 32767 || v == -32768; }));

    const auto out = transcode_dvi4(block, headerless);
    // The encoder writes a new frame start, so the odd header bits and byte 3 given to some inputs
    // must be gone from the output.
    ASSERT_EQ(out[0], 0x00);
    ASSERT_EQ(out[1], 0x01);
    ASSERT_EQ(out[2], length + 2);
    ASSERT_EQ(out[3], 0x00);
    // The transcoder's encoder half re-encodes what its decoder half yields, so the two move
    // together and the encoder's header matches the state of the reference decoder.
    EXPECT_EQ(static_cast<int16_t>(le16(out.data() + 4)), start.predicted);
    EXPECT_EQ(out[6], start.index);
    EXPECT_EQ(out[7], 0x00);
    const Decoded d = adpcm_decode(dec, out);
    ASSERT_EQ(d.rc, VOICE_OK);
    // Equal samples, not merely close ones: the second coding adds no loss as long as no value
    // reaches the 16-bit limits, which was checked above.
    ASSERT_EQ(d.samples, expected.samples);
  }
}

}  // namespace
