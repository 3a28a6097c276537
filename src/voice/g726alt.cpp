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

constexpr int32_t mul16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }

// The engine fields as locals for one frame. B[i] is B(i+1); DQ[i] is DQ(i+1), DQ[0] the newest.
struct G726AltState {
  int16_t SR1, SR2, A1, A2;
  int16_t B[6];
  int16_t DQ[6];
  int16_t DMS, DML, AP, YU, TD, P1, P2;
  int32_t YL;
};

G726AltState load_state(const uint8_t *block) {
  G726AltState st;
  st.SR1 = load_le16s(block + kOffSR1);
  st.SR2 = load_le16s(block + kOffSR2);
  st.A1 = load_le16s(block + kOffA1);
  st.A2 = load_le16s(block + kOffA2);
  for (int i = 0; i < 6; ++i) {
    st.B[i] = load_le16s(block + kOffB1 + 2 * i);
    st.DQ[i] = load_le16s(block + kOffDQ6 + 2 * (5 - i));
  }
  st.DMS = load_le16s(block + kOffDMS);
  st.DML = load_le16s(block + kOffDML);
  st.AP = load_le16s(block + kOffAP);
  st.YU = load_le16s(block + kOffYU);
  st.TD = load_le16s(block + kOffTD);
  st.P1 = load_le16s(block + kOffP1);
  st.P2 = load_le16s(block + kOffP2);
  st.YL = load_le32s(block + kOffYL);
  return st;
}

void store16(uint8_t *p, int16_t v) { store_le16(p, static_cast<uint16_t>(v)); }

void store_state(uint8_t *block, const G726AltState &st) {
  store16(block + kOffSR1, st.SR1);
  store16(block + kOffSR2, st.SR2);
  store16(block + kOffA1, st.A1);
  store16(block + kOffA2, st.A2);
  for (int i = 0; i < 6; ++i) {
    store16(block + kOffB1 + 2 * i, st.B[i]);
    store16(block + kOffDQ6 + 2 * (5 - i), st.DQ[i]);
  }
  store16(block + kOffDMS, st.DMS);
  store16(block + kOffDML, st.DML);
  store16(block + kOffAP, st.AP);
  store16(block + kOffYU, st.YU);
  store16(block + kOffTD, st.TD);
  store16(block + kOffP1, st.P1);
  store16(block + kOffP2, st.P2);
  store_le32(block + kOffYL, static_cast<uint32_t>(st.YL));
}

// Log of |D|: exponent in bits 7 and up, 7-bit mantissa below.
constexpr int32_t log_magnitude(int32_t m) {
  if (m == 0 || m == 32768) return -128;
  const int32_t E = std::bit_width(static_cast<uint32_t>(m)) - 1;
  return (E << 7) + (((m << 7) >> E) & 127);
}

