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
constexpr int16_t kG711Modes[] = {1, 2, 65, 66};
constexpr int16_t kAdpcmModes[] = {3, 35, 67};
constexpr int16_t kG726Modes[] = {4, 5, 6, 7, 36, 37, 38, 39};
constexpr int16_t kAltModes[] = {68};
constexpr int16_t kAllModes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

constexpr bool is_g726(int16_t mode) { return (mode >= 4 && mode <= 7) || (mode >= 36 && mode <= 39); }
constexpr int g726_bits(int16_t mode) { return mode <= 7 ? mode - 2 : mode - 34; }

// Bytes of a codec block that a mode uses: the least block a caller may pass.
constexpr size_t least_block_size(int16_t mode) {
  if (mode == 1 || mode == 2 || mode == 65 || mode == 66) return 2;
  if (mode == 3 || mode == 35 || mode == 67) return 5;
  if (mode == 68) return 52;
  return 108;
}

// Payload words an encoder writes for n samples (1 to 481).
constexpr int encoded_length(int16_t mode, int n) {
  switch (mode) {
    case 1: case 2: case 65: case 66: return n / 2;
    case 3: return n / 4 + 2;
    case 35: return (n - 1) / 4 + 2;
    case 67: return n / 4;
    case 68: return n / 8;
    default: return n * g726_bits(mode) / 16;
  }
}

// Samples a decoder reports for a frame of L words (1 to 255), or -1 when it refuses that length.
// In modes 3 and 35 a one-word frame holds no block header; kOneWordHeaderless marks the case,
// which a decoder may refuse or decode to nothing.
constexpr int kOneWordHeaderless = -2;
constexpr int decoded_count(int16_t mode, int L) {
  int s = 0;
  switch (mode) {
    case 1: case 2: case 65: case 66: s = 2 * L; break;
    case 3: case 35:
      if (L == 1) return kOneWordHeaderless;
      return L <= 122 ? (mode == 3 ? 4 * L - 8 : 4 * L - 7) : -1;
    case 67: return L <= 120 ? 4 * L : -1;
    case 68: s = 8 * L; break;
    default: s = 16 * L / g726_bits(mode); break;
  }
  return s <= 481 && s % 80 == 0 ? s : -1;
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
