// encode, decode and transcode run as programs: every mode round-trips a tone, G.711 matches
// ffmpeg's codecs, the transcoders turn alternative frames into standard ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

// frame_samples gives the expected decoded length. g726_engine allows a skip when the engine is
// absent or decodes silence, and lowers the tone threshold.
struct ModeCase {
  const char *mode;
  int frame_samples;  // the tool's default for the mode
  bool g726_engine;   // needs the G.726 or mode-68 engine
};

// Lets GoogleTest print a parameter as its mode name instead of dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const ModeCase &c) { return os << c.mode; }

// A mode may be given by number, as "67" is. With its 161 samples, ima is the one row whose
// decoded length differs from the others. Names must stay unique once their dashes become
// underscores, since they name the tests.
const ModeCase kModes[] = {
    {"pcma", 160, false},        {"pcmu", 160, false},        {"dvi4", 160, false},
    {"g726-16", 160, true},      {"g726-24", 160, true},      {"g726-32", 160, true},
    {"g726-40", 160, true},      {"ima", 161, false},         {"g726-16-msb", 160, true},
    {"g726-24-msb", 160, true},  {"g726-32-msb", 160, true},  {"g726-40-msb", 160, true},
    {"pcma-alt", 160, false},    {"pcmu-alt", 160, false},    {"dvi4-alt", 160, false},
    {"g726-16-alt", 160, true},  {"67", 160, false},
};

// 0.55 s of a 1 kHz tone at 44.1 kHz, stereo: 4400 samples once made 8 kHz mono.
const std::string &tone_wav() {
  // The static is initialised once per process, so ffmpeg runs on the first call and later tests
  // reuse the file. Call this only after the fixture has checked that ffmpeg is there.
  static const std::string path = [] {
    const std::string p = vxtest::temp_path("tone44k.wav");
    // 0.55 s at 8000 Hz gives the 4400 samples that the length checks count on; changing the
    // duration means changing those too. Stereo at 44.1 kHz makes encode both mix down and
    // resample.
    vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=1000:r=44100:d=0.55 -af volume=0.5 -ac 2 " + quote(p));
    return p;
  }();
  return path;
}

class CliVoiceModes : public testing::TestWithParam<ModeCase> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so tone_wav is not reached without
  // ffmpeg.
  void SetUp() override {
    if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed (makes the test tone)";
  }
};

TEST_P(CliVoiceModes, EncodeThenDecodeGivesTheToneAtItsLength) {
  const ModeCase &c = GetParam();
  const std::string frames = vxtest::temp_path("tone.frames");
  const std::string wav = vxtest::temp_path("tone.wav");
  vxcli::Run r = vxavi(std::string("encode --mode ") + c.mode + " " + quote(tone_wav()) + " " + quote(frames));
  // Every engine is in every build: a G.726 mode that cannot encode is a fault, not a skip.
  ASSERT_EQ(r.status, 0) << c.mode << ": " << r.err;
  r = vxavi(std::string("decode --mode ") + c.mode + " " + quote(frames) + " " + quote(wav));
  ASSERT_EQ(r.status, 0) << r.err;
  const vxcli::Wav w = vxcli::read_wav(wav);
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.rate, 8000);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  // 4400 samples, the last frame filled up with silence.
  const size_t n = static_cast<size_t>(c.frame_samples);
  EXPECT_EQ(w.samples.size(), (4400 + n - 1) / n * n);

  const double share = vxcli::tone_share(std::vector<int16_t>(w.samples.begin(), w.samples.begin() + 4000), 1000.0);
  const bool silent = std::all_of(w.samples.begin(), w.samples.end(), [](int16_t v) { return v == 0; });
  EXPECT_FALSE(silent) << "the " << c.mode << " engine decodes silence";
  // 16 kbit/s ADPCM is coarse; the tone still dominates its noise.
  EXPECT_GT(share, c.g726_engine ? 0.6 : 0.8) << "the decoded signal is not the 1 kHz tone";
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CliVoiceModes, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase> &i) {
                           std::string name = i.param.mode;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: g726-16-alt becomes mode_g726_16_alt.
                           for (char &ch : name) if (ch == '-') ch = '_';
                           return "mode_" + name;
                         });

