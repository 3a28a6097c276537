// G.726 ADPCM engine on 16-bit uniform PCM, one decoding and one encoding step, each shared by
// all four rates, and the least-significant-bit-first code packing with its in-place reorderings.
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
#include <iterator>
#include <utility>
#include <cstdint>

#include "common/byte_order.h"
#include "voice/fixed_point.h"
#include "voice/g726_layout.h"

namespace vx::voice {

namespace {

using namespace g726_layout;

// Per-rate tables, indexed by the magnitude index IM (decision levels: QUAN, in increasing order).
// The rate is a template argument, so that every table size, the mask and the leak shift are
// constants in the coding loop.
template <int b>
struct Rate;

template <>
struct Rate<2> {
  static constexpr int32_t levels[] = {261};
  static constexpr int32_t DQLN[] = {116, 365};
  static constexpr int32_t W[] = {-22, 439};
  static constexpr int32_t F[] = {0, 7};
};

template <>
struct Rate<3> {
  static constexpr int32_t levels[] = {8, 218, 331};
  static constexpr int32_t DQLN[] = {-2048, 135, 273, 373};
  static constexpr int32_t W[] = {-4, 30, 137, 582};
  static constexpr int32_t F[] = {0, 1, 2, 7};
};

template <>
struct Rate<4> {
  static constexpr int32_t levels[] = {-124, 80, 178, 246, 300, 349, 400};
  static constexpr int32_t DQLN[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
  static constexpr int32_t W[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
  static constexpr int32_t F[] = {0, 0, 0, 1, 1, 1, 3, 7};
};

template <>
struct Rate<5> {
  static constexpr int32_t levels[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445,
                                       475,  502, 528, 553};
  static constexpr int32_t DQLN[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                                     358,   395, 429, 459, 488, 514, 539, 566};
  static constexpr int32_t W[] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};
  static constexpr int32_t F[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};
};

template <int b>
constexpr bool tables_fit() {
  using R = Rate<b>;
  constexpr int n = 1 << (b - 1);
  if (std::size(R::levels) != n - 1 || std::size(R::DQLN) != n || std::size(R::W) != n ||
      std::size(R::F) != n)
    return false;
  for (int i = 1; i < n - 1; ++i)
    if (R::levels[i] <= R::levels[i - 1]) return false;  // the search counts levels <= DLN
  return true;
}
static_assert(tables_fit<2>() && tables_fit<3>() && tables_fit<4>() && tables_fit<5>());

// Calls f(0), f(1), ... f(N - 1) as straight-line code: the six-term loops of the coding step
// and the decision-level count are short and hot, and unrolled their indices become constants.
template <int N, typename F>
[[gnu::always_inline]] inline void unrolled(F &&f) {
  [&]<int... i>(std::integer_sequence<int, i...>) { (f(i), ...); }(std::make_integer_sequence<int, N>{});
}

// The step is written without data-dependent branches where the data is noise-like (signs,
// magnitudes): selects become masks so that the compiler emits no jumps for them.

// floor(log2(x)) of a nonzero x. The leading zero count is at most 31, so 31 minus it is 31 XOR
// it, which the compiler makes a single bit-scan instruction.
[[gnu::always_inline]] inline int32_t floor_log2(uint32_t x) { return std::countl_zero(x) ^ 31; }

// Bit length of a non-negative value below 2^30: 0 for 0, else floor(log2) + 1. It equals
// floor(log2(2 mag + 1)), whose argument is never zero, so no zero test is needed.
[[gnu::always_inline]] inline int32_t bit_length(int32_t mag) {
  return floor_log2(static_cast<uint32_t>(2 * mag + 1));
}

// Mantissa of a magnitude below 2^26 with exponent EXP = its bit length: the top six bits,
// 32 to 63. Zero gives 0 from the shift; bit 5 is set in every other case, so OR-ing in 32
// turns only zero into 32.
[[gnu::always_inline]] inline int32_t mantissa(int32_t mag, int32_t EXP) {
  return ((mag << 6) >> EXP) | 32;
}

// Floating-point form of a magnitude below 2^15 and a sign bit: sign bit 10, exponent bits 6-9,
// mantissa bits 0-5.
[[gnu::always_inline]] inline int32_t float_form(int32_t sign, int32_t mag) {
  const int32_t EXP = bit_length(mag);
  return (sign << 10) + (EXP << 6) + mantissa(mag, EXP);
}

// The eight FMULTs of a step run side by side in two four-lane vectors (the compiler's vector
// extension, SSE2 on x86):
//   low lanes:  B1 B2 B3 B4  times  DQ1 DQ2 DQ3 DQ4
//   high lanes: B5 B6 A2 A1  times  DQ5 DQ6 SR2 SR1
// The coefficients stay in these lanes from step to step; the values are kept in the block's
// floating-point form and move one lane along per step.
template <typename To, typename From>
[[gnu::always_inline]] inline To convert(From x) {
  return __builtin_convertvector(x, To);
}

template <int... lanes, typename V>
[[gnu::always_inline]] inline V shuffle(V a, V b) {
  return __builtin_shufflevector(a, b, lanes...);
}

// FMULT without per-lane bit counts or variable shifts, which SSE2 does not have: a float's
// exponent field gives a magnitude's bit length and its top fraction bits the mantissa, and the
// final shift is a multiplication by a power of two. Every float below holds an integer below
// 2^24 or an integer times a power of two (2^-23 to 2^5), so no operation rounds, whatever the
// rounding mode, and no value is subnormal.

// Coefficients An normalised for FMULT: the magnitude of An >> 2 kept to 13 bits (so AnEXP <= 13
// and -32768 has magnitude 0), its mantissa AnMANT (32 to 63, 32 for zero) and AnEXP in a float's
// exponent field, biased so that adding SRnEXP << 23 gives 2^(AnEXP + SRnEXP - 23).
struct CoefLanes {
  i32x4 MANT;
  i32x4 EXP_field;
  i32x4 sign;  // 0, or -1 for a negative An
};

[[gnu::always_inline]] inline CoefLanes normalise(i32x4 An) {
  const i32x4 AnS = An >> 31;
  const i32x4 AnMAG = (((An >> 2) ^ AnS) - AnS) & 8191;
  // The top five fraction bits of the float AnMAG are AnMANT - 32; 0.0f has none.
  const i32x4 MANT = ((std::bit_cast<i32x4>(convert<f32x4>(AnMAG)) >> 18) & 31) | 32;
  // 2 AnMAG + 1 has the exponent floor(log2) = AnEXP, also for zero; its field is
  // (AnEXP + 127) << 23.
  const i32x4 EXP_field = (std::bit_cast<i32x4>(convert<f32x4>(2 * AnMAG + 1)) & 0x7F800000) - (23 << 23);
  return {MANT, EXP_field, AnS};
}

// Four values in floating-point form times four normalised coefficients. WAnEXP = AnEXP +
// SRnEXP <= 28, and the product's magnitude (WAnMANT << 7) shifted by WAnEXP - 26 (left beyond
// 0, kept to 15 bits) is WAnMANT * 2^(WAnEXP - 19) rounded down, below 2^17, then masked. With
// WAnMANT = (SRnMANT * AnMANT + 48) >> 4, that is ((SRnMANT * AnMANT + 48) AND ~15) times
// 2^(WAnEXP - 23), rounded down.
[[gnu::always_inline]] inline i32x4 fmult(const CoefLanes &An, i32x4 SRn, i32x4 SRn_sign) {
  // Both mantissas are below 64, so a 16-bit multiply of each lane's halves gives the product in
  // the low half and 0 in the high half.
  const i32x4 product = std::bit_cast<i32x4>(std::bit_cast<u16x8>(SRn & 63) * std::bit_cast<u16x8>(An.MANT));
  const i32x4 SRnEXP = (SRn >> 6) & 15;
  const f32x4 scale = std::bit_cast<f32x4>(An.EXP_field + (SRnEXP << 23));  // 2^(WAnEXP - 23)
  const i32x4 WAnMAG = convert<i32x4>(convert<f32x4>((product + 48) & ~15) * scale) & 0x7FFF;
  const i32x4 WAnS = An.sign ^ SRn_sign;
  return (WAnMAG ^ WAnS) - WAnS;
}

// Sign bit 10 of values in floating-point form as 0 or -1.
[[gnu::always_inline]] inline i32x4 sign_of_float(i32x4 f) {
  return std::bit_cast<i32x4>(std::bit_cast<u32x4>(f) << 21) >> 31;
}

// The engine's fields as locals for a run of steps.
struct G726Vars {
  i32x4 coef_lo, coef_hi;   // B1 B2 B3 B4 | B5 B6 A2 A1
  i32x4 value_lo, value_hi;  // DQ1 DQ2 DQ3 DQ4 | DQ5 DQ6 SR2 SR1, floating-point form
  int32_t A1, A2, AP;
  int32_t DML, DMS;
  int32_t PK1, PK2;
  int32_t TD, YL, YU;
};

enum class Direction { Encode, Decode };

// The decoder's step: input is a code (low b bits used), the result is the 16-bit output sample.
// Scale factor (LIMA, MIX) from the previous step's YU, YL and AP.
[[gnu::always_inline]] inline int32_t scale_factor(const G726Vars &v) {
  const int32_t AL = v.AP > 256 ? 64 : v.AP >> 2;
  const int32_t YLP = v.YL >> 6;
  return YLP + (AL * (v.YU - YLP)) / 64;
}

// Transition detector (TRANS), on the previous TD and YL: 1 when a tone has just ended. TD is
// rarely set, so the threshold is worked out only then.
[[gnu::always_inline]] inline int32_t transition(const G726Vars &v, int32_t DQMAG) {
  if (v.TD != 1) [[likely]]
    return 0;
  const int32_t YLINT = v.YL >> 15;
  const int32_t YLFRAC = (v.YL >> 10) & 31;
  const int32_t THR = YLINT <= 9 ? (32 + YLFRAC) << YLINT : 31 << 10;
  const int32_t DQTHR = (THR + (THR >> 1)) >> 1;
  return DQMAG > DQTHR ? 1 : 0;
}

// The end of every step: tone detector, speed control and scale factor adaptation, on the
// code's magnitude index IM, this step's Y, the transition TR and the new A2.
template <int b>
[[gnu::always_inline]] inline void adapt(G726Vars &v, int32_t IM, int32_t Y, int32_t TR, int32_t A2P) {
  using R = Rate<b>;
  // Tone detector (TONE, TRIGB).
  const int32_t TDP = A2P < -11776 ? 1 : 0;
  v.TD = TR ? 0 : TDP;

  // Speed control (FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA).
  const int32_t FI = R::F[IM];
  v.DMS = v.DMS + (((FI << 9) - v.DMS) >> 5);
  v.DML = v.DML + (((FI << 11) - v.DML) >> 7);
  if (TR) [[unlikely]] {
    v.AP = 256;
  } else {
    const int32_t DIF = (v.DMS << 2) - v.DML;
    const int32_t DIFM = DIF < 0 ? -DIF : DIF;
    const int32_t AX = ((Y >= 1536) & (DIFM < (v.DML >> 3)) & (TDP == 0)) ? 0 : 1;
    v.AP = v.AP + (((AX << 9) - v.AP) >> 4);
  }

  // Scale factor adaptation (FUNCTW, FILTD, LIMB, FILTE).
  const int32_t WI = R::W[IM];
  v.YU = clamp32(Y + (((WI << 5) - Y) >> 5), 544, 5120);
  v.YL = v.YL + (((v.YU << 6) - v.YL) >> 6);
}

// TRIGB: a transition clears the predictor's coefficients.
[[gnu::always_inline]] inline void clear_predictor(G726Vars &v) {
  v.A1 = 0;
  v.A2 = 0;
  v.coef_lo = i32x4{};
  v.coef_hi = i32x4{};
}

// DELAY: PK2 = PK1, PK1 = PK0; DQ6 .. DQ2 = DQ5 .. DQ1, DQ1 = DQ0; SR2 = SR1, SR1 = SR0, with DQ0
// in lane 0 and SR0 in lane 2 of produced. Each shuffle takes two lanes from each of its
// operands, which SSE2 does in one instruction.
[[gnu::always_inline]] inline void delay(G726Vars &v, int32_t PK0, i32x4 produced) {
  v.PK2 = v.PK1;
  v.PK1 = PK0;
  const i32x4 old_lo = v.value_lo, old_hi = v.value_hi;
  const i32x4 DQ4_DQ5 = shuffle<3, 3, 4, 4>(old_lo, old_hi);    // DQ4 DQ4 DQ5 DQ5
  const i32x4 SR1_SR0 = shuffle<3, 3, 6, 6>(old_hi, produced);  // SR1 SR1 SR0 SR0
  v.value_hi = shuffle<0, 2, 4, 6>(DQ4_DQ5, SR1_SR0);
  v.value_lo = shuffle<4, 0, 1, 2>(old_lo, produced);
}

template <int b>
[[gnu::always_inline]] inline int32_t decode_step(G726Vars &v, int32_t code) {
  using R = Rate<b>;
  constexpr int32_t mask = (1 << b) - 1;

  const int32_t Y = scale_factor(v);

  // Prediction (FMULT, ACCUM).
  const i32x4 sign_lo = sign_of_float(v.value_lo);
  const i32x4 sign_hi = sign_of_float(v.value_hi);
  const i32x4 prod_lo = fmult(normalise(v.coef_lo), v.value_lo, sign_lo);
  const i32x4 prod_hi = fmult(normalise(v.coef_hi), v.value_hi, sign_hi);
  const i32x4 zero_part = prod_lo + (prod_hi & i32x4{-1, -1, 0, 0});
  const i32x4 halves = zero_part + shuffle<2, 3, 0, 1>(zero_part, zero_part);
  const int32_t SZ = wrap16(halves[0] + halves[1]);
  const int32_t SEZ = SZ >> 1;
  const int32_t SE = wrap16(SZ + prod_hi[2] + prod_hi[3]) >> 1;

  const int32_t I = code & mask;
  const int32_t IS = I >> (b - 1);
  const int32_t IM = I ^ (mask & -IS);  // 2^b - 1 - I for a negative code

  // Inverse quantizer (RECONST, ADDA, ANTILOG).
  const int32_t DQL = R::DQLN[IM] + (Y >> 2);
  const int32_t DQLP = DQL & ~sign_mask(DQL);  // a negative level gives magnitude 0 below
  const int32_t DQMAG = (((128 + (DQLP & 127)) << 7) >> (14 - ((DQLP >> 7) & 15))) & ~sign_mask(DQL);
  const int32_t DQ = apply_sign(DQMAG, -IS);

  const int32_t TR = transition(v, DQMAG);

  // Reconstruction (ADDB, ADDC).
  const int32_t SR = wrap16(SE + DQ);
  const int32_t DQSEZ = wrap16(SEZ + DQ);
  const int32_t PK0 = sign_mask(DQSEZ);               // about as often -1 as 0
  const int32_t SIGPK = -static_cast<int32_t>(DQSEZ == 0);  // as a mask

  // Floating-point forms (FLOATA, FLOATB); SR's magnitude has 15 bits, so -32768 has none.
  const int32_t DQ0 = float_form(IS, DQMAG);
  const int32_t SRS = sign_mask(SR);
  const int32_t SR0 = float_form(-SRS, apply_sign(SR, SRS) & 0x7FFF);

  // Predictor update (UPB, XOR, UPA2, LIMC, UPA1, LIMD, TRIGB).
  int32_t A2P = 0;
  if (TR) [[unlikely]] {
    clear_predictor(v);
  } else {
    // UPB on the six B lanes (the two pole lanes are replaced below): +128 for the same sign,
    // -128 for differing signs, 0 when DQ's magnitude is 0.
    constexpr int32_t leak_shift = b == 5 ? 9 : 8;
    const int32_t nonzero = -static_cast<int32_t>(DQMAG != 0);
    auto upb = [&](i32x4 Bn, i32x4 DQn_sign) {
      const i32x4 differ = -IS ^ DQn_sign;  // -1 where the signs differ
      const i32x4 UGBn = ((128 ^ differ) - differ) & nonzero;
      return wrap16(Bn - (Bn >> leak_shift) + UGBn);
    };
    v.coef_lo = upb(v.coef_lo, sign_lo);
    v.coef_hi = upb(v.coef_hi, sign_hi);

    // PK0's sign is a coin toss on speech, so the signs enter as masks, not as branches.
    const int32_t differ1 = PK0 ^ v.PK1;  // -1 where PK0 and PK1 differ
    const int32_t differ2 = PK0 ^ v.PK2;
    const int32_t FA1 = 4 * clamp32(v.A1, -8191, 8191);
    const int32_t FA = apply_sign(FA1, ~differ1);
    const int32_t UGA2 = ((FA + apply_sign(16384, differ2)) >> 7) & ~SIGPK;
    A2P = clamp32(v.A2 + UGA2 - (v.A2 >> 7), -12288, 12288);
    v.A2 = A2P;
    const int32_t UGA1 = apply_sign(192, differ1) & ~SIGPK;
    const int32_t A1UL = 15360 - A2P;
    v.A1 = clamp32(v.A1 + UGA1 - (v.A1 >> 8), -A1UL, A1UL);
    v.coef_hi = (v.coef_hi & i32x4{-1, -1, 0, 0}) | i32x4{0, 0, v.A2, v.A1};
  }

  delay(v, PK0, i32x4{DQ0, 0, SR0, 0});

  adapt<b>(v, IM, Y, TR, A2P);

  const int32_t SRL = SR < -8192 ? -8192 : (SR > 8191 ? 8191 : SR);
  return SRL * 4;
}

// Per-rate lane tables of the encoder, four lanes to a vector: the decision levels (QUAN) and
// the DQLN of every magnitude index, both biased by 127 << 7 (see log_to_float). Lanes past the
// last level hold a level that no difference reaches, and lanes past the last index a DQLN whose
// DQL stays negative.
constexpr int32_t kLogBias = 127 << 7;
template <int b>
struct EncoderLanes {
  static constexpr int n_levels = std::size(Rate<b>::levels);
  static constexpr int count = (n_levels + 3) / 4;  // also covers the 2^(b-1) indices
  alignas(16) int32_t level[4 * count];
  alignas(16) int32_t DQLN[4 * count];
  alignas(16) int32_t DQLN_step[4 * count];  // to the next index, plus 2^16 (a count)
};
template <int b>
constexpr EncoderLanes<b> make_encoder_lanes() {
  using R = Rate<b>;
  EncoderLanes<b> t{};
  for (int i = 0; i < 4 * t.count; ++i) {
    t.level[i] = (i < t.n_levels ? R::levels[i] : 2000) + kLogBias;
    t.DQLN[i] = (i <= t.n_levels ? R::DQLN[i] : -2048) + kLogBias;
    t.DQLN_step[i] = i < t.n_levels ? R::DQLN[i + 1] - R::DQLN[i] + (1 << 16) : 0;
  }
  return t;
}
template <int b>
constexpr EncoderLanes<b> kEncoderLanes = make_encoder_lanes<b>();

template <int b>
[[gnu::always_inline]] inline i32x4 lanes_of(const int32_t (&table)[4 * EncoderLanes<b>::count], int j) {
  i32x4 x;
  __builtin_memcpy(&x, table + 4 * j, sizeof x);
  return x;
}

// A value of 12 bits plus kLogBias as a float's exponent field and the top seven bits of its
// fraction: 2^(x >> 7) * (1 + (x AND 127) / 128) for the unbiased x.
[[gnu::always_inline]] inline f32x4 log_to_float(i32x4 biased) {
  return std::bit_cast<f32x4>(biased << 16);
}

// ANTILOG of DQL (plus kLogBias) lane by lane: (128 + (DQL AND 127)) << 7 >> (14 - (DQL >> 7)) is
// that float truncated, for DQL up to 566 + 1280 (exponent below 15); 0 for a negative DQL.
[[gnu::always_inline]] inline i32x4 antilog(i32x4 biased_DQL) {
  return convert<i32x4>(log_to_float(biased_DQL)) & (biased_DQL >= kLogBias);
}

// The least magnitude m with LOG(m) >= T, minus one, for T >= 1: in the octave of exponent
// E = T >> 7, LOG(m) >= T exactly when m >= (128 + (T AND 127)) * 2^(E - 7). That bound is a
// multiple of 2^-7 below 2^16, so taking 2^-7 off and truncating gives its ceiling minus one.
[[gnu::always_inline]] inline i32x4 log_floor_below(i32x4 biased_T) {
  return convert<i32x4>(log_to_float(biased_T) - 1.0f / 128);
}

// The same bound computed by counting, for the check below.
constexpr int32_t log_of(int32_t m) {
  const int32_t EXP = m > 1 ? std::bit_width(static_cast<uint32_t>(m)) - 1 : 0;
  return (EXP << 7) + (((m << 7) >> EXP) & 127);
}
constexpr bool log_floor_exact() {
  int32_t m = 0;
  for (int32_t T = 1; T < 1920; ++T) {
    while (log_of(m) < T) ++m;  // LOG never decreases with m
    const float bound = std::bit_cast<float>((T + kLogBias) << 16) - 1.0f / 128;
    if (static_cast<int32_t>(bound) != m - 1) return false;
  }
  return true;
}
static_assert(log_floor_exact());

// Lanes 16-bit wide limited to lo .. hi; for values and limits within 16 bits held in 32-bit
// lanes, the upper halves (sign extensions) stay consistent.
[[gnu::always_inline]] inline i32x4 clamp16(i32x4 x, i32x4 lo, i32x4 hi) {
  const i16x8 a = std::bit_cast<i16x8>(x), l = std::bit_cast<i16x8>(lo), h = std::bit_cast<i16x8>(hi);
  const i16x8 at_least = a < l ? l : a;
  return std::bit_cast<i32x4>(at_least > h ? h : at_least);
}

template <int lane>
[[gnu::always_inline]] inline i32x4 broadcast(i32x4 x) {
  return shuffle<lane, lane, lane, lane>(x, x);
}

// Floating-point forms of magnitudes below 2^15 with sign masks, lane by lane (FLOATA, FLOATB):
// a float's exponent field gives the bit length (of 2 mag + 1, so that zero has none) and its top
// fraction bits the mantissa.
[[gnu::always_inline]] inline i32x4 float_forms(i32x4 sign, i32x4 mag) {
  const i32x4 MANT = ((std::bit_cast<i32x4>(convert<f32x4>(mag)) >> 18) & 31) | 32;
  const i32x4 EXP = (std::bit_cast<i32x4>(convert<f32x4>(2 * mag + 1)) >> 23) - 127;
  return (sign & 1024) + (EXP << 6) + MANT;
}

template <int b>
constexpr bool zero_interval_fits() {
  // IM = 0 is the only index whose magnitude is 0, for every Y >> 2 in 136 .. 1280.
  using R = Rate<b>;
  for (int i = 1; i < static_cast<int>(std::size(R::DQLN)); ++i)
    if (R::DQLN[i] + (544 >> 2) < 0) return false;
  return b == 2 ? R::DQLN[0] + (544 >> 2) >= 0 : R::DQLN[0] + (5120 >> 2) < 0;
}
static_assert(zero_interval_fits<2>() && zero_interval_fits<3>() && zero_interval_fits<4>() &&
              zero_interval_fits<5>());

// The encoder's step: the same computation as decode_step's, arranged for the chain from one
// sample's prediction to the next one's, which bounds the encoder's speed. Everything that the
// code decides for the next prediction stays in vector lanes: the interval of |D| comes from
// comparisons with all decision levels at once, and the comparisons' masks pick DQ's magnitude
// from the differences between neighbouring intervals' magnitudes, worked out beforehand. The
// code itself, and the scale factor adaptation that it drives, follow in scalars beside that.
template <int b>
[[gnu::always_inline]] inline int32_t encode_step(G726Vars &v, int32_t sample) {
  using L = EncoderLanes<b>;
  constexpr int32_t mask = (1 << b) - 1;

  const int32_t Y = scale_factor(v);  // within 544 .. 5120, as YU and YL are
  const i32x4 Y4 = i32x4{} + (Y >> 2);

  // Prediction (FMULT, ACCUM); SEZ in lanes 0 and 1, SE in lanes 2 and 3, each sum wrapped to
  // 16 bits and halved.
  const i32x4 sign_lo = sign_of_float(v.value_lo);
  const i32x4 sign_hi = sign_of_float(v.value_hi);
  const i32x4 prod_lo = fmult(normalise(v.coef_lo), v.value_lo, sign_lo);
  const i32x4 prod_hi = fmult(normalise(v.coef_hi), v.value_hi, sign_hi);
  const i32x4 zero_part = prod_lo + (prod_hi & i32x4{-1, -1, 0, 0});
  const i32x4 all_parts = prod_lo + prod_hi;
  const i32x4 pairs = shuffle<0, 1, 4, 5>(zero_part, all_parts) + shuffle<2, 3, 6, 7>(zero_part, all_parts);
  const i32x4 sums = pairs + shuffle<1, 0, 3, 2>(pairs, pairs);
  const i32x4 SEZ_SE = std::bit_cast<i32x4>(std::bit_cast<u32x4>(sums) << 16) >> 17;

  // The pole update's terms for PK0 = 0; PK0 = -1 flips both signs (PK0 XOR PK1, PK0 XOR PK2):
  // UGA2 = (FA +- 16384) >> 7 becomes (-(FA +- 16384)) >> 7, UGA1 changes sign.
  const int32_t FA1 = 4 * clamp32(v.A1, -8191, 8191);
  const int32_t UGA2_sum = apply_sign(FA1, ~v.PK1) + apply_sign(16384, v.PK2);
  const int32_t UGA1 = apply_sign(192, v.PK1);
  const int32_t A2_leak = v.A2 - (v.A2 >> 7);
  const int32_t A1_leak = v.A1 - (v.A1 >> 8);
  // A2P and A1 after this step for the three outcomes of DQ + SEZ, in the 32-bit lanes zero
  // (SIGPK: no adaptation), positive (PK0 = 0) and negative, each lane holding A2P in its low
  // and A1 in its high 16 bits (A2P is within 12288 and A1 within 27648 + 192). Limited lane by
  // lane: A2P to 12288, then A1 to 15360 - A2P, which the A2P halves meet with 15360.
  auto pack = [](int32_t A2, int32_t A1) {
    return static_cast<int32_t>((static_cast<uint32_t>(A2) & 0xFFFF) | (static_cast<uint32_t>(A1) << 16));
  };
  const i32x4 unlimited = {pack(A2_leak, A1_leak), pack(A2_leak + (UGA2_sum >> 7), A1_leak + UGA1),
                           pack(A2_leak + ((-UGA2_sum) >> 7), A1_leak - UGA1), 0};
  const i32x4 A2P_limited = clamp16(unlimited, i32x4{} + pack(-12288, -32768), i32x4{} + pack(12288, 32767));
  const i16x8 A2P_high = std::bit_cast<i16x8>(std::bit_cast<i32x4>(std::bit_cast<u32x4>(A2P_limited) << 16));
  const i32x4 outcomes = clamp16(A2P_limited, std::bit_cast<i32x4>(A2P_high - 15360),
                                 std::bit_cast<i32x4>(15360 - A2P_high));
  const i32x4 outcome_zero = broadcast<0>(outcomes);
  const i32x4 outcome_pos = broadcast<1>(outcomes);
  const i32x4 outcome_flip = outcome_pos ^ broadcast<2>(outcomes);

  // Each level's least |D| minus one; DQL is DQLN + (Y >> 2), and the levels are compared with
  // LOG(|D|) - (Y >> 2).
  i32x4 floor_below[L::count];
  unrolled<L::count>([&](int j) { floor_below[j] = log_floor_below(lanes_of<b>(kEncoderLanes<b>.level, j) + Y4); });

  // SUBTA, LOG, SUBTB, QUAN, RECONST, ADDA, ANTILOG. SL has 14 bits and SE 15, so |D| < 2^15
  // needs no limiting. The levels reached are those of the lowest intervals, so a sum of steps
  // between neighbouring intervals picked by the comparisons gives the interval reached, and the
  // count k of levels reached is the magnitude index IM. With up to eight intervals the steps
  // are those of DQ's magnitude, worked out beforehand; with sixteen that would cost more than
  // the comparisons save, and the steps are those of DQLN, with one ANTILOG after the pick.
  const i32x4 D = (i32x4{} + (sample >> 2)) - broadcast<2>(SEZ_SE);
  const i32x4 DS = D >> 31;
  const i32x4 DQM = (D ^ DS) - DS;
  constexpr bool pick_DQLN = b == 5;
  i32x4 step[L::count];
  i32x4 picked = {};
  if constexpr (pick_DQLN) {
    unrolled<L::count>([&](int j) { step[j] = lanes_of<b>(kEncoderLanes<b>.DQLN_step, j); });
  } else {
    i32x4 magnitude[L::count + 1];
    unrolled<L::count>([&](int j) { magnitude[j] = antilog(lanes_of<b>(kEncoderLanes<b>.DQLN, j) + Y4); });
    magnitude[L::count] = i32x4{};
    unrolled<L::count>([&](int j) {
      // The next lane's magnitude, in two two-operand shuffles.
      const i32x4 edge = shuffle<3, 3, 4, 4>(magnitude[j], magnitude[j + 1]);
      step[j] = shuffle<1, 2, 4, 6>(magnitude[j], edge) - magnitude[j] + (1 << 16);
    });
    if constexpr (b == 2) picked = magnitude[0] & i32x4{-1, 0, 0, 0};  // DQ's magnitude for IM = 0
  }
  i32x4 reached[L::count];
  unrolled<L::count>([&](int j) {
    reached[j] = DQM > floor_below[j];
    picked += reached[j] & step[j];
  });
  picked += shuffle<2, 3, 0, 1>(picked, picked);
  picked += shuffle<1, 0, 3, 2>(picked, picked);
  const i32x4 DQMAG = pick_DQLN ? antilog((picked & 0xFFFF) + (Rate<b>::DQLN[0] + kLogBias) + Y4) : picked & 0xFFFF;
  const int32_t IM = picked[0] >> 16;
  // The code is IM, or 2^b - 1 - IM for a negative difference, and IM = 0 gives the all-ones
  // code whatever the sign (but at the lowest rate, whose zero interval is not special). DQ's
  // magnitude is 0 exactly for IM = 0 at the other rates (DQLN -2048), never at the lowest.
  const i32x4 nonzero = b != 2 ? broadcast<0>(reached[0]) : i32x4{} - 1;
  const i32x4 IS = DS | ~nonzero;  // as a mask
  const int32_t I = IM ^ (mask & IS[0]);

  const int32_t TR = transition(v, DQMAG[0]);

  // Reconstruction (ADDB, ADDC): DQ + SEZ in lanes 0 and 1, SR in lanes 2 and 3. DQ takes D's
  // sign, which differs from IS only where DQ is 0.
  const i32x4 DQSEZ_SR = wrap16(SEZ_SE + ((DQMAG ^ DS) - DS));
  const i32x4 DQSEZ = broadcast<0>(DQSEZ_SR);
  const i32x4 PK0 = DQSEZ >> 31;
  const i32x4 SIGPK = DQSEZ == 0;

  // Floating-point forms: DQ0 in lane 0, SR0 in lane 2 (SR's magnitude has 15 bits, so -32768
  // has none).
  const i32x4 SRS = DQSEZ_SR >> 31;
  const i32x4 SRMAG = ((DQSEZ_SR ^ SRS) - SRS) & 0x7FFF;
  const i32x4 produced = float_forms(shuffle<0, 5, 6, 7>(IS, SRS), shuffle<0, 5, 6, 7>(DQMAG, SRMAG));

  // Predictor update (UPB, XOR, UPA2, LIMC, UPA1, LIMD, TRIGB).
  int32_t A2P = 0;
  if (TR) [[unlikely]] {
    clear_predictor(v);
  } else {
    constexpr int32_t leak_shift = b == 5 ? 9 : 8;
    auto upb = [&](i32x4 Bn, i32x4 DQn_sign) {
      const i32x4 differ = IS ^ DQn_sign;  // -1 where the signs differ
      const i32x4 UGBn = ((128 ^ differ) - differ) & nonzero;
      return wrap16(Bn - (Bn >> leak_shift) + UGBn);
    };
    v.coef_lo = upb(v.coef_lo, sign_lo);
    const i32x4 B5_B6 = upb(v.coef_hi, sign_hi);
    const i32x4 signed_outcome = outcome_pos ^ (outcome_flip & PK0);
    const i32x4 outcome = outcome_zero ^ ((signed_outcome ^ outcome_zero) & ~SIGPK);
    // The halves as 32-bit lanes A2P A1 A2P A1.
    const i16x8 halves = std::bit_cast<i16x8>(outcome);
    const i32x4 A2P_A1 = std::bit_cast<i32x4>(__builtin_shufflevector(halves, halves, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16;
    v.coef_hi = shuffle<0, 1, 4, 5>(B5_B6, A2P_A1);
    A2P = A2P_A1[0];
    v.A2 = A2P;
    v.A1 = A2P_A1[1];
  }

  delay(v, PK0[0], produced);

  adapt<b>(v, IM, Y, TR, A2P);
  return I;
}

// Runs count coding steps on the block: next() gives each step's input, put() takes its result.
// The whole run is one function with the state in locals; the block is read once and written
// once.
template <int b, Direction dir, typename Next, typename Put>
[[gnu::always_inline]] inline void run_steps(uint8_t *s, int32_t count, Next &&next, Put &&put) {
  // Each field is limited to the range that the coding step keeps it in from a reset (see the
  // top of the file). That changes nothing in a block that went through reset, and keeps one that
  // never did, or that the caller damaged, from driving the step into overflow or negative shifts.
  auto get = [s](int off) { return load_le32s(s + off); };
  auto limited = [&](int off, int32_t lo, int32_t hi) {
    const int32_t x = get(off);
    return x < lo ? lo : (x > hi ? hi : x);
  };
  G726Vars v;
  v.A1 = limited(kOffA1, -27648, 27648);  // within 15360 - A2
  v.A2 = limited(kOffA2, -12288, 12288);
  v.AP = limited(kOffAP, 0, 512);
  v.DML = limited(kOffDML, 0, 7 << 11);  // averages of F(I) <= 7
  v.DMS = limited(kOffDMS, 0, 7 << 9);
  // Signs are kept as masks (0 or -1) and TD as 0 or 1; any other bits come from a block that
  // was never reset and would turn the masks into arbitrary values.
  v.PK1 = sign_mask(get(kOffPK1));
  v.PK2 = sign_mask(get(kOffPK2));
  v.TD = get(kOffTD) == 1 ? 1 : 0;
  v.YL = limited(kOffYL, 544 << 6, 5120 << 6);  // follows YU << 6
  v.YU = limited(kOffYU, 544, 5120);
  auto B = [&](int i) { return wrap16(get(kOffB1 + 4 * i)); };
  auto FL = [&](int off) { return get(off) & 0x7FF; };  // 11-bit floating-point forms
  auto DQ = [&](int i) { return FL(kOffDQ1 + 4 * i); };
  v.coef_lo = i32x4{B(0), B(1), B(2), B(3)};
  v.coef_hi = i32x4{B(4), B(5), v.A2, v.A1};
  v.value_lo = i32x4{DQ(0), DQ(1), DQ(2), DQ(3)};
  v.value_hi = i32x4{DQ(4), DQ(5), FL(kOffSR2), FL(kOffSR1)};

  if constexpr (dir == Direction::Encode) {
    for (int32_t j = 0; j < count; ++j) put(encode_step<b>(v, next()));
  } else {
    for (int32_t j = 0; j < count; ++j) put(decode_step<b>(v, next()));
  }

  auto put32 = [s](int off, int32_t x) { store_le32(s + off, static_cast<uint32_t>(x)); };
  put32(kOffA1, v.A1);
  put32(kOffA2, v.A2);
  put32(kOffAP, v.AP);
  for (int i = 0; i < 4; ++i) put32(kOffB1 + 4 * i, v.coef_lo[i]);
  for (int i = 0; i < 2; ++i) put32(kOffB1 + 16 + 4 * i, v.coef_hi[i]);
  put32(kOffDML, v.DML);
  put32(kOffDMS, v.DMS);
  for (int i = 0; i < 4; ++i) put32(kOffDQ1 + 4 * i, v.value_lo[i]);
  for (int i = 0; i < 2; ++i) put32(kOffDQ1 + 16 + 4 * i, v.value_hi[i]);
  put32(kOffPK1, v.PK1);
  put32(kOffPK2, v.PK2);
  put32(kOffSR1, v.value_hi[3]);
  put32(kOffSR2, v.value_hi[2]);
  put32(kOffTD, v.TD);
  put32(kOffYL, v.YL);
  put32(kOffYU, v.YU);
}

// One coding step on the block: a sample to its code, or a code to its sample.
template <int b, Direction dir>
int32_t step_once(uint8_t *state, int32_t input) {
  int32_t result = 0;
  run_steps<b, dir>(state, 1, [input] { return input; }, [&result](int32_t x) { result = x; });
  return result;
}

// Codes go into a bit accumulator, least significant bit first, and leave it byte by byte.
template <int b>
void encode_samples(uint8_t *state, const int16_t *samples, int32_t count, uint8_t *bytes) {
  uint8_t *out = bytes;
  uint32_t acc = 0;
  int32_t bits = 0;
  run_steps<b, Direction::Encode>(state, count, [&samples] { return int32_t{*samples++}; },
                                  [&](int32_t x) {
                                    acc |= static_cast<uint32_t>(x) << bits;
                                    bits += b;
                                    if (bits >= 8) {
                                      *out++ = static_cast<uint8_t>(acc);
                                      acc >>= 8;
                                      bits -= 8;
                                    }
                                  });
  if (bits > 0) {
    // The last, partial byte. If a code begins at its bit 0, the bits above the codes keep what
    // the buffer held; if it begins with the rest of a code from the byte before, that byte was
    // written whole, with zeros above.
    const int32_t start = static_cast<int32_t>(out - bytes) * 8;
    if (start % b == 0) {
      const uint32_t field = (1u << bits) - 1;
      *out = static_cast<uint8_t>((*out & ~field) | acc);
    } else {
      *out = static_cast<uint8_t>(acc);
    }
  }
}

// Aligned to a cache line: the decoding loop is long, and where it falls in the instruction cache
// measurably changes its speed.
template <int b>
[[gnu::aligned(64)]] void decode_samples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples) {
  if (byte_count <= 0) return;
  const int32_t count = 8 * static_cast<int32_t>(byte_count) / b;
  const uint8_t *in = bytes;
  uint32_t acc = 0;
  int32_t bits = 0;
  run_steps<b, Direction::Decode>(state, count,
                                  [&] {
                                    // A byte is fetched only when the code reaches into it.
                                    if (bits < b) {
                                      acc |= static_cast<uint32_t>(*in++) << bits;
                                      bits += 8;
                                    }
                                    const int32_t I = static_cast<int32_t>(acc) & ((1 << b) - 1);
                                    acc >>= b;
                                    bits -= b;
                                    return I;
                                  },
                                  [&samples](int32_t x) { *samples++ = static_cast<int16_t>(x); });
}

// The rate index is masked to the four rates, so even a corrupted block selects a valid one;
// unsigned, so that a code width of any value gives it without overflow.
int32_t rate_index(const uint8_t *state) { return static_cast<int32_t>((load_le32(state + kOffB) - 2u) & 3u); }

template <Direction dir>
int32_t step_once(uint8_t *state, int32_t input) {
  switch (rate_index(state)) {
    case 0: return step_once<2, dir>(state, input);
    case 1: return step_once<3, dir>(state, input);
    case 2: return step_once<4, dir>(state, input);
    default: return step_once<5, dir>(state, input);
  }
}

}  // namespace

void G726_Reset(uint8_t *state, int b) {
  auto put32 = [state](int off, int32_t x) { store_le32(state + off, static_cast<uint32_t>(x)); };
  put32(kOffSampleWidth, 2);
  put32(kOffB, b);
  put32(kOffA1, 0);
  put32(kOffA2, 0);
  put32(kOffAP, 0);
  for (int i = 0; i < 6; ++i) put32(kOffB1 + 4 * i, 0);
  put32(kOffDML, 0);
  put32(kOffDMS, 0);
  for (int i = 0; i < 6; ++i) put32(kOffDQ1 + 4 * i, 32);
  put32(kOffPK1, 0);
  put32(kOffPK2, 0);
  put32(kOffSR1, 32);
  put32(kOffSR2, 32);
  put32(kOffTD, 0);
  put32(kOffYL, 34816);
  put32(kOffYU, 544);
}

int G726_CodeWidth(const uint8_t *state) { return rate_index(state) + 2; }

int G726_EncodeSample(uint8_t *state, int16_t sample) { return step_once<Direction::Encode>(state, sample); }

int16_t G726_DecodeSample(uint8_t *state, int code) {
  return static_cast<int16_t>(step_once<Direction::Decode>(state, code));
}

void G726_EncodeSamples(uint8_t *state, const int16_t *samples, int16_t n, uint8_t *bytes) {
  const int32_t count = n & ~1;
  switch (rate_index(state)) {
    case 0: encode_samples<2>(state, samples, count, bytes); break;
    case 1: encode_samples<3>(state, samples, count, bytes); break;
    case 2: encode_samples<4>(state, samples, count, bytes); break;
    default: encode_samples<5>(state, samples, count, bytes); break;
  }
}

void G726_DecodeSamples(uint8_t *state, const uint8_t *bytes, int16_t byte_count, int16_t *samples) {
  switch (rate_index(state)) {
    case 0: decode_samples<2>(state, bytes, byte_count, samples); break;
    case 1: decode_samples<3>(state, bytes, byte_count, samples); break;
    case 2: decode_samples<4>(state, bytes, byte_count, samples); break;
    default: decode_samples<5>(state, bytes, byte_count, samples); break;
  }
}

namespace {

// Eight codes fill b bytes exactly, so whole groups of b bytes are reordered as one integer:
// least significant bit first, code i sits at bit b i of the group read little-endian; most
// significant bit first, at bit b (7 - i) of the group read big-endian. Each group is read
// before it is written, so one buffer serves as input and output.
template <int b, bool to_msb>
[[gnu::always_inline]] inline void reorder_groups(uint8_t *bytes, int32_t groups) {
  constexpr uint64_t mask = (1u << b) - 1;
  for (int32_t g = 0; g < groups; ++g, bytes += b) {
    uint64_t in = 0;
    for (int j = 0; j < b; ++j) in |= static_cast<uint64_t>(bytes[j]) << (to_msb ? 8 * j : 8 * (b - 1 - j));
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i) {
      const uint64_t code = (in >> (to_msb ? b * i : b * (7 - i))) & mask;
      out |= code << (to_msb ? b * (7 - i) : b * i);
    }
    for (int j = 0; j < b; ++j) bytes[j] = static_cast<uint8_t>(out >> (to_msb ? 8 * (b - 1 - j) : 8 * j));
  }
}

template <bool to_msb>
void reorder_groups(uint8_t *bytes, int b, int32_t groups) {
  switch (b) {
    case 2: reorder_groups<2, to_msb>(bytes, groups); break;
    case 3: reorder_groups<3, to_msb>(bytes, groups); break;
    case 4: reorder_groups<4, to_msb>(bytes, groups); break;
    default: reorder_groups<5, to_msb>(bytes, groups); break;
  }
}

// Code by code, for the bytes after the last whole group (at 16 and 32 kbit/s a byte count need
// not be a multiple of b). A code is read from bytes at or after the next output byte before
// that byte is written.
template <bool to_msb>
void reorder_tail(uint8_t *bytes, int b, int32_t codes) {
  const uint32_t mask = (1u << b) - 1;
  const uint8_t *in = bytes;
  uint8_t *out = bytes;
  int32_t p = 0;  // position of the next code in *in, counted in the input's bit order
  uint32_t acc = 0;
  int32_t q = 0;  // bits waiting in acc
  for (int32_t i = 0; i < codes; ++i) {
    uint32_t code;
    if constexpr (to_msb) {  // read least significant bit first
      uint32_t window = in[0];
      if (p + b > 8) window |= static_cast<uint32_t>(in[1]) << 8;
      code = (window >> p) & mask;
    } else {  // read most significant bit first
      uint32_t window = static_cast<uint32_t>(in[0]) << 8;
      if (p + b > 8) window |= in[1];
      code = (window >> (16 - p - b)) & mask;
    }
    p += b;
    if (p >= 8) {
      p -= 8;
      ++in;
    }
    if constexpr (to_msb) {
      acc = (acc << b) | code;
      q += b;
      if (q >= 8) {
        *out++ = static_cast<uint8_t>(acc >> (q - 8));
        q -= 8;
        acc &= (1u << q) - 1;
      }
    } else {
      acc |= code << q;
      q += b;
      if (q >= 8) {
        *out++ = static_cast<uint8_t>(acc);
        acc >>= 8;
        q -= 8;
      }
    }
  }
}

// Both directions: the same refusals, whole groups of b bytes as one integer, the rest code by code.
template <bool to_msb>
int reorder(uint8_t *bytes, int b, int16_t byte_count) {
  if (b < 2 || b > 5) return -1;
  const int32_t bits = 8 * static_cast<int32_t>(byte_count);
  if (bits % b != 0) return -1;
  if (byte_count <= 0) return 0;
  const int32_t groups = byte_count / b;
  reorder_groups<to_msb>(bytes, b, groups);
  reorder_tail<to_msb>(bytes + groups * b, b, bits / b - 8 * groups);
  return 0;
}

}  // namespace

int G726_ReorderToMsbFirst(uint8_t *bytes, int b, int16_t byte_count) { return reorder<true>(bytes, b, byte_count); }

int G726_ReorderToLsbFirst(uint8_t *bytes, int b, int16_t byte_count) { return reorder<false>(bytes, b, byte_count); }

}  // namespace vx::voice
