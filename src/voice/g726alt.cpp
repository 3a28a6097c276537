// Alternative 16 kbit/s ADPCM engine: G.726-shaped 2-bit ADPCM computed in its own 16-bit
// fixed-point form on full-scale samples, with 8 codes per payload word.
//
// Arithmetic notes. Every reduction to 16 bits goes through wrap16 (two's complement, a defined
// conversion in C++20) and every >> on a signed value is arithmetic. The 32-bit sums whose
// operands come straight from the caller's block (prediction, slow scale factor) are done with
// add32, which wraps instead of overflowing: blocks that went through reset never get near the
// limit, but a block the caller damaged must not lead to undefined behaviour either.
#include "voice/g726alt.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_order.h"

namespace vx::voice {
namespace {

// Field offsets in the caller's block; offset 0 is the interface's mode word.
constexpr int kOffSR1 = 2;
constexpr int kOffSR2 = 4;
constexpr int kOffA1 = 6;
constexpr int kOffA2 = 8;
constexpr int kOffB1 = 10;   // B1 ... B6, B1 first
constexpr int kOffDQ6 = 22;  // DQ6 ... DQ1, the oldest first
constexpr int kOffDMS = 34;
constexpr int kOffDML = 36;
constexpr int kOffAP = 38;
constexpr int kOffYU = 40;
constexpr int kOffTD = 42;
constexpr int kOffP1 = 44;
constexpr int kOffP2 = 46;
constexpr int kOffYL = 48;

// Scratch code array: 481 samples at most, rounded up to whole payload words.
constexpr int kMaxCodes = 484;
constexpr int kMaxEncodeSamples = 481;
constexpr int kMaxFrameWords = kMaxCodes / 8;  // 60

// Per-code tables, indexed by the 2-bit code I.
constexpr int32_t kDQLN[4] = {116, 365, 365, 116};  // reconstruction level (log domain)
constexpr int32_t kW[4] = {-22, 439, 439, -22};     // scale factor multiplier
constexpr int32_t kF[4] = {0, 7, 7, 0};             // transition value
constexpr int32_t kDecisionLevel = 261;

constexpr int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }

constexpr int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

constexpr int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The zero section runs in 16-bit vector lanes (the compiler's vector extension, SSE2 on x86):
// the coefficients B1 .. B6 and the history DQ1 .. DQ6 in lanes 0 to 5, lanes 6 and 7 zero. All
// are 16-bit values, so the lanes hold them exactly.
using i16x8 = int16_t __attribute__((vector_size(16)));
using u16x8 = uint16_t __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));

