// Alternative 16 kbit/s ADPCM engine: G.726-shaped 2-bit ADPCM computed in its own 16-bit
// fixed-point form on full-scale samples, with 8 codes per payload word.
//
// Arithmetic notes. Every reduction to 16 bits goes through wrap16 (voice/fixed_point.h) and
// every >> on a signed value is arithmetic. The 32-bit sums whose
// operands come straight from the caller's block (prediction, slow scale factor) are done with
// add32, which wraps instead of overflowing: blocks that went through reset never get near the
// limit, but a block the caller damaged must not lead to undefined behaviour either.
#include "voice/g726alt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_order.h"
#include "voice/fixed_point.h"
#include "voice/g726_layout.h"
#include "voice/voice_frame.h"
#include "vx_avi/voice.h"

namespace vx::voice {
namespace {

using namespace g726alt_layout;

constexpr int kMaxFrameWords = VOICE_MAX_SAMPLES / 8;  // 60

// Per-code tables, indexed by the 2-bit code I. Codes 1 and 2 are the larger magnitude ("upper"
// below), codes 2 and 3 the negative sign.
constexpr int32_t kDQLN[4] = {116, 365, 365, 116};  // reconstruction level (log domain)
constexpr int32_t kW[4] = {-22, 439, 439, -22};     // scale factor multiplier
constexpr int32_t kF[4] = {0, 7, 7, 0};             // transition value
constexpr int32_t kDecisionLevel = 261;

// The range of Y that reachable states keep to: YU is limited to it and YL, Y and the slow
// factor's share follow.
constexpr int32_t kYMin = 544;
constexpr int32_t kYMax = 5120;

// Log of |D|: exponent in bits 7 and up, 7-bit mantissa below.
constexpr int32_t log_magnitude(int32_t m) {
  if (m == 0 || m == 32768) return -128;
  const int32_t E = std::bit_width(static_cast<uint32_t>(m)) - 1;
  return (E << 7) + (((m << 7) >> E) & 127);
}

// Inverse quantizer: the linear magnitude of log value DQL. Reachable states keep the shift within
// 2..13 (Y is never below 544, so DQL is at least 252 and the magnitude never 0); the limit only
// keeps a damaged block well-defined.
constexpr int32_t dq_magnitude(int32_t DQL) {
  const int32_t shift = std::clamp<int32_t>(14 - (DQL >> 7), 0, 31);
  return ((128 + (DQL & 127)) << 7) >> shift;
}

// The quantizer and inverse quantizer for Y from 544 to 5120, by (Y >> 2) - 136. The code is upper
// when DLN = DL - (Y >> 2) >= 261, that is DL >= 261 + (Y >> 2) (neither side wraps there);
// DL rises with m, so that holds exactly for m >= m_min, the least m in 1 .. 32767 that reaches it
// (m = 0 and m = 32768 have DL = -128 and stay below).
struct QuantEntry {
  int16_t m_min;
  int16_t dq[2];  // |DQ| of the lower and the upper codes
  int16_t unused;  // pads an entry to 8 bytes
};
constexpr int kQuantEntries = (kYMax >> 2) - (kYMin >> 2) + 1;

constexpr std::array<QuantEntry, kQuantEntries> make_quant_table() {
  std::array<QuantEntry, kQuantEntries> t{};
  for (int k = 0; k < kQuantEntries; ++k) {
    const int32_t y4 = (kYMin >> 2) + k;
    const int32_t level = kDecisionLevel + y4;
    int32_t lo = 1, hi = 32767;  // log_magnitude(32767) = 1919 is above every level
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (log_magnitude(mid) >= level) hi = mid;
      else lo = mid + 1;
    }
    t[k].m_min = static_cast<int16_t>(lo);
    t[k].dq[0] = static_cast<int16_t>(dq_magnitude(kDQLN[0] + y4));
    t[k].dq[1] = static_cast<int16_t>(dq_magnitude(kDQLN[1] + y4));
  }
  return t;
}
constexpr std::array<QuantEntry, kQuantEntries> kQuant = make_quant_table();

// The search above relies on DL never falling as m rises from 1 to 32767; checked in four
// pieces to stay within the compilers' limits on a single constant evaluation.
constexpr bool log_magnitude_rises(int32_t from, int32_t to) {
  for (int32_t m = from; m < to; ++m)
    if (log_magnitude(m + 1) < log_magnitude(m)) return false;
  return true;
}
static_assert(log_magnitude_rises(1, 8192) && log_magnitude_rises(8192, 16384));
static_assert(log_magnitude_rises(16384, 24576) && log_magnitude_rises(24576, 32767));

// The zero section runs in 16-bit vector lanes (the compiler's vector extension, SSE2 on x86):
// the coefficients B1 .. B6 and the history DQ1 .. DQ6 in lanes 0 to 5. The coefficient lanes 6
// and 7 stay zero, so whatever the history holds there adds nothing.

// Sum of the six products B1 DQ1 + ... + B6 DQ6, modulo 2^32 like every sum of the prediction.
[[gnu::always_inline]] inline int32_t zero_sum(i16x8 coef, i16x8 hist) {
#if defined(__SSE2__)
  u32x4 p = std::bit_cast<u32x4>(_mm_madd_epi16(std::bit_cast<__m128i>(coef), std::bit_cast<__m128i>(hist)));
#else
  u32x4 p;
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint32_t>(coef[2 * i] * hist[2 * i]) + static_cast<uint32_t>(coef[2 * i + 1] * hist[2 * i + 1]);
#endif
  p += __builtin_shufflevector(p, p, 2, 3, 0, 1);
  p += __builtin_shufflevector(p, p, 1, 0, 3, 2);
  return static_cast<int32_t>(p[0]);
}

// v with lane 0 replaced by x, in the register (written through memory, the vector would be
// read back before the store could be forwarded).
[[gnu::always_inline]] inline i16x8 insert_lane0(i16x8 v, int32_t x) {
#if defined(__SSE2__)
  return std::bit_cast<i16x8>(_mm_insert_epi16(std::bit_cast<__m128i>(v), x, 0));
#else
  v[0] = static_cast<int16_t>(x);
  return v;
#endif
}

// Lanes 0 to 5 set, 6 and 7 clear.
constexpr i16x8 coef_lanes(int16_t v) { return i16x8{v, v, v, v, v, v, 0, 0}; }

// The engine fields as locals for one frame, each holding a value of its stored width (16 bits,
// YL 32), and the signs of the history lanes (-1 for a negative DQi, else 0).
struct G726AltState {
  i16x8 coef;  // B1 .. B6, 0, 0
  i16x8 hist;  // DQ1 .. DQ6 (lanes 6 and 7 unused)
  i16x8 hist_sign;
  int32_t SR1, SR2, A1, A2;
  int32_t DMS, DML, AP, YU, TD, P1, P2;
  int32_t YL;
};

G726AltState load_state(const uint8_t *block) {
  auto f = [block](int off) -> int32_t { return load_le16s(block + off); };
  G726AltState st;
  st.SR1 = f(kOffSR1);
  st.SR2 = f(kOffSR2);
  st.A1 = f(kOffA1);
  st.A2 = f(kOffA2);
  st.coef = i16x8{};
  st.hist = i16x8{};
  for (int i = 0; i < 6; ++i) {
    st.coef[i] = static_cast<int16_t>(f(kOffB1 + 2 * i));
    st.hist[i] = static_cast<int16_t>(f(kOffDQ6 + 10 - 2 * i));
  }
  st.hist_sign = st.hist >> 15;
  st.DMS = f(kOffDMS);
  st.DML = f(kOffDML);
  st.AP = f(kOffAP);
  st.YU = f(kOffYU);
  st.TD = f(kOffTD);
  st.P1 = f(kOffP1);
  st.P2 = f(kOffP2);
  st.YL = load_le32s(block + kOffYL);
  return st;
}

void store_state(uint8_t *block, const G726AltState &st) {
  auto f = [block](int off, int32_t v) { store_le16(block + off, static_cast<uint16_t>(v)); };
  f(kOffSR1, st.SR1);
  f(kOffSR2, st.SR2);
  f(kOffA1, st.A1);
  f(kOffA2, st.A2);
  for (int i = 0; i < 6; ++i) {
    f(kOffB1 + 2 * i, st.coef[i]);
    f(kOffDQ6 + 10 - 2 * i, st.hist[i]);
  }
  f(kOffDMS, st.DMS);
  f(kOffDML, st.DML);
  f(kOffAP, st.AP);
  f(kOffYU, st.YU);
  f(kOffTD, st.TD);
  f(kOffP1, st.P1);
  f(kOffP2, st.P2);
  store_le32(block + kOffYL, static_cast<uint32_t>(st.YL));
}

constexpr int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// +1 or -1 by sign, 0 counting as positive. Arithmetic rather than a choice: the signs of speech
// values are unpredictable, so a branch on them would often be mispredicted.
constexpr int32_t sign_pm(int32_t v) { return 1 | (v >> 31); }

// Whether a block's scale factors and averages lie where every block that went through reset
// keeps them: YU from 544 to 5120, YL from 34816 (64 * 544) to 327743 (64 * 5120 + 63), AP, DMS
// and DML not negative. The coding step keeps them there (YL moves by YU - (YL >> 6) towards
// 64 YU, Y is a mix of YL >> 6 and YU, the averages move towards 3584 and 14336), and then Y
// stays within 544 .. 5120 and none of their updates wraps, so the step can leave the checks out.
bool in_usual_range(const G726AltState &st) {
  return st.YU >= kYMin && st.YU <= kYMax && st.YL >= 64 * kYMin && st.YL <= 64 * kYMax + 63 && st.AP >= 0 &&
         st.DMS >= 0 && st.DML >= 0;
}

// One coding step. The encoder passes a sample and gets the code back; the decoder passes a code
// and gets the sample back. kUsual: the state is in_usual_range (and stays there).
template <bool kEncoder, bool kUsual>
[[gnu::always_inline]] inline int32_t coding_step(G726AltState &st, int32_t input) {
  // Prediction sums.
  const int32_t SZ = zero_sum(st.coef, st.hist);
  const int32_t SA = add32(SZ, add32(st.A1 * st.SR1, st.A2 * st.SR2));

  // Scale factor mix of the slow and fast factors. AP >> 2 reaches 64 exactly when AP does 256.
  const int32_t AL = std::min(st.AP >> 2, 64);
  const int32_t YL_share = st.YL >> 6;
  const int32_t Y = kUsual ? (st.YL + (st.YU - YL_share) * AL) >> 6 : add32(st.YL, wrap16(st.YU - YL_share) * AL) >> 6;
  const bool y_in_range = kUsual || static_cast<uint32_t>(Y - kYMin) <= static_cast<uint32_t>(kYMax - kYMin);

  int32_t upper, DS, DQ_mag;  // DS: -1 for the negative codes 2 and 3, else 0
  int32_t I = 0;
  if constexpr (kEncoder) {
    // The difference is taken modulo 2^32 before the shift; after the 16-bit wrap this is the
    // same as the exact difference, wrapped.
    const uint32_t diff = (static_cast<uint32_t>(input) << 13) - static_cast<uint32_t>(SA);
    const int32_t D = wrap16(static_cast<int32_t>(diff) >> 13);
    DS = D >> 31;
    const int32_t m = D < 0 ? -D : D;  // -32768 gives 32768
    if (y_in_range) [[likely]] {
      // In 16 bits, m = 32768 reads as -32768, below every threshold like its log of -128.
      const QuantEntry &q = kQuant[(Y >> 2) - (kYMin >> 2)];
      upper = wrap16(m) >= q.m_min;
      // Both magnitudes are read before the decision and one is picked by a mask: an index by the
      // decision would put a second load on the path from one sample's prediction to the next,
      // and a branch on it would often be mispredicted.
      DQ_mag = q.dq[0] ^ ((q.dq[0] ^ q.dq[1]) & -upper);
    } else {
      upper = wrap16(log_magnitude(m) - (Y >> 2)) >= kDecisionLevel;
      DQ_mag = dq_magnitude(kDQLN[upper] + (Y >> 2));
    }
    I = upper ^ (DS & 3);  // 0 or 1; 3 or 2 when D < 0
  } else {
    I = input & 3;
    upper = (I ^ (I >> 1)) & 1;
    DS = -(I >> 1);
    DQ_mag = y_in_range ? kQuant[(Y >> 2) - (kYMin >> 2)].dq[upper] : dq_magnitude(kDQLN[I] + (Y >> 2));
  }
  const int32_t DQ = (DQ_mag ^ DS) - DS;  // negated for the negative codes

  const int32_t TR = st.TD;

  // The table values of the upper codes or the lower ones, picked by a mask: the quantizer
  // decision is a coin toss on speech, so a branch on it would often be mispredicted.
  const int32_t upper_mask = -upper;
  auto pick = [upper_mask](int32_t lower_value, int32_t upper_value) {
    return lower_value ^ ((lower_value ^ upper_value) & upper_mask);
  };

  // Short- and long-term averages of the transition value F(I).
  const int32_t FI = pick(kF[0], kF[1]);
  if constexpr (kUsual) {
    st.DMS += ((FI << 9) - st.DMS) >> 5;
    st.DML += ((FI << 11) - st.DML) >> 7;
  } else {
    st.DMS = wrap16(st.DMS + (wrap16((FI << 9) - st.DMS) >> 5));
    st.DML = wrap16(st.DML + (wrap16((FI << 11) - st.DML) >> 7));
  }

  // Fast and slow scale factors.
  if constexpr (kEncoder && kUsual) {
    // Both outcomes are worked out from Y alone, ahead of the decision, which keeps them off the
    // path from one step's decision to the next one's threshold (the decoder has no such path).
    // With Y in range, the upper one only rises above Y and the lower one only falls below it.
    const int32_t YU_upper = std::min(Y + ((kW[1] * 32 - Y) >> 5), kYMax);
    const int32_t YU_lower = std::max(Y + ((kW[0] * 32 - Y) >> 5), kYMin);
    st.YU = pick(YU_lower, YU_upper);
  } else {
    const int32_t WI = pick(kW[0], kW[1]);
    const int32_t YUT = kUsual ? Y + ((WI * 32 - Y) >> 5) : Y + (wrap16(WI * 32 - Y) >> 5);
    st.YU = std::clamp<int32_t>(YUT, kYMin, kYMax);
  }
  st.YL = kUsual ? st.YL + st.YU - YL_share : add32(st.YL, st.YU - YL_share);

  // Partial reconstruction.
  const int32_t P0 = wrap16((SZ >> 13) + DQ);
  const int32_t Q1 = st.P1;
  const int32_t Q2 = st.P2;
  st.P2 = st.P1;
  st.P1 = P0;
  const int32_t S0 = sign_of(P0);

  // Reconstruction; the 32-bit SR cannot overflow (|SA >> 13| < 2^19).
  const int32_t SR = (SA >> 13) + DQ;
  st.SR2 = st.SR1;
  st.SR1 = wrap16(SR >> 1);

  // Second pole coefficient. |T| is at most 4096 + 8192, so T S0 needs no 16-bit wrap.
  const int32_t FA1 = std::clamp<int32_t>(st.A1, -8192, 8192);
  const int32_t T = 4096 * sign_pm(Q2) - FA1 * sign_pm(Q1);  // (+-4096) + (FA1 when Q1 < 0, else -FA1)
  const int32_t UGA2 = (T * S0) >> 5;
  const int32_t A2P = std::clamp<int32_t>(st.A2 + UGA2 - (st.A2 >> 7), -12288, 12288);

  // First pole coefficient, bounded by the new second one.
  const int32_t UGA1 = S0 * 192 * sign_pm(Q1);
  const int32_t A1T = st.A1 + UGA1 - (st.A1 >> 8);
  const int32_t A1UL = 15360 - A2P;
  const int32_t A1P = std::clamp<int32_t>(A1T, -A1UL, A1UL);

  // Speed control. Any 16-bit AP keeps AP - (AP >> 4) + 32 inside 16 bits.
  const int32_t dm_diff = 4 * st.DMS - st.DML;
  // Bitwise & rather than &&: the averages test is data-dependent and must not become a branch.
  // The third condition of a steady state, A2P >= -11776, is left to the rare branch below (it
  // fails exactly when a tone is detected), so that AP and with it the next Y need not wait for
  // the pole update.
  const bool steady = ((dm_diff < 0 ? -dm_diff : dm_diff) < (st.DML >> 3)) & (Y >= 1536);
  const int32_t AP_kept = st.AP - (st.AP >> 4);

  // Zero coefficients against the history before this step's DQ joins it: Bi - (Bi >> 8) + 64
  // when DQ and DQi have the same sign (a DQi of 0 counting as positive), - 64 when they differ.
  // Neither sum leaves 16 bits for any 16-bit Bi.
  const i16x8 kept = st.coef - (st.coef >> 8);
  // History: DQ6 ... DQ2 = DQ5 ... DQ1, DQ1 = DQ; DQ's sign is then lane 0 of the new signs.
  st.hist = insert_lane0(__builtin_shufflevector(st.hist, i16x8{}, 8, 0, 1, 2, 3, 4, 5, 6), DQ);
  const i16x8 new_sign = st.hist >> 15;
  const i16x8 differ = __builtin_shufflevector(new_sign, new_sign, 0, 0, 0, 0, 0, 0, 0, 0) ^ st.hist_sign;
  const i16x8 BP = (kept + coef_lanes(64)) - (differ & coef_lanes(128));
  st.hist_sign = new_sign;

  if (TR != 0) [[unlikely]] {
    // A transition clears the predictor and speeds adaptation up.
    st.A2 = 0;
    st.A1 = 0;
    st.TD = 0;
    st.AP = 256;
    st.coef = i16x8{};
  } else {
    st.A2 = A2P;
    st.A1 = A1P;
    st.coef = BP;
    if (A2P < -11776) [[unlikely]] {
      // A tone.
      st.TD = 1;
      st.AP = AP_kept + 32;
    } else {
      st.TD = 0;
      st.AP = AP_kept + (steady ? 0 : 32);
    }
  }

  if constexpr (kEncoder) {
    return I;
  } else {
    return sat16(SR);
  }
}

// The frame loops, for states in the usual range and for any other.
template <bool kUsual>
void encode_codes(G726AltState &st, const int16_t *samples, int n, uint8_t *codes) {
  for (int k = 0; k < n; ++k) codes[k] = static_cast<uint8_t>(coding_step<true, kUsual>(st, samples[k]));
}

template <bool kUsual>
void decode_codes(G726AltState &st, const uint8_t *codes, int count, int16_t *samples) {
  for (int k = 0; k < count; ++k) samples[k] = static_cast<int16_t>(coding_step<false, kUsual>(st, codes[k]));
}

// Codes straight into payload words, eight at a time; the last n mod 8 samples advance the state
// but their codes are not sent.
template <bool kUsual>
void encode_words(G726AltState &st, const int16_t *samples, int n, uint16_t *payload) {
  for (int j = 0; j < n / 8; ++j) {
    uint32_t word = 0;
    for (int k = 0; k < 8; ++k) word = (word << 2) | static_cast<uint32_t>(coding_step<true, kUsual>(st, samples[8 * j + k]));
    payload[j] = static_cast<uint16_t>(word);
  }
  for (int k = n & ~7; k < n; ++k) coding_step<true, kUsual>(st, samples[k]);
}

template <bool kUsual>
void decode_words(G726AltState &st, const uint16_t *payload, int words, int16_t *samples) {
  for (int j = 0; j < words; ++j) {
    uint32_t word = payload[j];
    for (int k = 0; k < 8; ++k, word <<= 2)
      samples[8 * j + k] = static_cast<int16_t>(coding_step<false, kUsual>(st, static_cast<int32_t>((word >> 14) & 3)));
  }
}

}  // namespace

