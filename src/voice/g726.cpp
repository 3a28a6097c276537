// G.726 ADPCM engine on 16-bit uniform PCM, one coding step shared by all four rates, and the
// least-significant-bit-first code packing with its in-place reorderings.
//
// Arithmetic is signed 32-bit and right shifts are arithmetic, but every quantity that the
// Recommendation holds in a 16-bit word wraps there as it does in the Recommendation: the zero
// section's sum SZ, the predictor sum before the halving (SE), DQ + SEZ, SR and the coefficients
// B1 .. B6. Full-scale input really drives these sums past 16 bits, and conformant coders (and
// the Recommendation's own test sequences) wrap; keeping full width would make the encoder's
// codes and the decoder's output part from theirs. Wrapping goes through uint16_t -> int16_t
// conversions, which are defined modulo 2^16, never through signed overflow. What keeps the rest
// in range for arbitrary codes:
//  - A2 and A1 are limited by their updates, B1 .. B6 are 16-bit, and a coefficient magnitude
//    is taken to 13 bits as in FMULT (-32768 has magnitude 0): every FMULT exponent is at most
//    13 + 15 and every product below 2^15 in magnitude;
//  - YU is limited to 544..5120 and YL follows it, so Y >> 2 <= 1280, DQL <= 1846 and the
//    inverse quantizer's exponent never exceeds 14 (no negative shift);
//  - SR's floating-point form takes its magnitude to 15 bits, so -32768 gives exponent 0;
//  - the output is SR limited to -8192..8191, times 4.
// The rate is taken from b with its index masked to the four rate tables, so even a corrupted
// block cannot index outside them.

#include "voice/g726.h"

#include <bit>
#include <cstdint>

#include "common/byte_order.h"

