// The ADPCM engine against independent implementations: spandsp (IMA4 and DVI4 variants) as a
// library, sox and ffmpeg as programs reading IMA ADPCM WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "support/test_files.h"
#include "voice/adpcm.h"
#include "vx_avi/voice.h"

#if defined(VX_HAVE_SPANDSP)
#include <spandsp.h>
#endif

using namespace vx::voice;

namespace {

// Samples per second for the generated signals and for the header of the IMA WAV files.
constexpr int kRate = 8000;

void append_clipped(std::vector<int16_t> &out, double v) {
  // Limiting comes before the conversion, so a peak beyond full scale flattens instead of wrapping
  // to the other sign: 40000.0 becomes 32767.
  out.push_back(static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))));
}

// Speech-like material: voiced syllables (harmonics of a wandering pitch shaped by two moving
// resonances), unvoiced noise bursts and pauses, at changing loudness.
void add_speech_like(std::vector<int16_t> &out, int seconds, unsigned seed) {
  // A fixed seed repeats the material from run to run. The standard leaves the distributions'
  // algorithms open, so another standard library may give other samples; the tests hold no
  // expected values and only compare coders on the same input.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double phase = 0.0;
  const int total = seconds * kRate;
  int i = 0;
  while (i < total) {
    // Segments last 400 to 2399 samples, 50 to 300 ms; the last one is cut so that exactly `total`
    // samples are added.
    const int length = 400 + static_cast<int>(uniform(rng) * 2000);
    const double kind = uniform(rng);
    // Spreads loudness evenly in decibels over a 40 dB range, from 20000 down to about 200.
    const double loudness = std::pow(10.0, -uniform(rng) * 2.0) * 20000.0;
    const double f1 = 300 + 600 * uniform(rng), f2 = 900 + 1800 * uniform(rng);
    const double pitch0 = 90 + 160 * uniform(rng);
    for (int k = 0; k < length && i < total; ++k, ++i) {
      // Half a sine over the segment: it starts at zero and falls back towards it, so voiced and
      // noise segments join without clicks.
      const double envelope = std::sin(std::numbers::pi * k / length);
      double v = 0.0;
      if (kind < 0.6) {
        const double pitch = pitch0 * (1.0 + 0.1 * std::sin(2 * std::numbers::pi * 2.0 * k / kRate));
        // The phase is accumulated rather than computed from k, because the pitch wobbles by 10
        // percent and a direct product would distort the waveform as it changes.
        phase += 2 * std::numbers::pi * pitch / kRate;
        // Harmonics stop below 3800 Hz, under the 4000 Hz limit of the sample rate, so none of
        // them folds back.
        for (int h = 1; h * pitch < 3800; ++h) {
          const double f = h * pitch;
          // Two resonance peaks: a harmonic at f1 gets gain 1 and one 120 Hz away half of that;
          // the peak at f2 reaches 0.6 and halves 200 Hz away.
          const double gain = 1.0 / (1.0 + std::pow((f - f1) / 120.0, 2)) + 0.6 / (1.0 + std::pow((f - f2) / 200.0, 2));
          v += gain * std::sin(h * phase);
        }
        v *= loudness * envelope * 0.5;
      } else if (kind < 0.85) {
        v = gauss(rng) * loudness * 0.3 * envelope;
      } else {
        v = gauss(rng) * 3.0;  // a pause with a little background
      }
      append_clipped(out, v);
    }
  }
}

void add_tone(std::vector<int16_t> &out, double hz, double amplitude, int seconds) {
  for (int i = 0; i < seconds * kRate; ++i) append_clipped(out, amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate));
}

void add_square(std::vector<int16_t> &out, double hz, int seconds) {
  // The fraction of the current period picks the level. At 100 Hz a period is 80 samples, 40 high
  // and 40 low; at 1900 Hz it is about 4.2 samples, so the run lengths vary.
  for (int i = 0; i < seconds * kRate; ++i)
    out.push_back(std::fmod(i * hz / kRate, 1.0) < 0.5 ? int16_t(32767) : int16_t(-32768));
}

