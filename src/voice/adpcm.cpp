// IMA/DVI ADPCM: one encoder and one decoder shared by the three frame layouts.
#include "voice/adpcm.h"

#include <cstring>

#include "common/byte_order.h"
#include "voice/voice_frame.h"
#include "vx_avi/voice.h"

namespace vx::voice {

namespace {

// Step index change for each 4-bit code (the sign bit does not matter).
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kMaxIndex = static_cast<int>(sizeof(kStepTable) / sizeof(kStepTable[0])) - 1;
static_assert(kMaxIndex == 88);


// Offsets of the engine's fields in the caller's block.
constexpr int kPredictedOffset = 2;
constexpr int kIndexOffset = 4;

constexpr int clamp_index(int index) { return index < 0 ? 0 : (index > kMaxIndex ? kMaxIndex : index); }

// The index byte is signed; a block that was never reset may hold anything, so it is clamped
// before it can reach the step table.
inline int load_index(const uint8_t *p) { return clamp_index(static_cast<int8_t>(*p)); }

struct Predictor {
  int predicted;
  int index;
};

inline Predictor load_state(const uint8_t *state) {
  return {load_le16s(state + kPredictedOffset), load_index(state + kIndexOffset)};
}

inline void store_state(uint8_t *state, Predictor p) {
  store_le16(state + kPredictedOffset, static_cast<uint16_t>(p.predicted));
  state[kIndexOffset] = static_cast<uint8_t>(p.index);
}

// Tables derived from the two above at compile time, so that the per-sample path has one lookup
// where the step adaptation would otherwise put two loads and a clamp in a row.

// Signed reconstructed difference for each step index and code, by the shift-add rule:
// step/8, plus step, step/2 and step/4 for code bits 2, 1 and 0, negated by bit 3.
struct ReconstructionTable {
  int32_t difference[89 * 16];
};

constexpr ReconstructionTable make_reconstruction() {
  ReconstructionTable t{};
  for (int index = 0; index <= kMaxIndex; ++index) {
    const int step = kStepTable[index];
    for (int code = 0; code < 16; ++code) {
      int vpdiff = step >> 3;
      if (code & 4) vpdiff += step;
      if (code & 2) vpdiff += step >> 1;
      if (code & 1) vpdiff += step >> 2;
      t.difference[index * 16 + code] = (code & 8) ? -vpdiff : vpdiff;
    }
  }
  return t;
}

constexpr ReconstructionTable kReconstruction = make_reconstruction();

// Step size and table row (step index times 8) that follow a code of each magnitude (0 to 7) at
// each step index. The encoder carries the row rather than the index, so that the next lookup's
// address is one addition after the code.
struct NextStep {
  int32_t step;
  int32_t row;
};

struct NextStepTable {
  NextStep next[89 * 8];
};

constexpr NextStepTable make_next_step() {
  NextStepTable t{};
  for (int index = 0; index <= kMaxIndex; ++index)
    for (int magnitude = 0; magnitude < 8; ++magnitude) {
      const int following = clamp_index(index + kIndexTable[magnitude]);
      t.next[index * 8 + magnitude] = {kStepTable[following], following * 8};
    }
  return t;
}

constexpr NextStepTable kNextStep = make_next_step();

// The reconstruction leaves 16 bits only at full scale. A branch that is almost never taken
// costs nothing, whereas selecting both bounds would sit in the sample-to-sample chain.
inline int saturate_rarely(int value) {
  if (static_cast<unsigned>(value + 32768) > 0xFFFFu) [[unlikely]] return value < 0 ? -32768 : 32767;
  return value;
}

constexpr unsigned unsigned_min(unsigned a, unsigned b) { return a < b ? a : b; }

// One sample through the quantiser. Each comparison "diff >= step, then subtract" is written as
// an unsigned minimum (a negative result wraps above the old value), so that no branch depends
// on the signal but the saturation, which full-scale input alone reaches. With r the difference
// left after the three stages, the reconstruction predicted ± (step/8 + |diff| - r) equals
// sample ± (step/8 - r).
inline unsigned encode_one(int sample, int &predicted, int &row, int &step) {
  const int diff = sample - predicted;
  const int negative = diff >> 31;  // 0 or -1
  const unsigned magnitude = unsigned_min(static_cast<unsigned>(diff), static_cast<unsigned>(-diff));
  const unsigned after4 = unsigned_min(magnitude - static_cast<unsigned>(step), magnitude);
  const unsigned after2 = unsigned_min(after4 - static_cast<unsigned>(step >> 1), after4);
  const unsigned after1 = unsigned_min(after2 - static_cast<unsigned>(step >> 2), after2);
  const unsigned code_magnitude = (static_cast<unsigned>(after4 != magnitude) << 2) |
                                  (static_cast<unsigned>(after2 != after4) << 1) |
                                  static_cast<unsigned>(after1 != after2);
  // sample ± (step/8 - r), arranged so that r meets one XOR and one addition: for a negative
  // difference r ^ ~negative is r and the rest is sample - step/8, otherwise it is -r - 1 and
  // the rest sample + step/8 + 1.
  const int rest = sample + 1 + ((step >> 3) ^ negative);
  predicted = saturate_rarely((static_cast<int>(after1) ^ ~negative) + rest);
  const NextStep next = kNextStep.next[row + static_cast<int>(code_magnitude)];
  step = next.step;
  row = next.row;
  return code_magnitude | (8u & static_cast<unsigned>(negative));
}

inline int decode_one(unsigned code, int &predicted, int &index) {
  predicted = saturate_rarely(predicted + kReconstruction.difference[index * 16 + static_cast<int>(code)]);
  index = clamp_index(index + kIndexTable[code]);
  return predicted;
}

// Decodes n codes; the first code of each byte is in the high nibble unless kLowFirst.
template <bool kLowFirst>
void decode_codes(const uint8_t *codeBytes, int16_t *samples, int n, uint8_t *state) {
  Predictor p = load_state(state);
  int predicted = p.predicted;
  int index = p.index;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const unsigned byte = *codeBytes++;
    const unsigned first = kLowFirst ? byte & 0x0Fu : byte >> 4;
    const unsigned second = kLowFirst ? byte >> 4 : byte & 0x0Fu;
    samples[i] = static_cast<int16_t>(decode_one(first, predicted, index));
    samples[i + 1] = static_cast<int16_t>(decode_one(second, predicted, index));
  }
  if (i < n) {
    const unsigned first = kLowFirst ? *codeBytes & 0x0Fu : *codeBytes >> 4u;
    samples[i] = static_cast<int16_t>(decode_one(first, predicted, index));
  }
  store_state(state, {predicted, index});
}

}  // namespace