namespace vx::voice {

namespace {

// Offsets of the engine's fields in the caller's block (the mode word at 0 is not ours).
constexpr int kOffSampleWidth = 4;
constexpr int kOffB = 8;
constexpr int kOffA1 = 12;
constexpr int kOffA2 = 16;
constexpr int kOffAP = 20;
constexpr int kOffB1 = 24;  // B1 .. B6, 4 bytes each
constexpr int kOffDML = 48;
constexpr int kOffDMS = 52;
constexpr int kOffDQ1 = 56;  // DQ1 .. DQ6, 4 bytes each
constexpr int kOffPK1 = 80;
constexpr int kOffPK2 = 84;
constexpr int kOffSR1 = 88;
constexpr int kOffSR2 = 92;
constexpr int kOffTD = 96;
constexpr int kOffYL = 100;
constexpr int kOffYU = 104;

// Per-rate tables, all indexed by the magnitude index IM. The decision levels are followed by the
// sentinel 32767, above any DLN, up to 16 entries, so the search can count the levels at or below
// DLN over all 16 without branches or bound checks.
struct RateTables {
  int32_t b;
  int32_t mask;           // 2^b - 1
  int32_t leak_shift;     // UPB leak: Bi >> 8, or Bi >> 9 at 40 kbit/s
  bool zero_all_ones;     // k = 0 gives the all-ones code whatever the sign (not at 16 kbit/s)
  int32_t levels[16];     // QUAN decision levels, then 32767
  int32_t DQLN[16];       // RECONST
  int32_t W[16];          // FUNCTW, used as W << 5
  int32_t F[16];          // FUNCTF
};

constexpr RateTables kRates[4] = {
    // 16 kbit/s
    {2, 3, 8, false,
     {261, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
      32767, 32767, 32767},
     {116, 365},
     {-22, 439},
     {0, 7}},
    // 24 kbit/s
    {3, 7, 8, true,
     {8, 218, 331, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
      32767, 32767},
     {-2048, 135, 273, 373},
     {-4, 30, 137, 582},
     {0, 1, 2, 7}},
    // 32 kbit/s
    {4, 15, 8, true,
     {-124, 80, 178, 246, 300, 349, 400, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
      32767},
     {-2048, 4, 135, 213, 273, 323, 373, 425},
     {-12, 18, 41, 64, 112, 198, 355, 1122},
     {0, 0, 0, 1, 1, 1, 3, 7}},
    // 40 kbit/s
    {5, 31, 9, true,
     {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553, 32767},
     {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566},
     {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696},
     {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6}},
};

constexpr bool sentinels_in_place() {
  for (const auto &t : kRates)
    for (int i = (1 << (t.b - 1)) - 1; i < 16; ++i)
      if (t.levels[i] != 32767) return false;
  return true;
}
static_assert(sentinels_in_place());

// Unsigned, so that a code width of any value picks a table without overflow.
const RateTables &rate_for(int32_t b) { return kRates[(static_cast<uint32_t>(b) - 2u) & 3u]; }

// The engine's fields as locals, loaded once per call and stored once.
struct G726Vars {
  int32_t b;
  int32_t A1, A2, AP;
  int32_t B[6];  // B1 .. B6
  int32_t DML, DMS;
  int32_t DQ[6];  // DQ1 .. DQ6, floating-point form
  int32_t PK1, PK2;
  int32_t SR1, SR2;  // floating-point form
  int32_t TD, YL, YU;
};

constexpr int32_t clamp32(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Each field is limited to the range that the coding step keeps it in from a reset (see the top of
// the file), which changes nothing in a block that went through reset and keeps a block that never
// did (or that the caller damaged) from driving the step into overflow or negative shifts.
G726Vars load_vars(const uint8_t *s) {
  G726Vars v;
  v.b = load_le32s(s + kOffB);
  v.A1 = clamp32(load_le32s(s + kOffA1), -27648, 27648);  // within 15360 - A2
  v.A2 = clamp32(load_le32s(s + kOffA2), -12288, 12288);
  v.AP = clamp32(load_le32s(s + kOffAP), 0, 512);
  for (int i = 0; i < 6; ++i)  // 16-bit words
    v.B[i] = static_cast<int16_t>(static_cast<uint16_t>(load_le32(s + kOffB1 + 4 * i)));
  v.DML = clamp32(load_le32s(s + kOffDML), 0, 7 << 11);  // averages of F(I) <= 7
  v.DMS = clamp32(load_le32s(s + kOffDMS), 0, 7 << 9);
  for (int i = 0; i < 6; ++i) v.DQ[i] = load_le32s(s + kOffDQ1 + 4 * i) & 0x7FF;  // 11-bit float forms
  v.PK1 = load_le32s(s + kOffPK1);
  v.PK2 = load_le32s(s + kOffPK2);
  v.SR1 = load_le32s(s + kOffSR1) & 0x7FF;
  v.SR2 = load_le32s(s + kOffSR2) & 0x7FF;
  v.TD = load_le32s(s + kOffTD);
  v.YL = clamp32(load_le32s(s + kOffYL), 544 << 6, 5120 << 6);  // follows YU << 6
  v.YU = clamp32(load_le32s(s + kOffYU), 544, 5120);
  return v;
}

void store_vars(uint8_t *s, const G726Vars &v) {
  auto put = [s](int off, int32_t x) { store_le32(s + off, static_cast<uint32_t>(x)); };
  put(kOffA1, v.A1);
  put(kOffA2, v.A2);
  put(kOffAP, v.AP);
  for (int i = 0; i < 6; ++i) put(kOffB1 + 4 * i, v.B[i]);
  put(kOffDML, v.DML);
  put(kOffDMS, v.DMS);
  for (int i = 0; i < 6; ++i) put(kOffDQ1 + 4 * i, v.DQ[i]);
  put(kOffPK1, v.PK1);
  put(kOffPK2, v.PK2);
  put(kOffSR1, v.SR1);
  put(kOffSR2, v.SR2);
  put(kOffTD, v.TD);
  put(kOffYL, v.YL);
  put(kOffYU, v.YU);
}

// The step is written without data-dependent branches where the data is noise-like (signs,
// magnitudes): selects become masks so that the compiler emits no jumps for them.

// Bit length of a non-negative value below 2^30: 0 for 0, else floor(log2) + 1. It equals
// floor(log2(2 mag + 1)), whose argument is never zero, so no zero test is needed.
[[gnu::always_inline]] inline int32_t bit_length(int32_t mag) {
  return 31 - std::countl_zero(static_cast<uint32_t>(2 * mag + 1));
}

// -1 for a negative value, else 0.
[[gnu::always_inline]] inline int32_t sign_mask(int32_t x) { return x >> 31; }

// x, or -x when mask is -1.
[[gnu::always_inline]] inline int32_t apply_sign(int32_t x, int32_t mask) {
  return (x ^ mask) - mask;
}

// The low 16 bits of x as a two's complement value (the Recommendation's 16-bit words).
[[gnu::always_inline]] inline int32_t wrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)));
}

// Mantissa of a magnitude below 2^26 with exponent EXP = its bit length: the top six bits,
// 32 to 63, and 32 for zero (where the shift gives 0).
[[gnu::always_inline]] inline int32_t mantissa(int32_t mag, int32_t EXP) {
  const int32_t top = (mag << 6) >> EXP;
  return top < 32 ? 32 : top;
}

