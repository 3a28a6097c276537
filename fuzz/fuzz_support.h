// Shared pieces of the fuzz targets: an input reader, property checks that stop the process, and
// the codec modes with the frame lengths and sample counts the voice interface promises for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "vx_avi/voice.h"

namespace vxfuzz {

// Reads the fuzzer's input front to back; past its end every read gives zeros.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

inline Input make_input(const uint8_t *data, size_t size) { return {data, size, 0}; }
inline bool exhausted(const Input &in) { return in.pos >= in.size; }
inline uint8_t take_byte(Input &in) { return in.pos < in.size ? in.data[in.pos++] : 0; }
inline uint16_t take_le16(Input &in) {
  const uint16_t lo = take_byte(in);
  return static_cast<uint16_t>(lo | (take_byte(in) << 8));
}
inline void take_bytes(Input &in, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = take_byte(in);
}

// A broken property ends the run the way a sanitizer would, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}
#define VXFUZZ_CHECK(cond)                                 \
  do {                                                     \
    if (!(cond)) ::vxfuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// Every codec mode, grouped by engine.
constexpr int16_t kG711Modes[] = {VOICE_MODE_PCMA, VOICE_MODE_PCMU, VOICE_MODE_PCMA_ALT, VOICE_MODE_PCMU_ALT};
constexpr int16_t kAdpcmModes[] = {VOICE_MODE_DVI4, VOICE_MODE_IMA, VOICE_MODE_DVI4_ALT};
constexpr int16_t kG726Modes[] = {VOICE_MODE_G726_16,     VOICE_MODE_G726_24,     VOICE_MODE_G726_32,
                                  VOICE_MODE_G726_40,     VOICE_MODE_G726_16_MSB, VOICE_MODE_G726_24_MSB,
                                  VOICE_MODE_G726_32_MSB, VOICE_MODE_G726_40_MSB};
constexpr int16_t kAltModes[] = {VOICE_MODE_G726_16_ALT};
constexpr int16_t kAllModes[] = {
    VOICE_MODE_PCMA,        VOICE_MODE_PCMU,        VOICE_MODE_PCMA_ALT,    VOICE_MODE_PCMU_ALT,
    VOICE_MODE_DVI4,        VOICE_MODE_IMA,         VOICE_MODE_DVI4_ALT,    VOICE_MODE_G726_16,
    VOICE_MODE_G726_24,     VOICE_MODE_G726_32,     VOICE_MODE_G726_40,     VOICE_MODE_G726_16_MSB,
    VOICE_MODE_G726_24_MSB, VOICE_MODE_G726_32_MSB, VOICE_MODE_G726_40_MSB, VOICE_MODE_G726_16_ALT};

constexpr bool is_g711(int16_t mode) {
  return mode == VOICE_MODE_PCMA || mode == VOICE_MODE_PCMU || mode == VOICE_MODE_PCMA_ALT || mode == VOICE_MODE_PCMU_ALT;
}
constexpr bool is_adpcm(int16_t mode) { return mode == VOICE_MODE_DVI4 || mode == VOICE_MODE_IMA || mode == VOICE_MODE_DVI4_ALT; }
constexpr bool is_g726_msb(int16_t mode) { return mode >= VOICE_MODE_G726_16_MSB && mode <= VOICE_MODE_G726_40_MSB; }
constexpr bool is_g726(int16_t mode) {
  return (mode >= VOICE_MODE_G726_16 && mode <= VOICE_MODE_G726_40) || is_g726_msb(mode);
}
constexpr int g726_bits(int16_t mode) { return 2 + (is_g726_msb(mode) ? mode - VOICE_MODE_G726_16_MSB : mode - VOICE_MODE_G726_16); }

// Bytes of a codec block that a mode uses: the least block a caller may pass.
constexpr size_t least_block_size(int16_t mode) {
  if (is_g711(mode)) return 2;
  if (is_adpcm(mode)) return 5;
  if (mode == VOICE_MODE_G726_16_ALT) return 52;
  return VOICE_CODEC_STATE_SIZE;
}

// Payload words an encoder writes for n samples (1 to VOICE_MAX_SAMPLES).
constexpr int encoded_length(int16_t mode, int n) {
  if (is_g711(mode)) return n / 2;
  if (is_g726(mode)) return n * g726_bits(mode) / 16;
  switch (mode) {
    case VOICE_MODE_DVI4: return n / 4 + 2;
    case VOICE_MODE_IMA: return (n - 1) / 4 + 2;
    case VOICE_MODE_DVI4_ALT: return n / 4;
    default: return n / 8;  // VOICE_MODE_G726_16_ALT
  }
}

// Samples a decoder reports for a frame of L words (1 to 255), or -1 when it refuses that length.
// In modes 3 and 35 a one-word frame holds no block header; kOneWordHeaderless marks the case,
// which a decoder may refuse or decode to nothing.
constexpr int kOneWordHeaderless = -2;
constexpr int decoded_count(int16_t mode, int L) {
  int s = 0;
  switch (mode) {
    case VOICE_MODE_DVI4: case VOICE_MODE_IMA:
      if (L == 1) return kOneWordHeaderless;
      return L <= 122 ? (mode == VOICE_MODE_DVI4 ? 4 * L - 8 : 4 * L - 7) : -1;
    case VOICE_MODE_DVI4_ALT: return L <= 120 ? 4 * L : -1;
    case VOICE_MODE_G726_16_ALT: s = 8 * L; break;
    default: s = is_g711(mode) ? 2 * L : 16 * L / g726_bits(mode); break;
  }
  return s <= VOICE_MAX_SAMPLES && s % 80 == 0 ? s : -1;
}

// A heap copy of exactly n bytes, so that the address sanitizer reports any access beyond them.
inline uint8_t *exact_copy(const uint8_t *bytes, size_t n) {
  auto *p = static_cast<uint8_t *>(std::malloc(n == 0 ? 1 : n));
  if (n) std::memcpy(p, bytes, n);
  return p;
}

// A per-process file for a target's output, on tmpfs when there is one.
inline std::string scratch_path(const char *target, const char *which) {
  static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir + "/vx_avi_fuzz_" + target + "_" + std::to_string(getpid()) + "_" + which + ".avi";
}

inline std::vector<uint8_t> read_whole_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  VXFUZZ_CHECK(f != nullptr);
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

}  // namespace vxfuzz
