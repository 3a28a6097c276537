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
  if (vx::stream::cut_record(r.packet->data(), r.packet->size(), cut) == vx::stream::CutResult::Record && cut.is_audio())
    audio_ms_ = arrival_ms;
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