// Floating-point form of a magnitude below 2^15 and a sign bit: sign bit 10, exponent bits 6-9,
// mantissa bits 0-5.
[[gnu::always_inline]] inline int32_t float_form(int32_t sign, int32_t mag) {
  const int32_t EXP = bit_length(mag);
  return (sign << 10) + (EXP << 6) + mantissa(mag, EXP);
}

// Coefficient An (16-bit) times a value in floating-point form. The magnitude of An >> 2 is
// kept to 13 bits, so AnEXP <= 13 and WAnEXP <= 28. The product's magnitude is (WAnMANT << 7)
// shifted by WAnEXP - 26, right while that is negative and left (kept to 15 bits) beyond; with
// WAnMANT < 256 that is (WAnMANT << 9) >> (28 - WAnEXP) in 32 bits, and the 15-bit mask changes
// nothing in the first case (< 32129).
[[gnu::always_inline]] inline int32_t FMULT(int32_t An, int32_t SRn) {
  const int32_t AnS = sign_mask(An);
  const int32_t AnMAG = apply_sign(An >> 2, AnS) & 8191;
  const int32_t AnEXP = bit_length(AnMAG);
  const int32_t AnMANT = mantissa(AnMAG, AnEXP);
  const int32_t WAnEXP = AnEXP + ((SRn >> 6) & 15);
  const int32_t WAnMANT = ((SRn & 63) * AnMANT + 48) >> 4;
  const int32_t WAnMAG = ((WAnMANT << 9) >> (28 - WAnEXP)) & 0x7FFF;
  return apply_sign(WAnMAG, AnS ^ -((SRn >> 10) & 1));
}

enum class Direction { Encode, Decode };

