// The QV_VOICE_* exports through the shared library: every argument check and its order, every
// error code, the lengths each mode accepts and writes, and that no call writes a byte outside
// what it may (guard bytes around every buffer, state blocks at odd addresses).
//
// Strategy: valid arguments are accepted, invalid ones refused, exhaustively where the domain is
// small (all 65536 mode values, all 256 length bytes, all 65536 header words).
#include <gtest/gtest.h>

#include <algorithm>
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

// The result depends on n and seed alone, so two calls with the same arguments give the same
// samples, and a shorter signal is the start of a longer one with the same seed. Tests rely on
// this when they encode one signal twice and compare the frames.
std::vector<int16_t> test_signal(int n, int seed = 1) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(seed);
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator needs. The noise below is taken
    // from bits 16 and up, because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    // A loud tone with noise, so that codes of every segment occur.
    const int tone = ((i * 37) % 200 - 100) * 300;
    // The tone runs from -30000 to 29700 and the noise from -1000 to 1000, so the sum stays
    // between -31000 and 30700 and the cast to 16 bits loses nothing. A larger tone factor would
    // have to keep that margin.
    s[static_cast<size_t>(i)] = static_cast<int16_t>(tone + static_cast<int>((x >> 16) % 2001) - 1000);
  }
  return s;
}

