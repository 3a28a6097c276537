// The alternative 16 kbit/s engine (mode 68) written plainly: its coding step in the order of
// its description, each part named after the G.726 block it stands for; voice/g726alt.cpp is
// the fast version, checked against this one.
//
// Fields are 16-bit (YL 32-bit) and keep 16 bits when stored; (16) in a comment marks a
// reduction to 16 bits (wrap16). Sums of 32-bit values wrap modulo 2^32 (add32): a block that
// went through reset never gets near that, but a caller's block may hold anything. For the same
// reason the inverse quantizer's shift is kept within 0 .. 31.

#include <cstdint>

#include "common/byte_order.h"
#include "voice/fixed_point.h"
#include "voice/g726_layout.h"
#include "voice/g726_reference.h"
#include "voice/voice_frame.h"
#include "vx_avi/voice.h"

namespace vx::voice::reference {

namespace {

using namespace g726alt_layout;

constexpr int kMaxWords = VOICE_MAX_SAMPLES / 8;

// The Recommendation's 16 kbit/s tables, indexed by the code I: codes 2 and 3 are negative,
// 1 and 2 the larger magnitude.
constexpr int32_t kDQLN[4] = {116, 365, 365, 116};
constexpr int32_t kW[4] = {-22, 439, 439, -22};
constexpr int32_t kF[4] = {0, 7, 7, 0};
constexpr int32_t kDecisionLevel = 261;

struct Fields {
  int32_t SR1, SR2;  // half the last two reconstructed samples
  int32_t A1, A2;    // pole coefficients, 14 fractional bits
  int32_t B[6];      // zero coefficients B1 .. B6, 13 fractional bits
  int32_t DQ[6];     // DQ1 .. DQ6, linear, DQ1 the newest
  int32_t DMS, DML, AP, YU, TD, P1, P2;
  int32_t YL;
};

Fields load(const uint8_t *s) {
  auto f16 = [s](int off) -> int32_t { return load_le16s(s + off); };
  Fields f;
  f.SR1 = f16(kOffSR1);
  f.SR2 = f16(kOffSR2);
  f.A1 = f16(kOffA1);
  f.A2 = f16(kOffA2);
  for (int i = 0; i < 6; ++i) {
    f.B[i] = f16(kOffB1 + 2 * i);
    f.DQ[i] = f16(kOffDQ6 + 2 * (5 - i));
  }
  f.DMS = f16(kOffDMS);
  f.DML = f16(kOffDML);
  f.AP = f16(kOffAP);
  f.YU = f16(kOffYU);
  f.TD = f16(kOffTD);
  f.P1 = f16(kOffP1);
  f.P2 = f16(kOffP2);
  f.YL = load_le32s(s + kOffYL);
  return f;
}

void store(uint8_t *s, const Fields &f) {
  auto f16 = [s](int off, int32_t v) { store_le16(s + off, static_cast<uint16_t>(v)); };
  f16(kOffSR1, f.SR1);
  f16(kOffSR2, f.SR2);
  f16(kOffA1, f.A1);
  f16(kOffA2, f.A2);
  for (int i = 0; i < 6; ++i) {
    f16(kOffB1 + 2 * i, f.B[i]);
    f16(kOffDQ6 + 2 * (5 - i), f.DQ[i]);
  }
  f16(kOffDMS, f.DMS);
  f16(kOffDML, f.DML);
  f16(kOffAP, f.AP);
  f16(kOffYU, f.YU);
  f16(kOffTD, f.TD);
  f16(kOffP1, f.P1);
  f16(kOffP2, f.P2);
  store_le32(s + kOffYL, static_cast<uint32_t>(f.YL));
}

int32_t sign_of(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// ACCUM, with ordinary products in place of FMULT: SZ of the zero section, SA of the whole
// predictor, both with 13 fractional bits more than a sample.
struct Sums {
  int32_t SZ, SA;
};
Sums ACCUM(const Fields &f) {
  int32_t SZ = 0;
  for (int i = 0; i < 6; ++i) SZ = add32(SZ, f.B[i] * f.DQ[i]);
  const int32_t SA = add32(SZ, add32(f.A1 * f.SR1, f.A2 * f.SR2));
  return {SZ, SA};
}

// LIMA and MIX: the scale factor, the slow factor moved towards the fast one by AL / 64.
int32_t MIX(const Fields &f) {
  const int32_t AL = f.AP < 256 ? f.AP >> 2 : 64;
  return add32(f.YL, wrap16(f.YU - (f.YL >> 6)) * AL) >> 6;  // (YL + (16)(YU - (YL >> 6)) AL) >> 6
}

// LOG: log2 of a magnitude with 7 fractional bits; -128 for 0 and for 32768.
int32_t LOG(int32_t m) {
  if (m == 0 || m == 32768) return -128;
  int32_t E = 0;
  while ((m >> (E + 1)) != 0) ++E;
  return (E << 7) + (((m << 7) >> E) & 127);
}

// SUBTA, LOG, SUBTB, QUAN: the code of a full-scale sample against the prediction.
int32_t QUAN(int32_t s, int32_t SA, int32_t Y) {
  const int64_t difference = static_cast<int64_t>(s) * 8192 - SA;
  const int32_t D = wrap16(static_cast<int32_t>(difference >> 13));  // (16)((s 8192 - SA) >> 13)
  const int32_t DS = D < 0 ? 1 : 0;
  const int32_t m = DS ? -D : D;  // -32768 gives 32768
  const int32_t DLN = wrap16(LOG(m) - (Y >> 2));
  const int32_t upper = DLN >= kDecisionLevel ? 1 : 0;
  return DS ? 3 - upper : upper;
}

// RECONST, ADDA, ANTILOG: the quantized difference of a code, negative for codes 2 and 3.
int32_t RECONST(int32_t I, int32_t Y) {
  const int32_t DQL = kDQLN[I] + (Y >> 2);
  const int32_t shift = clamp32(14 - (DQL >> 7), 0, 31);
  const int32_t magnitude = ((128 + (DQL & 127)) << 7) >> shift;
  return I >= 2 ? -magnitude : magnitude;
}

// One coding step; the encoder gives a sample and gets the code, the decoder gives a code and
// gets the sample.
int32_t coding_step(Fields &f, bool encoder, int32_t input) {
  const Sums sums = ACCUM(f);                             // 1
  const int32_t Y = MIX(f);                               // 2
  const int32_t I = encoder ? QUAN(input, sums.SA, Y) : input & 3;  // 3
  const int32_t DQ = RECONST(I, Y);                       // 4
  const int32_t TR = f.TD;                                // 5: TRANS is the tone state

  // 6: FUNCTF, FILTA, FILTB.
  const int32_t FI = kF[I];
  f.DMS = wrap16(f.DMS + (wrap16((FI << 9) - f.DMS) >> 5));
  f.DML = wrap16(f.DML + (wrap16((FI << 11) - f.DML) >> 7));

  // 7: FUNCTW, FILTD, LIMB, FILTE.
  const int32_t YUT = Y + (wrap16((kW[I] << 5) - Y) >> 5);
  const int32_t YL_share = f.YL >> 6;
  f.YU = clamp32(YUT, 544, 5120);
  f.YL = add32(f.YL, f.YU - YL_share);

  // 8: ADDC, the partially reconstructed value and its sign.
  const int32_t P0 = wrap16((sums.SZ >> 13) + DQ);
  const int32_t Q1 = f.P1;
  const int32_t Q2 = f.P2;
  f.P2 = f.P1;
  f.P1 = P0;
  const int32_t S0 = sign_of(P0);

  // 9: ADDB, the reconstructed signal.
  const int32_t SR = (sums.SA >> 13) + DQ;
  f.SR2 = f.SR1;
  f.SR1 = wrap16(SR >> 1);

  // 10: UPA2 and LIMC.
  const int32_t FA1 = clamp32(f.A1, -8192, 8192);
  const int32_t T = (Q2 >= 0 ? 4096 : -4096) + (Q1 < 0 ? FA1 : -FA1);
  const int32_t UGA2 = wrap16(T * S0) >> 5;
  const int32_t A2P = clamp32(f.A2 + UGA2 - (f.A2 >> 7), -12288, 12288);

  // 11: UPA1 and LIMD, then TRIGB.
  const int32_t UGA1 = S0 * (Q1 >= 0 ? 192 : -192);
  const int32_t A1UL = 15360 - A2P;
  const int32_t A1P = clamp32(f.A1 + UGA1 - (f.A1 >> 8), -A1UL, A1UL);
  f.A2 = TR ? 0 : A2P;
  f.A1 = TR ? 0 : A1P;

  // 12: TONE and TRIGB.
  const int32_t TDP = A2P < -11776 ? 1 : 0;
  f.TD = TR ? 0 : TDP;

  // 13: SUBTC, FILTC, TRIGA, with the new averages and this step's Y.
  const int32_t DIF = 4 * f.DMS - f.DML;
  const int32_t AX = ((DIF < 0 ? -DIF : DIF) < (f.DML >> 3) && Y >= 1536 && TDP == 0) ? 0 : 1;
  f.AP = TR ? 256 : f.AP - (f.AP >> 4) + 32 * AX;

  // 14: UPB and XOR against the history before this step (a DQi of 0 counts as positive; DQ
  // is never 0).
  for (int i = 0; i < 6; ++i) {
    const int32_t G = (DQ < 0) == (f.DQ[i] < 0) ? 64 : -64;
    f.B[i] = TR ? 0 : f.B[i] - (f.B[i] >> 8) + G;
  }

  // 15: DELAY.
  for (int i = 5; i > 0; --i) f.DQ[i] = f.DQ[i - 1];
  f.DQ[0] = DQ;

  return encoder ? I : sat16(SR);
}

}  // namespace

void G726Alt_Reset(uint8_t *state) {
  Fields f{};
  f.SR1 = 16;
  f.SR2 = 16;
  for (int32_t &DQn : f.DQ) DQn = 32;
  f.YU = 544;
  f.YL = 34816;
  store(state, f);
}

void G726Alt_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *codes) {
  Fields f = load(state);
  for (int k = 0; k < n; ++k) codes[k] = static_cast<uint8_t>(coding_step(f, true, samples[k]));
  store(state, f);
}

void G726Alt_DecodeSamples(uint8_t *state, const uint8_t *codes, int16_t count, int16_t *samples) {
  Fields f = load(state);
  for (int k = 0; k < count; ++k) samples[k] = static_cast<int16_t>(coding_step(f, false, codes[k]));
  store(state, f);
}

// Header 0x0100, length floor(n / 8), then one little-endian word per 8 codes, the first code in
// bits 15-14. The codes of the last n mod 8 samples are not sent.
void G726Alt_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t n) {
  n = static_cast<int16_t>(clamp32(n, 0, VOICE_MAX_SAMPLES));
  uint8_t codes[VOICE_MAX_SAMPLES];
  G726Alt_EncodeSamples(state, samples, n, codes);
  const int words = n / 8;
  store_frame_start(frame, words);
  for (int j = 0; j < words; ++j) {
    uint32_t word = 0;
    for (int k = 0; k < 8; ++k) word |= static_cast<uint32_t>(codes[8 * j + k]) << (14 - 2 * k);
    store_le16(frame_payload(frame) + 2 * j, static_cast<uint16_t>(word));
  }
}

void G726Alt_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples) {
  const int words = frame_length(frame);
  if (words > kMaxWords) return;  // more than the caller's 481 samples
  uint8_t codes[8 * kMaxWords];
  for (int j = 0; j < words; ++j) {
    const uint32_t word = load_le16(frame_payload(frame) + 2 * j);
    for (int k = 0; k < 8; ++k) codes[8 * j + k] = static_cast<uint8_t>((word >> (14 - 2 * k)) & 3);
  }
  G726Alt_DecodeSamples(state, codes, static_cast<int16_t>(8 * words), samples);
}

}  // namespace vx::voice::reference
