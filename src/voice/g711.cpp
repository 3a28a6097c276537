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

constexpr int16_t alaw_code(int16_t s) {
  int v = s >> 3;              // 13-bit scale
  const int sign = v >> 31;    // 0 or -1
  v ^= sign;                   // ones' complement of negative values: 0 to 4095
  const int mask = 0xD5 ^ (sign & 0x80);
  // Segment 0 for v below 32: setting bit 4 makes the count give 0 there without changing it
  // above. Segments 0 and 1 both take the mantissa from bits 1 to 4. No branch depends on the
  // signal.
  const int seg = 10 - G711_LeadingSignBits(static_cast<int16_t>(v | 16));
  const int shift = seg + (seg == 0);
  return static_cast<int16_t>(((seg << 4) | ((v >> shift) & 0x0F)) ^ mask);
}

constexpr int kUlawClip = 8159;
constexpr int kUlawBias = 33;

constexpr int16_t ulaw_code(int16_t s) {
  int v = s >> 2;              // 14-bit scale
  const int sign = v >> 31;
  v = (v ^ sign) - sign;       // negation, not ones' complement
  const int mask = 0xFF ^ (sign & 0x80);
  v = (v > kUlawClip ? kUlawClip : v) + kUlawBias;  // 33 to 8192
  const int seg = 10 - G711_LeadingSignBits(static_cast<int16_t>(v));
  // Only v = 8192 reaches segment 9; it takes the top code.
  const int code = seg >= 9 ? 0x7F : (((seg - 1) << 4) | ((v >> seg) & 0x0F));
  return static_cast<int16_t>(code ^ mask);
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