// One coding step. Encode: input is a 16-bit sample, the result is the code. Decode: input is a
// code (low b bits used), the result is the 16-bit output sample.
template <Direction dir>
[[gnu::always_inline]] inline int32_t coding_step(G726Vars &v, const RateTables &t, int32_t input) {
  // Scale factor (LIMA, MIX).
  const int32_t AL = v.AP > 256 ? 64 : v.AP >> 2;
  const int32_t YLP = v.YL >> 6;
  const int32_t Y = YLP + (AL * (v.YU - YLP)) / 64;

  // Prediction (FMULT, ACCUM).
  int32_t SZ = 0;
  for (int i = 0; i < 6; ++i) SZ += FMULT(v.B[i], v.DQ[i]);
  SZ = wrap16(SZ);
  const int32_t SEZ = SZ >> 1;
  const int32_t SE = wrap16(SZ + FMULT(v.A1, v.SR1) + FMULT(v.A2, v.SR2)) >> 1;

  int32_t I;
  if constexpr (dir == Direction::Encode) {
    // SUBTA, LOG, SUBTB, QUAN.
    const int32_t SL = input >> 2;
    const int32_t D = SL - SE;
    const int32_t DS = sign_mask(D);
    const int32_t DQM = apply_sign(D, DS) & 0x7FFF;
    const int32_t EXP = 31 - std::countl_zero(static_cast<uint32_t>(DQM | 1));  // floor(log2), 0 for 0
    const int32_t DL = (EXP << 7) + (((DQM << 7) >> EXP) & 127);
    const int32_t DLN = DL - (Y >> 2);
    int32_t k = 0;
    for (int i = 0; i < 16; ++i) k += static_cast<int32_t>(DLN >= t.levels[i]);
    I = (k ^ DS) & t.mask;  // k, or 2^b - 1 - k for a negative difference
    if (t.zero_all_ones && k == 0) I = t.mask;
  } else {
    I = input & t.mask;
  }
  const int32_t IS = I >> (t.b - 1);
  const int32_t IM = I ^ (t.mask & -IS);  // 2^b - 1 - I for a negative code

  // Inverse quantizer (RECONST, ADDA, ANTILOG).
  const int32_t DQL = t.DQLN[IM] + (Y >> 2);
  const int32_t DQLP = DQL & ~sign_mask(DQL);  // a negative level gives magnitude 0 below
  const int32_t DQMAG = (((128 + (DQLP & 127)) << 7) >> (14 - ((DQLP >> 7) & 15))) & ~sign_mask(DQL);
  const int32_t DQ = apply_sign(DQMAG, -IS);

  // Transition detector (TRANS), on the previous TD and YL.
  const int32_t YLINT = v.YL >> 15;
  const int32_t YLFRAC = (v.YL >> 10) & 31;
  const int32_t THR = YLINT <= 9 ? (32 + YLFRAC) << YLINT : 31 << 10;
  const int32_t DQTHR = (THR + (THR >> 1)) >> 1;
  const int32_t TR = (v.TD == 1 && DQMAG > DQTHR) ? 1 : 0;

  // Reconstruction (ADDB, ADDC).
  const int32_t SR = wrap16(SE + DQ);
  const int32_t DQSEZ = wrap16(SEZ + DQ);
  const int32_t PK0 = DQSEZ < 0 ? -1 : 0;
  const int32_t SIGPK = DQSEZ == 0 ? 1 : 0;

  // Floating-point forms (FLOATA, FLOATB); SR's magnitude has 15 bits, so -32768 has none.
  const int32_t DQ0 = float_form(IS, DQMAG);
  const int32_t SRS = sign_mask(SR);
  const int32_t SR0 = float_form(-SRS, apply_sign(SR, SRS) & 0x7FFF);

  // Predictor update (UPB, XOR, UPA2, LIMC, UPA1, LIMD, TRIGB).
  int32_t A2P = 0;
  if (TR) {
    v.A1 = 0;
    v.A2 = 0;
    for (int i = 0; i < 6; ++i) v.B[i] = 0;
  } else {
    const int32_t nonzero = -static_cast<int32_t>(DQMAG != 0);
    for (int i = 0; i < 6; ++i) {
      const int32_t differ = (IS ^ (v.DQ[i] >> 10)) & 1;
      const int32_t UGBn = (128 - (differ << 8)) & nonzero;  // +128 same sign, -128 differing
      v.B[i] = wrap16(v.B[i] - (v.B[i] >> t.leak_shift) + UGBn);
    }
    const int32_t FA1 = v.A1 < -8191 ? -32764 : (v.A1 > 8191 ? 32764 : 4 * v.A1);
    const int32_t FA = PK0 == v.PK1 ? -FA1 : FA1;
    const int32_t UGA2 = SIGPK ? 0 : (FA + (PK0 == v.PK2 ? 16384 : -16384)) >> 7;
    A2P = v.A2 + UGA2 - (v.A2 >> 7);
    if (A2P < -12288) A2P = -12288;
    if (A2P > 12288) A2P = 12288;
    v.A2 = A2P;
    const int32_t UGA1 = SIGPK ? 0 : (PK0 == v.PK1 ? 192 : -192);
    int32_t A1T = v.A1 + UGA1 - (v.A1 >> 8);
    const int32_t A1UL = 15360 - A2P;
    if (A1T > A1UL) A1T = A1UL;
    if (A1T < -A1UL) A1T = -A1UL;
    v.A1 = A1T;
  }
  // DELAY.
  v.PK2 = v.PK1;
  v.PK1 = PK0;
  v.DQ[5] = v.DQ[4];
  v.DQ[4] = v.DQ[3];
  v.DQ[3] = v.DQ[2];
  v.DQ[2] = v.DQ[1];
  v.DQ[1] = v.DQ[0];
  v.DQ[0] = DQ0;
  v.SR2 = v.SR1;
  v.SR1 = SR0;

  // Tone detector (TONE, TRIGB).
  const int32_t TDP = A2P < -11776 ? 1 : 0;
  v.TD = TR ? 0 : TDP;

  // Speed control (FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA).
  const int32_t FI = t.F[IM];
  v.DMS = v.DMS + (((FI << 9) - v.DMS) >> 5);
  v.DML = v.DML + (((FI << 11) - v.DML) >> 7);
  if (TR) {
    v.AP = 256;
  } else {
    const int32_t DIF = (v.DMS << 2) - v.DML;
    const int32_t DIFM = DIF < 0 ? -DIF : DIF;
    const int32_t AX = (Y >= 1536 && DIFM < (v.DML >> 3) && TDP == 0) ? 0 : 1;
    v.AP = v.AP + (((AX << 9) - v.AP) >> 4);
  }

  // Scale factor adaptation (FUNCTW, FILTD, LIMB, FILTE).
  const int32_t WI = t.W[IM];
  int32_t YUT = Y + (((WI << 5) - Y) >> 5);
  if (YUT < 544) YUT = 544;
  if (YUT > 5120) YUT = 5120;
  v.YU = YUT;
  v.YL = v.YL + (((v.YU << 6) - v.YL) >> 6);

  if constexpr (dir == Direction::Encode) {
    return I;
  } else {
    const int32_t SRL = SR < -8192 ? -8192 : (SR > 8191 ? 8191 : SR);
    return SRL * 4;
  }
}

}  // namespace