// Reads the word byte by byte, low byte first, because the blocks under test lie at odd addresses
// where a direct 16-bit read would be misaligned.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Exports called through a wider argument type: only the low 16 bits may count.
using ResetWide = uint32_t(VX_AVI_CALL *)(void *, int);
using EncodeWide = uint32_t(VX_AVI_CALL *)(void *, const int16_t *, void *, int);
// Lets a test pass a full int where the export declares a 16-bit parameter. The call depends on
// the platform's calling convention putting both types in the same place, so To must differ from
// the real signature in nothing but the width of that one argument.
template <typename To, typename From>
To wide(From f) {
  // The step through void (*)() is the usual neutral type for such casts; a direct cast between
  // unlike function types draws a warning from some compilers.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// The mode table ------------------------------------------------------------------------------

std::vector<int> steps(int first, int step, int count) {
  // The list starts at first and holds count values: steps(40, 40, 6) gives 40, 80, 120, 160, 200,
  // 240, the G.711 lengths for 80 to 480 samples in steps of 80.
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

// Both ends are included, hence the + 1: range(2, 122) holds 121 values.
std::vector<int> range(int lo, int hi) { return steps(lo, 1, hi - lo + 1); }

// One row of expected behaviour per accepted mode. The reset, encode and decode tests loop over
// these rows, so a new mode needs a row here, and a mode without one is expected to be refused by
// both codec resets.
struct ModeCase {
  int16_t mode;
  // Tests split the block at this offset and require the bytes from there on to stay as they were.
  // For G.711 it is 2, which means that the mode word is all that may change.
  size_t least_block;           // bytes of the block that the mode may touch
  std::vector<int> accepted;    // length bytes the decoder accepts
  // Called for accepted lengths only, which keeps the divisions in the table exact: 15 words of
  // 3-bit codes give 16 * 15 / 3 = 80 samples.
  int (*samples)(int length);   // samples an accepted frame yields
  int (*enc_length)(int n);     // length the encoder writes for n samples, where the interface or
                                // the G.711 engine writes it (nullptr: the engine's own matter)
  bool count_by_interface;      // the interface, not the engine, reports the decoded count
};

// A word holds two 8-bit codes, so an odd last sample is dropped: 481 samples give 240 words, and
// one sample gives a frame of length 0.
int g711_len(int n) { return n / 2; }
// B is the number of bits per code. The division rounds down to whole words, so codes that do not
// fill a word are left out of the length: 481 samples at 5 bits are 2405 bits, which gives 150
// words.
template <int B>
int g726_len(int n) {
  return n * B / 16;
}

// The table is built on the first call and lives until the program ends, so the pointers handed
// out by find_mode stay valid. The longest accepted length of each row yields 480 samples, except
// for VOICE_MODE_IMA, where 4 * 122 - 7 = 481 is the full VOICE_MAX_SAMPLES.
const std::vector<ModeCase> &modes() {
  static const std::vector<ModeCase> table = {
      {VOICE_MODE_PCMA, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len, true},
      {VOICE_MODE_PCMU, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len, true},
      {VOICE_MODE_PCMA_ALT, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len, true},
      {VOICE_MODE_PCMU_ALT, 2, steps(40, 40, 6), [](int l) { return 2 * l; }, g711_len, true},
      // A one-word frame holds no complete block header and is refused.
      {VOICE_MODE_DVI4, 5, range(2, 122), [](int l) { return 4 * l - 8; }, nullptr, false},
      {VOICE_MODE_IMA, 5, range(2, 122), [](int l) { return 4 * l - 7; }, nullptr, false},
      {VOICE_MODE_DVI4_ALT, 5, range(1, 120), [](int l) { return 4 * l; }, nullptr, false},
      {VOICE_MODE_G726_16, 108, steps(10, 10, 6), [](int l) { return 8 * l; }, g726_len<2>, true},
      {VOICE_MODE_G726_24, 108, steps(15, 15, 6), [](int l) { return 16 * l / 3; }, g726_len<3>, true},
      {VOICE_MODE_G726_32, 108, steps(20, 20, 6), [](int l) { return 4 * l; }, g726_len<4>, true},
      {VOICE_MODE_G726_40, 108, steps(25, 25, 6), [](int l) { return 16 * l / 5; }, g726_len<5>, true},
      {VOICE_MODE_G726_16_MSB, 108, steps(10, 10, 6), [](int l) { return 8 * l; }, g726_len<2>, true},
      {VOICE_MODE_G726_24_MSB, 108, steps(15, 15, 6), [](int l) { return 16 * l / 3; }, g726_len<3>, true},
      {VOICE_MODE_G726_32_MSB, 108, steps(20, 20, 6), [](int l) { return 4 * l; }, g726_len<4>, true},
      {VOICE_MODE_G726_40_MSB, 108, steps(25, 25, 6), [](int l) { return 16 * l / 5; }, g726_len<5>, true},
      {VOICE_MODE_G726_16_ALT, 52, steps(10, 10, 6), [](int l) { return 8 * l; }, nullptr, true},
  };
  return table;
}

// Takes an int so that a loop over the whole 16-bit range can pass its counter directly. A null
// result means that the value is no mode, and the reset test derives its expected return code from
// that.
const ModeCase *find_mode(int mode) {
  for (const ModeCase &m : modes())
    if (m.mode == mode) return &m;
  return nullptr;
}

// Values that must stay out of the mode table, since the tests using them expect a mode error.
// Several sit next to accepted ones: 40 follows modes 36 to 39, and 64 and 69 enclose 65 and 68.
// The value 97 is a transcoding selector, which a codec reset must not take for a mode.
const int16_t kNotModes[] = {0, -1, -2, -35, 8, 34, 40, 64, 69, 96, 97, 100, 32767, -32768};

// Builds a frame of 4 + 2 * length bytes whose length byte matches its size. The header word is
// stored low byte first, so 0x0100 becomes the bytes 00 01. Length must fit in one byte, at most
// 255. The payload depends on seed alone, so frames that differ in header or byte 3 can carry the
// same codes.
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
  // The expected text has 41 characters, so its terminating zero is at index 41. The guards right
  // behind the buffer show a write beyond the size that the interface promises.
  GuardedBytes text(VOICE_VERSION_TEXT_SIZE, 1);
  EXPECT_EQ(QV_VOICE_GetVersion(reinterpret_cast<char *>(text.data())), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(text.data())), "QV_VOICE_VERSION=Qv7734_VOICELIB_V1.0.0.0");
  EXPECT_EQ(text.data()[41], 0);
  EXPECT_TRUE(text.guards_intact());
  EXPECT_EQ(QV_VOICE_GetVersion(nullptr), -1);
}

// Reset ----------------------------------------------------------------------------------------

TEST(VoiceReset, NullStateIsRefusedWhateverTheMode) {
  // Mode 1 is accepted and 8 refused on a real block, so getting the same code for both shows that
  // the pointer is tested before the mode. The transcoding reset reports a null state with a code
  // of its own.
  for (const int16_t mode : {int16_t{1}, int16_t{8}}) {
    EXPECT_EQ(QV_VOICE_EncReset(nullptr, mode), VOICE_ERR_NULL_STATE);
    EXPECT_EQ(QV_VOICE_DecReset(nullptr, mode), VOICE_ERR_NULL_STATE);
  }
  EXPECT_EQ(QV_VOICE_TransCodeReset(nullptr, VOICE_TRANSCODE_PCMA), VOICE_ERR_TRANSCODE_NULL_STATE);
  EXPECT_EQ(QV_VOICE_TransCodeReset(nullptr, 5), VOICE_ERR_TRANSCODE_NULL_STATE);
}

