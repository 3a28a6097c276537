// Encoding and decoding speed of every codec mode through the QV_VOICE_* exports, beside the same
// work done by spandsp and libavcodec when they are available.
//
// Benchmark names are "<coder>/<direction>/<family>/<mode or variant>/<samples per frame>". Every
// benchmark reports time_per_sample; bench/compare.py pairs the library's figures with the peers'
// figures of the same family, direction and frame size and prints the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vx_avi/voice.h"

#if VX_BENCH_SPANDSP
#include <spandsp.h>
#endif

#if VX_BENCH_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#endif

namespace {

// Four seconds of a speech-like signal: voiced syllables (a wandering pitch with a falling
// harmonic series) under a syllabic envelope, unvoiced noise bursts and near-silent pauses, so
// that every segment of the companding laws and every ADPCM step size is visited.
std::vector<int16_t> speech_like_signal() {
  constexpr int kRate = 8000;
  constexpr int kLength = 4 * kRate;
  std::vector<int16_t> s(kLength);
  uint32_t lcg = 12345;
  double phase = 0.0;
  for (int i = 0; i < kLength; ++i) {
    const double t = static_cast<double>(i) / kRate;
    lcg = lcg * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(lcg >> 8) / (1 << 24)) * 2.0 - 1.0;
    const double pitch = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / kRate;
    double voiced = 0.0;
    for (int h = 1; h <= 12; ++h) voiced += std::sin(h * phase) / h;
    const double syllable = std::sin(2 * M_PI * 2.0 * t);  // four syllables a second
    const double envelope = syllable > 0 ? syllable : 0.0;
    const bool fricative = std::fmod(t, 1.3) > 1.1;
    const double loud = 0.35 + 0.65 * std::fabs(std::sin(2 * M_PI * 0.23 * t));
    double v = fricative ? 6000.0 * noise : 16000.0 * loud * envelope * voiced + 40.0 * noise;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    s[i] = static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5);  // rounded (spandsp.h redefines lrint)
  }
  return s;
}

const std::vector<int16_t> &speech() {
  static const std::vector<int16_t> s = speech_like_signal();
  return s;
}

// Consecutive frames of n samples, cycling through the signal.
struct FrameCursor {
  int n;
  size_t pos = 0;
  const int16_t *next() {
    const auto &s = speech();
    if (pos + static_cast<size_t>(n) > s.size()) pos = 0;
    const int16_t *p = s.data() + pos;
    pos += static_cast<size_t>(n);
    return p;
  }
  size_t frames() const { return speech().size() / static_cast<size_t>(n); }
};