// About three and a half minutes in all.
const std::vector<int16_t> &test_signal() {
  // Built on first use and then shared by reference, so every test encodes identical samples.
  static const std::vector<int16_t> signal = [] {
    std::vector<int16_t> s;
    add_speech_like(s, 120, 1);
    // The tone at 3999 Hz flips sign at nearly every sample while its size swells and fades over a
    // second, which keeps the step size moving.
    for (double hz : {50.0, 440.0, 1000.0, 2750.0, 3999.0}) add_tone(s, hz, 32767.0, 8);
    add_tone(s, 1000.0, 40000.0, 5);  // clipped beyond full scale
    add_square(s, 100.0, 5);
    add_square(s, 1900.0, 5);
    s.insert(s.end(), 20 * kRate, 0);
    std::mt19937 rng(2);
    for (int i = 0; i < 10 * kRate; ++i) s.push_back(static_cast<int16_t>(rng()));  // full-scale noise
    add_speech_like(s, 20, 3);
    return s;
  }();
  return signal;
}

// The engine's state for one direction of one stream. ADPCM_Reset takes no mode argument, so the
// mode is stored in the first two bytes before the call. Encoder and decoder each need their own
// block.
struct Block {
  uint8_t bytes[8] = {};
  explicit Block(int16_t mode) {
    vx::store_le16(bytes, static_cast<uint16_t>(mode));
    ADPCM_Reset(bytes);
  }
};

// A voice frame: a 4-byte header, then the payload. Byte 2 counts the payload in 16-bit units, so
// 82 means 164 bytes; even the largest count, 255, needs 514 bytes and fits the buffer.
struct Frame {
  uint8_t bytes[600] = {};
  int length() const { return bytes[2]; }
  const uint8_t *payload() const { return bytes + 4; }
  int payload_size() const { return 2 * length(); }
};

// Frames that no encoder has to produce, for the decoders: random codes behind a random header.
std::vector<Frame> random_frames(int count, int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Frame> frames(static_cast<size_t>(count));
  for (Frame &f : frames) {
    vx::store_le16(f.bytes, VOICE_FRAME_TYPE_VOICE);
    f.bytes[2] = static_cast<uint8_t>(length);
    // Fills the whole payload, its 4-byte block header included, so `length` must be at least 2.
    // The two header bytes set below have to be written after this loop.
    for (int i = 4; i < 4 + 2 * length; ++i) f.bytes[i] = static_cast<uint8_t>(rng());
    // The step index must stay within 0 to 88, the range of the IMA step table; the predicted
    // value before it may be anything.
    f.bytes[6] = static_cast<uint8_t>(rng() % 89);
    f.bytes[7] = 0;
  }
  return frames;
}

// One state runs through all frames, as in a live stream. Samples that don't fill a last frame are
// dropped: 1,800,000 samples in frames of 321 give 5607 frames and leave 153 unused.
std::vector<Frame> encode_all(int16_t mode, int n, const std::vector<int16_t> &signal) {
  Block enc(mode);
  std::vector<Frame> frames;
  for (size_t pos = 0; pos + static_cast<size_t>(n) <= signal.size(); pos += static_cast<size_t>(n)) {
    frames.emplace_back();
    ADPCM_EncodeFrame(enc.bytes, &signal[pos], frames.back().bytes, mode, static_cast<int16_t>(n));
  }
  return frames;
}

// Decodes in order with one carried state, which mode 67 depends on because its frames have no
// block header to restart from. Only the `count` samples reported for each frame are kept.
std::vector<int16_t> decode_all(int16_t mode, const std::vector<Frame> &frames) {
  Block dec(mode);
  std::vector<int16_t> out;
  for (const Frame &f : frames) {
    int16_t samples[VOICE_MAX_SAMPLES];
    int16_t count = 0;
    ADPCM_DecodeFrame(dec.bytes, f.bytes, samples, mode, &count);
    out.insert(out.end(), samples, samples + count);
  }
  return out;
}