// The expected result of every 16-bit value comes from the mode table. That the mode word is
// stored even on refusal is part of the contract: it is what makes later frame calls on the block
// fail instead of running with the mode set before.
TEST(VoiceReset, EveryModeValueIsStoredAndOnlyTableModesAccepted) {
  // Runs the same checks on both resets, which differ here only in the code they return for an
  // unknown mode.
  struct Kind {
    uint32_t (*reset)(void *, int16_t);
    uint32_t error;
  };
  for (const Kind k : {Kind{QV_VOICE_EncReset, VOICE_ERR_ENC_MODE}, Kind{QV_VOICE_DecReset, VOICE_ERR_DEC_MODE}}) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 3);
    for (int v = -32768; v < 32768; ++v) {
      const auto mode = static_cast<int16_t>(v);
      const ModeCase *m = find_mode(v);
      // The block is filled anew for each value; otherwise bytes written by an earlier accepted
      // mode would be taken for writes of the current one.
      block.set(std::vector<uint8_t>(VOICE_CODEC_STATE_SIZE, kFill));
      const uint32_t rc = k.reset(block.data(), mode);
      ASSERT_EQ(rc, m ? VOICE_OK : k.error) << "mode " << v;
      ASSERT_EQ(le16(block.data()), static_cast<uint16_t>(mode)) << "mode word of " << v;
      // A rejected mode touches the mode word only; an accepted one no byte past its block size.
      const size_t first_untouched = m ? m->least_block : 2;
      const auto c = block.contents();
      ASSERT_TRUE(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(first_untouched), c.end(),
                              [](uint8_t b) { return b == kFill; }))
          << "mode " << v;
    }
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceReset, OnlyTheLow16BitsOfAWiderModeArgumentCount) {
  struct Case {
    int argument;
    uint16_t stored;
    bool accepted;
  };
  // Each argument is chosen so that its upper half would change the outcome if it were looked at.
  // 65536 + 1 is no mode as a whole but 1 in its low 16 bits, -65536 + 2 is negative but leaves 2,
  // and 0x7FFF0041 leaves 0x0041, which is 65.
  const Case cases[] = {
      {65536 + 1, 1, true},   {65536 + 8, 8, false},     {65536, 0, false},      {-65536 + 2, 2, true},
      {0x7FFF0041, 65, true}, {0x12340000 + 68, 68, true}, {-1, 0xFFFF, false}, {0x10000 + 0x8000, 0x8000, false},
  };
  for (const Case &c : cases) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    EXPECT_EQ(wide<ResetWide>(&QV_VOICE_EncReset)(block.data(), c.argument), c.accepted ? VOICE_OK : VOICE_ERR_ENC_MODE)
        << c.argument;
    EXPECT_EQ(le16(block.data()), c.stored);
    EXPECT_EQ(wide<ResetWide>(&QV_VOICE_DecReset)(block.data(), c.argument), c.accepted ? VOICE_OK : VOICE_ERR_DEC_MODE)
        << c.argument;
    EXPECT_EQ(le16(block.data()), c.stored);
  }
}

TEST(VoiceReset, RejectedModeMakesLaterFramesFail) {
  GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
  // The refused reset leaves 8 in the mode word, and the frame call below reads that word again.
  // The samples, pointers and count are valid, so the mode is the one thing left to refuse, and
  // the frame must keep its fill.
  EXPECT_EQ(QV_VOICE_EncReset(block.data(), 8), VOICE_ERR_ENC_MODE);
  const auto samples = test_signal(80);
  GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
  EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), samples.data(), frame.data(), 80), VOICE_ERR_ENC_MODE);
  EXPECT_EQ(frame.contents(), std::vector<uint8_t>(VOICE_MAX_FRAME_BYTES, kFill));

  // The same block now gets the refused mode 0 from the decoder side. The 40-word frame has a
  // valid header and a length that G.711 accepts, so the error can only come from the mode word.
  EXPECT_EQ(QV_VOICE_DecReset(block.data(), 0), VOICE_ERR_DEC_MODE);
  GuardedBytes in(4 + 80, 1);
  in.set(frame_bytes(0x0100, 40));
  SampleOut out;
  EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), in.data(), out.samples(), out.count()), VOICE_ERR_DEC_MODE);
  // A frame refused after the pointer checks reports a count of 0, so a caller that ignores the
  // return code finds no samples to use.
  EXPECT_EQ(*out.count(), 0);
  EXPECT_TRUE(out.untouched_from(0));
}