class CliVoice : public testing::Test {
 protected:
  void SetUp() override {
    if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }
};

// ffmpeg's decoding of raw G.711 codes. (Its encoder picks the nearest reconstruction level,
// which differs from G.711's decision levels at segment edges, so only decoding is compared.)
std::vector<int16_t> ffmpeg_decode(const std::vector<uint8_t> &codes, const char *format) {
  const std::string raw = vxtest::temp_path("codes.raw");
  const std::string back = vxtest::temp_path("peer_back.wav");
  vxtest::write_file(raw, codes);
  // Raw codes carry no header, so format, rate and channel count must be given before -i. EXPECT
  // is used because ASSERT does not compile in a function that returns a value.
  EXPECT_EQ(vxtest::run_command(std::string("ffmpeg -nostdin -v error -y -f ") + format + " -ar 8000 -ac 1 -i " + quote(raw) +
                                " -c:a pcm_s16le " + quote(back)), 0);
  return vxcli::read_wav(back).samples;
}

TEST_F(CliVoice, G711FramesDecodeAsFfmpegDecodesTheirCodes) {
  for (const auto &[mode, peer] : {std::pair{"pcma", "alaw"}, std::pair{"pcmu", "mulaw"}}) {
    SCOPED_TRACE(mode);
    const std::string frames = vxtest::temp_path("g711.frames");
    const std::string wav = vxtest::temp_path("g711.wav");
    ASSERT_EQ(vxavi(std::string("encode --mode ") + mode + " " + quote(tone_wav()) + " " + quote(frames)).status, 0);
    ASSERT_EQ(vxavi(std::string("decode --mode ") + mode + " " + quote(frames) + " " + quote(wav)).status, 0);
    // Stream-order G.711 frames: the payloads one after another are the code sequence.
    const std::vector<uint8_t> bytes = vxtest::read_file(frames);
    std::vector<uint8_t> codes;
    // Steps from header to header: a count of 80 moves pos by 4 + 2 * 80 = 164. The loop condition
    // keeps the count byte inside the data.
    for (size_t pos = 0; pos + 4 <= bytes.size(); pos += 4 + 2 * size_t{bytes[pos + 2]})
      codes.insert(codes.end(), bytes.begin() + static_cast<long>(pos) + 4,
                   bytes.begin() + static_cast<long>(pos + 4 + 2 * size_t{bytes[pos + 2]}));
    const std::vector<int16_t> ours = vxcli::read_wav(wav).samples;
    const std::vector<int16_t> theirs = ffmpeg_decode(codes, peer);
    // 28 frames of 160 samples. A fixed number also catches the case where both decoders return
    // nothing and would compare equal.
    ASSERT_EQ(ours.size(), 4480u);
    EXPECT_TRUE(ours == theirs);
  }
}

