// A camera's stream as fragmented MP4 for players that watch it while it comes: an init segment
// (ftyp and moov, no samples), then one fragment (moof and mdat) per frame, each handed on as
// soon as its duration is known (when the next frame comes). The frames are timed by export's frame timer (display order from the
// picture order counts, the camera's stamps laid onto it, composition offsets for B-frames).
//
// A run is what one init segment covers. A run begins at a key frame whose parameter sets are
// known; a new one begins when the codec, the picture size or the parameter sets change (at the
// key frame that brings them), and at the first key frame after the caller says the stream was
// interrupted (a reconnect), so that a player re-initialises instead of decoding the new pictures
// with the old configuration. Frames before a run's first key frame are left out.
//
// Key frames are those of every cut and clip (input/video_codec.h: an H.264 IDR or recovery-point
// I picture, an H.265 IRAP picture). Behind one that opens a group, the leading pictures that
// refer to the group before (LeadingPictures) are left out when it begins a run, their times
// kept; behind any later one they are fragments marked leading, which a viewer that begins at
// that key frame does not get (output/live_hub.h).
//
// The output clock is continuous across runs: a run that follows a change continues at the
// frame's own time; one that follows an interruption begins where the caller says (serve: the
// wall clock's distance from the run before), so a gap shows as a jump in time.
//
// The camera's audio (G.711, G.726, IMA ADPCM, decoded as a recording decodes it) goes into the
// same pieces as AAC at 96 kHz, placed by its stamps as export's clips place it, when the run
// begins while the camera sends audio. A player plays only as far as every track reaches: the
// audio is written as soon as it is encoded, and where the camera's falls behind the pictures,
// silence keeps the track up with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/export_module.h"
#include "input/video_format.h"
#include "output/live_hub.h"
#include "tool_surface.h"

namespace vxavi {

class LiveFragmenter : public LiveMuxer {
 public:
  using Sink = LivePieceSink;

  // The sink is called from take(), interrupt() and finish(), on the caller's thread.
  // recorded: the audio records are a recording's 16-bit PCM chunks, each after the picture it
  // came with (placed by arrival, as an AVI's are exported).
  explicit LiveFragmenter(Sink sink, bool recorded = false);
  ~LiveFragmenter() override;
  LiveFragmenter(const LiveFragmenter &) = delete;
  LiveFragmenter &operator=(const LiveFragmenter &) = delete;

  // One record of the camera's stream, in the order it came. Markers are passed over.
  void take(const StreamRecord &r) override;
  // The stream was interrupted: the frames the timer holds go out, and the next run's first
  // frame is at resume_at ticks of the output clock (at least the end of the run before).
  void interrupt(int64_t resume_at) override;
  // The end of the stream: the frames held go out.
  void finish() override;
  // The next run carries an audio track, whatever came before it.
  void expect_audio() override;
  // From here on (a recording's view), the records are the camera's own, its audio in the
  // camera's coding: the run goes on.
  void camera_records() override;

  // Where the output clock stands: the presentation time just past the latest frame given out.
  int64_t end_time() const override;
  // The MIME type of the current run for a player (video/mp4; codecs="avc1.64001f"); empty
  // before the first run.
  std::string mime_type() const override;
  int width() const;
  int height() const;
  VideoCodec codec() const;
  uint64_t runs() const;
  uint64_t frames() const;  // fragments given out
  uint64_t dropped_before_key() const;
  uint64_t leading_left_out() const;  // behind the first key frame of a run
  uint64_t audio_packets() const;  // put into an audio track

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The MIME type with the RFC 6381 codec name of the stream a run begins with: avc1.PPCCLL from
// the H.264 SPS's profile, constraint flags and level; hvc1.P.C.TL.B0 for H.265 (both from the
// video format of the run's SPS); with audio, mp4a.40.2 after it.
std::string live_mime_type(const VideoFormat &format, bool audio = false);

}  // namespace vxavi