void report(benchmark::State &state, int samples_per_frame) {
  const double samples = static_cast<double>(state.iterations()) * samples_per_frame;
  // Seconds per sample (shown with an SI prefix: "5.2n" is 5.2 ns).
  state.counters["time_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// ---------------------------------------------------------------------------------------------
// The library, through its exports.

bool reorders_on_decode(int mode) { return mode >= VOICE_MODE_G726_16_MSB && mode <= VOICE_MODE_G726_40_MSB; }

void vx_encode(benchmark::State &state, int mode, int n) {
  unsigned char block[VOICE_CODEC_STATE_SIZE];
  unsigned char frame[VOICE_MAX_FRAME_BYTES];
  if (QV_VOICE_EncReset(block, static_cast<int16_t>(mode)) != VOICE_OK) {
    state.SkipWithError("reset refused");
    return;
  }
  FrameCursor cursor{n};
  for (auto _ : state) {
    const uint32_t r = QV_VOICE_EncodeFrame(block, cursor.next(), frame, static_cast<int16_t>(n));
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(frame);
    benchmark::ClobberMemory();
  }
  report(state, n);
}

void vx_decode(benchmark::State &state, int mode, int n) {
  // The frames of the whole signal, encoded beforehand.
  unsigned char block[VOICE_CODEC_STATE_SIZE];
  QV_VOICE_EncReset(block, static_cast<int16_t>(mode));
  FrameCursor cursor{n};
  std::vector<std::vector<unsigned char>> frames(cursor.frames(), std::vector<unsigned char>(VOICE_MAX_FRAME_BYTES));
  for (auto &f : frames) QV_VOICE_EncodeFrame(block, cursor.next(), f.data(), static_cast<int16_t>(n));
  if (QV_VOICE_DecReset(block, static_cast<int16_t>(mode)) != VOICE_OK) {
    state.SkipWithError("reset refused");
    return;
  }
  int16_t out[VOICE_MAX_SAMPLES];
  int16_t count = 0;
  // Modes 36 to 39 repack the caller's frame in place, so each decode gets a fresh copy (the copy
  // is timed with it).
  const bool copy = reorders_on_decode(mode);
  unsigned char scratch[VOICE_MAX_FRAME_BYTES];
  const size_t frame_bytes = 4 + 2 * static_cast<size_t>(frames[0][2]);
  size_t i = 0;
  int expected = -1;
  for (auto _ : state) {
    unsigned char *f = frames[i].data();
    if (copy) {
      std::memcpy(scratch, f, frame_bytes);
      f = scratch;
    }
    if (++i == frames.size()) i = 0;
    const uint32_t r = QV_VOICE_DecodeFrame(block, f, out, &count);
    if (r != VOICE_OK || (expected >= 0 && count != expected)) {
      state.SkipWithError("decode failed");
      break;
    }
    expected = count;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  report(state, expected > 0 ? expected : n);
}

struct ModeEntry {
  const char *family;
  int mode;
};

constexpr ModeEntry kModes[] = {
    {"alaw", VOICE_MODE_PCMA},        {"alaw", VOICE_MODE_PCMA_ALT},    {"ulaw", VOICE_MODE_PCMU},
    {"ulaw", VOICE_MODE_PCMU_ALT},    {"dvi4", VOICE_MODE_DVI4},        {"dvi4", VOICE_MODE_DVI4_ALT},
    {"ima", VOICE_MODE_IMA},          {"g726-16", VOICE_MODE_G726_16},  {"g726-24", VOICE_MODE_G726_24},
    {"g726-32", VOICE_MODE_G726_32},  {"g726-40", VOICE_MODE_G726_40},  {"g726-16", VOICE_MODE_G726_16_MSB},
    {"g726-24", VOICE_MODE_G726_24_MSB}, {"g726-32", VOICE_MODE_G726_32_MSB},
    {"g726-40", VOICE_MODE_G726_40_MSB}, {"alt16", VOICE_MODE_G726_16_ALT},
};

// 20 ms and 60 ms; the IMA block carries one sample raw, so its frames hold 4k + 1 samples.
int frame_samples(const std::string &family, int ms) {
  const int n = 8 * ms;
  return family == "ima" ? n + 1 : n;
}

// ---------------------------------------------------------------------------------------------
// spandsp.

#if VX_BENCH_SPANDSP

// One spandsp coder of a family: encode n samples into bytes, decode bytes into samples.
struct SpandspCoder {
  virtual ~SpandspCoder() = default;
  virtual int encode(uint8_t *out, const int16_t *in, int n) = 0;
  virtual int decode(int16_t *out, const uint8_t *in, int bytes) = 0;
};

struct SpandspG711 : SpandspCoder {
  g711_state_t *s;
  explicit SpandspG711(int law) : s(g711_init(nullptr, law)) {}
  ~SpandspG711() override { g711_free(s); }
  int encode(uint8_t *out, const int16_t *in, int n) override { return g711_encode(s, out, in, n); }
  int decode(int16_t *out, const uint8_t *in, int bytes) override { return g711_decode(s, out, in, bytes); }
};

struct SpandspIma : SpandspCoder {
  ima_adpcm_state_t *s;
  explicit SpandspIma(int variant) : s(ima_adpcm_init(nullptr, variant, 0)) {}
  ~SpandspIma() override { ima_adpcm_free(s); }
  int encode(uint8_t *out, const int16_t *in, int n) override { return ima_adpcm_encode(s, out, in, n); }
  int decode(int16_t *out, const uint8_t *in, int bytes) override { return ima_adpcm_decode(s, out, in, bytes); }
};

struct SpandspG726 : SpandspCoder {
  g726_state_t *s;
  explicit SpandspG726(int bits) : s(g726_init(nullptr, 8000 * bits, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~SpandspG726() override { g726_free(s); }
  int encode(uint8_t *out, const int16_t *in, int n) override { return g726_encode(s, out, in, n); }
  int decode(int16_t *out, const uint8_t *in, int bytes) override { return g726_decode(s, out, in, bytes); }
};

// Mode 68 has no public peer; the nearest standard work is G.726 at the same 16 kbit/s.
std::unique_ptr<SpandspCoder> spandsp_for(const std::string &family) {
  if (family == "alaw") return std::make_unique<SpandspG711>(G711_ALAW);
  if (family == "ulaw") return std::make_unique<SpandspG711>(G711_ULAW);
  if (family == "dvi4") return std::make_unique<SpandspIma>(IMA_ADPCM_DVI4);
  if (family == "ima") return std::make_unique<SpandspIma>(IMA_ADPCM_IMA4);
  if (family == "alt16") return std::make_unique<SpandspG726>(2);
  return std::make_unique<SpandspG726>(std::stoi(family.substr(5)) / 8);  // "g726-<kbit/s>"
}

void spandsp_encode(benchmark::State &state, std::string family, int n) {
  auto coder = spandsp_for(family);
  uint8_t out[1024];
  FrameCursor cursor{n};
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder->encode(out, cursor.next(), n));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  report(state, n);
}

void spandsp_decode(benchmark::State &state, std::string family, int n) {
  auto encoder = spandsp_for(family);
  FrameCursor cursor{n};
  std::vector<std::vector<uint8_t>> blocks(cursor.frames());
  for (auto &b : blocks) {
    b.resize(1024);
    b.resize(static_cast<size_t>(encoder->encode(b.data(), cursor.next(), n)));
  }
  auto decoder = spandsp_for(family);
  int16_t out[2048];
  size_t i = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    const auto &b = blocks[i];
    if (++i == blocks.size()) i = 0;
    const int k = decoder->decode(out, b.data(), static_cast<int>(b.size()));
    samples += k;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // Per decoded sample (spandsp's IMA4 block decodes to the same count as the frame's).
  const double per_frame = state.iterations() > 0 ? static_cast<double>(samples) / state.iterations() : n;
  report(state, static_cast<int>(std::lround(per_frame)));
}

#endif  // VX_BENCH_SPANDSP

// ---------------------------------------------------------------------------------------------
// libavcodec, through the send/receive API.

#if VX_BENCH_LIBAV

struct LibavCodec {
  const char *encoder;
  const char *decoder;
  int code_size;  // G.726 bits per code; 0 otherwise
};

bool libav_codec(const std::string &family, LibavCodec &c) {
  if (family == "alaw") c = {"pcm_alaw", "pcm_alaw", 0};
  else if (family == "ulaw") c = {"pcm_mulaw", "pcm_mulaw", 0};
  // The same IMA coder per sample, in WAV blocks that carry one raw sample each.
  else if (family == "dvi4" || family == "ima") c = {"adpcm_ima_wav", "adpcm_ima_wav", 0};
  else if (family == "alt16") c = {"g726le", "g726le", 2};
  else if (family.rfind("g726-", 0) == 0) c = {"g726le", "g726le", std::stoi(family.substr(5)) / 8};
  else return false;
  return true;
}

// libavcodec's IMA WAV blocks are powers of two bytes, 2 * (bytes - 4) + 1 samples: the
// smallest one that holds n samples stands in for the library's frame (249 for 161, 505 for
// 481; the larger block only lowers libavcodec's cost per sample).
int ima_block_bytes(int n) {
  int bytes = 32;
  while (2 * (bytes - 4) + 1 < n) bytes *= 2;
  return bytes;
}

int libav_frame_samples(const LibavCodec &c, int n) {
  return std::strcmp(c.encoder, "adpcm_ima_wav") == 0 ? 2 * (ima_block_bytes(n) - 4) + 1 : n;
}

AVCodecContext *open_context(const AVCodec *codec, const LibavCodec &c, int n, bool encoder) {
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  AVDictionary *opts = nullptr;
  if (c.code_size != 0) {
    if (encoder) av_dict_set_int(&opts, "code_size", c.code_size, 0);
    ctx->bits_per_coded_sample = c.code_size;
    if (encoder) ctx->bit_rate = 8000 * c.code_size;
  }
  if (std::strcmp(codec->name, "adpcm_ima_wav") == 0) {
    if (encoder) av_dict_set_int(&opts, "block_size", ima_block_bytes(n), 0);
    ctx->block_align = ima_block_bytes(n);
    ctx->bits_per_coded_sample = 4;
  }
  const int r = avcodec_open2(ctx, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Frames of n samples for the encoder, filled once from the signal.
std::vector<AVFrame *> libav_frames(AVCodecContext *ctx, int n) {
  FrameCursor cursor{n};
  std::vector<AVFrame *> frames(cursor.frames());
  for (auto &f : frames) {
    f = av_frame_alloc();
    f->nb_samples = n;
    f->format = ctx->sample_fmt;
    f->sample_rate = 8000;
    av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(f, 0);
    std::memcpy(f->data[0], cursor.next(), static_cast<size_t>(n) * 2);
  }
  return frames;
}

struct LibavEncoder {
  AVCodecContext *ctx = nullptr;
  int frame_samples = 0;
  LibavEncoder(const LibavCodec &c, int n) {
    const AVCodec *codec = avcodec_find_encoder_by_name(c.encoder);
    if (codec == nullptr) return;
    ctx = open_context(codec, c, n, true);
    if (ctx == nullptr) return;
    frame_samples = ctx->frame_size > 0 ? ctx->frame_size : n;
    if (codec->id == AV_CODEC_ID_ADPCM_G726LE && frame_samples != n) {
      // The G.726 encoder announces a fixed frame size of its own but codes any sample count; it is
      // given the library's frame size so that both do the same work per call.
      ctx->frame_size = n;
      frame_samples = n;
    }
  }
  ~LibavEncoder() { avcodec_free_context(&ctx); }
};

void libav_encode(benchmark::State &state, std::string family, int nominal) {
  LibavCodec c{};
  libav_codec(family, c);
  const int n = libav_frame_samples(c, nominal);
  if (n != nominal) state.SetLabel(std::to_string(n) + " samples per block");
  LibavEncoder enc(c, n);
  if (enc.ctx == nullptr || enc.frame_samples != n) {
    state.SkipWithError("encoder refuses this frame size");
    return;
  }
  auto frames = libav_frames(enc.ctx, n);
  AVPacket *pkt = av_packet_alloc();
  size_t i = 0;
  for (auto _ : state) {
    if (avcodec_send_frame(enc.ctx, frames[i]) < 0 || avcodec_receive_packet(enc.ctx, pkt) < 0) {
      state.SkipWithError("encode failed");
      break;
    }
    if (++i == frames.size()) i = 0;
    benchmark::DoNotOptimize(pkt->data);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  for (auto &f : frames) av_frame_free(&f);
  report(state, n);
}

void libav_decode(benchmark::State &state, std::string family, int nominal) {
  LibavCodec c{};
  libav_codec(family, c);
  const int n = libav_frame_samples(c, nominal);
  if (n != nominal) state.SetLabel(std::to_string(n) + " samples per block");
  LibavEncoder enc(c, n);
  if (enc.ctx == nullptr || enc.frame_samples != n) {
    state.SkipWithError("encoder refuses this frame size");
    return;
  }
  // Packets of the whole signal, encoded beforehand.
  auto frames = libav_frames(enc.ctx, n);
  std::vector<AVPacket *> packets;
  for (auto &f : frames) {
    AVPacket *p = av_packet_alloc();
    if (avcodec_send_frame(enc.ctx, f) < 0 || avcodec_receive_packet(enc.ctx, p) < 0) {
      state.SkipWithError("encode failed");
      return;
    }
    packets.push_back(p);
    av_frame_free(&f);
  }
  AVCodecContext *dec = open_context(avcodec_find_decoder_by_name(c.decoder), c, n, false);
  if (dec == nullptr) {
    state.SkipWithError("decoder refused");
    return;
  }
  AVFrame *out = av_frame_alloc();
  size_t i = 0;
  int samples = n;
  for (auto _ : state) {
    if (avcodec_send_packet(dec, packets[i]) < 0 || avcodec_receive_frame(dec, out) < 0) {
      state.SkipWithError("decode failed");
      break;
    }
    if (++i == packets.size()) i = 0;
    samples = out->nb_samples;
    benchmark::DoNotOptimize(out->data[0]);
  }
  av_frame_free(&out);
  avcodec_free_context(&dec);
  for (auto &p : packets) av_packet_free(&p);
  report(state, samples);
}

#endif  // VX_BENCH_LIBAV

// ---------------------------------------------------------------------------------------------

void register_all() {
  const char *families[] = {"alaw", "ulaw", "dvi4", "ima", "g726-16", "g726-24", "g726-32", "g726-40", "alt16"};
  for (int ms : {20, 60}) {
    for (const ModeEntry &m : kModes) {
      const int n = frame_samples(m.family, ms);
      const std::string tail = std::string(m.family) + "/m" + std::to_string(m.mode) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("vx/enc/" + tail).c_str(), vx_encode, m.mode, n);
      benchmark::RegisterBenchmark(("vx/dec/" + tail).c_str(), vx_decode, m.mode, n);
    }
    for (const char *family : families) {
      const int n = frame_samples(family, ms);
      const std::string tail = std::string(family) + "/peer/" + std::to_string(n);
#if VX_BENCH_SPANDSP
      benchmark::RegisterBenchmark(("spandsp/enc/" + tail).c_str(), spandsp_encode, std::string(family), n);
      benchmark::RegisterBenchmark(("spandsp/dec/" + tail).c_str(), spandsp_decode, std::string(family), n);
#endif
#if VX_BENCH_LIBAV
      benchmark::RegisterBenchmark(("libav/enc/" + tail).c_str(), libav_encode, std::string(family), n);
      benchmark::RegisterBenchmark(("libav/dec/" + tail).c_str(), libav_decode, std::string(family), n);
#endif
      (void)tail;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
#if VX_BENCH_LIBAV
  av_log_set_level(AV_LOG_QUIET);
#endif
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
