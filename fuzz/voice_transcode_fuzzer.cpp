// Transcoding arbitrary frames. The first input byte picks the selector (97 to 100) and whether
// the block is reset. A reset block has exactly the least size for its selector and frames have
// exactly the room the selector needs (4 + 2L bytes, 4 more for 99); the result must equal the
// byte exchange (97, 98), or the decoding in the alternative mode re-encoded in the standard one
// on blocks of the fuzzer's own (99, 100). A block that was never reset holds input bytes in both
// halves, here up to 108 bytes each, which any mode fits in; the transcoder must refuse it by its
// kind (or, for 99 and 100, by a decoder half of another mode than the kind's alternative format)
// or work on it without a sanitizer report, within the frame room of a reset block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "vx_avi/voice.h"

namespace {

using namespace vxfuzz;

constexpr int kMaxFramesPerInput = 16;
constexpr size_t kDecoderOffset = VOICE_TRANSCODE_DECODER_OFFSET;
constexpr size_t kUnresetBlockSize = kDecoderOffset + 108;

size_t least_transcoder_size(int selector) {
  switch (selector) {
    case 97: case 98: return kDecoderOffset + 2;
    case 99: return kDecoderOffset + 5;
    default: return kDecoderOffset + 52;
  }
}

// What the transcoder must make of one frame, computed on the fuzzer's own blocks.
void expected_transcoding(int selector, uint8_t *dec, uint8_t *enc, uint8_t *frame) {
  if (selector <= 98) {
    for (int i = 0; i < frame[2]; ++i) std::swap(frame[4 + 2 * i], frame[5 + 2 * i]);
    return;
  }
  int16_t samples[VOICE_MAX_SAMPLES];
  int16_t count = 0;
  if (QV_VOICE_DecodeFrame(dec, frame, samples, &count) == VOICE_OK)
    VXFUZZ_CHECK(QV_VOICE_EncodeFrame(enc, samples, frame, count) == VOICE_OK);
}

void fuzz_reset_block(int selector, Input &in) {
  const size_t block_size = least_transcoder_size(selector);
  auto *block = static_cast<uint8_t *>(std::malloc(block_size));
  VXFUZZ_CHECK(QV_VOICE_TransCodeReset(block, static_cast<int16_t>(selector)) == VOICE_OK);
  uint8_t dec[108], enc[108];
  QV_VOICE_DecReset(dec, static_cast<int16_t>(selector - 32));
  QV_VOICE_EncReset(enc, static_cast<int16_t>(selector - 96));
  for (int f = 0; f < kMaxFramesPerInput && !exhausted(in); ++f) {
    uint8_t bytes[4 + 2 * 257] = {};
    take_bytes(in, bytes, 4);
    const int L = bytes[2];
    take_bytes(in, bytes + 4, 2 * static_cast<size_t>(L));
    const size_t room = 4 + 2 * static_cast<size_t>(L) + (selector == 99 ? 4 : 0);
    uint8_t *frame = exact_copy(bytes, room);
    VXFUZZ_CHECK(QV_VOICE_TransCodeFrame(block, frame) == VOICE_OK);
    expected_transcoding(selector, dec, enc, bytes);
    VXFUZZ_CHECK(std::memcmp(frame, bytes, room) == 0);
    std::free(frame);
  }
  std::free(block);
}

void fuzz_unreset_block(Input &in) {
  auto *block = static_cast<uint8_t *>(std::calloc(kUnresetBlockSize, 1));
  take_bytes(in, block, 108);
  take_bytes(in, block + kDecoderOffset, 108);
  const int16_t kind = static_cast<int16_t>(block[0] | (block[1] << 8));
  const int16_t decoder_mode = static_cast<int16_t>(block[kDecoderOffset] | (block[kDecoderOffset + 1] << 8));
  const bool decoding_kind = kind == 3 || kind == 4;
  const bool accepted = kind == 1 || kind == 2 || (decoding_kind && decoder_mode == kind + 64);
  for (int f = 0; f < kMaxFramesPerInput && !exhausted(in); ++f) {
    uint8_t bytes[4 + 2 * 255];
    take_bytes(in, bytes, 4);
    const size_t frame_size = 4 + 2 * static_cast<size_t>(bytes[2]);
    take_bytes(in, bytes + 4, frame_size - 4);
    const size_t room = kind == 3 ? frame_size + 4 : frame_size;
    uint8_t *frame = static_cast<uint8_t *>(std::calloc(room, 1));
    std::memcpy(frame, bytes, frame_size);
    const uint32_t r = QV_VOICE_TransCodeFrame(block, frame);
    if (accepted) {
      VXFUZZ_CHECK(r == VOICE_OK);
    } else {
      VXFUZZ_CHECK(r == VOICE_ERR_TRANSCODE_KIND);
      VXFUZZ_CHECK(std::memcmp(frame, bytes, frame_size) == 0);
    }
    std::free(frame);
  }
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxfuzz::Input in = vxfuzz::make_input(data, size);
  const uint8_t choice = vxfuzz::take_byte(in);
  if (choice & 4)
    fuzz_unreset_block(in);
  else
    fuzz_reset_block(97 + (choice & 3), in);
  return 0;
}