void G726Alt_Reset(uint8_t *state) {
  G726AltState st{};
  st.SR1 = st.SR2 = 16;
  st.hist = i16x8{32, 32, 32, 32, 32, 32, 0, 0};
  st.YU = 544;
  st.YL = 34816;
  store_state(state, st);
}

void G726Alt_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *codes) {
  G726AltState st = load_state(state);
  if (in_usual_range(st)) encode_codes<true>(st, samples, n, codes);
  else encode_codes<false>(st, samples, n, codes);
  store_state(state, st);
}

void G726Alt_PackCodes(const uint8_t *codes, uint8_t *frame, int16_t n) {
  const int words = n > 0 ? n / 8 : 0;
  store_frame_start(frame, words);
  for (int j = 0; j < words; ++j) {
    const uint8_t *c = codes + 8 * j;
    uint32_t word = 0;
    for (int k = 0; k < 8; ++k) word = (word << 2) | (c[k] & 3u);
    store_le16(frame_payload(frame) + 2 * j, static_cast<uint16_t>(word));
  }
}

void G726Alt_UnpackCodes(const uint8_t *frame, uint8_t *codes) {
  const int words = frame_length(frame);
  for (int j = 0; j < words; ++j) {
    const uint32_t word = load_le16(frame_payload(frame) + 2 * j);
    for (int k = 0; k < 8; ++k) codes[8 * j + k] = static_cast<uint8_t>((word >> (14 - 2 * k)) & 3u);
  }
}

