// Decoding arbitrary frames: a sequence of frames (header word, length byte, its high byte,
// payload) on one decoder block reset to a mode of one engine family, the mode taken from the
// input. Each frame lies at the end of an exactly sized heap block, and so does the decoder
// block (the least size for its mode) and the sample buffer (VOICE_MAX_SAMPLES), so that any read
// past 4 + 2L frame bytes or any write past the most samples a call gives is a sanitizer report. Checked per frame:
// the result and count the mode's length rule gives, no sample beyond the count written, the
// frame left as it was (outside the reordering modes), nothing changed on an error, and the
// G.726 sample range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "vx_avi/voice.h"

#ifndef VXFUZZ_FAMILY
#define VXFUZZ_FAMILY kAllModes
#endif

namespace {

using namespace vxfuzz;

constexpr int kMaxFramesPerInput = 32;
constexpr int16_t kUntouched = 0x5A5A;

void decode_one(uint8_t *state, size_t state_size, int16_t mode, Input &in) {
  uint8_t bytes[4 + 2 * 255];
  take_bytes(in, bytes, 4);
  const int L = bytes[2];
  take_bytes(in, bytes + 4, 2 * static_cast<size_t>(L));
  const size_t frame_size = 4 + 2 * static_cast<size_t>(L);
  uint8_t *frame = exact_copy(bytes, frame_size);
  auto *samples = static_cast<int16_t *>(std::malloc(VOICE_MAX_SAMPLES * sizeof(int16_t)));
  for (int i = 0; i < VOICE_MAX_SAMPLES; ++i) samples[i] = kUntouched;
  auto *count = static_cast<int16_t *>(std::malloc(sizeof(int16_t)));
  *count = 777;
  uint8_t state_before[108];
  std::memcpy(state_before, state, state_size);

  const uint32_t r = QV_VOICE_DecodeFrame(state, frame, samples, count);

  const uint16_t header = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  const int expected = decoded_count(mode, L);
  if ((header & VOICE_FRAME_TYPE_MASK) != VOICE_FRAME_TYPE_VOICE) {
    VXFUZZ_CHECK(r == VOICE_ERR_DEC_FRAME_TYPE);
  } else if (L == 0 || expected == -1) {
    VXFUZZ_CHECK(r == VOICE_ERR_DEC_FRAME_LENGTH);
  } else if (expected == kOneWordHeaderless) {
    VXFUZZ_CHECK(r == VOICE_ERR_DEC_FRAME_LENGTH || (r == VOICE_OK && *count == 0));
  } else {
    VXFUZZ_CHECK(r == VOICE_OK);
    VXFUZZ_CHECK(*count == expected);
  }
  VXFUZZ_CHECK(*count >= 0 && *count <= VOICE_MAX_SAMPLES);
  if (r != VOICE_OK) {
    VXFUZZ_CHECK(*count == 0);
    VXFUZZ_CHECK(std::memcmp(state, state_before, state_size) == 0);
  }
  for (int i = *count; i < VOICE_MAX_SAMPLES; ++i) VXFUZZ_CHECK(samples[i] == kUntouched);
  const bool reorders = is_g726_msb(mode) && r == VOICE_OK;
  if (!reorders) VXFUZZ_CHECK(std::memcmp(frame, bytes, frame_size) == 0);
  VXFUZZ_CHECK(std::memcmp(frame, bytes, 4) == 0);
  if (is_g726(mode))
    for (int i = 0; i < *count; ++i) VXFUZZ_CHECK(samples[i] <= 32764 && samples[i] % 4 == 0);

  std::free(count);
  std::free(samples);
  std::free(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in = make_input(data, size);
  constexpr size_t kModes = sizeof(VXFUZZ_FAMILY) / sizeof(VXFUZZ_FAMILY[0]);
  const int16_t mode = VXFUZZ_FAMILY[take_byte(in) % kModes];
  const size_t state_size = least_block_size(mode);
  auto *state = static_cast<uint8_t *>(std::malloc(state_size));
  VXFUZZ_CHECK(QV_VOICE_DecReset(state, mode) == VOICE_OK);
  for (int f = 0; f < kMaxFramesPerInput && !exhausted(in); ++f) decode_one(state, state_size, mode, in);
  std::free(state);
  return 0;
}
