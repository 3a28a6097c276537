#include "muxing/live_fragments.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "cli/tool.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "input/video_format.h"
#include "muxing/audio_track.h"
#include "muxing/muxer.h"
#include "muxing/video_track.h"
#include "timing/export_timing.h"
#include "timing/timeline.h"

namespace vxavi {

namespace {

// Where the first run begins on the output clock: late enough that the decoding times before
// its first presentation time (B-frames) stay above 0.
constexpr int64_t kFirstRunAt = kTicksPerSecond;

// The live view's AAC rate: a player plays only as far as both tracks reach, and at 96 kHz an
// AAC frame and the encoder's look-ahead hold back 11 ms each (at 48 kHz 21, at the decoders'
// 8 kHz 128 ms). The band above 4 kHz is empty: it costs next to no bits.
constexpr int kLiveAudioRate = 96000;
// A run carries an audio track when the camera sent audio this recently before its key frame.
constexpr int64_t kAudioMemory = 5 * kTicksPerSecond;
// Where the camera sends no audio for a while (or too late), silence keeps the track up with the
// pictures, so that a player does not stop and wait for it: past this much behind the latest
// picture, silence is put in up to kAudioFillBehind behind it.
constexpr int64_t kAudioLagLimit = 3 * kTicksPerSecond / 10;
constexpr int64_t kAudioFillBehind = kTicksPerSecond / 10;

// What a run's init segment describes; a key frame that brings another begins a new run.
struct Config {
  VideoCodec codec = VideoCodec::kH264;
  std::vector<uint8_t> sets;  // Annex-B parameter sets
  bool audio = false;         // an AAC track
  bool operator==(const Config &o) const { return codec == o.codec && sets == o.sets && audio == o.audio; }
};

}  // namespace

std::string live_mime_type(const VideoFormat &f, bool audio) {
  char text[112];
  if (f.codec == VideoCodec::kH265) {
    const int profile = f.valid && f.profile_idc > 0 ? f.profile_idc : 1;
    const int level = f.valid ? f.level_idc : 93;
    // The compatibility flags in reversed bit order; the profile's own is enough for a player
    // to tell whether it decodes the stream.
    std::snprintf(text, sizeof text, "video/mp4; codecs=\"hvc1.%d.%X.%c%d.B0\"", profile, 1u << profile,
                  f.high_tier ? 'H' : 'L', level);
  } else if (f.valid) {
    std::snprintf(text, sizeof text, "video/mp4; codecs=\"avc1.%02X%02X%02X\"", f.profile_idc & 0xFF,
                  f.constraint_flags & 0xFC, f.level_idc & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "video/mp4; codecs=\"avc1.640028\"");
  }
  std::string mime = text;
  // AAC-LC, as the audio track's encoder makes it.
  if (audio) mime.insert(mime.size() - 1, ", mp4a.40.2");
  return mime;
}

// One init segment's muxer and tracks.
struct Run {
  Config config;
  std::unique_ptr<Muxer> mux;
  std::unique_ptr<VideoTrack> video;
  std::unique_ptr<AudioTrack> audio;
  int64_t origin = 0;  // the stamp clock's value at the run's first frame
  int64_t base = 0;    // the output time of that frame
  int width = 0, height = 0;
  std::string mime;
  std::vector<uint8_t> video_init;  // with an audio track: the init segment without it
  std::string video_mime;
};

struct LiveFragmenter::State {
  Sink sink;
  bool recorded = false;   // a recording's view: the first run's tracks are kept (see the constructor)
  bool pcm_audio = false;  // the audio records are a recording's PCM chunks
  CodecWatch codec;
  ParameterSets sets;
  PictureOrder order;
  hevc::PictureOrder hevc_order;
  LeadingPictures leading;
  // Behind the run's first key frame, which opens a group: its leading pictures that refer to
  // the group before have nothing to refer to in any viewer's stream and are left out.
  bool first_group = false;
  // For each picture given to the video track and not yet written, in decoding order: a leading
  // picture that refers to the group before its key frame (LivePiece::leading).
  std::deque<bool> leading_waiting;
  StampClock clock;
  std::unique_ptr<Run> run;
  uint64_t runs = 0;
  uint64_t frames = 0;
  uint64_t dropped = 0;
  uint64_t left_out = 0;  // leading pictures of a run's first key frame
  int64_t repeat_shift = 0;  // added to the stamps' times since a key frame came again
  int64_t latest = -1;        // the latest frame's output time (before reordering)
  int64_t interval = kFallbackFrameInterval;  // the latest interval between frames
  bool resume_pending = false;  // an interruption: the next run begins at resume_at
  int64_t resume_at = 0;
  std::string last_mime;  // of the run before, when none is open
  // The camera's audio: whether it came lately (on the stamp clock of the latest picture), and
  // whether it is to be expected at the next run whatever came (said by the caller, or the
  // run before an interruption had it).
  bool audio_seen = false;
  int64_t last_audio = 0;
  bool expect_audio = false;
  uint32_t last_video_stamp = 0;
  int64_t last_video_abs = 0;
  uint64_t audio_packets = 0;
  bool first_audio = false;  // the first run had an audio track
  int last_width = 0, last_height = 0;