// Encoding -------------------------------------------------------------------------------------

TEST(VoiceEncode, NullPointersAreReportedInArgumentOrderBeforeAnythingElse) {
  GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
  const auto signal = test_signal(80);
  // Mode 8 leaves a block with an unknown mode word, so each count and each set of null pointers
  // is tried both with and without a mode fault behind it.
  for (const int16_t mode : {int16_t{VOICE_MODE_PCMA}, int16_t{8}}) {
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), mode), mode == 8 ? VOICE_ERR_ENC_MODE : VOICE_OK);
    for (const int16_t n : {int16_t{80}, int16_t{0}, int16_t{482}}) {
      // Each bit of nulls replaces one argument by a null pointer: 1 the state, 2 the samples, 4
      // the frame. With nulls = 6 both samples and frame are null, and the error for the samples
      // must win.
      for (int nulls = 0; nulls < 8; ++nulls) {
        const bool null_state = nulls & 1, null_samples = nulls & 2, null_frame = nulls & 4;
        GuardedBytes frame(VOICE_MAX_FRAME_BYTES, 1);
        // The order of the conditions is the order of checks under test: state, samples, frame,
        // sample count, mode. A count of 0 on a block with mode 8 thus gives the count error, not
        // the mode error.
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
        // The braces keep the if inside the gtest macro from pairing with this one, which
        // compilers warn about as an ambiguous else.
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
    const auto before = block.contents();
    // More samples than the limit allows, so that a call that took 482 by mistake would still read
    // inside the signal and fail on its return code.
    const auto signal = test_signal(600);
    // 0 and 482 are the nearest values outside the range, and the last two are the ends of the
    // 16-bit type. The negative counts would pass a check for the upper limit alone.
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
    // The mode word is written straight into the block, low byte first, without a reset. This
    // shows that the frame call tests the word itself and does not depend on an earlier reset
    // having refused it. For -35, which is 0xFFDD, the bytes are DD FF.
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
  // The low 16 bits decide: 65536 + 80 counts as 80 samples and gives 40 words, while 65536 counts
  // as 0 and is refused. -65536 + 1 counts as one sample, which is valid although no pair is
  // complete, so the frame has length 0.
  const Case cases[] = {{65536 + 80, 40}, {65536, -1}, {65536 + 482, -1}, {-65536 + 1, 0}, {0x7FFF0000 + 481, 240}};
  const auto signal = test_signal(481);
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
    // One encoder state runs through all 481 counts, so frames are also checked with a state left
    // by frames of other lengths, not only right after a reset.
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), m.mode), VOICE_OK);
    // Taken after the reset and compared once after the loop, so a change made by any of the
    // frames shows as long as no later one undoes it.
    const auto block_tail = std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size());
    for (int n = 1; n <= VOICE_MAX_SAMPLES; ++n) {
      // The buffer is far larger than the longest permitted frame, so bytes written too far land
      // inside it and can be reported with the count that caused them.
      GuardedBytes frame(964, 1);
      ASSERT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), static_cast<int16_t>(n)), VOICE_OK)
          << n;
      const uint8_t *f = frame.data();
      const int length = f[2];
      ASSERT_EQ(f[0], 0x00) << n;
      ASSERT_EQ(f[1], 0x01) << n;
      ASSERT_EQ(f[3], 0x00) << n;
      if (m.enc_length) { ASSERT_EQ(length, m.enc_length(n)) << n; }
      // 484 bytes are the header plus 240 words, the G.711 frame for 480 or 481 samples. No mode
      // may need more than that.
      ASSERT_LE(4 + 2 * length, 484) << n;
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
  // Both buffers have exactly the size that the call may use: two bytes for the mode word and 4 +
  // 2 * 240 for the frame. A code written for sample 481 would hit the guard.
  GuardedBytes block(2, 1);
  ASSERT_EQ(QV_VOICE_EncReset(block.data(), VOICE_MODE_PCMA), VOICE_OK);
  GuardedBytes frame(484, 1);
  ASSERT_EQ(QV_VOICE_EncodeFrame(block.data(), signal.data(), frame.data(), 481), VOICE_OK);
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
  const std::vector<int16_t> alaw_samples = {8, -8, 32256, -32256, 0};   // D5 55 AA 2A D5
  const std::vector<int16_t> ulaw_samples = {0, -1, 4, 32767, -32768};   // FF 7E FE 80 00
  // Five samples give 5 / 2 = 2 words, so the length byte is 2 and the fifth code appears nowhere.
  // The standard modes store the codes in sample order, while the alternative ones exchange the
  // two bytes of each word: D5 55 becomes 55 D5.
  const Case cases[] = {
      {VOICE_MODE_PCMA, alaw_samples, {0x00, 0x01, 0x02, 0x00, 0xD5, 0x55, 0xAA, 0x2A}},
      {VOICE_MODE_PCMA_ALT, alaw_samples, {0x00, 0x01, 0x02, 0x00, 0x55, 0xD5, 0x2A, 0xAA}},
      {VOICE_MODE_PCMU, ulaw_samples, {0x00, 0x01, 0x02, 0x00, 0xFF, 0x7E, 0xFE, 0x80}},
      {VOICE_MODE_PCMU_ALT, ulaw_samples, {0x00, 0x01, 0x02, 0x00, 0x7E, 0xFF, 0x80, 0xFE}},
  };
  for (const Case &c : cases) {
    GuardedBytes block(2, 1);
    ASSERT_EQ(QV_VOICE_EncReset(block.data(), c.mode), VOICE_OK);
    // Exactly the header and two words, so a fifth code would damage the guard instead of going
    // unnoticed.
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
  // The bits stand for state, frame, samples and count, in argument order. Null samples and a null
  // count share one error code, so both together look the same as either alone.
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
    // A pointer error leaves the count at its initial kSampleGuard, even where the count pointer
    // itself is valid. Once all pointers pass, the bad header sets it to 0.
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
  // The checks run in the order header type, zero length, mode, and last the lengths of that mode.
  // Length 50 shows the last two: with mode 8 it gives the mode error, with mode 1 the length
  // error. The header 0x0300 with length 50 has two faults and must report the type.
  const Case cases[] = {
      {8, 0x0000, 0, VOICE_ERR_DEC_FRAME_TYPE},     {8, 0x0100, 0, VOICE_ERR_DEC_FRAME_LENGTH},
      {8, 0x0100, 50, VOICE_ERR_DEC_MODE},          {8, 0x0100, 40, VOICE_ERR_DEC_MODE},
      {1, 0x0100, 50, VOICE_ERR_DEC_FRAME_LENGTH},  {1, 0x0300, 50, VOICE_ERR_DEC_FRAME_TYPE},
      {1, 0x0200, 40, VOICE_ERR_DEC_FRAME_TYPE},    {1, 0x0100, 40, VOICE_OK},
  };
  for (const Case &c : cases) {
    // The result of the reset below is ignored on purpose: it fails for mode 8 but still stores
    // the value, which is what these cases need.
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    (void)QV_VOICE_DecReset(block.data(), c.mode);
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
    // The two bits are the lowest of byte 1, since the word is stored low byte first. Bit 8 must
    // be set and bit 9 clear, so 0x0100 passes while 0x0000, 0x0200 and 0x0300 do not.
    const bool voice = (header & 0x0300) == 0x0100;
    const uint32_t rc = QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count());
    ASSERT_EQ(rc, voice ? VOICE_OK : VOICE_ERR_DEC_FRAME_TYPE) << header;
    ASSERT_EQ(*out.count(), voice ? 80 : 0) << header;
    ASSERT_TRUE(out.untouched_from(voice ? 80 : 0)) << header;
  }
  // Byte 0 = 0x01, byte 1 = 0xFD.
  GuardedBytes frame(4 + 80, 1);
  // 0xFD ends in the bits 01, so 0xFD01 & 0x0300 is 0x0100 and the frame is accepted although
  // nearly all other header bits are set.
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
    ASSERT_EQ(QV_VOICE_DecReset(block.data(), m.mode), VOICE_OK);
    const auto block_tail = std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size());
    for (int length = 0; length < 256; ++length) {
      const bool accepted = std::count(m.accepted.begin(), m.accepted.end(), length) > 0;
      // Taken for each length, because accepted frames may move the decoder. A refused frame is
      // compared with the state just before it, not with the state after the reset.
      const auto engine_before = block.contents();
      GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
      // The length also serves as the seed, so each length comes with a payload of its own.
      frame.set(frame_bytes(0x0100, length, 0, length));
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
      const int yield = m.samples(length);
      ASSERT_EQ(rc, VOICE_OK) << length;
      ASSERT_GE(yield, 0);
      ASSERT_LE(yield, VOICE_MAX_SAMPLES);
      // Where the engine reports the count itself, the test does not fix it and only requires that
      // nothing is written past the yield.
      if (m.count_by_interface) { ASSERT_EQ(*out.count(), yield) << length; }
      ASSERT_TRUE(out.untouched_from(yield)) << "samples past the frame's yield written, length " << length;
      const bool repacked = m.mode >= VOICE_MODE_G726_16_MSB && m.mode <= VOICE_MODE_G726_40_MSB;
      if (!repacked) { ASSERT_EQ(frame.contents(), frame_before) << length; }
    }
    EXPECT_EQ(std::vector<uint8_t>(block.data() + m.least_block, block.data() + block.size()), block_tail);
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceDecode, UnknownModeWordIsRefusedForAnyValidFrame) {
  for (const int16_t mode : kNotModes) {
    GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
    EXPECT_EQ(QV_VOICE_DecReset(block.data(), mode), VOICE_ERR_DEC_MODE);
    EXPECT_EQ(le16(block.data()), static_cast<uint16_t>(mode));
    // Length 0 is missing because it is refused as a length fault before the mode is looked at.
    // The three lengths are each valid for some mode in the table, so a decoder that fell back to
    // one of those modes would show.
    for (const int length : {1, 10, 40}) {
      GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
      frame.set(frame_bytes(0x0100, length));
      SampleOut out;
      EXPECT_EQ(QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), VOICE_ERR_DEC_MODE)
          << "mode " << mode;
      EXPECT_EQ(*out.count(), 0);
      EXPECT_TRUE(out.untouched_from(0));
    }
  }
}

