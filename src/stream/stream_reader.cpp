#include "stream/stream_reader.h"

#include <algorithm>

namespace vx::stream {

CutResult cut_record(const uint8_t *p, std::size_t n, StreamRecord &r) {
  const RecordStart start = record_start_at(p, n);
  if (start == RecordStart::kUndecided) return CutResult::NeedMore;
  if (start == RecordStart::kNo) return CutResult::NotARecord;
  const uint64_t offset = r.offset;
  r = StreamRecord{};
  r.offset = offset;
  r.bytes = p;
  if (is_marker_record(p)) {
    if (n < static_cast<std::size_t>(kMarkerRecordSize)) return CutResult::NeedMore;
    r.is_marker = true;
    r.size = kMarkerRecordSize;
    return CutResult::Record;
  }
  // A packet whose length fits the longest record (record_start_at said so).
  r.kind = packet_kind(p);
  r.audio_coding = packet_audio_coding(p);
  r.time_stamp = packet_time_stamp(p);
  r.payload_length = packet_payload_length(p);
  const uint64_t total = kPacketHeaderSize + uint64_t{r.payload_length};
  if (total > n) return CutResult::NeedMore;
  r.size = static_cast<std::size_t>(total);
  r.payload = p + kPacketHeaderSize;
  return CutResult::Record;
}

void SkipTally::add(const SkippedSpan &s) {
  if (s.size == 0) return;
  bytes += s.size;
  if (spans > 0 && s.offset == end_) {
    // The same run, reported on.
    if (spans <= kListed) listed.back().size += s.size;
  } else {
    ++spans;
    if (listed.size() < kListed) listed.push_back(s);
  }
  end_ = s.offset + s.size;
}

void StreamReader::push(const uint8_t *data, std::size_t n) {
  keep_rest_of_piece();
  if (held() == 0) {
    buffer_.clear();
    start_ = 0;
    piece_ = data;
    piece_size_ = n;
    piece_pos_ = 0;
    return;
  }
  // Reclaim consumed room now and then rather than on every record.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + n);
}

// The unread end of an in-place piece moves into the reader's own buffer, before the caller may
// reuse the piece's memory.
void StreamReader::keep_rest_of_piece() {
  if (piece_ == nullptr) return;
  buffer_.assign(piece_ + piece_pos_, piece_ + piece_size_);
  start_ = 0;
  piece_ = nullptr;
}

void StreamReader::skip(std::size_t n) {
  if (piece_ != nullptr) piece_pos_ += n;
  else start_ += n;
  consumed_ += n;
}

bool StreamReader::holds_record_start() const {
  return record_start_at(held_bytes(), held()) == RecordStart::kYes;
}

StreamReader::Result StreamReader::next(StreamRecord &r) {
  const Result result = cut(r);
  if (result == Result::NeedMore) keep_rest_of_piece();
  return result;
}

StreamReader::Result StreamReader::cut(StreamRecord &r) {
  r.offset = consumed_;
  switch (cut_record(held_bytes(), held(), r)) {
    case CutResult::Record:
      skip(r.size);
      return Result::Record;
    case CutResult::NeedMore:
      return Result::NeedMore;
    case CutResult::NotARecord:
      break;
  }
  // Up to where a record may begin; what cannot be told yet (at most a packet header's worth)
  // stays for the next piece. Every byte is looked at a bounded number of times.
  const std::size_t n = find_record_start(held_bytes(), held());
  skipped_ = {consumed_, n};
  skip(n);
  return Result::Skipped;
}

}  // namespace vx::stream
