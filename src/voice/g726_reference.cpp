// G.726 written plainly, one function per block of the Recommendation's fixed-point
// description, in the order of the coding step. It is the version to read against the
// Recommendation; voice/g726.cpp is the fast one, checked against this one.
//
// Word widths: the quantities that the Recommendation holds in 16-bit two's complement words
// wrap there (the sums of ACCUM, SR, DQ + SEZ and the coefficients B1 .. B6), as in the
// Recommendation and its test sequences; everything else is held in 32 bits, where no value of
// a block that starts from the limits below can overflow.
//
// A caller's block may hold anything. Before a run of steps every field is limited to the
// range that the coding step keeps it in from a reset; a block that went through reset is left
// as it is, and a damaged one cannot drive a shift negative or an index out of its table.

#include "voice/g726_reference.h"

#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "voice/fixed_point.h"
#include "voice/g726_layout.h"

namespace vx::voice::reference {

namespace {

using namespace g726_layout;

// The Recommendation's tables, by rate (b - 2) and magnitude index IM.
// QUAN: the decision levels of log2 |D| - Y, in increasing order; 32767 ends the search.
constexpr int32_t kQuanLevels[4][16] = {
    {261, 32767},
    {8, 218, 331, 32767},
    {-124, 80, 178, 246, 300, 349, 400, 32767},
    {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553, 32767},
};
// RECONST: the reconstruction levels DQLN.
constexpr int32_t kReconst[4][16] = {
    {116, 365},
    {-2048, 135, 273, 373},
    {-2048, 4, 135, 213, 273, 323, 373, 425},
    {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566},
};
// FUNCTW: the scale factor multipliers W.
constexpr int32_t kFunctW[4][16] = {
    {-22, 439},
    {-4, 30, 137, 582},
    {-12, 18, 41, 64, 112, 198, 355, 1122},
    {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696},
};
// FUNCTF: the transition values F.
constexpr int32_t kFunctF[4][16] = {
    {0, 7},
    {0, 1, 2, 7},
    {0, 0, 0, 1, 1, 1, 3, 7},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6},
};

// The state of the coding step, named as in the Recommendation. DQn, SR1 and SR2 are in the
// 11-bit floating-point form: sign bit 10, exponent bits 6-9, mantissa bits 0-5.
struct Fields {
  int32_t b;  // bits per code
  int32_t A1, A2, AP;
  int32_t B[6];  // B1 .. B6
  int32_t DML, DMS;
  int32_t DQ[6];  // DQ1 .. DQ6
  int32_t PK1, PK2;  // 0, or -1 for a negative DQ + SEZ
  int32_t SR1, SR2;
  int32_t TD, YL, YU;
};

// Bits per code from the block's width field; any value gives one of the four rates.
int32_t code_width(const uint8_t *s) { return static_cast<int32_t>((load_le32(s + kOffB) - 2u) & 3u) + 2; }

Fields load(const uint8_t *s) {
  auto get = [s](int off) { return load_le32s(s + off); };
  Fields f;
  f.b = code_width(s);
  f.A1 = clamp32(get(kOffA1), -27648, 27648);  // |A1| <= 15360 - A2P <= 27648
  f.A2 = clamp32(get(kOffA2), -12288, 12288);
  f.AP = clamp32(get(kOffAP), 0, 512);
  f.DML = clamp32(get(kOffDML), 0, 7 << 11);  // averages of F <= 7
  f.DMS = clamp32(get(kOffDMS), 0, 7 << 9);
  for (int i = 0; i < 6; ++i) {
    f.B[i] = wrap16(get(kOffB1 + 4 * i));
    f.DQ[i] = get(kOffDQ1 + 4 * i) & 0x7FF;
  }
  f.PK1 = get(kOffPK1) < 0 ? -1 : 0;
  f.PK2 = get(kOffPK2) < 0 ? -1 : 0;
  f.SR1 = get(kOffSR1) & 0x7FF;
  f.SR2 = get(kOffSR2) & 0x7FF;
  f.TD = get(kOffTD) == 1 ? 1 : 0;
  f.YL = clamp32(get(kOffYL), 544 << 6, 5120 << 6);  // follows YU << 6
  f.YU = clamp32(get(kOffYU), 544, 5120);
  return f;
}

void store(uint8_t *s, const Fields &f) {
  auto put = [s](int off, int32_t x) { store_le32(s + off, static_cast<uint32_t>(x)); };
  put(kOffA1, f.A1);
  put(kOffA2, f.A2);
  put(kOffAP, f.AP);
  for (int i = 0; i < 6; ++i) {
    put(kOffB1 + 4 * i, f.B[i]);
    put(kOffDQ1 + 4 * i, f.DQ[i]);
  }
  put(kOffDML, f.DML);
  put(kOffDMS, f.DMS);
  put(kOffPK1, f.PK1);
  put(kOffPK2, f.PK2);
  put(kOffSR1, f.SR1);
  put(kOffSR2, f.SR2);
  put(kOffTD, f.TD);
  put(kOffYL, f.YL);
  put(kOffYU, f.YU);
}

// Exponent of a magnitude: the number of its significant bits (0 for 0).
int32_t exponent(int32_t mag) {
  int32_t e = 0;
  while ((mag >> e) != 0) ++e;
  return e;
}

// --- Adaptive speed control and scale factor (first half) ---

// LIMA: the speed control parameter limited to 64.
int32_t LIMA(int32_t AP) { return AP > 256 ? 64 : AP >> 2; }

// MIX: the scale factor, a mix of the fast and the slow one by AL (division truncates to zero).
int32_t MIX(int32_t AL, int32_t YU, int32_t YL) {
  const int32_t YLP = YL >> 6;
  return YLP + (AL * (YU - YLP)) / 64;
}

// --- Adaptive predictor ---

// FMULT: a predictor coefficient An (16-bit two's complement) times a value SRn in
// floating-point form; the product's magnitude is kept to 15 bits.
int32_t FMULT(int32_t An, int32_t SRn) {
  const int32_t AnS = An < 0 ? 1 : 0;
  const int32_t AnMAG = (AnS ? -(An >> 2) : An >> 2) & 8191;
  const int32_t AnEXP = exponent(AnMAG);
  const int32_t AnMANT = AnMAG == 0 ? 32 : (AnMAG << 6) >> AnEXP;
  const int32_t SRnS = (SRn >> 10) & 1;
  const int32_t SRnEXP = (SRn >> 6) & 15;
  const int32_t SRnMANT = SRn & 63;
  const int32_t WAnS = SRnS ^ AnS;
  const int32_t WAnEXP = SRnEXP + AnEXP;
  const int32_t WAnMANT = ((SRnMANT * AnMANT) + 48) >> 4;
  const int32_t WAnMAG =
      WAnEXP <= 26 ? (WAnMANT << 7) >> (26 - WAnEXP) : ((WAnMANT << 7) << (WAnEXP - 26)) & 32767;
  return WAnS ? -WAnMAG : WAnMAG;
}

// ACCUM: the zero section's estimate SEZ and the signal estimate SE from the eight products;
// the sums are 16-bit words.
struct Estimates {
  int32_t SE, SEZ;
};
Estimates ACCUM(const int32_t (&WB)[6], int32_t WA1, int32_t WA2) {
  int32_t SEZI = 0;
  for (int i = 0; i < 6; ++i) SEZI = wrap16(SEZI + WB[i]);
  const int32_t SEI = wrap16(SEZI + WA1 + WA2);
  return {SEI >> 1, SEZI >> 1};
}

// --- Quantizer (encoder only) ---

// SUBTA: the difference signal of the 14-bit input and the estimate.
int32_t SUBTA(int32_t SL, int32_t SE) { return SL - SE; }

// LOG: log2 of |D| with 7 fractional bits, and D's sign.
struct LogDifference {
  int32_t DL, DS;
};
LogDifference LOG(int32_t D) {
  const int32_t DS = D < 0 ? 1 : 0;
  const int32_t DQM = (DS ? -D : D) & 0x7FFF;
  const int32_t EXP = DQM == 0 ? 0 : exponent(DQM) - 1;
  const int32_t MANT = ((DQM << 7) >> EXP) & 127;
  return {(EXP << 7) + MANT, DS};
}

// SUBTB: the log difference normalised by the scale factor.
int32_t SUBTB(int32_t DL, int32_t Y) { return DL - (Y >> 2); }

// QUAN: the code for the normalised log difference. At 24, 32 and 40 kbit/s the interval below
// the first level gives the all-ones code whatever the sign.
int32_t QUAN(int32_t DLN, int32_t DS, int32_t b) {
  const int32_t *levels = kQuanLevels[b - 2];
  const int32_t all_ones = (1 << b) - 1;
  int32_t k = 0;
  while (levels[k] <= DLN) ++k;
  if (b == 2) return DS ? 3 - k : k;
  if (k == 0) return all_ones;
  return DS ? all_ones - k : k;
}

// --- Inverse quantizer ---

// The sign bit of a code and its magnitude index IM.
int32_t code_sign(int32_t I, int32_t b) { return I >> (b - 1); }
int32_t magnitude_index(int32_t I, int32_t b) { return code_sign(I, b) ? (1 << b) - 1 - I : I; }

// RECONST: the reconstruction level of a code, in the log domain.
int32_t RECONST(int32_t I, int32_t b) { return kReconst[b - 2][magnitude_index(I, b)]; }

// ADDA: the level scaled back by the scale factor.
int32_t ADDA(int32_t DQLN, int32_t Y) { return DQLN + (Y >> 2); }

// ANTILOG: the quantized difference in sign-magnitude form, sign bit 15 (the code's sign, also
// for a magnitude of 0), magnitude bits 0-14.
int32_t ANTILOG(int32_t DQL, int32_t DQS) {
  const int32_t DEX = (DQL >> 7) & 15;
  const int32_t DMN = DQL & 127;
  const int32_t DQT = (1 << 7) + DMN;
  const int32_t DQMAG = DQL < 0 ? 0 : (DQT << 7) >> (14 - DEX);
  return (DQS << 15) + DQMAG;
}

int32_t dq_magnitude(int32_t DQ) { return DQ & 0x7FFF; }
int32_t dq_sign(int32_t DQ) { return DQ >> 15; }
// DQ as a two's complement value.
int32_t dq_value(int32_t DQ) { return dq_sign(DQ) ? -dq_magnitude(DQ) : dq_magnitude(DQ); }

// --- Tone and transition detector (first half) ---

// TRANS: 1 when a tone (TD = 1) has just ended, the quantized difference exceeding a threshold
// taken from the slow scale factor.
int32_t TRANS(int32_t TD, int32_t YL, int32_t DQ) {
  const int32_t DQMAG = dq_magnitude(DQ);
  const int32_t YLINT = YL >> 15;
  const int32_t YLFRAC = (YL >> 10) & 31;
  const int32_t THR1 = (32 + YLFRAC) << YLINT;
  const int32_t THR2 = YLINT > 9 ? 31 << 10 : THR1;
  const int32_t DQTHR = (THR2 + (THR2 >> 1)) >> 1;
  return TD == 1 && DQMAG > DQTHR ? 1 : 0;
}

// --- Reconstruction ---

// ADDB: the reconstructed signal, a 16-bit word.
int32_t ADDB(int32_t DQ, int32_t SE) { return wrap16(SE + dq_value(DQ)); }

// ADDC: the sign of DQ + SEZ (PK0: 0 or -1) and whether it is zero (SIGPK).
struct PartialSign {
  int32_t PK0, SIGPK;
};
PartialSign ADDC(int32_t DQ, int32_t SEZ) {
  const int32_t DQSEZ = wrap16(SEZ + dq_value(DQ));
  return {DQSEZ < 0 ? -1 : 0, DQSEZ == 0 ? 1 : 0};
}

// The floating-point form of a sign and a magnitude below 2^15.
int32_t float_form(int32_t sign, int32_t MAG) {
  const int32_t EXP = exponent(MAG);
  const int32_t MANT = MAG == 0 ? 32 : (MAG << 6) >> EXP;
  return (sign << 10) + (EXP << 6) + MANT;
}

// FLOATA: DQ in floating-point form.
int32_t FLOATA(int32_t DQ) { return float_form(dq_sign(DQ), dq_magnitude(DQ)); }

// FLOATB: SR in floating-point form; its magnitude is kept to 15 bits, so -32768 has none.
int32_t FLOATB(int32_t SR) {
  const int32_t SRS = SR < 0 ? 1 : 0;
  return float_form(SRS, (SRS ? -SR : SR) & 0x7FFF);
}

// --- Predictor update ---

// XOR: 1 when the signs of DQ and of a history value DQn (floating-point form) differ.
int32_t XOR(int32_t DQn, int32_t DQ) { return ((DQn >> 10) & 1) ^ dq_sign(DQ); }

// UPB: one zero coefficient's update, a leak and a step of +-128 towards the sign agreement
// (none for a zero DQ); the leak is slower at 40 kbit/s. The coefficient is a 16-bit word.
int32_t UPB(int32_t b, int32_t Bn, int32_t DQ, int32_t DQn) {
  const int32_t UGBn = dq_magnitude(DQ) == 0 ? 0 : (XOR(DQn, DQ) ? -128 : 128);
  const int32_t ULBn = b == 5 ? Bn >> 9 : Bn >> 8;
  return wrap16(Bn + UGBn - ULBn);
}

// UPA2: the second pole coefficient's update, from the signs of DQ + SEZ now (PK0) and one and
// two samples back (PK1, PK2), with the first coefficient's term limited to +-8191.
int32_t UPA2(int32_t PK0, int32_t PK1, int32_t PK2, int32_t A1, int32_t A2, int32_t SIGPK) {
  const int32_t PKS1 = PK0 ^ PK1;  // nonzero when the signs differ
  const int32_t PKS2 = PK0 ^ PK2;
  const int32_t UGA2A = PKS2 ? -16384 : 16384;
  const int32_t FA1 = A1 < -8191 ? -32764 : (A1 > 8191 ? 32764 : 4 * A1);
  const int32_t FA = PKS1 ? FA1 : -FA1;
  const int32_t UGA2B = UGA2A + FA;
  const int32_t UGA2 = SIGPK ? 0 : UGA2B >> 7;
  const int32_t ULA2 = A2 >> 7;
  return A2 + UGA2 - ULA2;
}

// LIMC: the second pole coefficient limited to +-12288.
int32_t LIMC(int32_t A2T) { return clamp32(A2T, -12288, 12288); }

// UPA1: the first pole coefficient's update, +-192 by the agreement of PK0 and PK1.
int32_t UPA1(int32_t PK0, int32_t PK1, int32_t A1, int32_t SIGPK) {
  const int32_t UGA1 = SIGPK ? 0 : ((PK0 ^ PK1) ? -192 : 192);
  const int32_t ULA1 = A1 >> 8;
  return A1 + UGA1 - ULA1;
}

// LIMD: the first pole coefficient limited by the second: |A1| <= 15360 - A2.
int32_t LIMD(int32_t A1T, int32_t A2P) {
  const int32_t A1UL = 15360 - A2P;
  return clamp32(A1T, -A1UL, A1UL);
}

// --- Tone and transition detector (second half) ---

// TONE: a tone is present when the second pole coefficient is strongly negative.
int32_t TONE(int32_t A2P) { return A2P < -11776 ? 1 : 0; }

// TRIGB: a transition sets the detector's output (and, in the caller, the coefficients) to 0.
int32_t TRIGB(int32_t TR, int32_t TDP) { return TR ? 0 : TDP; }

// --- Adaptive speed control (second half) ---

// FUNCTF: the transition value of a code.
int32_t FUNCTF(int32_t I, int32_t b) { return kFunctF[b - 2][magnitude_index(I, b)]; }

// FILTA: the short-term average of F.
int32_t FILTA(int32_t FI, int32_t DMS) { return DMS + (((FI << 9) - DMS) >> 5); }

// FILTB: the long-term average of F.
int32_t FILTB(int32_t FI, int32_t DML) { return DML + (((FI << 11) - DML) >> 7); }

// SUBTC: 0 when the averages agree and the scale factor is large and no tone is present, else 1.
int32_t SUBTC(int32_t DMSP, int32_t DMLP, int32_t TDP, int32_t Y) {
  const int32_t DIF = (DMSP << 2) - DMLP;
  const int32_t DIFM = DIF < 0 ? -DIF : DIF;
  const int32_t DTHR = DMLP >> 3;
  return (Y >= 1536 && DIFM < DTHR && TDP == 0) ? 0 : 1;
}

// FILTC: the speed control parameter follows AX.
int32_t FILTC(int32_t AX, int32_t AP) { return AP + (((AX << 9) - AP) >> 4); }

// TRIGA: a transition sets the speed control parameter to 256 (fast adaptation).
int32_t TRIGA(int32_t TR, int32_t APP) { return TR ? 256 : APP; }

// --- Quantizer scale factor adaptation (second half) ---

// FUNCTW: the scale factor multiplier of a code.
int32_t FUNCTW(int32_t I, int32_t b) { return kFunctW[b - 2][magnitude_index(I, b)]; }

// FILTD: the fast scale factor follows the multiplier.
int32_t FILTD(int32_t WI, int32_t Y) { return Y + (((WI << 5) - Y) >> 5); }

// LIMB: the fast scale factor limited to 544 .. 5120.
int32_t LIMB(int32_t YUT) { return clamp32(YUT, 544, 5120); }

// FILTE: the slow scale factor follows the fast one.
int32_t FILTE(int32_t YUP, int32_t YL) { return YL + (((YUP << 6) - YL) >> 6); }

// --- The coding step ---

// Everything after the code is known, shared by the encoder and the decoder: I is the code,
// Y, SE and SEZ this step's scale factor and estimates. Returns SR.
int32_t reconstruct_and_adapt(Fields &f, int32_t I, int32_t Y, int32_t SE, int32_t SEZ) {
  const int32_t b = f.b;
  const int32_t DQ = ANTILOG(ADDA(RECONST(I, b), Y), code_sign(I, b));
  const int32_t TR = TRANS(f.TD, f.YL, DQ);
  const int32_t SR = ADDB(DQ, SE);
  const PartialSign pk = ADDC(DQ, SEZ);
  const int32_t DQ0 = FLOATA(DQ);
  const int32_t SR0 = FLOATB(SR);

  const int32_t A2P = LIMC(UPA2(pk.PK0, f.PK1, f.PK2, f.A1, f.A2, pk.SIGPK));
  if (TR) {
    f.A1 = 0;
    f.A2 = 0;
    for (int32_t &Bn : f.B) Bn = 0;
  } else {
    for (int i = 0; i < 6; ++i) f.B[i] = UPB(b, f.B[i], DQ, f.DQ[i]);
    f.A1 = LIMD(UPA1(pk.PK0, f.PK1, f.A1, pk.SIGPK), A2P);
    f.A2 = A2P;
  }

  // DELAY.
  f.PK2 = f.PK1;
  f.PK1 = pk.PK0;
  for (int i = 5; i > 0; --i) f.DQ[i] = f.DQ[i - 1];
  f.DQ[0] = DQ0;
  f.SR2 = f.SR1;
  f.SR1 = SR0;

  const int32_t TDP = TONE(A2P);
  f.TD = TRIGB(TR, TDP);

  const int32_t FI = FUNCTF(I, b);
  f.DMS = FILTA(FI, f.DMS);
  f.DML = FILTB(FI, f.DML);
  f.AP = TRIGA(TR, FILTC(SUBTC(f.DMS, f.DML, TDP, Y), f.AP));

  f.YU = LIMB(FILTD(FUNCTW(I, b), Y));
  f.YL = FILTE(f.YU, f.YL);
  return SR;
}

// The scale factor and the estimates that start every step.
struct StepStart {
  int32_t Y, SE, SEZ;
};
StepStart start_step(const Fields &f) {
  const int32_t Y = MIX(LIMA(f.AP), f.YU, f.YL);
  int32_t WB[6];
  for (int i = 0; i < 6; ++i) WB[i] = FMULT(f.B[i], f.DQ[i]);
  const Estimates e = ACCUM(WB, FMULT(f.A1, f.SR1), FMULT(f.A2, f.SR2));
  return {Y, e.SE, e.SEZ};
}

// Encoder: a 16-bit sample, taken to 14 bits, gives a code.
int32_t encode_step(Fields &f, int16_t sample) {
  const StepStart s = start_step(f);
  const LogDifference d = LOG(SUBTA(sample >> 2, s.SE));
  const int32_t I = QUAN(SUBTB(d.DL, s.Y), d.DS, f.b);
  reconstruct_and_adapt(f, I, s.Y, s.SE, s.SEZ);
  return I;
}

// Decoder: a code (its low b bits) gives a 16-bit sample: SR limited to 14 bits, times 4.
int16_t decode_step(Fields &f, int code) {
  const StepStart s = start_step(f);
  const int32_t SR = reconstruct_and_adapt(f, code & ((1 << f.b) - 1), s.Y, s.SE, s.SEZ);
  return static_cast<int16_t>(clamp32(SR, -8192, 8191) * 4);
}

// The codes of a payload read least significant bit first: floor(8N / b) of them.
std::vector<uint32_t> read_lsb_first(const uint8_t *bytes, int32_t N, int32_t b) {
  std::vector<uint32_t> codes;
  for (int32_t bit = 0; bit + b <= 8 * N; bit += b) {
    uint32_t code = 0;
    for (int32_t j = 0; j < b; ++j) code |= static_cast<uint32_t>((bytes[(bit + j) / 8] >> ((bit + j) % 8)) & 1) << j;
    codes.push_back(code);
  }
  return codes;
}

}  // namespace