TEST(VoiceDecode, Byte3IsIgnoredInEveryMode) {
  for (const ModeCase &m : modes()) {
    // The longest accepted length, so the comparison covers as many samples as the mode can yield
    // in these rows.
    const int length = m.accepted.back();
    struct Result {
      uint32_t rc;
      std::vector<int16_t> samples;
      std::vector<uint8_t> frame_after;
    };
    // Each call starts from a freshly reset block and the same payload seed, so byte 3 is the only
    // input that differs between two results.
    auto decode = [&](uint8_t byte3) {
      GuardedBytes block(VOICE_CODEC_STATE_SIZE, 1);
      EXPECT_EQ(QV_VOICE_DecReset(block.data(), m.mode), VOICE_OK);
      GuardedBytes frame(4 + 2 * static_cast<size_t>(length), 1);
      frame.set(frame_bytes(0x0100, length, byte3, 99));
      SampleOut out;
      Result r{QV_VOICE_DecodeFrame(block.data(), frame.data(), out.samples(), out.count()), {}, {}};
      // Copies the whole sample range, not just the reported part. Samples left unwritten keep
      // their initial value, so two calls that wrote different amounts also compare unequal.
      r.samples.assign(out.samples(), out.samples() + VOICE_MAX_SAMPLES);
      r.samples.push_back(*out.count());
      r.frame_after = frame.contents();
      // Byte 3 differs between the frames by design and is cleared in the copy, so that the rest
      // can be compared directly.
      r.frame_after[3] = 0;
      return r;
    };
    const Result base = decode(0);
    EXPECT_EQ(base.rc, VOICE_OK) << "mode " << m.mode;
    for (const uint8_t byte3 : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      const Result r = decode(byte3);
      EXPECT_EQ(r.rc, base.rc) << "mode " << m.mode << " byte 3 " << int{byte3};
      EXPECT_EQ(r.samples, base.samples) << "mode " << m.mode << " byte 3 " << int{byte3};
      EXPECT_EQ(r.frame_after, base.frame_after) << "mode " << m.mode << " byte 3 " << int{byte3};
    }
  }
}

