#include "timing/gap_filler.h"

namespace vxavi {

// Every record goes on in its order, with the empty frames the gap rule puts before a video
// frame. While the rule holds frames back, the records from the first of them on wait.
void GapFiller::put(const StreamRecord &r) {
  int64_t time = 0;
  if (r.is_video()) {
    time = video_clock_(r.time_stamp);
    rule_.push(time);
  }
  if (held_.empty() && (!r.is_video() || rule_.held() == 1)) {
    FramePlace p;
    if (r.is_video() && rule_.next(p)) {
      place(p, r.kind);
      hand_on_shifted(r);
      return;
    }
    if (!r.is_video()) {
      sink_(r, r.time_stamp);
      return;
    }
  }
  held_.push_back({OwnedRecord(r), r.time_stamp, time});
  if (r.is_video()) {
    for (const Held &h : held_)
      if (h.record.record().is_video()) {
        if (time - h.time >= kCheckpointTicks) rule_.decide_now();
        break;
      }
  }
  held_bytes_ += r.size;
  if (held_bytes_ > kMaxHeldBytes || held_.size() > kMaxHeldRecords) rule_.decide_now();
  release();
}

void GapFiller::finish() {
  rule_.finish();
  release();
  while (!held_.empty()) pop_held();
}

// Hands on the records whose frames the rule has placed, and those behind them up to the next
// frame it still holds.
void GapFiller::release() {
  FramePlace p;
  while (rule_.next(p)) {
    while (!held_.empty() && !held_.front().record.record().is_video()) pop_held();
    if (held_.empty()) break;  // cannot be: every frame placed is held
    place(p, held_.front().record.record().kind);
    if (shift_ != 0)
      held_.front().record.set_time_stamp(static_cast<uint32_t>(held_.front().camera_stamp - static_cast<uint32_t>(shift_)));
    pop_held();
    while (!held_.empty() && !held_.front().record.record().is_video()) pop_held();
  }
}

void GapFiller::pop_held() {
  sink_(held_.front().record.record(), held_.front().camera_stamp);
  held_bytes_ -= held_.front().record.bytes().size();
  held_.pop_front();
}

// The empty frames that go before a placed frame. Behind a discontinuity the frames follow on
// one usual interval after the frame before it: the file's one rate comes from its first and
// last stamp, and a jump of hours would make it a frame an hour.
void GapFiller::place(const FramePlace &p, uint8_t kind) {
  if (p.discontinuity) {
    if (discontinuities_.size() < kListedDiscontinuities) discontinuities_.push_back(gap_of(p));
    shift_ += p.time - p.after - p.interval;
  }
  std::vector<uint8_t> packet;
  for (int64_t k = 1; k <= p.missing; ++k) {
    const auto slot = static_cast<uint32_t>(slot_time(p, k));
    packet.clear();
    append_packet(packet, kind, 0, static_cast<uint32_t>(slot - static_cast<uint32_t>(shift_)), nullptr, 0);
    StreamRecord empty;
    empty.kind = kind;
    const OwnedRecord owned(std::move(packet), empty);
    sink_(owned.record(), slot);
    packet = std::vector<uint8_t>();
  }
}

// A video record with its stamp moved back by the discontinuities before it.
void GapFiller::hand_on_shifted(const StreamRecord &r) {
  if (shift_ == 0) {
    sink_(r, r.time_stamp);
    return;
  }
  OwnedRecord moved(r);
  moved.set_time_stamp(static_cast<uint32_t>(r.time_stamp - static_cast<uint32_t>(shift_)));
  sink_(moved.record(), r.time_stamp);
}

}  // namespace vxavi