// An IMA ADPCM WAV file (format 0x11, mono) whose blocks are the frames' payloads.
std::vector<uint8_t> ima_wav(const std::vector<Frame> &frames) {
  // The WAV header states a single block size, so `frames` must not be empty and all payloads must
  // be as long as the first.
  const int block = frames.front().payload_size();
  // The block header carries one sample itself and each later byte two 4-bit codes: 164 bytes give
  // 2 * 160 + 1 = 321 samples.
  const int per_block = 2 * (block - 4) + 1;
  std::vector<uint8_t> w;
  auto u16 = [&](uint32_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto tag = [&](const char *t) { w.insert(w.end(), t, t + 4); };
  const uint32_t data_size = static_cast<uint32_t>(block * frames.size());
  tag("RIFF");
  // The RIFF size counts what follows it: the WAVE tag (4), the fmt chunk (8 + 20), the fact chunk
  // (8 + 4), the data chunk's header (8) and the data.
  u32(4 + 28 + 12 + 8 + data_size);
  tag("WAVE");
  tag("fmt ");
  u32(20);
  u16(0x11);
  u16(1);
  u32(kRate);
  // Average bytes per second, rounded down: 8000 * 164 / 321 gives 4087.
  u32(static_cast<uint32_t>(kRate * block / per_block));
  u16(static_cast<uint32_t>(block));
  u16(4);
  // Two extra format bytes follow, holding the samples per block.
  u16(2);
  u16(static_cast<uint32_t>(per_block));
  tag("fact");
  u32(4);
  u32(static_cast<uint32_t>(per_block * frames.size()));
  tag("data");
  u32(data_size);
  for (const Frame &f : frames) w.insert(w.end(), f.payload(), f.payload() + block);
  return w;
}

std::vector<int16_t> raw_samples(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = vx::load_le16s(&bytes[2 * i]);
  return out;
}

// Index of the first difference, or -1.
long first_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // When one sequence is a prefix of the other, the shorter length is returned, so a missing tail
  // counts as a difference.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

std::vector<int16_t> decode_with_sox(const std::vector<Frame> &frames) {
  const std::string in = vxtest::temp_path("ima.wav"), out = vxtest::temp_path("ima.raw");
  vxtest::write_file(in, ima_wav(frames));
  std::string err;
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(0, vxtest::run_command("sox '" + in + "' -t raw -e signed -b 16 -L '" + out + "'", nullptr, &err)) << err;
  return raw_samples(vxtest::read_file(out));
}

}  // namespace

TEST(AdpcmPeers, ImaFramesDecodeLikeSox) {
  if (!vxtest::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  for (int n : {81, 321, 481}) {
    const auto frames = encode_all(35, n, test_signal());
    const auto ours = decode_all(35, frames);
    ASSERT_EQ(ours.size(), frames.size() * static_cast<size_t>(n));
    EXPECT_EQ(first_difference(ours, decode_with_sox(frames)), -1) << n << " samples per frame";
  }
  // Arbitrary codes and headers exercise every code at every step size, saturation included.
  const auto frames = random_frames(4000, 82, 5);
  EXPECT_EQ(first_difference(decode_all(35, frames), decode_with_sox(frames)), -1);
}

TEST(AdpcmPeers, ImaWavLayoutAndCountMatchFfmpeg) {
  // ffmpeg's decoder rounds differently from the reference arithmetic, so only the layout is
  // checked: the sample count, each block's first sample, and closeness elsewhere.
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const auto frames = encode_all(35, 321, test_signal());
  const std::string in = vxtest::temp_path("ff.wav"), out = vxtest::temp_path("ff.raw");
  vxtest::write_file(in, ima_wav(frames));
  std::string err;
  ASSERT_EQ(0, vxtest::run_command("ffmpeg -nostdin -v error -y -i '" + in + "' -f s16le -acodec pcm_s16le '" + out + "'",
                                   nullptr, &err))
      << err;
  const auto theirs = raw_samples(vxtest::read_file(out));
  const auto ours = decode_all(35, frames);
  ASSERT_EQ(theirs.size(), ours.size());
  long far = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // A block's first sample comes straight from its header with no decoding arithmetic, so it
    // must match exactly; a wrong block size would show here.
    if (i % 321 == 0) {
      ASSERT_EQ(theirs[i], ours[i]) << "block " << i / 321;
    }
    if (std::abs(theirs[i] - ours[i]) > 64) ++far;
  }
  // Fewer than one sample in a thousand may be off by more than 64.
  EXPECT_LT(far, static_cast<long>(ours.size() / 1000));
}

