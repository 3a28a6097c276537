// Encoding arbitrary samples and decoding the frames again, in one mode taken from the input:
// a sequence of sample counts (1 to 481) with their samples. The encoder writes into a frame
// buffer of exactly 4 + 2L bytes, L by the mode's length rule, and reads samples from an exactly
// sized buffer. Checked: the frame start 00 01 L 00, the decoder's count for every length it
// accepts (and the frame-length error for the others), the first IMA sample carried raw, and
// that the same input gives the same frames and samples a second time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "vx_avi/voice.h"

namespace {

using namespace vxfuzz;

constexpr int kMaxFramesPerInput = 16;

struct Run {
  std::vector<uint8_t> frames;
  std::vector<int16_t> decoded;
};

Run run_once(int16_t mode, Input in) {
  Run out;
  const size_t block = least_block_size(mode);
  auto *enc = static_cast<uint8_t *>(std::malloc(block));
  auto *dec = static_cast<uint8_t *>(std::malloc(block));
  VXFUZZ_CHECK(QV_VOICE_EncReset(enc, mode) == VOICE_OK);
  VXFUZZ_CHECK(QV_VOICE_DecReset(dec, mode) == VOICE_OK);
  for (int f = 0; f < kMaxFramesPerInput && !exhausted(in); ++f) {
    const int n = 1 + take_le16(in) % VOICE_MAX_SAMPLES;
    auto *samples = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(take_le16(in));
    const int L = encoded_length(mode, n);
    const size_t frame_size = 4 + 2 * static_cast<size_t>(L);
    auto *frame = static_cast<uint8_t *>(std::malloc(frame_size));
    VXFUZZ_CHECK(QV_VOICE_EncodeFrame(enc, samples, frame, static_cast<int16_t>(n)) == VOICE_OK);
    VXFUZZ_CHECK(frame[0] == 0x00 && frame[1] == 0x01 && frame[2] == L && frame[3] == 0);
    out.frames.insert(out.frames.end(), frame, frame + frame_size);

    int16_t decoded[VOICE_MAX_SAMPLES];
    int16_t count = -1;
    const uint32_t r = QV_VOICE_DecodeFrame(dec, frame, decoded, &count);
    const int expected = L == 0 ? -1 : decoded_count(mode, L);
    if (expected >= 0) {
      VXFUZZ_CHECK(r == VOICE_OK);
      VXFUZZ_CHECK(count == expected);
      if (mode == VOICE_MODE_IMA) VXFUZZ_CHECK(decoded[0] == samples[0]);
      out.decoded.insert(out.decoded.end(), decoded, decoded + count);
    } else {
      VXFUZZ_CHECK(r == VOICE_ERR_DEC_FRAME_LENGTH && count == 0);
    }
    std::free(frame);
    std::free(samples);
  }
  std::free(dec);
  std::free(enc);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vxfuzz::Input in = vxfuzz::make_input(data, size);
  constexpr size_t kModes = sizeof(vxfuzz::kAllModes) / sizeof(vxfuzz::kAllModes[0]);
  const int16_t mode = vxfuzz::kAllModes[vxfuzz::take_byte(in) % kModes];
  const Run first = run_once(mode, in);
  const Run second = run_once(mode, in);
  VXFUZZ_CHECK(first.frames == second.frames);
  VXFUZZ_CHECK(first.decoded == second.decoded);
  return 0;
}
