/*
 * Walks a camera stream once and folds each record into counts, extremes and capped tables, from
 * which the median frame interval can then be taken. Video and audio stamps run through separate
 * clocks. The first video frame sets the origin of stream time, and audio that comes earlier is
 * held until that origin is known. Each frame's time then feeds the intervals, the per-second
 * table and the gap rule. finish() has to follow the last record, since the clock's totals and the
 * count of missing frames are copied only there.
 */
#include "reports/stream_facts.h"

#include <algorithm>

#include "input/record_source.h"
#include "timing/timeline.h"

namespace vxavi {

namespace {

constexpr std::size_t kHeldAudio = 4096;  // audio packets before the first frame shown in the timeline

// The facts of each record as it comes.
class FactsCollector {
 public:
  explicit FactsCollector(StreamFacts &s) : s_(s) {}

  // A marker is told apart by its fourth byte and goes no further, so it counts neither as a
  // packet nor in by_kind.
  void take(const StreamRecord &r) {
    if (r.is_marker) {
      ++(r.bytes[3] == kMarkerCodeB6 ? s_.markers_b6 : s_.markers_c6);
      return;
    }
    ++s_.packets;
    ++s_.by_kind[r.kind];
    if (r.is_audio()) return take_audio(r);
    if (r.is_video()) take_video(r);
  }

  void finish() {
    s_.wraps = clock_.wraps();
    s_.backwards = clock_.backwards();
    // Finishing the rule may release places it still held back, so the gaps are drained once more
    // before the total is read.
    gap_rule_.finish();
    drain_gaps();
    s_.gaps.missing = static_cast<int64_t>(gap_rule_.filled());
  }

 private:
  // Bytes per second of stream time, and whether audio came in that second.
  void add_bytes(int64_t t, uint64_t bytes, bool audio) {
    // A time before the first frame is clamped to 0 and counts in the first second.
    const int64_t second = std::max<int64_t>(t, 0) / kTicksPerSecond;
    // Most records fall in the second of the one before.
    if (second_ == nullptr || second != second_number_) {
      auto it = s_.seconds.find(second);
      if (it == s_.seconds.end()) {
        // With the table full, only a second not yet listed is turned away; the cached entry stays
        // paired with its own number, so later records of that second still find it.
        if (s_.seconds.size() >= kListedSeconds) {
          s_.unlisted_second_bytes += bytes;
          return;
        }
        it = s_.seconds.emplace(second, SecondFacts{}).first;
      }
      second_ = &it->second;
      second_number_ = second;
    }
    second_->bytes += bytes;
    if (audio) second_->audio = true;
  }

  void take_audio(const StreamRecord &r) {
    const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
    ++s_.audio_kinds[kind.name];
    s_.audio_samples += static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
    if (!s_.have_audio_stamp) s_.first_audio_stamp = r.time_stamp;
    s_.have_audio_stamp = true;
    s_.last_audio_stamp = r.time_stamp;
    // Video and audio stamps on clocks of their own: an audio stamp says nothing of the video's
    // wraps or span (cameras often stamp audio 0).
    const int64_t abs = audio_clock_(r.time_stamp);
    // Held audio keeps its time and whether the record had bytes, not how many: when replayed it
    // marks its second as having audio but adds 0 bytes there.
    if (have_origin_) add_bytes(abs - origin_, r.size, true);
    else if (held_audio_.size() < kHeldAudio) held_audio_.emplace_back(abs, r.size > 0);
  }