TEST_F(CliVoice, TranscodersTurnAlternativeFramesIntoStandardOnes) {
  struct Case {
    const char *alt_mode;
    const char *selector;
    const char *standard_mode;
    int growth;            // bytes each frame gains
    bool identical_audio;  // the transcoder only moves bytes
  };
  const Case cases[] = {
      {"pcma-alt", "pcma", "pcma", 0, true},
      {"pcmu-alt", "98", "pcmu", 0, true},
      {"dvi4-alt", "dvi4", "dvi4", 4, false},
      {"g726-16-alt", "100", "g726-16", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    const std::string alt = vxtest::temp_path("alt.frames");
    const std::string standard = vxtest::temp_path("standard.frames");
    const std::string from_alt = vxtest::temp_path("from_alt.wav");
    const std::string from_standard = vxtest::temp_path("from_standard.wav");
    const vxcli::Run enc = vxavi(std::string("encode --mode ") + c.alt_mode + " " + quote(tone_wav()) + " " + quote(alt));
    ASSERT_EQ(enc.status, 0) << c.alt_mode << ": " << enc.err;
    const vxcli::Run tr = vxavi(std::string("transcode --selector ") + c.selector + " " + quote(alt) + " " + quote(standard));
    ASSERT_EQ(tr.status, 0) << tr.err;
    const size_t frames = (4400 + 159) / 160;
    EXPECT_EQ(vxtest::read_file(standard).size(), vxtest::read_file(alt).size() + frames * static_cast<size_t>(c.growth));
    ASSERT_EQ(vxavi(std::string("decode --mode ") + c.alt_mode + " " + quote(alt) + " " + quote(from_alt)).status, 0);
    ASSERT_EQ(vxavi(std::string("decode --mode ") + c.standard_mode + " " + quote(standard) + " " + quote(from_standard)).status, 0);
    const std::vector<int16_t> a = vxcli::read_wav(from_alt).samples;
    const std::vector<int16_t> s = vxcli::read_wav(from_standard).samples;
    ASSERT_EQ(s.size(), a.size());
    if (c.identical_audio) {
      EXPECT_TRUE(a == s);
    } else {
      EXPECT_GT(vxcli::tone_share(s, 1000.0), 0.8);
    }
  }
}

TEST_F(CliVoice, FramesOfAnotherModeOrCutShortAreRefused) {
  const std::string frames = vxtest::temp_path("pcma.frames");
  ASSERT_EQ(vxavi("encode --mode pcma " + quote(tone_wav()) + " " + quote(frames)).status, 0);
  // 160-sample A-law frames have 80 payload words, which no 24 kbit/s G.726 frame has.
  vxcli::Run r = vxavi("decode --mode g726-24 " + quote(frames) + " " + quote(vxtest::temp_path("x.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("frame 1 at offset 0 is not a g726-24 frame"), std::string::npos) << r.err;

  std::vector<uint8_t> bytes = vxtest::read_file(frames);
  // Takes 3 bytes off the last payload and leaves its header whole, so the header promises more
  // than the file holds.
  bytes.resize(bytes.size() - 3);
  const std::string cut = vxtest::temp_path("cut.frames");
  vxtest::write_file(cut, bytes);
  r = vxavi("decode --mode pcma " + quote(cut) + " " + quote(vxtest::temp_path("y.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("truncated frame"), std::string::npos) << r.err;

  // A frame whose type bits are not those of a voice frame.
  bytes = vxtest::read_file(frames);
  // The first frame takes 164 bytes, so this is the second byte of the second frame's header. The
  // message must give that frame's offset and number it from 1.
  bytes[164 + 1] = 0x02;
  const std::string bad = vxtest::temp_path("bad.frames");
  vxtest::write_file(bad, bytes);
  r = vxavi("transcode --selector pcma " + quote(bad) + " " + quote(vxtest::temp_path("z.frames")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("offset 164 (frame 2): not a voice frame"), std::string::npos) << r.err;
}

TEST_F(CliVoice, FrameSizesTheDecoderRefusesAreCaughtWhenEncoding) {
  // A size of 100 gets past the command line check and fails with status 1, unlike the 482 in the
  // usage tests, which gives 2.
  const vxcli::Run r = vxavi("encode --mode pcmu --frame-samples 100 " + quote(tone_wav()) + " " +
                             quote(vxtest::temp_path("refused.frames")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refused by its decoder"), std::string::npos) << r.err;
  // 320 samples are as good as 160.
  EXPECT_EQ(vxavi("encode --mode pcmu --frame-samples 320 " + quote(tone_wav()) + " " +
                  quote(vxtest::temp_path("ok.frames"))).status, 0);
}

}  // namespace