constexpr int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// One coding step. The encoder passes a sample and gets the code back; the decoder passes a code
// and gets the sample back.
template <bool kEncoder>
inline int32_t coding_step(G726AltState &st, int32_t input) {
  // Prediction sums.
  uint32_t acc = 0;
  for (int i = 0; i < 6; ++i) acc += static_cast<uint32_t>(mul16(st.B[i], st.DQ[i]));
  const int32_t SZ = static_cast<int32_t>(acc);
  const int32_t SA = add32(add32(SZ, mul16(st.A1, st.SR1)), mul16(st.A2, st.SR2));

  // Scale factor mix of the slow and fast factors.
  const int32_t AL = st.AP < 256 ? st.AP >> 2 : 64;
  const int32_t Y = add32(st.YL, wrap16(st.YU - (st.YL >> 6)) * AL) >> 6;

  int32_t I;
  if constexpr (kEncoder) {
    // The difference is taken modulo 2^32 before the shift; after the 16-bit wrap this is the
    // same as the exact difference, wrapped.
    const uint32_t diff = (static_cast<uint32_t>(input) << 13) - static_cast<uint32_t>(SA);
    const int16_t D = wrap16(static_cast<int32_t>(diff) >> 13);
    const int32_t m = D < 0 ? -int32_t{D} : int32_t{D};  // -32768 gives 32768
    const int32_t DL = log_magnitude(m);
    const int16_t DLN = wrap16(DL - (Y >> 2));
    I = DLN >= kDecisionLevel ? 1 : 0;
    if (D < 0) I = 3 - I;
  } else {
    I = input & 3;
  }

  // Inverse quantizer. Reachable states keep the shift within 2..13; the limit only keeps a
  // damaged block well-defined.
  const int32_t DQL = kDQLN[I] + (Y >> 2);
  const int32_t dq_shift = std::clamp<int32_t>(14 - (DQL >> 7), 0, 31);
  const int32_t DQ_mag = ((128 + (DQL & 127)) << 7) >> dq_shift;
  const int32_t DQ = I >= 2 ? -DQ_mag : DQ_mag;

  const int32_t TR = st.TD;

  // Short- and long-term averages of the transition value.
  const int32_t FI = kF[I];
  st.DMS = wrap16(st.DMS + (wrap16((FI << 9) - st.DMS) >> 5));
  st.DML = wrap16(st.DML + (wrap16((FI << 11) - st.DML) >> 7));

  // Fast and slow scale factors.
  const int32_t WI = kW[I];
  const int32_t YUT = Y + (wrap16(WI * 32 - Y) >> 5);
  st.YU = static_cast<int16_t>(std::clamp<int32_t>(YUT, 544, 5120));
  st.YL = add32(st.YL, st.YU - (st.YL >> 6));

  // Partial reconstruction.
  const int16_t P0 = wrap16((SZ >> 13) + DQ);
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
  const int32_t T = (Q2 >= 0 ? 4096 : -4096) + (Q1 < 0 ? FA1 : -FA1);
  const int32_t UGA2 = wrap16(T * S0) >> 5;
  const int32_t A2P = std::clamp<int32_t>(st.A2 + UGA2 - (st.A2 >> 7), -12288, 12288);
  st.A2 = static_cast<int16_t>(TR ? 0 : A2P);

  // First pole coefficient, bounded by the new second one.
  const int32_t UGA1 = S0 * (Q1 >= 0 ? 192 : -192);
  const int32_t A1T = st.A1 + UGA1 - (st.A1 >> 8);
  const int32_t A1UL = 15360 - A2P;
  st.A1 = static_cast<int16_t>(TR ? 0 : std::clamp<int32_t>(A1T, -A1UL, A1UL));

  // Tone state.
  st.TD = static_cast<int16_t>(TR ? 0 : (A2P < -11776 ? 1 : 0));

  // Speed control.
  const int32_t dm_diff = 4 * st.DMS - st.DML;
  const bool steady = (dm_diff < 0 ? -dm_diff : dm_diff) < (st.DML >> 3) && Y >= 1536 && A2P >= -11776;
  const int32_t AX = steady ? 0 : 1;
  st.AP = TR ? int16_t{256} : wrap16(st.AP - (st.AP >> 4) + 32 * AX);

  // Zero coefficients against the history before this step's DQ joins it; a DQi of 0 counts as
  // positive.
  const bool dq_negative = DQ < 0;
  for (int i = 0; i < 6; ++i) {
    const int32_t G = (st.DQ[i] < 0) == dq_negative ? 64 : -64;
    st.B[i] = TR ? int16_t{0} : wrap16(st.B[i] - (st.B[i] >> 8) + G);
  }

  for (int i = 5; i > 0; --i) st.DQ[i] = st.DQ[i - 1];
  st.DQ[0] = static_cast<int16_t>(DQ);

  if constexpr (kEncoder) {
    return I;
  } else {
    return sat16(SR);
  }
}

}  // namespace

void G726Alt_Reset(uint8_t *state) {
  G726AltState st{};
  st.SR1 = 16;
  st.SR2 = 16;
  for (int16_t &dq : st.DQ) dq = 32;
  st.YU = 544;
  st.YL = 34816;
  store_state(state, st);
}

void G726Alt_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *codes) {
  G726AltState st = load_state(state);
  for (int k = 0; k < n; ++k) codes[k] = static_cast<uint8_t>(coding_step<true>(st, samples[k]));
  store_state(state, st);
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
  G726AltState st = load_state(state);
  for (int k = 0; k < count; ++k) samples[k] = static_cast<int16_t>(coding_step<false>(st, codes[k]));
  store_state(state, st);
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