  // What the muxer wrote since the last piece, and where in it fragments that open with a key
  // frame begin.
  std::vector<uint8_t> out;
  std::vector<std::size_t> sync;
  std::vector<std::size_t> fragments;  // where each fragment begins
  bool header = false;

  bool take_bytes(const uint8_t *data, std::size_t size, MuxedBytes kind) {
    if (kind == MuxedBytes::Header) header = true;
    if (kind == MuxedBytes::SyncPoint) sync.push_back(out.size());
    if (kind == MuxedBytes::SyncPoint || kind == MuxedBytes::Boundary) fragments.push_back(out.size());
    out.insert(out.end(), data, data + size);
    return true;
  }

  // Hands on what the muxer wrote: the init segment, or the fragments, a piece each, so that a
  // viewer can begin at a key frame's and leave out a leading picture's.
  // audio: what was written is the audio track's (a player never begins at its fragments).
  void hand_on(bool audio = false) {
    if (out.empty()) return;
    if (header) {
      LivePiece p;
      p.init = p.key = true;
      p.mime = run->mime;
      p.audio = run->audio != nullptr;
      p.video_bytes = run->video_init;
      p.video_mime = run->video_mime;
      p.pts = run->base;
      p.run = runs;
      p.bytes.swap(out);
      header = false;
      sync.clear();
      fragments.clear();
      sink(std::move(p));
      return;
    }
    std::vector<std::size_t> cuts = fragments;
    if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
    cuts.push_back(out.size());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      LivePiece p;
      p.key = !audio && std::find(sync.begin(), sync.end(), cuts[i]) != sync.end();
      if (!audio && !leading_waiting.empty()) {
        p.leading = leading_waiting.front();
        leading_waiting.pop_front();
      }
      p.audio = audio;
      p.run = runs;
      p.pts = latest;
      p.bytes.assign(out.begin() + static_cast<std::ptrdiff_t>(cuts[i]), out.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
      sink(std::move(p));
    }
    out.clear();
    sync.clear();
    fragments.clear();
  }

  void close_run() {
    if (!run) return;
    run->video->finish();
    hand_on();
    if (run->audio) {
      run->audio->finish();
      hand_on(true);
    }
    // The trailer (a random access index of the fragments) is for files: viewers never get it.
    run->mux->finish();
    out.clear();
    sync.clear();
    fragments.clear();
    leading_waiting.clear();
    frames += run->video->frames();
    last_mime = run->mime;
    last_width = run->width;
    last_height = run->height;
    run.reset();
  }

  // The output time just past the latest frame.
  int64_t end_time() const { return latest < 0 ? 0 : latest + interval; }

