// Cutting marker records and packets out of a camera stream that arrives in pieces, for the
// programs that read streams record by record (vxavi, tests, benchmarks). The recording's own
// reassembly (recording/stream_demux.cpp) keeps its buffer and its rules, and shares only
// stream_format.h with this reader.
//
// The reader takes the recording's rule for where a record begins (record_start_at): a packet
// that claims more than the longest record is no record. Bytes that are no record are stepped
// over to the next place where one may begin and reported, never held, so that what the reader
// holds is bounded by the longest record and one piece, whatever the stream claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/stream_format.h"

namespace vx::stream {

struct StreamRecord {
  bool is_marker = false;
  uint64_t offset = 0;           // in the whole stream
  const uint8_t *bytes = nullptr;  // the whole record; valid until the next push
  std::size_t size = 0;
  // Packet fields.
  uint8_t kind = 0;
  uint8_t audio_coding = 0;
  uint32_t time_stamp = 0;
  const uint8_t *payload = nullptr;
  uint32_t payload_length = 0;
  bool is_audio() const { return !is_marker && is_audio_kind(kind); }
  bool is_video() const { return !is_marker && !is_audio_kind(kind); }
};

enum class CutResult { Record, NeedMore, NotARecord };

// Cuts the record that starts at p (n bytes available) into record, whose offset is left as it
// is. NeedMore: the record is not complete in n bytes; NotARecord: no record begins at p (no start
// code of one, or a packet longer than the longest record).
CutResult cut_record(const uint8_t *p, std::size_t n, StreamRecord &record);

// A run of bytes that are no record, stepped over.
struct SkippedSpan {
  uint64_t offset = 0;  // in the whole stream
  uint64_t size = 0;
};

// The skipped runs of a whole stream, for reports: the reader may report one run in several
// parts (one per piece), which count here as one.
struct SkipTally {
  static constexpr std::size_t kListed = 20;  // runs kept by position; all are counted
  uint64_t bytes = 0;
  uint64_t spans = 0;
  std::vector<SkippedSpan> listed;  // the first kListed runs

  void add(const SkippedSpan &s);

 private:
  uint64_t end_ = 0;  // where the last run ends
};

class StreamReader {
 public:
  enum class Result {
    Record,    // the next record
    Skipped,   // bytes that are no record were stepped over; skipped() tells which
    NeedMore,  // everything held has been read: push the next piece
  };

  // Hands the reader the next piece of the stream, once next() has returned NeedMore for the
  // one before. When nothing is held the piece is read in place, so it must stay unchanged until
  // next() returns NeedMore for it; only the bytes of a record that the piece does not complete,
  // and the few that cannot yet be told from bytes that are no record, are copied.
  void push(const uint8_t *data, std::size_t n);
  Result next(StreamRecord &record);
  const SkippedSpan &skipped() const { return skipped_; }
  uint64_t offset() const { return consumed_; }
  std::size_t held() const { return piece_ != nullptr ? piece_size_ - piece_pos_ : buffer_.size() - start_; }
  // The held bytes: at the end of the stream, the bytes that form no complete record.
  const uint8_t *held_bytes() const { return piece_ != nullptr ? piece_ + piece_pos_ : buffer_.data() + start_; }
  // Whether the held bytes begin a record that waits for the rest of its bytes; otherwise they
  // are too few to tell a record's start from bytes that are no record (at most a packet header).
  bool holds_record_start() const;

 private:
  Result cut(StreamRecord &record);
  void skip(std::size_t n);
  void keep_rest_of_piece();

  std::vector<uint8_t> buffer_;
  std::size_t start_ = 0;
  // The piece being read in place (null when the bytes are in buffer_).
  const uint8_t *piece_ = nullptr;
  std::size_t piece_size_ = 0;
  std::size_t piece_pos_ = 0;
  uint64_t consumed_ = 0;
  SkippedSpan skipped_;
};

}  // namespace vx::stream
