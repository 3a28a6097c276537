#include "output/live_channel.h"

#include "cli/tool.h"

namespace vxavi {

LiveChannel::LiveChannel(Limits limits, LiveMuxerFactory factory)
    : limits_(limits), factory_(std::move(factory)), hub_(limits.viewers, limits.backlog_bytes) {
  if (!factory_) factory_ = [](LivePieceSink sink) { return new_live_muxer(std::move(sink)); };
}

LiveChannel::~LiveChannel() = default;

void LiveChannel::take(std::shared_ptr<const std::vector<uint8_t>> packet, uint64_t connection, int64_t arrival_ms,
                       bool key) {
  Record r{std::move(packet), connection, arrival_ms};
  StreamRecord cut;
  const bool whole_record = vx::stream::cut_record(r.packet->data(), r.packet->size(), cut) == vx::stream::CutResult::Record;
  if (whole_record && cut.is_audio()) audio_ms_ = arrival_ms;
  keep(r, cut, whole_record);
  for (std::size_t i = 0; i < followers_.size();) {
    if (auto f = followers_[i].lock()) {
      (*f)(r);
      ++i;
    } else {
      followers_.erase(followers_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (mux_) {
    mux(r);
    return;
  }
  // No viewer yet: the records a first viewer would begin with, from the newest key frame on.
  if (key || (!backlog_.empty() && backlog_.back().connection != connection)) {
    backlog_.clear();
    backlog_size_ = 0;
  }
  if (!key && backlog_.empty()) return;
  backlog_size_ += r.packet->size();
  backlog_.push_back(std::move(r));
  if (backlog_size_ > limits_.backlog_bytes) {
    backlog_.clear();
    backlog_size_ = 0;
  }
}

void LiveChannel::keep(const Record &r, const StreamRecord &cut, bool whole_record) {
  if (pending_ && whole_record && cut.is_video() && cut.time_stamp == pending_stamp_) {
    // The closed segment's last frame: what follows it is kept from here.
    pending_ = false;
    recent_.clear();
    recent_size_ = 0;
    whole_ = true;
    after_ = pending_file_;
    after_connection_ = r.connection;
    in_closed_ = true;
    return;
  }
  // The audio after a segment's last frame went into that segment (it closes at the next frame).
  if (in_closed_ && whole_record && cut.is_audio() && !pending_) return;
  if (whole_record && cut.is_video()) in_closed_ = false;
  recent_size_ += r.packet->size();
  recent_.push_back(r);
  // Past the bound the oldest go (a segment longer than it keeps): the view of a recording then
  // goes on live at a key frame instead.
  while (recent_size_ > limits_.recent_bytes && !recent_.empty()) {
    recent_size_ -= recent_.front().packet->size();
    recent_.pop_front();
    whole_ = false;
  }
}

void LiveChannel::segment_closed(const SegmentEntry &e) {
  pending_ = false;
  whole_ = false;
  if (!e.stamps_known) return;  // its last frame cannot be told
  for (std::size_t i = recent_.size(); i-- > 0;) {
    StreamRecord cut;
    const Record &r = recent_[i];
    if (vx::stream::cut_record(r.packet->data(), r.packet->size(), cut) != vx::stream::CutResult::Record || !cut.is_video() ||
        cut.time_stamp != e.last_stamp)
      continue;
    after_connection_ = r.connection;
    for (std::size_t k = 0; k <= i; ++k) recent_size_ -= recent_[k].packet->size();
    recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // ... and so did the audio after it.
    while (!recent_.empty() && vx::stream::cut_record(recent_.front().packet->data(), recent_.front().packet->size(), cut) ==
                                   vx::stream::CutResult::Record &&
           cut.is_audio()) {
      recent_size_ -= recent_.front().packet->size();
      recent_.pop_front();
    }
    in_closed_ = recent_.empty();
    whole_ = true;
    after_ = e.file;
    return;
  }
  // Not here yet (the writer went ahead of the channel): trimmed when it comes.
  pending_ = true;
  pending_stamp_ = e.last_stamp;
  pending_file_ = e.file;
}

void LiveChannel::lost() { whole_ = false; }

std::shared_ptr<void> LiveChannel::follow_after(const std::string &file, std::vector<Record> &out, uint64_t *connection,
                                                Follower follow) {
  if (!whole_ || file != after_) return nullptr;
  out.assign(recent_.begin(), recent_.end());
  *connection = after_connection_;
  auto f = std::make_shared<Follower>(std::move(follow));
  followers_.push_back(f);
  return f;
}

void LiveChannel::mux(const Record &r) {
  StreamRecord record;
  if (vx::stream::cut_record(r.packet->data(), r.packet->size(), record) != vx::stream::CutResult::Record) return;
  if (!have_connection_ || r.connection != connection_) {
    // A new connection: its own run, anchored at the wall clock.
    have_connection_ = true;
    connection_ = r.connection;
    mux_->interrupt(live_ticks(r.arrival_ms));
  }
  arrival_ms_ = r.arrival_ms;
  mux_->take(record);
}

std::shared_ptr<LiveViewer> LiveChannel::join(std::function<void()> wake) {
  if (hub_.viewers() >= limits_.viewers) return nullptr;
  if (!mux_) {
    mux_ = factory_([this](LivePiece &&p) {
      p.made_ms = arrival_ms_;
      hub_.publish(std::move(p));
    });
    std::vector<Record> held;
    held.swap(backlog_);
    backlog_size_ = 0;
    // The audio that goes with the newest key frame comes after it: its run has the track.
    if (audio_ms_ >= 0 && (held.empty() || held.back().arrival_ms - audio_ms_ <= 5000)) mux_->expect_audio();
    for (const Record &r : held) mux(r);
  }
  return hub_.join(limits_.viewer_bytes, std::move(wake));
}

std::string LiveChannel::mime_type() const { return mux_ ? mux_->mime_type() : std::string(); }

std::size_t LiveChannel::viewers() { return hub_.viewers(); }

}  // namespace vxavi