// G.711 through the exports ----------------------------------------------------------------------

std::vector<uint8_t> encode(int16_t mode, const std::vector<int16_t> &samples) {
  // A new two-byte block for every call: G.711 keeps nothing but the mode word, so frames do not
  // depend on earlier ones. This helper suits the G.711 modes only, and samples must hold 1 to 481
  // values.
  GuardedBytes block(2, 1);
  EXPECT_EQ(QV_VOICE_EncReset(block.data(), mode), VOICE_OK);
  std::vector<uint8_t> frame(964, 0);
  EXPECT_EQ(QV_VOICE_EncodeFrame(block.data(), samples.data(), frame.data(), static_cast<int16_t>(samples.size())),
            VOICE_OK);
  // Cuts the buffer to the length the encoder wrote into byte 2, so that whole frames can be
  // compared with ==.
  frame.resize(4 + 2 * static_cast<size_t>(frame[2]));
  return frame;
}

// The frame is taken by value because the decoder is given a writable pointer; the caller's copy
// cannot change. As in encode above, the block has room for the mode word alone, so other modes do
// not fit.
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
    // The standard mode reads the two bytes of each word in the opposite order, so each pair of
    // samples comes out exchanged while the values themselves stay right.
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
    // Coding loses precision once, on the way from signal to frame. The decoded values are exact
    // levels of the code, so encoding them again must find the same codes.
    const auto frame = encode(mode, signal);
    ASSERT_EQ(frame.size(), 484u);
    const auto decoded = decode(mode, frame);
    ASSERT_EQ(decoded.size(), 480u);
    if (mode == VOICE_MODE_PCMU || mode == VOICE_MODE_PCMU_ALT) {
      // Negative zero (0x7F) decodes to 0, which encodes as positive zero (0xFF).
      auto expected = frame;
      // Starts behind the four header bytes, so that only payload codes are replaced.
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
  int16_t selector;
  // Expected in the first word of the block after a reset. The decoder's mode word must be 64 +
  // kind, so kind 1 goes with decoder mode 65.
  int16_t kind;
  size_t least_block;
};
// The sizes cover the decoder state at the end of the block. Less 2048 they are 2, 5 and 52, the
// same sizes that the mode table gives for the alternative G.711, DVI4 and G.726 modes.
const TranscodeCase kTranscoders[] = {
    {VOICE_TRANSCODE_PCMA, 1, 2050},
    {VOICE_TRANSCODE_PCMU, 2, 2050},
    {VOICE_TRANSCODE_DVI4, 3, 2053},
    {VOICE_TRANSCODE_G726_16, 4, 2100},
};

