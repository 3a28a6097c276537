#include "voice/g711.h"

#include <array>

#include "voice/voice_frame.h"

namespace vx::voice {

namespace {

// Code -> 16-bit linear value of ITU-T G.711 A-law: magnitudes 8 to 32256. Even bits are
// inverted on the line; after undoing that, bit 7 set means positive.
constexpr std::array<int16_t, 256> kAlawToLinear = [] {
  std::array<int16_t, 256> t{};
  for (int code = 0; code < 256; ++code) {
    const int c = code ^ 0x55;
    const int seg = (c >> 4) & 7;
    const int mant = c & 0x0F;
    // Reconstruction at the middle of the interval, in the 13-bit scale.
    const int mag13 = seg == 0 ? (mant << 1) + 1 : ((mant << 1) + 33) << (seg - 1);
    const int mag = mag13 << 3;
    t[code] = static_cast<int16_t>((c & 0x80) ? mag : -mag);
  }
  return t;
}();

// Code -> 16-bit linear value of ITU-T G.711 mu-law: magnitudes 0 to 32124. All bits are
// inverted on the line; after undoing that, bit 7 set means negative.
constexpr std::array<int16_t, 256> kUlawToLinear = [] {
  std::array<int16_t, 256> t{};
  for (int code = 0; code < 256; ++code) {
    const int c = ~code & 0xFF;
    const int seg = (c >> 4) & 7;
    const int mant = c & 0x0F;
    // The biased magnitude (mant + 16.5) << (seg + 1), less the bias 33, in the 14-bit scale.
    const int mag = (((mant << 3) + 0x84) << seg) - 0x84;
    t[code] = static_cast<int16_t>((c & 0x80) ? -mag : mag);
  }
  return t;
}();

// Compression without a branch or a per-sample variable shift, so that the compiler turns the
// loops below into vector code (eight samples per SSE2 instruction). The segment is the
// magnitude's leading-sign-bit count taken from above: the number of powers of two it reaches.
// Each one reached adds 16 to the code and halves the multiplier whose high half shifts the
// magnitude right by the segment, leaving 16 to 31 (the mantissa with its leading one).
// Both travel in one 16-bit accumulator: the multiplier in bits 7-15, the code's segment bits
// below, so that every power of two costs one comparison, one mask and one subtraction.

// All ones from magnitude 2^k on, zero below; the values fit in signed 16 bits, whose comparison
// SSE2 has.
constexpr int16_t reached(int16_t v, int k) {
  return static_cast<int16_t>(-(v >= static_cast<int16_t>(1 << k)));
}

// The accumulator after the powers of two 2^First .. 2^Last: multiplier 2^(15 - c) in bits 7-15
// and 16 c in bits 0-6, c being the number of them reached.
template <int First, int Last>
constexpr uint16_t segment_accumulator(int16_t v) {
  static_assert(0x8000 >> (Last - First + 1) >= 0x80 && 16 * (Last - First + 1) < 0x80);
  uint16_t acc = 0x8000;
  for (int k = First; k <= Last; ++k) {
    const uint16_t step = static_cast<uint16_t>((0x8000 >> (k - First + 1)) - 16);
    acc = static_cast<uint16_t>(acc - (reached(v, k) & step));
  }
  return acc;
}

// v >> (c + 1) as the high half of v times the accumulator's multiplier 2^(15 - c).
constexpr int16_t shifted(int16_t v, uint16_t acc) {
  const uint32_t mul = acc & 0xFF80u;
  return static_cast<int16_t>((static_cast<uint32_t>(static_cast<uint16_t>(v)) * mul) >> 16);
}

constexpr int16_t segment_bits(uint16_t acc) { return static_cast<int16_t>(acc & 0x7F); }

constexpr int16_t alaw_code(int16_t s) {
  const auto x = static_cast<int16_t>(s >> 3);              // 13-bit scale
  const auto sign = static_cast<int16_t>(x >> 15);          // 0 or -1
  const auto v = static_cast<int16_t>(x ^ sign);            // ones' complement of negatives: 0 to 4095
  const auto mask = static_cast<int16_t>(0xD5 ^ (sign & 0x80));
  // Segments 0 and 1 (below 64) both take bits 1 to 4 and give v >> 1 itself as code: segment 1
  // is the leading one of its mantissa. From 64 on, each power of two adds a segment and a shift.
  const uint16_t acc = segment_accumulator<6, 11>(v);
  return static_cast<int16_t>((shifted(v, acc) + segment_bits(acc)) ^ mask);
}

constexpr int kUlawBias = 33;
// Magnitudes from 8158 on all give the top code: 8158 + 33 = 8191 is segment 8 with mantissa 15,
// which is the code that 8159 + 33 = 8192, alone in segment 9, is given as well.
constexpr int16_t kUlawClip = 8158;

constexpr int16_t ulaw_code(int16_t s) {
  const auto x = static_cast<int16_t>(s >> 2);              // 14-bit scale
  const auto sign = static_cast<int16_t>(x >> 15);
  const auto mask = static_cast<int16_t>(0xFF ^ (sign & 0x80));
  auto a = static_cast<int16_t>((x ^ sign) - sign);         // negation, not ones' complement: 0 to 8192
  a = a > kUlawClip ? kUlawClip : a;
  const auto v = static_cast<int16_t>(a + kUlawBias);       // 33 to 8191
  // Segment 1 (code bits 0) from 33 with shift 1; each power of two from 64 to 4096 adds one.
  const uint16_t acc = segment_accumulator<6, 12>(v);
  const auto mantissa = static_cast<int16_t>(shifted(v, acc) - 16);  // without its leading one
  return static_cast<int16_t>((mantissa + segment_bits(acc)) ^ mask);
}

// A code buffer holds at most this many payload words.
constexpr int kMaxWords = VOICE_MAX_SAMPLES / 2;

template <bool Swapped>
void pack(const G711CodeBuffer &codes, uint8_t *frame, int n) {
  store_le16(frame + kFrameHeaderOffset, static_cast<uint16_t>((codes.flag & 3) << 8));
  int length = codes.flag == 1 ? n / 2 : 0;
  if (length > kMaxWords) length = kMaxWords;
  store_le16(frame + kFrameLengthOffset, static_cast<uint16_t>(length));
  uint8_t *payload = frame_payload(frame);
  for (int i = 0; i < 2 * length; i += 2) {
    const auto first = static_cast<uint8_t>(codes.codes[i]);
    const auto second = static_cast<uint8_t>(codes.codes[i + 1]);
    payload[i] = Swapped ? second : first;
    payload[i + 1] = Swapped ? first : second;
  }
}

template <bool Swapped>
void unpack(const uint8_t *frame, G711CodeBuffer &codes) {
  codes.flag = static_cast<int16_t>((frame_header(frame) >> 8) & 3);
  if (codes.flag == 0 || codes.flag == 3) return;
  // The interface accepts no G.711 frame longer than 240 words; a longer one must not run past
  // the code buffer.
  int length = frame_length(frame);
  if (length > kMaxWords) length = kMaxWords;
  const uint8_t *payload = frame_payload(frame);
  for (int i = 0; i < 2 * length; i += 2) {
    codes.codes[i] = Swapped ? payload[i + 1] : payload[i];
    codes.codes[i + 1] = Swapped ? payload[i] : payload[i + 1];
  }
}

void expand(const std::array<int16_t, 256> &table, const int16_t *codes, int16_t *samples, int n) {
  for (int i = 0; i < n; ++i) samples[i] = table[static_cast<uint8_t>(codes[i])];
}

}  // namespace

void G711_LinearToAlaw(const int16_t *samples, int16_t *codes, int n) {
  for (int i = 0; i < n; ++i) codes[i] = alaw_code(samples[i]);
}

void G711_LinearToUlaw(const int16_t *samples, int16_t *codes, int n) {
  for (int i = 0; i < n; ++i) codes[i] = ulaw_code(samples[i]);
}

void G711_AlawToLinear(const int16_t *codes, int16_t *samples, int n) {
  expand(kAlawToLinear, codes, samples, n);
}

void G711_UlawToLinear(const int16_t *codes, int16_t *samples, int n) {
  expand(kUlawToLinear, codes, samples, n);
}

void G711_PackCodes(const G711CodeBuffer &codes, uint8_t *frame, int n) { pack<false>(codes, frame, n); }

void G711_PackCodesSwapped(const G711CodeBuffer &codes, uint8_t *frame, int n) {
  pack<true>(codes, frame, n);
}

void G711_UnpackCodes(const uint8_t *frame, G711CodeBuffer &codes) { unpack<false>(frame, codes); }

void G711_UnpackCodesSwapped(const uint8_t *frame, G711CodeBuffer &codes) { unpack<true>(frame, codes); }

void G711_EncodeFrame(uint8_t *, const int16_t *samples, uint8_t *frame, int16_t mode, int16_t n) {
  G711CodeBuffer codes;
  codes.flag = 1;
  const bool alaw = mode == VOICE_MODE_PCMA || mode == VOICE_MODE_PCMA_ALT;
  if (alaw) {
    G711_LinearToAlaw(samples, codes.codes, n);
  } else {
    G711_LinearToUlaw(samples, codes.codes, n);
  }
  if (mode == VOICE_MODE_PCMA || mode == VOICE_MODE_PCMU) {
    G711_PackCodes(codes, frame, n);
  } else {
    G711_PackCodesSwapped(codes, frame, n);
  }
}

void G711_DecodeFrame(uint8_t *, const uint8_t *frame, int16_t *samples, int16_t mode) {
  G711CodeBuffer codes;
  if (mode == VOICE_MODE_PCMA || mode == VOICE_MODE_PCMU) {
    G711_UnpackCodes(frame, codes);
  } else {
    G711_UnpackCodesSwapped(frame, codes);
  }
  if (codes.flag != 1) return;
  int n = 2 * frame_length(frame);
  if (n > 2 * kMaxWords) n = 2 * kMaxWords;
  if (mode == VOICE_MODE_PCMA || mode == VOICE_MODE_PCMA_ALT) {
    G711_AlawToLinear(codes.codes, samples, n);
  } else {
    G711_UlawToLinear(codes.codes, samples, n);
  }
}

}  // namespace vx::voice