// Lane by lane products summed in pairs, modulo 2^32 (the sums of the prediction wrap there).
[[gnu::always_inline]] inline i32x4 pair_products(i16x8 a, i16x8 b) {
#if defined(__SSE2__)
  return std::bit_cast<i32x4>(_mm_madd_epi16(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
#else
  i32x4 r;
  for (int i = 0; i < 4; ++i) r[i] = add32(a[2 * i] * b[2 * i], a[2 * i + 1] * b[2 * i + 1]);
  return r;
#endif
}

// x in every lane.
[[gnu::always_inline]] inline i16x8 splat(int16_t x) { return i16x8{x, x, x, x, x, x, x, x}; }

// Sum of the four lanes modulo 2^32.
[[gnu::always_inline]] inline int32_t lane_sum(i32x4 x) {
  return add32(add32(x[0], x[1]), add32(x[2], x[3]));
}

// The engine fields as locals for one frame, each holding a value of its stored width (16 bits,
// YL 32). Z, B1 and DQ1 are worked out from the lanes: the terms B2 DQ2 + ... + B6 DQ6 of the
// zero section (modulo 2^32) and the newest coefficient and difference, which the next
// prediction needs first.
struct G726AltState {
  i16x8 coef;  // B1 .. B6, 0, 0
  i16x8 hist;  // DQ1 .. DQ6, 0, 0
  int32_t Z, B1, DQ1;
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
  for (int i = 0; i < 6; ++i) {
    st.coef[i] = static_cast<int16_t>(f(kOffB1 + 2 * i));
    st.hist[i] = static_cast<int16_t>(f(kOffDQ6 + 10 - 2 * i));
  }
  st.coef[6] = st.coef[7] = st.hist[6] = st.hist[7] = 0;
  st.B1 = st.coef[0];
  st.DQ1 = st.hist[0];
  i16x8 older = st.hist;
  older[0] = 0;
  st.Z = lane_sum(pair_products(st.coef, older));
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

constexpr int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// +1 or -1 by sign, 0 counting as positive. Arithmetic rather than a choice: the signs of speech
// values are unpredictable, so a branch on them would often be mispredicted.
constexpr int32_t sign_pm(int32_t v) { return 1 | (v >> 31); }

// One coding step. The encoder passes a sample and gets the code back; the decoder passes a code
// and gets the sample back.
template <bool kEncoder>
inline int32_t coding_step(G726AltState &st, int32_t input) {
  // Prediction sums.
  const int32_t SZ = add32(st.Z, st.B1 * st.DQ1);
  const int32_t SA = add32(SZ, add32(st.A1 * st.SR1, st.A2 * st.SR2));

  // Scale factor mix of the slow and fast factors.
  const int32_t AL = st.AP < 256 ? st.AP >> 2 : 64;
  const int32_t Y = add32(st.YL, wrap16(st.YU - (st.YL >> 6)) * AL) >> 6;

  int32_t I, DQ;
  if constexpr (kEncoder) {
    // The difference is taken modulo 2^32 before the shift; after the 16-bit wrap this is the
    // same as the exact difference, wrapped.
    const uint32_t diff = (static_cast<uint32_t>(input) << 13) - static_cast<uint32_t>(SA);
    const int16_t D = wrap16(static_cast<int32_t>(diff) >> 13);
    const int32_t m = D < 0 ? -int32_t{D} : int32_t{D};  // -32768 gives 32768
    bool upper;  // DLN >= 261: the larger magnitude (codes 1 and 2)
    if (Y >= 544 && Y <= 5120) {
      // Y always lies here. Then DLN = DL - (Y >> 2) does not wrap, and DL >= K is the same as
      // m >= m_min: over 2^E <= m < 2^(E+1), DL = 128E + floor(128m / 2^E) - 128 rises with m.
      // The threshold depends on Y alone, so it is ready before D, which keeps the log off the
      // path from one sample's prediction to the next.
      const int32_t K = kDecisionLevel + (Y >> 2);  // 397 to 1541
      const int32_t E = K >> 7;
      const int32_t m_min = (((128 + (K & 127)) << E) + 127) >> 7;
      upper = (m >= m_min) & (m != 32768);
    } else {
      const int16_t DLN = wrap16(log_magnitude(m) - (Y >> 2));
      upper = DLN >= kDecisionLevel;
    }
    const int32_t DS = int32_t{D} >> 31;  // -1 when D < 0
    I = int32_t{upper} ^ (DS & 3);        // 0 or 1; 3 or 2 when D < 0
    // Both magnitudes depend on Y only and are computed alongside the difference; the choice
    // between them is a mask, since a branch on the quantizer decision would be unpredictable.
    const int32_t mask = -int32_t{upper};
    const int32_t DQ_mag = (dq_magnitude(kDQLN[1] + (Y >> 2)) & mask) | (dq_magnitude(kDQLN[0] + (Y >> 2)) & ~mask);
    DQ = (DQ_mag ^ DS) - DS;  // negated when D < 0
  } else {
    I = input & 3;
    const int32_t DQ_mag = dq_magnitude(kDQLN[I] + (Y >> 2));
    DQ = I >= 2 ? -DQ_mag : DQ_mag;
  }

  const int32_t TR = st.TD;

  // Short- and long-term averages of the transition value.
  const int32_t FI = kF[I];
  st.DMS = wrap16(st.DMS + (wrap16((FI << 9) - st.DMS) >> 5));
  st.DML = wrap16(st.DML + (wrap16((FI << 11) - st.DML) >> 7));

  // Fast and slow scale factors.
  const int32_t WI = kW[I];
  const int32_t YUT = Y + (wrap16(WI * 32 - Y) >> 5);
  st.YU = std::clamp<int32_t>(YUT, 544, 5120);
  st.YL = add32(st.YL, st.YU - (st.YL >> 6));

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

  // Second pole coefficient.
  const int32_t FA1 = std::clamp<int32_t>(st.A1, -8192, 8192);
  const int32_t T = 4096 * sign_pm(Q2) - FA1 * sign_pm(Q1);  // (+-4096) + (FA1 when Q1 < 0, else -FA1)
  const int32_t UGA2 = wrap16(T * S0) >> 5;
  const int32_t A2P = std::clamp<int32_t>(st.A2 + UGA2 - (st.A2 >> 7), -12288, 12288);
  st.A2 = TR ? 0 : A2P;

  // First pole coefficient, bounded by the new second one.
  const int32_t UGA1 = S0 * 192 * sign_pm(Q1);
  const int32_t A1T = st.A1 + UGA1 - (st.A1 >> 8);
  const int32_t A1UL = 15360 - A2P;
  st.A1 = TR ? 0 : std::clamp<int32_t>(A1T, -A1UL, A1UL);

  // Tone state.
  st.TD = TR ? 0 : (A2P < -11776 ? 1 : 0);

  // Speed control.
  const int32_t dm_diff = 4 * st.DMS - st.DML;
  // Bitwise & rather than &&: the averages test is data-dependent and must not become a branch.
  const bool steady = ((dm_diff < 0 ? -dm_diff : dm_diff) < (st.DML >> 3)) & (Y >= 1536) & (A2P >= -11776);
  const int32_t AX = steady ? 0 : 1;
  st.AP = TR ? 256 : wrap16(st.AP - (st.AP >> 4) + 32 * AX);

  // Zero coefficients against the history before this step's DQ joins it; a DQi of 0 counts as
  // positive.
  // The new coefficients depend on this step only through DQ's sign, which comes late. Both
  // outcomes, with the next step's terms B2 DQ2 .. B6 DQ6 (the history moved one lane on), are
  // worked out from the old lanes, and one is picked: DQ's sign is a coin toss on speech.
  const i16x8 dq_sign = st.hist >> 15;                                      // -1 for a negative DQi
  const u16x8 G = std::bit_cast<u16x8>((static_cast<int16_t>(64) ^ dq_sign) - dq_sign);  // for DQ >= 0
  const u16x8 kept = std::bit_cast<u16x8>(st.coef) - std::bit_cast<u16x8>(st.coef >> 8);
  const i16x8 keep = splat(static_cast<int16_t>(TR ? 0 : -1));  // all zeros in a transition
  const i16x8 B_pos = std::bit_cast<i16x8>(kept + G) & keep;
  const i16x8 B_neg = std::bit_cast<i16x8>(kept - G) & keep;
  // History: DQ6 ... DQ2 = DQ5 ... DQ1, with DQ1 (lane 0) left out of the sums.
  const i16x8 older = __builtin_shufflevector(st.hist, i16x8{}, 8, 0, 1, 2, 3, 4, 8, 8);
  const int32_t Z_pos = lane_sum(pair_products(B_pos, older));
  const int32_t Z_neg = lane_sum(pair_products(B_neg, older));
  // The lanes are picked by a mask: a conditional expression on vectors may become a branch.
  const bool dq_negative = DQ < 0;
  st.Z = dq_negative ? Z_neg : Z_pos;
  st.B1 = dq_negative ? B_neg[0] : B_pos[0];
  const i16x8 pick = splat(static_cast<int16_t>(-int32_t{dq_negative}));
  st.coef = (B_neg & pick) | (B_pos & ~pick);
  st.hist = older;
  st.hist[0] = static_cast<int16_t>(DQ);
  st.DQ1 = DQ;

  if constexpr (kEncoder) {
    return I;
  } else {
    return sat16(SR);
  }
}

template <bool kEncoder, typename In, typename Out>
void run_steps(uint8_t *state, const In *in, int count, Out *out) {
  G726AltState st = load_state(state);
  for (int k = 0; k < count; ++k) out[k] = static_cast<Out>(coding_step<kEncoder>(st, in[k]));
  store_state(state, st);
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
  run_steps<true>(state, samples, n, codes);
}

void G726Alt_PackCodes(const uint8_t *codes, uint8_t *frame, int16_t n) {
  const int words = n > 0 ? n / 8 : 0;
  store_le16(frame, 0x0100);
  store_le16(frame + 2, static_cast<uint16_t>(words));
  for (int j = 0; j < words; ++j) {
    const uint8_t *c = codes + 8 * j;
    uint32_t word = 0;
    for (int k = 0; k < 8; ++k) word = (word << 2) | (c[k] & 3u);
    store_le16(frame + 4 + 2 * j, static_cast<uint16_t>(word));
  }
}

void G726Alt_UnpackCodes(const uint8_t *frame, uint8_t *codes) {
  const int words = frame[2];
  for (int j = 0; j < words; ++j) {
    const uint32_t word = load_le16(frame + 4 + 2 * j);
    for (int k = 0; k < 8; ++k) codes[8 * j + k] = static_cast<uint8_t>((word >> (14 - 2 * k)) & 3u);
  }
}

void G726Alt_DecodeSamples(uint8_t *state, const uint8_t *codes, int16_t count, int16_t *samples) {
  run_steps<false>(state, codes, count, samples);
}

void G726Alt_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n) {
  // The interface passes 1 to 481; the limit keeps the scratch array safe for any caller.
  n = std::clamp<int16_t>(n, 0, kMaxEncodeSamples);
  uint8_t codes[kMaxCodes];
  G726Alt_EncodeSamples(state, samples, n, codes);
  G726Alt_PackCodes(codes, frame, n);
}

void G726Alt_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples) {
  // The interface accepts lengths up to 60 words only; a longer one would not fit the scratch
  // array or the caller's 481 samples.
  const int words = frame[2];
  if (words > kMaxFrameWords) return;
  uint8_t codes[kMaxCodes];
  G726Alt_UnpackCodes(frame, codes);
  G726Alt_DecodeSamples(state, codes, static_cast<int16_t>(8 * words), samples);
}

}  // namespace vx::voice