  void open_run(const Config &config, int64_t abs) {
    // A run that follows a change of configuration continues the clock at this frame's time.
    int64_t base = latest < 0 ? kFirstRunAt : end_time();
    if (run) base = run->base + (abs - run->origin);
    if (resume_pending) base = std::max(resume_at, end_time());
    close_run();
    resume_pending = false;
    auto next = std::make_unique<Run>();
    next->config = config;
    next->origin = abs;
    next->base = base;
    VideoTrackFormat format;
    format.codec = config.codec;
    format.parameter_sets = config.sets;
    const VideoFormat f = video_format_of_sps(config.codec, sets.sps_nal(), sets.sps_nal_size());
    if (!f.valid) return;
    format.width = f.width;
    format.height = f.height;
    format.reorder_depth = f.reorder_depth;
    next->width = format.width;
    next->height = format.height;
    next->mime = live_mime_type(f, config.audio);
    MuxerOptions options;
    options.container = Container::FragmentedMp4;
    options.flush_each_packet = true;
    options.keep_times = true;
    next->mux = std::make_unique<Muxer>(
        [this](const uint8_t *data, std::size_t size, MuxedBytes kind) { return take_bytes(data, size, kind); },
        "the live view", options);
    next->video = std::make_unique<VideoTrack>(*next->mux, format, FrameOrder::Auto);
    if (config.audio) {
      // A viewer may take the pictures alone (a muted player need not wait for audio): the
      // init segment of the same video track without the audio one; the fragments are the same.
      {
        Muxer alone([&next](const uint8_t *data, std::size_t size, MuxedBytes) {
          next->video_init.insert(next->video_init.end(), data, data + size);
          return true;
        }, "the live view", options);
        VideoTrack track(alone, format, FrameOrder::Auto);
        alone.write_header();
      }
      next->video_mime = live_mime_type(f, false);
      // The audio's stamps count from the run's first frame, which the output has at base.
      AudioOutput output;
      output.rate = kLiveAudioRate;
      output.offset = base * kLiveAudioRate / kTicksPerSecond;
      next->audio = std::make_unique<AudioTrack>(*next->mux, true, true,
                                                 pcm_audio ? AudioPlacer::Mode::Arrival : AudioPlacer::Mode::Auto, pcm_audio,
                                                 output);
      next->audio->open();
    }
    expect_audio = false;
    if (runs == 0) first_audio = config.audio;
    run = std::move(next);
    ++runs;
    run->mux->write_header();
    hand_on();
  }

  // Whether a run that begins at a picture at abs on the stamp clock carries audio.
  // A recording's view keeps the tracks of its first run (its player, too, keeps them): an audio
  // track where none was recorded has silence.
  bool audio_wanted(int64_t abs) const {
    if (recorded && runs > 0) return first_audio;
    return expect_audio || (audio_seen && abs - last_audio <= kAudioMemory);
  }

  void take_audio(const StreamRecord &r) {
    // On the pictures' clock, from the latest one (as a clip's audio; a recording's chunks
    // have no stamps and come after the picture they go with).
    const int64_t abs = pcm_audio ? last_video_abs : last_video_abs + static_cast<int32_t>(r.time_stamp - last_video_stamp);
    if (latest < 0) return;  // no picture yet: no clock
    audio_seen = true;
    last_audio = last_video_abs;
    if (!run || !run->audio) return;
    const int64_t arrival = latest - run->base;
    run->audio->add(r, pcm_audio ? arrival : abs - run->origin, arrival);
    ++audio_packets;
    hand_on(true);
  }

  // After a picture at t on the output: the audio goes out as far as it was encoded, and where
  // it falls too far behind, silence fills in.
  void keep_audio_up(int64_t t) {
    if (!run->audio) return;
    const int64_t rel = t - run->base;
    run->audio->write_ready();
    const int64_t end = run->audio->end_ticks();
    if ((end < 0 ? 0 : end) < rel - kAudioLagLimit) run->audio->fill_to(rel - kAudioFillBehind);
    hand_on(true);
  }

