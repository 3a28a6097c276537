// Byte layouts of a voice frame and of the mode word of a codec state block. Both live in caller
// memory of any alignment, so every field goes through the little-endian helpers.
#pragma once

#include <cstdint>

#include "common/byte_order.h"
#include "vx_avi/voice.h"

namespace vx::voice {

// Frame: header word at 0, length in 16-bit words at 2 (byte 3 is its unused high byte),
// payload from 4.
constexpr int kFrameHeaderOffset = 0;
constexpr int kFrameLengthOffset = 2;
constexpr int kFramePayloadOffset = 4;
constexpr int kFrameHeaderBytes = 4;

// Scratch frame of an encode call: big enough for every engine's output at 481 samples.
constexpr int kScratchFrameBytes = 964;
static_assert(kScratchFrameBytes >= VOICE_MAX_ENCODED_FRAME_BYTES);

constexpr uint16_t frame_header(const uint8_t *frame) { return load_le16(frame + kFrameHeaderOffset); }

// Decoders take the length from byte 2 alone.
constexpr int frame_length(const uint8_t *frame) { return frame[kFrameLengthOffset]; }

constexpr int frame_bytes(const uint8_t *frame) { return kFrameHeaderBytes + 2 * frame_length(frame); }

constexpr uint8_t *frame_payload(uint8_t *frame) { return frame + kFramePayloadOffset; }
constexpr const uint8_t *frame_payload(const uint8_t *frame) { return frame + kFramePayloadOffset; }

// Encoders write the header 0x0100 and the length as a 16-bit word (always below 256).
constexpr void store_frame_start(uint8_t *frame, int length) {
  store_le16(frame + kFrameHeaderOffset, VOICE_FRAME_TYPE_VOICE);
  store_le16(frame + kFrameLengthOffset, static_cast<uint16_t>(length));
}

// The signed 16-bit mode word at the start of every codec state block.
constexpr int16_t state_mode(const uint8_t *state) { return load_le16s(state); }
constexpr void store_state_mode(uint8_t *state, int16_t mode) {
  store_le16(state, static_cast<uint16_t>(mode));
}

}  // namespace vx::voice