void G726_Reset(uint8_t *state, int b) {
  auto put = [state](int off, int32_t x) { store_le32(state + off, static_cast<uint32_t>(x)); };
  put(kOffSampleWidth, 2);
  put(kOffB, b);
  Fields f{};
  f.b = b;
  for (int i = 0; i < 6; ++i) f.DQ[i] = 32;  // 32: zero in floating-point form
  f.SR1 = 32;
  f.SR2 = 32;
  f.YL = 34816;
  f.YU = 544;
  store(state, f);
}

int G726_EncodeSample(uint8_t *state, int16_t sample) {
  Fields f = load(state);
  const int32_t I = encode_step(f, sample);
  store(state, f);
  return I;
}

int16_t G726_DecodeSample(uint8_t *state, int code) {
  Fields f = load(state);
  const int16_t out = decode_step(f, code);
  store(state, f);
  return out;
}

// Codes packed least significant bit first: each code's bits go into the current byte from bit
// p up, the rest of the byte kept; a code that does not fit continues in the low bits of the
// next byte, which it writes whole (zeros above).
void G726_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *bytes) {
  Fields f = load(state);
  const int32_t b = f.b;
  const int32_t count = n & ~1;  // even counts only
  int32_t p = 0;
  uint8_t *byte = bytes;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x = encode_step(f, samples[k]);
    const int32_t field = ((1 << b) - 1) << p;
    *byte = static_cast<uint8_t>((*byte & ~field) | ((x << p) & 0xFF));
    p += b;
    if (p >= 8) {
      ++byte;
      p -= 8;
      if (p > 0) *byte = static_cast<uint8_t>(x >> (b - p));
    }
  }
  store(state, f);
}

