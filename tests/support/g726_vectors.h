// Helpers for the G.726 conformance sequences: word files, the G.711 expansion of log-PCM input,
// the sequence list, and a speech-like test signal. Header only, shared by the voice and peer
// tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vxtest {

// A file of 16-bit little-endian words; at most max_words of them.
inline std::vector<uint16_t> read_words(const std::string &path, size_t max_words = SIZE_MAX) {
  const auto bytes = read_file(path);
  std::vector<uint16_t> words;
  for (size_t i = 0; i + 1 < bytes.size() && words.size() < max_words; i += 2)
    words.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return words;
}

// G.711 mu-law byte to 16-bit uniform PCM (peaks +-32124): the byte is stored inverted; the
// segment's base 33 (in units of 4) is added before scaling and removed after.
inline int16_t expand_mulaw(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int segment = (u >> 4) & 7;
  const int step = u & 15;
  const int magnitude = (((step << 3) + 132) << segment) - 132;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

// G.711 A-law byte to 16-bit uniform PCM (peaks +-32256): even bits inverted, sign bit set for
// positive values, segment 0 linear, each further segment twice as coarse.
inline int16_t expand_alaw(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  const int step = a & 15;
  const int magnitude = segment == 0 ? (step << 4) + 8 : ((step << 4) + 264) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

// Words of a log-PCM file expanded to uniform PCM.
inline std::vector<int16_t> expand_log_pcm(const std::vector<uint16_t> &words, bool alaw) {
  std::vector<int16_t> out;
  out.reserve(words.size());
  for (uint16_t w : words) {
    const auto code = static_cast<uint8_t>(w & 0xFF);
    out.push_back(alaw ? expand_alaw(code) : expand_mulaw(code));
  }
  return out;
}

// Only the first words of the conditioning files are valid; the rest is padding.
constexpr size_t kConditioningWords = 3496;

// One encoder sequence of the conformance set.
struct G726Sequence {
  int rate;       // 16, 24, 32, 40
  bool homing;    // conditioned by the initialisation input first
  bool overload;  // ovr.* input instead of nrm.*
  bool alaw;      // input law

  int bits() const { return rate / 8; }
  // Names built by appending (GCC 12 warns falsely on some temporary-string concatenations).
  std::string name() const {
    std::string n = homing ? "h" : "r";
    n += overload ? "v" : "n";
    n += std::to_string(rate);
    n += alaw ? "fa" : "fm";
    return n;
  }
  const char *law_suffix() const { return alaw ? "a" : "m"; }
  std::string input_file() const {
    std::string n = overload ? "ovr." : "nrm.";
    n += law_suffix();
    return n;
  }
  std::string codes_file() const { return name() + ".i"; }
  // The encoder's conditioning input and the codes it gives (the decoder's conditioning input).
  std::string pcm_conditioning_file() const {
    std::string n = "pcm_init.";
    n += law_suffix();
    return n;
  }
  std::string code_conditioning_file() const {
    std::string n = "i_ini_";
    n += std::to_string(rate);
    n += '.';
    n += law_suffix();
    return n;
  }
};

// All 32: 4 rates x reset/homing x normal/overload x A-law/mu-law. Seven of them (hn16fa,
// hv16fa, hn24fa, hv24fa, rv40fa, rv40fm, hv40fm) drive the 16-bit predictor sums past 16 bits
// on full-scale input, so their codes hold only for a coder that wraps those sums.
inline std::vector<G726Sequence> all_g726_sequences() {
  // rate, homing, overload, alaw
  return {
      {16, false, false, true}, {16, false, false, false},
      {16, false, true, true},  {16, false, true, false},
      {16, true, false, true},   {16, true, false, false},
      {16, true, true, true},    {16, true, true, false},
      {24, false, false, true}, {24, false, false, false},
      {24, false, true, true},  {24, false, true, false},
      {24, true, false, true},   {24, true, false, false},
      {24, true, true, true},    {24, true, true, false},
      {32, false, false, true}, {32, false, false, false},
      {32, false, true, true},  {32, false, true, false},
      {32, true, false, true},  {32, true, false, false},
      {32, true, true, true},   {32, true, true, false},
      {40, false, false, true}, {40, false, false, false},
      {40, false, true, true},   {40, false, true, false},
      {40, true, false, true},  {40, true, false, false},
      {40, true, true, true},   {40, true, true, false},
  };
}

// A sequence's encoder input, with the conditioning input in front for homing sequences, and
// the number of leading conditioning samples.
struct G726EncoderInput {
  std::vector<int16_t> samples;
  size_t conditioning = 0;
};

inline G726EncoderInput g726_encoder_input(const std::string &folder, const G726Sequence &seq) {
  G726EncoderInput in;
  if (seq.homing) {
    in.samples = expand_log_pcm(read_words(folder + seq.pcm_conditioning_file(), kConditioningWords),
                                seq.alaw);
    in.conditioning = in.samples.size();
  }
  const auto body = expand_log_pcm(read_words(folder + seq.input_file()), seq.alaw);
  in.samples.insert(in.samples.end(), body.begin(), body.end());
  return in;
}

// The reference codes of a sequence, with the conditioning codes in front for homing sequences.
inline std::vector<uint16_t> g726_reference_codes(const std::string &folder, const G726Sequence &seq) {
  std::vector<uint16_t> codes;
  if (seq.homing) codes = read_words(folder + seq.code_conditioning_file(), kConditioningWords);
  const auto body = read_words(folder + seq.codes_file());
  codes.insert(codes.end(), body.begin(), body.end());
  return codes;
}

// Speech-like test signal: a few formant-like resonances excited by a pitch pulse train with
// varying pitch and a syllable envelope, mixed with noise bursts and silences; occasional loud
// passages reach full scale.
inline std::vector<int16_t> speech_like(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  std::vector<int16_t> out(count);
  double phase = 0.0;
  double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
  const double pi = 3.14159265358979323846;
  double formant[3] = {700, 1200, 2600};
  double level = 0.3;
  double pitch = 120;
  bool voiced = true;
  for (size_t i = 0; i < count; ++i) {
    if (i % 1600 == 0) {  // a new "syllable" every 200 ms
      formant[0] = 300 + 600 * (uni(rng) + 1) / 2;
      formant[1] = 900 + 1400 * (uni(rng) + 1) / 2;
      formant[2] = 2200 + 1000 * (uni(rng) + 1) / 2;
      pitch = 90 + 140 * (uni(rng) + 1) / 2;
      const double r = (uni(rng) + 1) / 2;
      level = r < 0.1 ? 0.0 : (r < 0.2 ? 1.5 : 0.05 + 0.6 * r);
      voiced = uni(rng) > -0.6;
    }
    const double envelope = std::sin(pi * static_cast<double>(i % 1600) / 1600.0);
    double excitation;
    if (voiced) {
      phase += pitch / 8000.0;
      excitation = phase >= 1.0 ? 1.0 : 0.0;
      if (phase >= 1.0) phase -= 1.0;
      excitation += 0.02 * uni(rng);
    } else {
      excitation = 0.3 * uni(rng);
    }
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double rad = 0.97;
      const double c = 2 * rad * std::cos(2 * pi * formant[k] / 8000.0);
      const double y = excitation + c * y1[k] - rad * rad * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      sum += y / (k + 1);
    }
    double v = sum * level * envelope * 2500.0;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    out[i] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

}  // namespace vxtest