void G726Alt_DecodeSamples(uint8_t *state, const uint8_t *codes, int16_t count, int16_t *samples) {
  G726AltState st = load_state(state);
  if (in_usual_range(st)) decode_codes<true>(st, codes, count, samples);
  else decode_codes<false>(st, codes, count, samples);
  store_state(state, st);
}

// The frame is written once the state is stored, as when the codes went through an array, so
// that buffers which overlap give the same result.
void G726Alt_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n) {
  // The interface passes 1 to 481; the limit keeps the payload inside the frame for any caller.
  n = std::clamp<int16_t>(n, 0, VOICE_MAX_SAMPLES);
  const int words = n / 8;
  uint16_t payload[kMaxFrameWords];
  G726AltState st = load_state(state);
  if (in_usual_range(st)) encode_words<true>(st, samples, n, payload);
  else encode_words<false>(st, samples, n, payload);
  store_state(state, st);
  store_frame_start(frame, words);
  for (int j = 0; j < words; ++j) store_le16(frame_payload(frame) + 2 * j, payload[j]);
}

// The payload is read whole before the first sample is written, so a sample buffer that overlaps
// the frame decodes as when the codes went through an array.
void G726Alt_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples) {
  // The interface accepts lengths up to 60 words only; a longer one would not fit the caller's
  // 481 samples.
  const int words = frame_length(frame);
  if (words > kMaxFrameWords) return;
  uint16_t payload[kMaxFrameWords];
  for (int j = 0; j < words; ++j) payload[j] = load_le16(frame_payload(frame) + 2 * j);
  G726AltState st = load_state(state);
  if (in_usual_range(st)) decode_words<true>(st, payload, words, samples);
  else decode_words<false>(st, payload, words, samples);
  store_state(state, st);
}

}  // namespace vx::voice
