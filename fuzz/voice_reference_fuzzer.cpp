// The fast G.726 and mode-68 engines against their plain references (voice/g726_reference.h) on
// the same block: a block of arbitrary bytes (never reset), or a reset block with bytes of the
// input mixed in, copied to both; then frames encoded or decoded on it, in either code packing,
// with arbitrary samples, payloads and codes. After every frame the codes or samples, the
// payload bytes and the whole block must be the same.
//
// Input: engine byte (even: G.726, odd: mode 68), block byte (bit 0: start from a reset block of
// width 2 + bits 1-2, and mix the next block-size bytes into it; else take them as the block),
// the block bytes, then per frame an operation byte, a 16-bit count and the count's data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "voice/g726.h"
#include "voice/g726_reference.h"
#include "voice/g726alt.h"
#include "voice/voice_frame.h"
#include "vx_avi/voice.h"

namespace {

using namespace vxfuzz;
namespace fast = vx::voice;
namespace ref = vx::voice::reference;

constexpr int kMaxFramesPerInput = 24;
constexpr size_t kG726Block = least_block_size(VOICE_MODE_G726_16);
constexpr size_t kAltBlock = least_block_size(VOICE_MODE_G726_16_ALT);

std::vector<int16_t> take_samples(Input &in, int n) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int16_t &x : s) x = static_cast<int16_t>(take_le16(in));
  return s;
}

std::vector<uint8_t> take_vector(Input &in, size_t n) {
  std::vector<uint8_t> v(n);
  take_bytes(in, v.data(), n);
  return v;
}

void g726_frame(uint8_t *ours, uint8_t *theirs, Input &in) {
  const uint8_t op = take_byte(in);
  const int b = fast::G726_CodeWidth(ours);
  const bool msb_first = op & 2;
  if ((op & 1) == 0) {
    // Encode n samples over bytes of the input (bits that no code reaches stay as they were).
    const int n = take_le16(in) % (VOICE_MAX_SAMPLES + 1);
    const std::vector<int16_t> samples = take_samples(in, n);
    std::vector<uint8_t> a = take_vector(in, static_cast<size_t>(n * b + 7) / 8 + 1), e = a;
    fast::G726_EncodeSamples(ours, samples.data(), static_cast<int16_t>(n), a.data());
    ref::G726_EncodeSamples(theirs, samples.data(), static_cast<int16_t>(n), e.data());
    VXFUZZ_CHECK(a == e);
    if (msb_first) {
      const auto bytes = static_cast<int16_t>(2 * (n * b / 16));
      VXFUZZ_CHECK(fast::G726_ReorderToMsbFirst(a.data(), b, bytes) == ref::G726_ReorderToMsbFirst(e.data(), b, bytes));
      VXFUZZ_CHECK(a == e);
    }
  } else {
    // Decode N payload bytes of the input.
    const int N = take_le16(in) % 512;
    std::vector<uint8_t> a = take_vector(in, static_cast<size_t>(N)), e = a;
    if (msb_first) {
      VXFUZZ_CHECK(fast::G726_ReorderToLsbFirst(a.data(), b, static_cast<int16_t>(N)) ==
                   ref::G726_ReorderToLsbFirst(e.data(), b, static_cast<int16_t>(N)));
      VXFUZZ_CHECK(a == e);
    }
    const size_t count = 8 * static_cast<size_t>(N) / static_cast<size_t>(b);
    std::vector<int16_t> out(count + 1, 0x5A5A), expected(count + 1, 0x5A5A);
    fast::G726_DecodeSamples(ours, a.data(), static_cast<int16_t>(N), out.data());
    ref::G726_DecodeSamples(theirs, e.data(), static_cast<int16_t>(N), expected.data());
    VXFUZZ_CHECK(out == expected);
    for (size_t i = 0; i < count; ++i) VXFUZZ_CHECK(out[i] % 4 == 0 && out[i] <= 32764);
  }
  VXFUZZ_CHECK(std::memcmp(ours, theirs, kG726Block) == 0);
}

void alt_frame(uint8_t *ours, uint8_t *theirs, Input &in) {
  const uint8_t op = take_byte(in);
  const int n = take_le16(in) % (VOICE_MAX_SAMPLES + 1);
  switch (op % 4) {
    case 0: {  // a whole frame
      const std::vector<int16_t> samples = take_samples(in, n);
      uint8_t a[fast::kScratchFrameBytes] = {}, e[fast::kScratchFrameBytes] = {};
      fast::G726Alt_EncodeFrame(ours, samples.data(), a, static_cast<int16_t>(n));
      ref::G726Alt_EncodeFrame(theirs, samples.data(), e, static_cast<int16_t>(n));
      VXFUZZ_CHECK(std::memcmp(a, e, sizeof a) == 0);
      break;
    }
    case 1: {  // a frame of up to 60 words
      std::vector<uint8_t> frame = take_vector(in, VOICE_MAX_FRAME_BYTES);
      frame[vx::voice::kFrameLengthOffset] %= 61;
      int16_t a[VOICE_MAX_SAMPLES], e[VOICE_MAX_SAMPLES];
      std::memset(a, 0, sizeof a);
      std::memset(e, 0, sizeof e);
      fast::G726Alt_DecodeFrame(ours, frame.data(), a);
      ref::G726Alt_DecodeFrame(theirs, frame.data(), e);
      VXFUZZ_CHECK(std::memcmp(a, e, sizeof a) == 0);
      break;
    }
    case 2: {  // codes of samples
      const std::vector<int16_t> samples = take_samples(in, n);
      std::vector<uint8_t> a(static_cast<size_t>(n) + 1, 0xEE), e = a;
      fast::G726Alt_EncodeSamples(ours, samples.data(), static_cast<int16_t>(n), a.data());
      ref::G726Alt_EncodeSamples(theirs, samples.data(), static_cast<int16_t>(n), e.data());
      VXFUZZ_CHECK(a == e);
      break;
    }
    default: {  // arbitrary code bytes (only the low two bits count)
      const std::vector<uint8_t> codes = take_vector(in, static_cast<size_t>(n));
      std::vector<int16_t> a(static_cast<size_t>(n) + 1, 0x5A5A), e = a;
      fast::G726Alt_DecodeSamples(ours, codes.data(), static_cast<int16_t>(n), a.data());
      ref::G726Alt_DecodeSamples(theirs, codes.data(), static_cast<int16_t>(n), e.data());
      VXFUZZ_CHECK(a == e);
      break;
    }
  }
  VXFUZZ_CHECK(std::memcmp(ours, theirs, kAltBlock) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in = make_input(data, size);
  const bool alt = take_byte(in) & 1;
  const uint8_t start = take_byte(in);
  const size_t block_size = alt ? kAltBlock : kG726Block;
  uint8_t block[kG726Block] = {};
  if (start & 1) {
    if (alt) fast::G726Alt_Reset(block);
    else fast::G726_Reset(block, 2 + ((start >> 1) & 3));
    for (size_t i = 0; i < block_size; ++i) block[i] ^= take_byte(in);
  } else {
    take_bytes(in, block, block_size);
  }
  // Exactly sized heap copies, so that any access beyond the block is a sanitizer report.
  uint8_t *ours = exact_copy(block, block_size);
  uint8_t *theirs = exact_copy(block, block_size);
  for (int f = 0; f < kMaxFramesPerInput && !exhausted(in); ++f) {
    if (alt) alt_frame(ours, theirs, in);
    else g726_frame(ours, theirs, in);
  }
  std::free(theirs);
  std::free(ours);
  return 0;
}