TEST(VoiceTranscode, ResetStoresBothModesAndTouchesNothingPastTheBlock) {
  for (const TranscodeCase &t : kTranscoders) {
    // The 16 extra bytes lie past the state size but inside the checked contents, so a write just
    // behind the block shows in the fill test as well as in the guards.
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE + 16, 1);
    EXPECT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
    EXPECT_EQ(le16(block.data()), t.kind);
    EXPECT_EQ(le16(block.data() + VOICE_TRANSCODE_DECODER_OFFSET), 64 + t.kind);
    const auto c = block.contents();
    EXPECT_TRUE(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(t.least_block), c.end(),
                            [](uint8_t b) { return b == kFill; }))
        << t.selector;
    if (t.kind <= 2) {
      EXPECT_TRUE(std::all_of(c.begin() + 2, c.begin() + VOICE_TRANSCODE_DECODER_OFFSET,
                              [](uint8_t b) { return b == kFill; }))
          << "G.711 needs no more than the mode words";
    }
    EXPECT_TRUE(block.guards_intact());
  }
}

TEST(VoiceTranscode, UnknownSelectorTouchesNothing) {
  // 1 and 4 are kinds and 65 and 68 codec modes, so the list also shows that neither is taken for
  // a selector. Unlike the codec resets, this one stores nothing when it refuses: even the first
  // word keeps its fill.
  for (const int16_t selector : {0, 1, 4, 65, 68, 96, 101, 127, -97, 32767, -32768}) {
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
    EXPECT_EQ(QV_VOICE_TransCodeReset(block.data(), selector), VOICE_ERR_TRANSCODE_KIND) << selector;
    EXPECT_EQ(block.contents(), std::vector<uint8_t>(VOICE_TRANSCODE_STATE_SIZE, kFill));
  }
  GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
  // The low 16 bits are 97, which is accepted and stored as kind 1. The second call leaves 101,
  // which is refused.
  EXPECT_EQ(wide<ResetWide>(&QV_VOICE_TransCodeReset)(block.data(), 65536 + 97), VOICE_OK);
  EXPECT_EQ(le16(block.data()), 1);
  EXPECT_EQ(wide<ResetWide>(&QV_VOICE_TransCodeReset)(block.data(), 65536 + 101), VOICE_ERR_TRANSCODE_KIND);
}