  void take(const StreamRecord &r) {
    if (r.is_marker) return;
    if (r.is_audio()) {
      take_audio(r);
      return;
    }
    if (!r.is_video()) return;
    if (codec.pending) {
      codec.observe(r.payload, r.payload_length);
      sets.set_codec(codec.codec);
    }
    sets.observe(r.payload, r.payload_length);
    if (r.payload_length == 0) return;
    const int64_t abs = clock(r.time_stamp) + repeat_shift;
    // Every picture goes through the order count: the counts carry from one to the next.
    DisplayKey display;
    if (codec.codec == VideoCodec::kH264) {
      const PictureOrder::Picture p = order.next(r.payload, r.payload_length);
      display = {p.valid, p.order, p.idr};
    } else {
      const hevc::PictureOrder::Picture p = hevc_order.next(r.payload, r.payload_length);
      display = {p.valid, p.order, false};
    }
    // The key-frame rule of every cut and clip; a key frame of an open group tells which
    // pictures behind it refer to the group before.
    const bool key_picture = is_key_picture(codec.codec, r.payload, r.payload_length);
    const LeadingPictures::Picture lead =
        leading.next(codec.codec, key_picture, display.valid, display.order, r.payload, r.payload_length);
    if (lead.repeat && run) {
      // A recording read across its cut at an open key frame has that picture twice. The next
      // file's times begin at it again, behind the leading pictures the file before ended with:
      // what follows comes on after those.
      repeat_shift += last_video_abs - abs;
      return;
    }
    last_video_stamp = r.time_stamp;
    last_video_abs = abs;
    const bool key = key_picture && sets.known();
    bool begins = false;
    if (key) {
      Config config{codec.codec, sets.annex_b(), audio_wanted(abs)};
      begins = !run || resume_pending || !(run->config == config);
      if (begins) open_run(config, abs);
    }
    if (!run) {
      ++dropped;
      return;
    }
    if (key_picture) first_group = begins && lead.open;
    const int64_t t = run->base + (abs - run->origin);
    if (latest >= 0 && t > latest) interval = t - latest;
    latest = std::max(latest, t);
    if (!key_picture && lead.needs_before && first_group) {
      // Its time stays taken, so that the others' times do not move.
      run->video->leave_out(t, display);
      ++left_out;
      hand_on();
      keep_audio_up(latest);
      return;
    }
    leading_waiting.push_back(!key_picture && lead.needs_before);
    run->video->add(t, key, display, r.payload, r.payload_length);
    hand_on();
    keep_audio_up(latest);
  }

  void interrupt(int64_t at) {
    // A camera that sent audio before the break sends it after: the next run has its track.
    if (run && run->audio && audio_seen) expect_audio = true;
    audio_seen = false;
    close_run();
    resume_pending = true;
    resume_at = at;
    // A new connection: its stamps and order counts start afresh.
    clock = StampClock();
    order = PictureOrder();
    hevc_order = hevc::PictureOrder();
    leading = LeadingPictures();
    first_group = false;
    repeat_shift = 0;
    codec = CodecWatch();
    sets = ParameterSets();
  }
};

LiveFragmenter::LiveFragmenter(Sink sink, bool recorded) : s_(std::make_unique<State>()) {
  s_->sink = std::move(sink);
  s_->recorded = recorded;
  s_->pcm_audio = recorded;
}
LiveFragmenter::~LiveFragmenter() = default;

void LiveFragmenter::take(const StreamRecord &r) { s_->take(r); }
void LiveFragmenter::interrupt(int64_t resume_at) { s_->interrupt(resume_at); }
void LiveFragmenter::finish() { s_->close_run(); }
void LiveFragmenter::expect_audio() { s_->expect_audio = true; }
void LiveFragmenter::camera_records() {
  s_->pcm_audio = false;
  if (s_->run && s_->run->audio) s_->run->audio->decode_payloads();
}
uint64_t LiveFragmenter::audio_packets() const { return s_->audio_packets; }
int64_t LiveFragmenter::end_time() const { return s_->end_time(); }
std::string LiveFragmenter::mime_type() const { return s_->run ? s_->run->mime : s_->last_mime; }
int LiveFragmenter::width() const { return s_->run ? s_->run->width : s_->last_width; }
int LiveFragmenter::height() const { return s_->run ? s_->run->height : s_->last_height; }
VideoCodec LiveFragmenter::codec() const { return s_->codec.codec; }
uint64_t LiveFragmenter::runs() const { return s_->runs; }
uint64_t LiveFragmenter::frames() const { return s_->frames + (s_->run ? s_->run->video->frames() : 0); }
uint64_t LiveFragmenter::dropped_before_key() const { return s_->dropped; }
uint64_t LiveFragmenter::leading_left_out() const { return s_->left_out; }

}  // namespace vxavi
