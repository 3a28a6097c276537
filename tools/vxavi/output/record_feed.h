// The library feed: a camera stream's bytes, cut into records by the tool's reader, handed on
// to the splitting writer, with empty frames for the frame slots the camera skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "input/gap_fill.h"
#include "input/record_source.h"
#include "output/recorder.h"

namespace vxavi {

constexpr std::size_t kListedDiscontinuities = 5;  // warned of one by one (all are counted)

// The stream as records: the tool's reader cuts them and steps over bytes that are no record
// (including packets longer than the library's longest record), so that the library is never
// handed them (it would hold them, and everything behind them, until its buffer overflows). In
// one-file mode the library gets the stream's bytes as they came, in the input's pieces, minus
// the skipped bytes; the few bytes at a piece's end that cannot yet be told from junk wait. In
// split and gap-filling mode it gets whole packets; marker records carry nothing for the file
// and stay out, so that no run of them can fill the library's buffer.

class RecordFeed {
 public:
  // gaps: the filler that puts empty frames into skipped frame slots, or null. Splitting and
  // filling hand the library whole records; otherwise the bytes go on as they came.
  RecordFeed(Recorder &recorder, bool split, GapRule *gaps)
      : recorder_(recorder), split_(split), gaps_(gaps), by_record_(split || gaps != nullptr) {}

  // One step of the record source.
  void take(RecordSource::Step step, const RecordSource &src) {
    switch (step) {
      case RecordSource::Step::Piece:
        if (!by_record_) {
          // The bytes from given_ on that earlier pieces left waiting, then this piece.
          if (!waiting_.empty()) {
            waiting_.insert(waiting_.end(), src.piece(), src.piece() + src.piece_size());
            pending_ = waiting_.data();
            pending_size_ = waiting_.size();
          } else {
            pending_ = src.piece();
            pending_size_ = src.piece_size();
          }
        }
        return;
      case RecordSource::Step::Skipped:
        if (!by_record_) {
          const SkippedSpan &k = src.skipped();
          pass_on_to(src, k.offset);
          given_ = k.offset + k.size;
        }
        return;
      case RecordSource::Step::Record: {
        const StreamRecord &r = src.record();
        if (by_record_) record(r);
        else recorder_.count(r);
        return;
      }
      case RecordSource::Step::PieceEnd: {
        if (by_record_) return;
        // Held bytes that begin a record go on now; fewer than a header that cannot be told from
        // junk yet wait for the next piece.
        const StreamReader &reader = src.reader();
        pass_on_to(src, reader.offset() + (reader.holds_record_start() ? reader.held() : 0));
        const std::size_t wait = static_cast<std::size_t>(stream_end(src) - given_);
        std::vector<uint8_t> rest(pending_ + (pending_size_ - wait), pending_ + pending_size_);
        waiting_ = std::move(rest);
        pending_ = nullptr;
        pending_size_ = 0;
        return;
      }
      case RecordSource::Step::End:
        return;
    }
  }

  // A whole record cut elsewhere (a live source's), when handing on whole records.
  void record(const StreamRecord &r) {
    if (r.is_marker) return;
    if (gaps_ != nullptr) fill_and_hand_on(r);
    else hand_on(r);
  }

  // At the end of the stream. Handing on whole records, the bytes that form no complete record
  // stay here: the library would only hold them and drop them at close, and given now they
  // would stand in front of the records the recorder still holds for its group, whose bytes the
  // library would then take for the rest of that record (a stop signal mid-record did that).
  // Handing on the bytes as they are, they go to the library, so that the file is its own.
  void finish() {
    if (!by_record_) {
      if (!waiting_.empty()) recorder_.write_raw(waiting_.data(), waiting_.size());
      waiting_.clear();
      return;
    }
    if (gaps_ != nullptr) {
      gaps_->finish();
      release();
    }
  }

  // The jumps in the video stamps too long to fill, as the gap rule found them.
  const std::vector<Gap> &discontinuities() const { return discontinuities_; }

 private:
  // A record held back while the gap rule has not placed the frames before it.
  struct Held {
    std::vector<uint8_t> bytes;
    StreamRecord fields;
  };
  // Records the look-ahead may hold; more, and the frames held are placed with what is known.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;
  static constexpr std::size_t kMaxHeldRecords = 4096;