#if defined(VX_HAVE_SPANDSP)

namespace {

// Owns a spandsp state, allocated by the init call because it gets a null pointer. Copying is
// disabled since two owners would free it twice.
struct Spandsp {
  ima_adpcm_state_t *s;
  explicit Spandsp(int variant) : s(ima_adpcm_init(nullptr, variant, 0)) {}
  ~Spandsp() { ima_adpcm_free(s); }
  Spandsp(const Spandsp &) = delete;
  Spandsp &operator=(const Spandsp &) = delete;
};

}  // namespace

TEST(AdpcmPeers, ImaFramesMatchSpandspIma4) {
  const auto &signal = test_signal();
  for (int n : {81, 161, 321, 481}) {
    Block enc(35);
    Spandsp peer_enc(IMA_ADPCM_IMA4);
    std::vector<Frame> frames;
    for (size_t pos = 0; pos + static_cast<size_t>(n) <= signal.size(); pos += static_cast<size_t>(n)) {
      frames.emplace_back();
      Frame &f = frames.back();
      ADPCM_EncodeFrame(enc.bytes, &signal[pos], f.bytes, 35, static_cast<int16_t>(n));
      uint8_t theirs[300];
      const int bytes = ima_adpcm_encode(peer_enc.s, theirs, &signal[pos], n);
      // Equal sizes are established first, so the comparison below covers the whole payload.
      ASSERT_EQ(bytes, f.payload_size());
      ASSERT_EQ(0, std::memcmp(f.payload(), theirs, static_cast<size_t>(bytes)))
          << n << " samples per frame, frame " << frames.size() - 1;
    }
    std::vector<int16_t> theirs;
    Spandsp peer_dec(IMA_ADPCM_IMA4);
    for (const Frame &f : frames) {
      int16_t samples[600];
      const int count = ima_adpcm_decode(peer_dec.s, samples, f.payload(), f.payload_size());
      theirs.insert(theirs.end(), samples, samples + count);
    }
    EXPECT_EQ(first_difference(decode_all(35, frames), theirs), -1) << n;
  }
}

TEST(AdpcmPeers, ArbitraryImaFramesDecodeLikeSpandsp) {
  // The payload is 2 * L bytes: L = 2 is a bare block header giving one sample, 3 gives 5 samples
  // and 122 gives 481.
  for (int L : {2, 3, 22, 82, 122}) {
    const auto frames = random_frames(2000, L, static_cast<unsigned>(L));
    std::vector<int16_t> theirs;
    Spandsp dec(IMA_ADPCM_IMA4);
    for (const Frame &f : frames) {
      int16_t samples[600];
      const int count = ima_adpcm_decode(dec.s, samples, f.payload(), f.payload_size());
      theirs.insert(theirs.end(), samples, samples + count);
    }
    EXPECT_EQ(first_difference(decode_all(35, frames), theirs), -1) << L;
  }
}

