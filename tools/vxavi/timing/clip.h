// The clip: which records of a camera stream an export writes and when it may begin. It starts at
// the last key frame (by the key-frame rule, with its parameter sets) at or before --from; at a
// key frame of an open group, the leading pictures behind it that refer to the group before
// (input/video_codec.h: LeadingPictures) cannot be decoded and are left out, their times kept in
// the display order so that the others' times are those of the whole stream. It holds the records from
// there until that frame is settled (no later key frame can still take its place) and it is known
// whether the stream carries audio; it ends at --to, or just after it where pictures written
// before --to still wait for ones that show before them, so that a clip ends in display order.
// Every picture's display key is counted here (the counts carry from one picture to the next,
// held or not). No libav in it: the tracks it feeds are a sink (muxing/export_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "timing/export_timing.h"
#include "timing/timeline.h"
#include "tool_surface.h"

namespace vxavi {

// How the pictures' display order is found (--frame-order): the picture order counts, the
// stamps taken as presentation times, or none (as decoded).
enum class FrameOrder { Auto, Stamps, Decode };

// How long the start waits for a first audio packet: a stream without one in its first second
// is taken to carry none.
constexpr int64_t kAudioWindow = kTicksPerSecond;

// An audio stamp on the video's clock: the value nearest to that of the latest video frame (at
// video, stamped video_stamp). It does not move the clock: audio stamps that say nothing leave the
// video's times alone.
inline int64_t audio_time(uint32_t stamp, int64_t video, uint32_t video_stamp) {
  return video + static_cast<int32_t>(stamp - video_stamp);
}

struct ClipOptions {
  int64_t from = 0;  // ticks from the stream's first frame (0: from the first key frame)
  int64_t to = -1;   // < 0: to the end
  bool audio = true;  // an audio track is wanted (when the stream has audio that lands in the clip)
  FrameOrder order = FrameOrder::Auto;
  AudioPlacer::Mode placement = AudioPlacer::Mode::Auto;
  // The records come from an AVI recording: audio payloads are 16-bit PCM, laid out one after
  // the other as the AVI plays them (placed by arrival).
  bool avi = false;
};

// The clip's first picture, as its sequence parameter set describes it.
struct ClipVideo {
  VideoCodec codec = VideoCodec::kH264;
  int width = 0;
  int height = 0;
  std::string profile;  // "High", "Main 10", or "profile N" for one without a name
  int reorder_depth = 0;  // frames a picture may wait for its display turn
  std::vector<uint8_t> parameter_sets;  // Annex-B, those of the first picture
};

// A picture's place in display order, as the video track's frame timer takes it: its key (the
// picture order count, valid when it could be read) and whether the keys begin again there (no
// later picture goes before it, as at an H.264 IDR picture). A picture whose key is not valid
// stays where it was decoded, behind the one before.
struct DisplayKey {
  bool valid = true;
  int64_t order = 0;
  bool restart = false;
};

// Where the clip's records go; times are ticks from the clip's first frame.
class ClipSink {
 public:
  virtual ~ClipSink() = default;
  // Once, before any record: the video, and whether the clip has an audio track (placed so).
  virtual void start(int64_t start, const ClipVideo &video, bool audio, AudioPlacer::Mode placement) = 0;
  virtual void video(int64_t stamp, bool key, const DisplayKey &display, const uint8_t *data, std::size_t size) = 0;
  // A leading picture of the clip's first key frame that cannot be decoded, left out: it takes
  // its place in display order (so the pictures around it keep their times) but is not written.
  virtual void left_out(int64_t stamp, const DisplayKey &display) = 0;
  // An audio packet whose stamp falls at stamp and that came after the video frame at arrival.
  virtual void audio(const StreamRecord &r, int64_t stamp, int64_t arrival) = 0;
};

class Clip {
 public:
  Clip(const ClipOptions &options, ClipSink &sink) : o_(options), sink_(sink) {
    if (o_.avi) o_.placement = AudioPlacer::Mode::Arrival;
  }

  // One record of the stream. False once the clip is complete (no later record belongs to it).
  bool take(const StreamRecord &r);
  // The end of the input: whatever is held starts. Throws Failure when nothing can be exported:
  // no video, no key frame with its parameter sets, or a stream that ends before --from.
  void finish();

  bool started() const { return started_; }
  // The clip's first frame, in ticks from the stream's first frame.
  int64_t start_time() const { return start_; }
  // The stream's last video frame read, likewise.
  int64_t last_time() const { return last_t_; }
  const ClipOptions &options() const { return o_; }
  const ClipVideo &video() const { return video_; }
  VideoCodec codec() const { return codec_.codec; }
  bool has_audio() const { return audio_; }
  // Frames before the first key frame with its parameter sets, left out.
  uint64_t before_key() const { return before_key_; }
  // Pictures past --to that still show before ones written, taken into the clip.
  uint64_t past_to() const { return past_to_; }
  // Leading pictures of the clip's first key frame left out (they refer to the group before it).
  uint64_t leading_left_out() const { return leading_left_out_; }
  uint64_t unusable_audio() const { return unusable_audio_; }
  bool audio_seen() const { return audio_seen_; }

 private:
  // A record held until the clip starts (a copy: the stream's memory moves on).
  struct Held {
    bool video;
    int64_t t;        // video: the frame's stamp; audio: the packet's stamp (from the origin)
    int64_t arrival;  // audio: the stamp of the video frame it came after
    bool key;
    bool left_out;  // a leading picture of the first key frame that refers to the group before
    PictureOrder::Picture picture;
    uint8_t audio_coding;
    std::vector<uint8_t> payload;
  };

  bool usable_audio(uint32_t length, uint8_t coding) const;
  void maybe_start(int64_t now);
  void start();
  void hand_on_video(int64_t t, bool key, bool left_out, const PictureOrder::Picture &picture, const uint8_t *data,
                     std::size_t size);
  // Whether a picture past --to still belongs to the clip: it shows before a picture written.
  bool shows_before_written(int64_t t, const PictureOrder::Picture &picture) const;

  ClipOptions o_;
  ClipSink &sink_;
  StampClock clock_;
  bool have_origin_ = false;
  int64_t origin_ = 0;  // the stream's first video frame
  int64_t start_ = 0;   // the clip's first frame, from origin_
  int64_t last_video_ = 0;
  uint32_t last_video_stamp_ = 0;
  int64_t last_t_ = 0;
  bool started_ = false;
  bool audio_ = false;
  bool audio_seen_ = false;
  uint64_t unusable_audio_ = 0;
  bool seen_usable_key_ = false;
  bool ending_ = false;  // a picture past --to came
  std::vector<Held> held_;
  ParameterSets sets_;        // the latest in the stream
  ParameterSets start_sets_;  // those of the clip's first frame
  CodecWatch codec_;          // H.264 until a payload tells
  PictureOrder order_;
  hevc::PictureOrder hevc_order_;
  LeadingPictures leading_;
  bool first_group_ = false;  // behind the clip's first key frame, a key frame of an open group
  ClipVideo video_;
  // The display keys of the pictures handed on, as --frame-order takes them.
  int64_t decoded_ = 0;
  int64_t last_order_ = 0;
  bool run_started_ = false;
  int64_t run_max_ = 0;  // the highest key written since the counts last began again
  uint64_t before_key_ = 0;
  uint64_t past_to_ = 0;
  uint64_t leading_left_out_ = 0;
};

}  // namespace vxavi