void ADPCM_Reset(uint8_t *state) { store_state(state, {0, 0}); }

void ADPCM_EncodeSamples(const int16_t *samples, uint8_t *codeBytes, int n, uint8_t *state) {
  Predictor p = load_state(state);
  int predicted = p.predicted;
  int row = p.index * 8;
  int step = kStepTable[p.index];
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const unsigned high = encode_one(samples[i], predicted, row, step);
    const unsigned low = encode_one(samples[i + 1], predicted, row, step);
    *codeBytes++ = static_cast<uint8_t>((high << 4) | low);
  }
  if (i < n) *codeBytes = static_cast<uint8_t>(encode_one(samples[i], predicted, row, step));
  store_state(state, {predicted, row / 8});
}

void ADPCM_DecodeSamples(const uint8_t *codeBytes, int16_t *samples, int n, uint8_t *state) {
  decode_codes<false>(codeBytes, samples, n, state);
}

void ADPCM_SwapNibbles(uint8_t *bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
}

void ADPCM_BuildFrame(const uint8_t *words, uint8_t *frame, int L) {
  L &= 0xFF;
  store_frame_start(frame, L);
  std::memcpy(frame_payload(frame), words, static_cast<size_t>(2 * L));
}

void ADPCM_EncodeFrame(uint8_t *state, const int16_t *samples, uint8_t *frame, int16_t mode, int16_t n) {
  // Outside the interface's range there is nothing sensible to encode: an empty frame.
  if (n < 1 || n > VOICE_MAX_SAMPLES) {
    store_frame_start(frame, 0);
    return;
  }
  // Scratch space of one frame call: a whole frame's payload with room to spare.
  uint8_t scratch[kScratchFrameBytes];
  if (mode == VOICE_MODE_DVI4) {
    // The block header carries the state the decoder starts this frame from.
    const Predictor start = load_state(state);
    store_le16(scratch, static_cast<uint16_t>(start.predicted));
    store_le16(scratch + 2, static_cast<uint16_t>(start.index));
    ADPCM_EncodeSamples(samples, scratch + 4, n, state);
    ADPCM_BuildFrame(scratch, frame, n / 4 + 2);
  } else if (mode == VOICE_MODE_IMA) {
    // The first sample goes out raw and restarts the prediction; the step index carries over.
    store_le16(state + kPredictedOffset, static_cast<uint16_t>(samples[0]));
    store_le16(scratch, static_cast<uint16_t>(samples[0]));
    store_le16(scratch + 2, static_cast<uint16_t>(load_index(state + kIndexOffset)));
    ADPCM_EncodeSamples(samples + 1, scratch + 4, n - 1, state);
    ADPCM_SwapNibbles(scratch + 4, (n - 1) / 2);
    ADPCM_BuildFrame(scratch, frame, (n - 1) / 4 + 2);
  } else {
    ADPCM_EncodeSamples(samples, scratch, n, state);
    ADPCM_BuildFrame(scratch, frame, n / 4);
  }
}

void ADPCM_DecodeFrame(uint8_t *state, const uint8_t *frame, int16_t *samples, int16_t mode, int16_t *count) {
  const int L = frame_length(frame);
  const uint8_t *payload = frame_payload(frame);
  *count = 0;
  if (mode == VOICE_MODE_DVI4 || mode == VOICE_MODE_IMA) {
    const int produced = mode == VOICE_MODE_DVI4 ? 4 * L - 8 : 4 * L - 7;
    // A frame too short for its block header yields nothing and leaves the state alone.
    if (L < 2 || produced > VOICE_MAX_SAMPLES) return;
    const int first = load_le16s(payload);
    store_state(state, {first, load_index(payload + 2)});
    if (mode == VOICE_MODE_DVI4) {
      decode_codes<false>(payload + 4, samples, 4 * (L - 2), state);
    } else {
      // Read in place with the first code of a byte in the low nibble: the frame is not touched.
      samples[0] = static_cast<int16_t>(first);
      decode_codes<true>(payload + 4, samples + 1, 4 * (L - 2), state);
    }
    *count = static_cast<int16_t>(produced);
  } else {
    if (4 * L > VOICE_MAX_SAMPLES) return;
    decode_codes<false>(payload, samples, 4 * L, state);
    *count = static_cast<int16_t>(4 * L);
  }
}

}  // namespace vx::voice