TEST(AdpcmPeers, Dvi4FramesMatchSpandspDvi4) {
  // spandsp stores the block header's predicted value most significant byte first; the fields
  // are compared, and the codes byte for byte. Counts are multiples of 4 so that spandsp keeps
  // no half byte back between calls.
  const auto &signal = test_signal();
  for (int n : {80, 320, 480}) {
    // The two modes encode the same input side by side, each with its own state, so their code
    // streams can be compared frame by frame.
    Block enc(3), enc67(67);
    Spandsp peer_enc(IMA_ADPCM_DVI4);
    std::vector<Frame> frames, frames67;
    std::vector<int16_t> theirs;
    Spandsp peer_dec(IMA_ADPCM_DVI4);
    for (size_t pos = 0; pos + static_cast<size_t>(n) <= signal.size(); pos += static_cast<size_t>(n)) {
      frames.emplace_back();
      frames67.emplace_back();
      Frame &f = frames.back();
      ADPCM_EncodeFrame(enc.bytes, &signal[pos], f.bytes, 3, static_cast<int16_t>(n));
      ADPCM_EncodeFrame(enc67.bytes, &signal[pos], frames67.back().bytes, 67, static_cast<int16_t>(n));
      uint8_t block[300];
      const int bytes = ima_adpcm_encode(peer_enc.s, block, &signal[pos], n);
      ASSERT_EQ(bytes, f.payload_size());
      const size_t k = frames.size() - 1;
      // A predicted value of 0x1234 is stored as 34 12 in our payload and as 12 34 in spandsp's.
      ASSERT_EQ(vx::load_le16s(f.payload()), static_cast<int16_t>((block[0] << 8) | block[1])) << n << "/" << k;
      ASSERT_EQ(f.payload()[2], block[2]) << n << "/" << k;
      ASSERT_EQ(f.payload()[3], block[3]) << n << "/" << k;
      ASSERT_EQ(0, std::memcmp(f.payload() + 4, block + 4, static_cast<size_t>(bytes - 4))) << n << "/" << k;
      // Without its header the same code stream is the mode-67 frame.
      ASSERT_EQ(frames67.back().payload_size(), bytes - 4);
      ASSERT_EQ(0, std::memcmp(frames67.back().payload(), block + 4, static_cast<size_t>(bytes - 4))) << n << "/" << k;
      int16_t samples[600];
      // The peer decodes its own block, whose header is in the byte order it expects.
      const int count = ima_adpcm_decode(peer_dec.s, samples, block, bytes);
      theirs.insert(theirs.end(), samples, samples + count);
    }
    EXPECT_EQ(first_difference(decode_all(3, frames), theirs), -1) << n;
    // Without block headers the decoder has only its carried state, so agreement over the whole
    // signal shows that it tracks the encoder from reset.
    EXPECT_EQ(first_difference(decode_all(67, frames67), theirs), -1) << n;
  }
}

TEST(AdpcmPeers, ArbitraryDvi4FramesDecodeLikeSpandsp) {
  for (int L : {2, 3, 22, 82, 122}) {
    auto frames = random_frames(2000, L, static_cast<unsigned>(100 + L));
    std::vector<int16_t> theirs;
    Spandsp dec(IMA_ADPCM_DVI4);
    for (const Frame &f : frames) {
      uint8_t block[300];
      // Works on a copy, because decode_all below needs the frames with their header in our byte
      // order.
      std::memcpy(block, f.payload(), static_cast<size_t>(f.payload_size()));
      block[0] = f.payload()[1];  // spandsp's header order for the predicted value
      block[1] = f.payload()[0];
      int16_t samples[600];
      const int count = ima_adpcm_decode(dec.s, samples, block, f.payload_size());
      theirs.insert(theirs.end(), samples, samples + count);
    }
    EXPECT_EQ(first_difference(decode_all(3, frames), theirs), -1) << L;
  }
}

#endif  // VX_HAVE_SPANDSP