TEST(VoiceTranscode, FrameArgumentChecks) {
  GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
  ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), VOICE_TRANSCODE_PCMA), VOICE_OK);
  GuardedBytes frame(8, 1);
  frame.set({0x00, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04});
  // With both pointers null the state is reported, so it is checked before the frame.
  EXPECT_EQ(QV_VOICE_TransCodeFrame(nullptr, nullptr), VOICE_ERR_TRANSCODE_NULL_STATE);
  EXPECT_EQ(QV_VOICE_TransCodeFrame(nullptr, frame.data()), VOICE_ERR_TRANSCODE_NULL_STATE);
  EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), nullptr), VOICE_ERR_NULL_INPUT);
  // A kind word outside 1 to 4 (e.g. a codec block's mode), with the frame left alone.
  for (const int16_t kind : {0, 5, 6, 35, 65, 97, -1, 32767, -32768}) {
    // Overwrites the kind word of a block that was reset correctly, leaving the rest intact, so
    // the refusal can only come from this word.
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
  // The first two entries are the G.711 kinds. Their transcoding needs no decoding, just a byte
  // exchange within each word, which is why a wrong header is no obstacle.
  for (const TranscodeCase &t : {kTranscoders[0], kTranscoders[1]}) {
    GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 3);
    ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
    const auto block_before = block.contents();
    for (const Case &c : cases) {
      GuardedBytes frame(c.in.size(), 1);
      frame.set(c.in);
      EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
      EXPECT_EQ(frame.contents(), c.out);
      EXPECT_TRUE(frame.guards_intact());
    }
    // The longest frame the format allows: 255 words.
    auto longest = frame_bytes(0x0100, 255);
    // 4 + 2 * 255 = 514 bytes. The expected result is made below by exchanging the pairs in
    // longest, which is possible because the call works on the copy in the guarded buffer.
    GuardedBytes frame(longest.size(), 1);
    frame.set(longest);
    EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
    for (size_t i = 4; i < longest.size(); i += 2) std::swap(longest[i], longest[i + 1]);
    EXPECT_EQ(frame.contents(), longest);
    EXPECT_TRUE(frame.guards_intact());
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
    // The alternative frame is converted in place and must equal, byte for byte, what the standard
    // encoder makes of the same signal.
    auto frame = encode(c.alt, signal);
    EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
    EXPECT_EQ(frame, encode(c.standard, signal)) << c.selector;
  }
}

TEST(VoiceTranscode, DecodingKindsLeaveAFrameTheyCannotDecodeAndReturnZero) {
  for (const TranscodeCase &t : {kTranscoders[2], kTranscoders[3]}) {
    // For kind 3 the refused length is 121, one above the 1 to 120 words of the alternative DVI4
    // mode. For kind 4 it is 15, which is not a multiple of 10 words.
    struct Bad {
      uint16_t header;
      int length;
    };
    // A bad header, an empty frame, and a length the alternative decoder refuses.
    for (const Bad b : {Bad{0x0000, 20}, Bad{0x0200, 20}, Bad{0x0100, 0}, Bad{0x0100, t.kind == 3 ? 121 : 15}}) {
      GuardedBytes block(VOICE_TRANSCODE_STATE_SIZE, 1);
      ASSERT_EQ(QV_VOICE_TransCodeReset(block.data(), t.selector), VOICE_OK);
      const auto block_before = block.contents();
      const auto in = frame_bytes(b.header, b.length);
      GuardedBytes frame(in.size() + 4, 1);  // room for a frame that grows
      frame.set(in);
      // The copy includes the four spare bytes with their fill, so a frame that grew by mistake
      // would also be noticed.
      const auto before = frame.contents();
      // The call returns success although nothing was converted, so a caller cannot tell from the
      // return code whether the frame changed.
      EXPECT_EQ(QV_VOICE_TransCodeFrame(block.data(), frame.data()), VOICE_OK);
      EXPECT_EQ(frame.contents(), before) << "selector " << t.selector << " header " << b.header;
      EXPECT_EQ(block.contents(), block_before);
      EXPECT_TRUE(frame.guards_intact());
    }
  }
}

}  // namespace
