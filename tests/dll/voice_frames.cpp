// Codes a PCM file in every voice mode and every transcoder through the exports, as a client of
// the library would, and writes everything the library gives back into one file: each frame, each
// status, the decoded samples, the decoding of damaged frames, and the state blocks at the end.
// Two builds of the library that code identically give identical files.
// usage: voice_frames IN.s16le OUT.bin
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vx_avi/voice.h"

namespace {

constexpr int16_t kModes[] = {VOICE_MODE_PCMA,         VOICE_MODE_PCMU,         VOICE_MODE_DVI4,
                              VOICE_MODE_G726_16,      VOICE_MODE_G726_24,      VOICE_MODE_G726_32,
                              VOICE_MODE_G726_40,      VOICE_MODE_IMA,          VOICE_MODE_G726_16_MSB,
                              VOICE_MODE_G726_24_MSB,  VOICE_MODE_G726_32_MSB,  VOICE_MODE_G726_40_MSB,
                              VOICE_MODE_PCMA_ALT,     VOICE_MODE_PCMU_ALT,     VOICE_MODE_DVI4_ALT,
                              VOICE_MODE_G726_16_ALT};

// Frame sizes from 10 to 60 ms and the odd counts the ADPCM block modes take (an IMA block of 481
// carries its first sample in the header); every mode sees each of them.
constexpr int16_t kCounts[] = {160, 320, 480, 80, 240, 400, 481, 161, 1};

struct Transcoder {
  int16_t selector;
  int16_t source_mode;
};
constexpr Transcoder kTranscoders[] = {{VOICE_TRANSCODE_PCMA, VOICE_MODE_PCMA_ALT},
                                       {VOICE_TRANSCODE_PCMU, VOICE_MODE_PCMU_ALT},
                                       {VOICE_TRANSCODE_DVI4, VOICE_MODE_DVI4_ALT},
                                       {VOICE_TRANSCODE_G726_16, VOICE_MODE_G726_16_ALT}};

class Output {
 public:
  explicit Output(std::FILE *file) : file_(file) {}
  void bytes(const void *data, size_t n) { ok_ = ok_ && std::fwrite(data, 1, n, file_) == n; }
  void u32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    bytes(b, 4);
  }
  void samples(const int16_t *s, int n) {
    for (int i = 0; i < n; ++i) {
      const unsigned char b[2] = {static_cast<unsigned char>(s[i]), static_cast<unsigned char>(s[i] >> 8)};
      bytes(b, 2);
    }
  }
  bool ok() const { return ok_; }

 private:
  std::FILE *file_;
  bool ok_ = true;
};

size_t frame_size(const unsigned char *frame) { return 4 + 2 * static_cast<size_t>(frame[2]); }

// Deterministic bytes to damage payloads with (a 32-bit LCG).
uint32_t lcg_state = 12345;
unsigned char next_byte() {
  lcg_state = lcg_state * 1103515245u + 12345u;
  return static_cast<unsigned char>(lcg_state >> 23);
}

void decode_into(Output &out, unsigned char *decoder, unsigned char *frame) {
  int16_t pcm[VOICE_MAX_SAMPLES] = {};
  int16_t count = 0;
  out.u32(QV_VOICE_DecodeFrame(decoder, frame, pcm, &count));
  out.u32(static_cast<uint32_t>(count));
  out.samples(pcm, count > 0 && count <= VOICE_MAX_SAMPLES ? count : 0);
}

// State blocks start as the same bytes in every build, so that the bytes a reset leaves alone
// compare equal too.
constexpr unsigned char kFill = 0xA5;

void code_mode(Output &out, int16_t mode, const std::vector<int16_t> &input) {
  unsigned char encoder[VOICE_CODEC_STATE_SIZE], decoder[VOICE_CODEC_STATE_SIZE], damaged[VOICE_CODEC_STATE_SIZE];
  std::memset(encoder, kFill, sizeof encoder);
  std::memset(decoder, kFill, sizeof decoder);
  std::memset(damaged, kFill, sizeof damaged);
  out.u32(static_cast<uint32_t>(mode));
  out.u32(QV_VOICE_EncReset(encoder, mode));
  out.u32(QV_VOICE_DecReset(decoder, mode));
  out.u32(QV_VOICE_DecReset(damaged, mode));
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    int16_t count = kCounts[i % (sizeof kCounts / sizeof kCounts[0])];
    if (static_cast<size_t>(count) > input.size() - at) count = static_cast<int16_t>(input.size() - at);
    unsigned char frame[VOICE_MAX_FRAME_BYTES] = {};
    out.u32(QV_VOICE_EncodeFrame(encoder, input.data() + at, frame, count));
    at += static_cast<size_t>(count);
    out.bytes(frame, frame_size(frame));
    unsigned char bad[VOICE_MAX_FRAME_BYTES];
    for (size_t k = 0; k < sizeof bad; ++k) bad[k] = k < 4 ? frame[k] : static_cast<unsigned char>(frame[k] ^ next_byte());
    decode_into(out, decoder, frame);
    out.bytes(frame, frame_size(frame));  // modes 36 to 39 repack the payload in place
    decode_into(out, damaged, bad);
  }
  out.bytes(encoder, sizeof encoder);
  out.bytes(decoder, sizeof decoder);
  out.bytes(damaged, sizeof damaged);
}

void transcode(Output &out, const Transcoder &t, const std::vector<int16_t> &input) {
  unsigned char encoder[VOICE_CODEC_STATE_SIZE], block[VOICE_TRANSCODE_STATE_SIZE];
  std::memset(encoder, kFill, sizeof encoder);
  std::memset(block, kFill, sizeof block);
  out.u32(static_cast<uint32_t>(t.selector));
  out.u32(QV_VOICE_EncReset(encoder, t.source_mode));
  out.u32(QV_VOICE_TransCodeReset(block, t.selector));
  for (size_t at = 0; at + 160 <= input.size(); at += 160) {
    unsigned char frame[VOICE_MAX_FRAME_BYTES] = {};
    out.u32(QV_VOICE_EncodeFrame(encoder, input.data() + at, frame, 160));
    out.u32(QV_VOICE_TransCodeFrame(block, frame));
    out.bytes(frame, frame_size(frame));
  }
  out.bytes(block, sizeof block);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: voice_frames IN.s16le OUT.bin\n");
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "voice_frames: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<int16_t> input;
  unsigned char b[2];
  while (std::fread(b, 1, 2, in) == 2) input.push_back(static_cast<int16_t>(b[0] | b[1] << 8));
  std::fclose(in);

  std::FILE *file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "voice_frames: cannot create %s\n", argv[2]);
    return 1;
  }
  Output out(file);
  char version[VOICE_VERSION_TEXT_SIZE] = {};
  out.u32(static_cast<uint32_t>(QV_VOICE_GetVersion(version)));
  out.bytes(version, sizeof version);
  for (int16_t mode : kModes) code_mode(out, mode, input);
  for (const Transcoder &t : kTranscoders) transcode(out, t, input);
  const bool written = out.ok() && std::fclose(file) == 0;
  if (!written) {
    std::fprintf(stderr, "voice_frames: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
