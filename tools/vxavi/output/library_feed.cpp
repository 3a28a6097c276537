#include "output/library_feed.h"

namespace vxavi {

namespace {

// The stream offset just past the bytes pushed so far.
uint64_t stream_end(const RecordSource &src) { return src.reader().offset() + src.reader().held(); }

}  // namespace

void LibraryFeed::run(RecordSource &source, const std::function<void()> &progress) {
  for (RecordSource::Step step; (step = source.next()) != RecordSource::Step::End;) {
    take(step, source);
    if (step == RecordSource::Step::PieceEnd && progress) progress();
  }
  finish();
}

void LibraryFeed::take(RecordSource::Step step, const RecordSource &src) {
  switch (step) {
    case RecordSource::Step::Piece:
      if (by_record_) return;
      // The bytes from given_ on that earlier pieces left waiting, then this piece.
      if (!waiting_.empty()) {
        waiting_.insert(waiting_.end(), src.piece(), src.piece() + src.piece_size());
        pending_ = waiting_.data();
        pending_size_ = waiting_.size();
      } else {
        pending_ = src.piece();
        pending_size_ = src.piece_size();
      }
      return;
    case RecordSource::Step::Skipped:
      if (by_record_) return;
      pass_on_to(src, src.skipped().offset);
      given_ = src.skipped().offset + src.skipped().size;
      return;
    case RecordSource::Step::Record: {
      const StreamRecord &r = src.record();
      if (!by_record_) writer_.count(r);
      else if (r.is_marker) return;
      else if (filler_ != nullptr) filler_->put(r);
      else writer_.put(r);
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
    case RecordSource::Step::End: return;
  }
}

// Hands the library the pending bytes from given_ up to the stream offset end.
void LibraryFeed::pass_on_to(const RecordSource &src, uint64_t end) {
  if (end <= given_) return;
  // pending_ holds the stream's bytes from given_ to the end pushed so far.
  const uint64_t pending_start = stream_end(src) - pending_size_;
  const std::size_t from = static_cast<std::size_t>(given_ - pending_start);
  const std::size_t to = static_cast<std::size_t>(end - pending_start);
  writer_.write_raw(pending_ + from, to - from);
  given_ = end;
}

// At the end of the stream. Handing on whole records, the bytes that form no complete record
// stay here: the library would only hold them and drop them at close, and given now they would
// stand in front of the records the writer still holds for its group, whose bytes the library
// would then take for the rest of that record (a stop signal mid-record did that). Handing on
// the bytes as they are, they go to the library, so that the file is its own.
void LibraryFeed::finish() {
  if (!by_record_) {
    if (!waiting_.empty()) writer_.write_raw(waiting_.data(), waiting_.size());
    waiting_.clear();
    return;
  }
  if (filler_ != nullptr) filler_->finish();
}

}  // namespace vxavi