void G726_Reset(uint8_t *state, int b) {
  store_le32(state + kOffSampleWidth, 2);
  store_le32(state + kOffB, static_cast<uint32_t>(b));
  G726Vars v{};
  v.b = b;
  for (int i = 0; i < 6; ++i) v.DQ[i] = 32;
  v.SR1 = 32;
  v.SR2 = 32;
  v.YL = 34816;
  v.YU = 544;
  store_vars(state, v);
}

int G726_CodeWidth(const uint8_t *state) { return rate_for(load_le32s(state + kOffB)).b; }

int G726_EncodeSample(uint8_t *state, int16_t sample) {
  G726Vars v = load_vars(state);
  const int code = coding_step<Direction::Encode>(v, rate_for(v.b), sample);
  store_vars(state, v);
  return code;
}

int16_t G726_DecodeSample(uint8_t *state, int code) {
  G726Vars v = load_vars(state);
  const int32_t out = coding_step<Direction::Decode>(v, rate_for(v.b), code);
  store_vars(state, v);
  return static_cast<int16_t>(out);
}

void G726_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *bytes) {
  G726Vars v = load_vars(state);
  const RateTables &t = rate_for(v.b);
  const int32_t b = t.b;
  const int count = n & ~1;
  uint8_t *out = bytes;
  int32_t p = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t x = coding_step<Direction::Encode>(v, t, samples[i]);
    // Only the code's bits are replaced; bits above it keep what the buffer held.
    const uint32_t field = static_cast<uint32_t>(t.mask) << p;
    *out = static_cast<uint8_t>((*out & ~field) | (static_cast<uint32_t>(x) << p));
    p += b;
    if (p >= 8) {
      ++out;
      p -= 8;
      if (p > 0) *out = static_cast<uint8_t>(x >> (b - p));
    }
  }
  store_vars(state, v);
}

void G726_DecodeSamples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples) {
  G726Vars v = load_vars(state);
  const RateTables &t = rate_for(v.b);
  const int32_t b = t.b;
  int32_t bits_left = 8 * static_cast<int32_t>(byte_count);
  int32_t p = 0;
  const uint8_t *in = bytes;
  while (bits_left >= b) {
    uint32_t window = in[0];
    if (p + b > 8) window |= static_cast<uint32_t>(in[1]) << 8;  // only when the code reaches it
    const int32_t I = static_cast<int32_t>(window >> p) & t.mask;
    *samples++ = static_cast<int16_t>(coding_step<Direction::Decode>(v, t, I));
    p += b;
    bits_left -= b;
    if (p >= 8) {
      p -= 8;
      ++in;
    }
  }
  store_vars(state, v);
}

// In both reorderings a code is read from bytes at or after the next output byte before that
// byte is written, so one buffer serves as input and output.
int G726_ReorderToMsbFirst(uint8_t *bytes, int b, int16_t byte_count) {
  if (b < 2 || b > 5) return -1;
  const int32_t bits = 8 * static_cast<int32_t>(byte_count);
  if (bits % b != 0) return -1;
  const int32_t codes = bits / b;
  const uint32_t mask = (1u << b) - 1;
  const uint8_t *in = bytes;
  uint8_t *out = bytes;
  int32_t p = 0;
  uint32_t acc = 0;
  int32_t q = 0;
  for (int32_t i = 0; i < codes; ++i) {
    uint32_t window = in[0];
    if (p + b > 8) window |= static_cast<uint32_t>(in[1]) << 8;
    const uint32_t code = (window >> p) & mask;
    p += b;
    if (p >= 8) {
      p -= 8;
      ++in;
    }
    acc = (acc << b) | code;
    q += b;
    if (q >= 8) {
      *out++ = static_cast<uint8_t>(acc >> (q - 8));
      q -= 8;
      acc &= (1u << q) - 1;
    }
  }
  return 0;
}

int G726_ReorderToLsbFirst(uint8_t *bytes, int b, int16_t byte_count) {
  if (b < 2 || b > 5) return -1;
  const int32_t bits = 8 * static_cast<int32_t>(byte_count);
  if (bits % b != 0) return -1;
  const int32_t codes = bits / b;
  const uint32_t mask = (1u << b) - 1;
  const uint8_t *in = bytes;
  uint8_t *out = bytes;
  int32_t p = 0;
  uint32_t acc = 0;
  int32_t q = 0;
  for (int32_t i = 0; i < codes; ++i) {
    uint32_t window = static_cast<uint32_t>(in[0]) << 8;
    if (p + b > 8) window |= in[1];
    const uint32_t code = (window >> (16 - p - b)) & mask;
    p += b;
    if (p >= 8) {
      p -= 8;
      ++in;
    }
    acc |= code << q;
    q += b;
    if (q >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      q -= 8;
    }
  }
  return 0;
}

}  // namespace vx::voice
