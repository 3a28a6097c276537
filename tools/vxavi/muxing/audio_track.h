// The audio track: payloads decoded by the voice decoders, laid out on a sample clock by
// AudioPlacer (by the packets' stamps, or by arrival where those say nothing), then written as
// 16-bit PCM packets or encoded as AAC. AAC may be made at a higher rate than the decoders'
// 8 kHz (resampled): a live viewer's player can only play as far as its audio reaches, and an
// AAC frame (1024 samples, and as many again held by the encoder) lasts 128 ms at 8 kHz but
// 11 ms at 96 kHz.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <samplerate.h>

#include "muxing/aac_worker.h"
#include "muxing/muxer.h"
#include "timing/export_timing.h"
#include "tool_surface.h"

namespace vxavi {

// Where the track's samples go on the output: AAC's sample rate (a multiple of 8000: the
// decoders' samples are resampled), and samples of that rate added to every time (a track
// whose stamps count from a point later than the muxer's 0).
struct AudioOutput {
  int rate = static_cast<int>(kExportAudioRate);
  int64_t offset = 0;
};

class AudioTrack {
 public:
  // aac: encoded as AAC, else 16-bit PCM. live: frames go to the encoder one at a time and their
  // packets are written as soon as they are encoded, for the least delay. pcm_input: the
  // payloads are 16-bit PCM already (an AVI recording's audio chunks).
  AudioTrack(Muxer &mux, bool aac, bool live, AudioPlacer::Mode placement, bool pcm_input, AudioOutput output = {});
  ~AudioTrack();
  AudioTrack(const AudioTrack &) = delete;
  AudioTrack &operator=(const AudioTrack &) = delete;

  // The track's stream in the muxer (before its header is written).
  void open();

  // One audio packet whose stamp falls at stamp ticks from the export's first frame, and that
  // came after the video frame at arrival ticks.
  void add(const StreamRecord &r, int64_t stamp, int64_t arrival);
  // The end: what is held and encoded so far goes out.
  void finish();
  // Writes the AAC packets that are ready.
  void write_ready();
  // From here on the payloads are the camera's (decoded), no longer 16-bit PCM: the samples go
  // on where they were.
  void decode_payloads() { pcm_input_ = false; }
  // Silence up to stamp ticks (as add's), where no packet has come: a live viewer's player
  // plays only as far as every track reaches. Packets that come later for that time are cut.
  void fill_to(int64_t stamp);

  bool started() const { return placer_.started() && pos_ > placer_.first(); }
  int64_t first() const { return placer_.first(); }
  int64_t end() const { return pos_; }
  // Where the samples placed so far end, in ticks as add's stamps (-1 before the first).
  int64_t end_ticks() const;
  const AudioPlacer &placer() const { return placer_; }
  const std::map<std::string, uint64_t> &packets() const { return packets_; }
  uint64_t unknown() const { return unknown_; }
  uint64_t undecodable() const { return undecodable_; }

 private:
  void add_samples(int64_t stamp, int64_t arrival, const int16_t *pcm, int n);
  void place(int64_t stamp, int64_t arrival, const int16_t *pcm, int n);
  void place_first();
  int decode(const AudioKindInfo &kind, const uint8_t *payload, uint32_t length, int16_t *pcm);
  void silence(int64_t n);
  void put(const int16_t *samples, int n);
  void resample(bool end);
  void submit(std::size_t n);
  void write(std::vector<PacketPtr> packets);

  Muxer &mux_;
  bool aac_;
  bool live_;
  AudioOutput out_;
  int ratio_ = 1;  // output samples per decoded sample
  SRC_STATE *resampler_ = nullptr;
  std::vector<float> in_;  // decoded samples waiting for the resampler
  std::size_t batch_frames_;
  bool pcm_input_;
  AVStream *st_ = nullptr;
  AVCodecContext *enc_ = nullptr;
  std::unique_ptr<AacWorker> worker_;
  AudioDecoders decoders_{};
  AudioPlacer placer_;
  struct FirstPacket {
    bool held = false;
    int64_t stamp = 0, arrival = 0;
    std::vector<int16_t> pcm;
  } first_;
  std::vector<float> fifo_;
  int64_t pos_ = -1;  // where the next sample goes; -1 before the first
  int64_t submitted_ = 0;
  std::map<std::string, uint64_t> packets_;
  uint64_t unknown_ = 0;
  uint64_t undecodable_ = 0;
};

}  // namespace vxavi