  void take_video(const StreamRecord &r) {
    // The clock only counts the steps back, so a count that grew across the call shows that this
    // very stamp went back.
    const uint64_t backwards_before = clock_.backwards();
    const int64_t abs = clock_(r.time_stamp);
    if (clock_.backwards() > backwards_before && s_.backwards_at.size() < kListedBackwards) s_.backwards_at.push_back(r.offset);
    if (!s_.have_stamp) {
      s_.first_stamp = r.time_stamp;
      s_.have_stamp = true;
    }
    s_.last_stamp = r.time_stamp;
    if (!have_origin_) {
      have_origin_ = true;
      origin_ = abs;
      for (const auto &[t, any] : held_audio_) add_bytes(t - origin_, 0, any);
      held_audio_.clear();
      held_audio_.shrink_to_fit();
    }
    const int64_t t = abs - origin_;
    // Runs before frames and last_time are updated: the first frame has no interval, and later
    // ones are measured from the frame before.
    if (s_.frames > 0) add_interval(t - s_.last_time);
    const uint64_t frame = s_.frames++;
    s_.last_time = t;
    if (r.payload_length == 0) ++s_.empty_frames;
    s_.codec.observe(r.payload, r.payload_length);
    if (video_frame_is_key(s_.codec.codec, r.payload, static_cast<int32_t>(r.payload_length))) {
      // A group is closed by the next key frame: keys at frames 0 and 25 give a length of 25. The
      // group still open at the end of the stream is not counted.
      if (s_.key_frame_count > 0) add_gop(frame - s_.last_key_index);
      ++s_.key_frame_count;
      s_.last_key_index = frame;
      if (s_.key_frames.size() < kListedKeyFrames) s_.key_frames.push_back(t);
    }
    // Tried on each frame until a format is read, and again when the codec is no longer the one
    // that format belongs to.
    if (!s_.format.valid || s_.format.codec != s_.codec.codec) {
      const VideoFormat f = video_format_of_access_unit(s_.codec.codec, r.payload, r.payload_length);
      if (f.valid) s_.format = f;
    }
    add_bytes(t, r.size, false);
    gap_rule_.push(t);
    drain_gaps();
  }

  void add_interval(int64_t d) {
    // Equal or backward times are left out, which lets a shortest_interval of 0 mean that none was
    // seen yet.
    if (d <= 0) return;
    if (s_.shortest_interval == 0 || d < s_.shortest_interval) s_.shortest_interval = d;
    s_.longest_interval = std::max(s_.longest_interval, d);
    // Most intervals are the one before.
    if (interval_count_ != nullptr && d == interval_) {
      ++*interval_count_;
      return;
    }
    auto it = s_.intervals.find(d);
    if (it == s_.intervals.end()) {
      if (s_.intervals.size() >= kIntervalKinds) {
        ++s_.intervals_unlisted;
        return;
      }
      it = s_.intervals.emplace(d, 0).first;
    }
    ++it->second;
    interval_ = d;
    interval_count_ = &it->second;
  }

  void add_gop(uint64_t frames) {
    // gop_min starts at 0, which no later minimum could replace, so the first group sets it
    // outright.
    s_.gop_min = s_.gop_count == 0 ? frames : std::min(s_.gop_min, frames);
    s_.gop_max = std::max(s_.gop_max, frames);
    s_.gop_sum += frames;
    ++s_.gop_count;
  }

  void drain_gaps() {
    for (FramePlace p; gap_rule_.next(p);) {
      // A place marked as a discontinuity counts only as one, even if it also has missing frames.
      if (p.discontinuity) {
        ++s_.discontinuity_count;
        if (s_.gaps.discontinuities.size() < kListedGaps) s_.gaps.discontinuities.push_back(gap_of(p));
      } else if (p.missing > 0) {
        ++s_.gap_count;
        if (s_.gaps.gaps.size() < kListedGaps) s_.gaps.gaps.push_back(gap_of(p));
      }
    }
  }

  StreamFacts &s_;
  StampClock clock_, audio_clock_;
  bool have_origin_ = false;
  int64_t origin_ = 0;
  std::vector<std::pair<int64_t, bool>> held_audio_;  // audio before the first frame
  GapRule gap_rule_;
  SecondFacts *second_ = nullptr;  // the entry of the latest second (map entries stay where they are)
  int64_t second_number_ = 0;
  uint64_t *interval_count_ = nullptr;  // likewise, of the latest interval
  int64_t interval_ = 0;
};

}  // namespace

StreamFacts read_stream_facts(ByteSource &in) {
  StreamFacts s;
  FactsCollector facts(s);
  RecordSource records(in);
  while (records.next_record()) facts.take(records.record());
  facts.finish();
  s.bytes = in.bytes_read();
  s.junk = records.skips();
  s.trailing_bytes = records.incomplete();
  return s;
}

int64_t median_interval(const StreamFacts &s) {
  uint64_t count = 0;
  for (const auto &[d, n] : s.intervals) count += n;
  if (count == 0) return 0;
  uint64_t seen = 0;
  // The map runs from short to long, so the walk stops at the interval that passes half the count:
  // 3000 seen twice and 3600 seen twice give a count of 4, and seen exceeds 2 only at 3600, the
  // upper one.
  for (const auto &[d, n] : s.intervals) {
    seen += n;
    if (seen > count / 2) return d;
  }
  return s.intervals.rbegin()->first;
}

}  // namespace vxavi
