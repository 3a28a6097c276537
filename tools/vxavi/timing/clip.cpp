#include "timing/clip.h"

#include <algorithm>
#include <cstdio>

#include "cli/tool.h"
#include "input/video_format.h"

namespace vxavi {

namespace {

// What the clip's first SPS says (input/video_format: the one codec branch for it).
ClipVideo video_of(VideoCodec codec, const ParameterSets &sets) {
  const VideoFormat f = video_format_of_sps(codec, sets.sps_nal(), sets.sps_nal_size());
  if (!f.valid) throw Failure("the stream's sequence parameter set cannot be read");
  ClipVideo v;
  v.codec = codec;
  v.parameter_sets = sets.annex_b();
  v.width = f.width;
  v.height = f.height;
  v.reorder_depth = f.reorder_depth;
  v.profile = f.profile;
  return v;
}

}  // namespace

bool Clip::usable_audio(uint32_t length, uint8_t coding) const {
  return o_.avi ? length >= 2 : audio_kind_info(length, coding).kind != AUDIO_KIND_NONE;
}

bool Clip::take(const StreamRecord &r) {
  if (r.is_marker) return true;
  if (r.is_audio()) {
    if (!have_origin_) return true;  // nothing to place it against yet
    const int64_t t = audio_time(r.time_stamp, last_video_, last_video_stamp_) - origin_;
    const int64_t arrival = last_video_ - origin_;
    if (usable_audio(r.payload_length, r.audio_coding)) audio_seen_ = true;
    else ++unusable_audio_;
    if (!started_) {
      if (!held_.empty())
        held_.push_back({false, t, arrival, false, false, {}, r.audio_coding, {r.payload, r.payload + r.payload_length}});
      maybe_start(held_.empty() ? 0 : arrival);
      return true;
    }
    if (audio_ && (o_.to < 0 || t <= o_.to)) sink_.audio(r, t - start_, arrival - start_);
    return true;
  }
  const int64_t abs = clock_(r.time_stamp);
  last_video_ = abs;
  last_video_stamp_ = r.time_stamp;
  if (!have_origin_) {
    origin_ = abs;
    have_origin_ = true;
  }
  const int64_t t = abs - origin_;
  last_t_ = std::max(last_t_, t);
  if (o_.to >= 0 && t > o_.to && !ending_) {
    ending_ = true;
    // Whether a picture past --to still belongs to the clip depends on those written before it.
    if (!started_ && !held_.empty()) start();
    if (!started_) return false;
  }
  if (codec_.pending) {
    codec_.observe(r.payload, r.payload_length);
    sets_.set_codec(codec_.codec);
  }
  sets_.observe(r.payload, r.payload_length);
  if (r.payload_length == 0) return !ending_;
  // Every picture goes through the order count, held or not: the counts carry from one to the
  // next. H.265's display keys rise across the stream, so they never restart.
  PictureOrder::Picture picture;
  if (codec_.codec == VideoCodec::kH264) {
    picture = order_.next(r.payload, r.payload_length);
  } else {
    const hevc::PictureOrder::Picture p = hevc_order_.next(r.payload, r.payload_length);
    picture.order = p.order;
    picture.valid = p.valid;
  }
  const bool key_picture = is_key_picture(codec_.codec, r.payload, r.payload_length);
  const LeadingPictures::Picture lead =
      leading_.next(codec_.codec, key_picture, picture.valid, picture.order, r.payload, r.payload_length);
  // Read across a recording's cut at an open key frame: shown once.
  if (lead.repeat) return !ending_;
  const bool key = key_picture && sets_.known();
  if (ending_) {
    // Past --to: only pictures that show before one already written (the B-frames of the last
    // group), so that the clip ends with every picture up to its last one in display order.
    if (key || !shows_before_written(t, picture)) return false;
    ++past_to_;
    hand_on_video(t, key, false, picture, r.payload, r.payload_length);
    return true;
  }
  const bool begins = !started_ && key && (held_.empty() || (o_.from > 0 && t <= o_.from));
  if (key_picture) first_group_ = begins && lead.open;
  // Only the first key frame's leading pictures lack what they refer to: the group before
  // every later one is in the clip.
  const bool left_out = !key_picture && first_group_ && lead.needs_before;
  if (started_) {
    hand_on_video(t, key, left_out, picture, r.payload, r.payload_length);
  } else {
    if (begins) {
      held_.clear();  // a later key frame at or before --from starts the clip instead
      start_sets_ = sets_;
    }
    if (left_out) held_.push_back({true, t, 0, false, true, picture, 0, {}});
    else if (key || !held_.empty())
      held_.push_back({true, t, 0, key, false, picture, 0, {r.payload, r.payload + r.payload_length}});
    else if (!seen_usable_key_) ++before_key_;
    if (key) seen_usable_key_ = true;
    maybe_start(t);
  }
  return true;
}

void Clip::finish() {
  if (!started_ && !held_.empty()) start();
  if (!started_) {
    if (!have_origin_) throw Failure("the stream holds no video frames to export");
    throw Failure(std::string("the stream holds no key frame with its parameter sets (") +
                  parameter_set_names(codec_.codec) + "); nothing to export");
  }
}

// Starts once the first frame is settled (no later key frame can still take its place) and
// it is known whether the stream carries audio (a usable audio packet came, or a second passed).
void Clip::maybe_start(int64_t now) {
  if (held_.empty()) return;
  const int64_t first = held_.front().t;
  const bool settled = o_.from <= 0 || first > o_.from || now > o_.from;
  const bool audio_known = !o_.audio || audio_seen_ || now - first >= kAudioWindow;
  if (settled && audio_known) start();
}

void Clip::start() {
  start_ = held_.front().t;
  // A stream that ends before --from has nothing of the clip: its last key frame is no answer.
  if (o_.from > 0 && last_t_ < o_.from && held_.back().t < o_.from && !ending_)
    throw Failure("--from " + seconds_text(o_.from) + " is past the stream's end (its last frame is at " + seconds_text(last_t_) +
                  " from its first); nothing to export");
  video_ = video_of(codec_.codec, start_sets_);
  // A track only for audio that will have samples in it: usable packets at or after the clip's
  // first frame (or placed by arrival, which puts every one there).
  bool audio_lands = false;
  for (const Held &h : held_)
    if (!h.video && usable_audio(static_cast<uint32_t>(h.payload.size()), h.audio_coding) &&
        (o_.placement != AudioPlacer::Mode::Stamps || h.t + kTicksPerSecond / 10 > start_))
      audio_lands = true;
  const bool held_audio = std::any_of(held_.begin(), held_.end(), [](const Held &h) { return !h.video; });
  audio_ = o_.audio && audio_seen_ && (audio_lands || !held_audio);
  sink_.start(start_, video_, audio_, o_.placement);
  started_ = true;
  std::vector<Held> held;
  held.swap(held_);
  for (Held &h : held) {
    if (h.video) {
      hand_on_video(h.t, h.key, h.left_out, h.picture, h.payload.data(), h.payload.size());
    } else if (audio_ && (o_.to < 0 || h.t <= o_.to)) {
      StreamRecord r;
      r.kind = kPacketKindAudio;
      r.audio_coding = h.audio_coding;
      r.payload = h.payload.data();
      r.payload_length = static_cast<uint32_t>(h.payload.size());
      sink_.audio(r, h.t - start_, h.arrival - start_);
    }
  }
}

void Clip::hand_on_video(int64_t t, bool key, bool left_out, const PictureOrder::Picture &picture, const uint8_t *data,
                         std::size_t size) {
  const int64_t stamp = t - start_;
  DisplayKey d;
  d.order = decoded_;
  if (o_.order == FrameOrder::Stamps) {
    d.order = stamp;
  } else if (o_.order == FrameOrder::Auto) {
    // A picture whose count cannot be read stays where it was decoded, behind the one before.
    d.order = picture.valid ? picture.order : last_order_;
    d.restart = picture.valid && picture.idr;
  }
  last_order_ = d.order;
  ++decoded_;
  if (left_out) {
    ++leading_left_out_;
    sink_.left_out(stamp, d);
    return;
  }
  if (d.restart || !run_started_ || d.order > run_max_) run_max_ = d.order;
  run_started_ = true;
  sink_.video(stamp, key, d, data, size);
}

bool Clip::shows_before_written(int64_t t, const PictureOrder::Picture &picture) const {
  if (!run_started_) return false;
  switch (o_.order) {
    case FrameOrder::Decode:
      return false;
    case FrameOrder::Stamps:
      return t - start_ < run_max_;
    case FrameOrder::Auto:
      return picture.valid && !picture.idr && picture.order < run_max_;
  }
  return false;
}

}  // namespace vxavi
