// The export's output: the muxer and its tracks, fed by a clip (timing/clip.h). The video track
// opens with the clip's first picture; an audio track, when the clip has one, as AAC or 16-bit
// PCM. The same writer serves a file, standard output and a callback (a live viewer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "muxing/audio_track.h"
#include "muxing/muxer.h"
#include "muxing/video_track.h"
#include "reports/export_summary.h"
#include "timing/clip.h"

namespace vxavi {

struct ExportWriterOptions {
  MuxerOptions muxer;
  bool aac = true;        // the audio as AAC, else 16-bit PCM
  bool live = false;      // frames leave as soon as they can (audio encoded one frame at a time)
  bool pcm_input = false;  // the audio payloads are 16-bit PCM already (an AVI recording's)
  FrameOrder order = FrameOrder::Auto;
  int64_t start_ms = -1;  // the stream's first frame's wall clock (< 0: not known)
  bool summary = true;    // a summary follows (else the frames' times are not kept for it)
};

class ExportWriter : public ClipSink {
 public:
  // To path ("-": standard output).
  ExportWriter(const std::string &path, const ExportWriterOptions &options);
  // To a callback; name only for messages.
  ExportWriter(MuxedSink sink, const std::string &name, const ExportWriterOptions &options);

  void start(int64_t start, const ClipVideo &video, bool audio, AudioPlacer::Mode placement) override;
  void video(int64_t stamp, bool key, const DisplayKey &display, const uint8_t *data, std::size_t size) override;
  void left_out(int64_t stamp, const DisplayKey &display) override;
  void audio(const StreamRecord &r, int64_t stamp, int64_t arrival) override;
  // Every frame and sample waiting goes out and the file is finished.
  void finish();

  uint64_t frames() const { return video_ ? video_->frames() : 0; }
  bool matroska() const { return mux_.matroska(); }
  // What the summary and the warnings say of the tracks.
  void describe(ExportFacts &facts) const;

 private:
  ExportWriterOptions o_;
  Muxer mux_;
  std::unique_ptr<VideoTrack> video_;
  std::unique_ptr<AudioTrack> audio_;
};

}  // namespace vxavi