void G726_DecodeSamples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples) {
  if (byte_count <= 0) return;
  Fields f = load(state);
  for (uint32_t code : read_lsb_first(bytes, byte_count, f.b)) *samples++ = decode_step(f, static_cast<int>(code));
  store(state, f);
}

// Both reorderings read every code first and then write them back in the other order.
int G726_ReorderToMsbFirst(uint8_t *bytes, int b, int16_t byte_count) {
  if (b < 2 || b > 5 || (8 * byte_count) % b != 0) return -1;
  if (byte_count <= 0) return 0;
  const std::vector<uint32_t> codes = read_lsb_first(bytes, byte_count, b);
  int32_t bit = 0;  // from the most significant bit of byte 0 down
  for (uint32_t code : codes) {
    for (int32_t j = b - 1; j >= 0; --j, ++bit) {
      uint8_t &out = bytes[bit / 8];
      const int shift = 7 - bit % 8;
      out = static_cast<uint8_t>((out & ~(1 << shift)) | (((code >> j) & 1) << shift));
    }
  }
  return 0;
}

int G726_ReorderToLsbFirst(uint8_t *bytes, int b, int16_t byte_count) {
  if (b < 2 || b > 5 || (8 * byte_count) % b != 0) return -1;
  if (byte_count <= 0) return 0;
  std::vector<uint32_t> codes;
  for (int32_t bit = 0; bit + b <= 8 * byte_count; bit += b) {
    uint32_t code = 0;
    for (int32_t j = 0; j < b; ++j) code = (code << 1) | ((bytes[(bit + j) / 8] >> (7 - (bit + j) % 8)) & 1);
    codes.push_back(code);
  }
  int32_t bit = 0;
  for (uint32_t code : codes) {
    for (int32_t j = 0; j < b; ++j, ++bit) {
      uint8_t &out = bytes[bit / 8];
      const int shift = bit % 8;
      out = static_cast<uint8_t>((out & ~(1 << shift)) | (((code >> j) & 1) << shift));
    }
  }
  return 0;
}

}  // namespace vx::voice::reference