  // Every record goes on in its order, with the empty frames the gap rule puts before a video
  // frame. While the rule holds frames back, the records from the first of them on wait.
  void fill_and_hand_on(const StreamRecord &r) {
    if (r.is_video()) gaps_->push(video_clock_(r.time_stamp));
    if (held_.empty() && (!r.is_video() || gaps_->held() == 1)) {
      FramePlace p;
      if (r.is_video() && gaps_->next(p)) {
        place(p, r.kind);
        hand_on(shifted(r));
        return;
      }
      if (!r.is_video()) {
        hand_on(r);
        return;
      }
    }
    Held h{std::vector<uint8_t>(r.bytes, r.bytes + r.size), r};
    h.fields.bytes = h.bytes.data();
    h.fields.payload = h.bytes.data() + (r.payload - r.bytes);
    held_bytes_ += r.size;
    held_.push_back(std::move(h));
    if (held_bytes_ > kMaxHeldBytes || held_.size() > kMaxHeldRecords) gaps_->decide_now();
    release();
  }

  // Hands on the records whose frames the rule has placed, and those behind them up to the next
  // frame it still holds.
  void release() {
    FramePlace p;
    while (gaps_->next(p)) {
      while (!held_.empty() && !held_.front().fields.is_video()) pop_held();
      if (held_.empty()) break;  // cannot be: every frame placed is held
      place(p, held_.front().fields.kind);
      held_.front().fields = shifted(held_.front().fields);
      pop_held();
      while (!held_.empty() && !held_.front().fields.is_video()) pop_held();
    }
  }

  void pop_held() {
    hand_on(held_.front().fields);
    held_bytes_ -= held_.front().bytes.size();
    held_.pop_front();
  }

  // The empty frames that go before a placed frame. Behind a discontinuity the frames follow on
  // one usual interval after the frame before it: the file's one rate comes from its first and
  // last stamp, and a jump of hours would make it a frame an hour.
  void place(const FramePlace &p, uint8_t kind) {
    if (p.discontinuity) {
      if (discontinuities_.size() < kListedDiscontinuities) discontinuities_.push_back(gap_of(p));
      shift_ += p.time - p.after - p.interval;
    }
    for (int64_t k = 1; k <= p.missing; ++k)
      hand_on(empty_frame(kind, static_cast<uint32_t>(slot_time(p, k) - shift_)));
  }

  // A video record with its stamp moved back by the discontinuities before it (valid until the
  // next call); the record itself while there were none.
  const StreamRecord &shifted(const StreamRecord &r) {
    if (shift_ == 0) return r;
    shifted_bytes_.assign(r.bytes, r.bytes + r.size);
    shifted_ = r;
    shifted_.time_stamp = static_cast<uint32_t>(r.time_stamp - static_cast<uint32_t>(shift_));
    store_le32(shifted_bytes_.data() + kPacketTimeStampOffset, shifted_.time_stamp);
    shifted_.bytes = shifted_bytes_.data();
    shifted_.payload = shifted_bytes_.data() + (r.payload - r.bytes);
    return shifted_;
  }

  void hand_on(const StreamRecord &r) {
    if (split_) recorder_.put(r);
    else recorder_.write_record(r);
  }

  // The stream offset just past the bytes pushed so far.
  static uint64_t stream_end(const RecordSource &src) { return src.reader().offset() + src.reader().held(); }

  // Hands the library the pending bytes from given_ up to the stream offset end.
  void pass_on_to(const RecordSource &src, uint64_t end) {
    if (end <= given_) return;
    // pending_ holds the stream's bytes from given_ to the end pushed so far.
    const uint64_t pending_start = stream_end(src) - pending_size_;
    const std::size_t from = static_cast<std::size_t>(given_ - pending_start);
    const std::size_t to = static_cast<std::size_t>(end - pending_start);
    recorder_.write_raw(pending_ + from, to - from);
    given_ = end;
  }

  // An empty video packet for a skipped frame slot (valid until the next call).
  const StreamRecord &empty_frame(uint8_t kind, uint32_t stamp) {
    empty_packet_.clear();
    append_packet(empty_packet_, kind, 0, stamp, nullptr, 0);
    empty_ = StreamRecord{};
    empty_.bytes = empty_packet_.data();
    empty_.size = empty_packet_.size();
    empty_.kind = kind;
    empty_.time_stamp = stamp;
    empty_.payload = empty_packet_.data() + static_cast<std::size_t>(kPacketHeaderSize);
    return empty_;
  }

  Recorder &recorder_;
  const bool split_;
  GapRule *gaps_;
  const bool by_record_;
  StampClock video_clock_;
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  std::vector<Gap> discontinuities_;
  int64_t shift_ = 0;  // ticks taken off the video stamps behind the discontinuities
  std::vector<uint8_t> shifted_bytes_;
  StreamRecord shifted_;
  std::vector<uint8_t> empty_packet_;
  StreamRecord empty_;
  // One-file mode: the stream offset up to which bytes were handed on or skipped, the bytes
  // from there that wait, and the run being handed on (waiting bytes and the current piece).
  uint64_t given_ = 0;
  std::vector<uint8_t> waiting_;
  const uint8_t *pending_ = nullptr;
  std::size_t pending_size_ = 0;
};


}  // namespace vxavi
