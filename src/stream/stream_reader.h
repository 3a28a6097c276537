// Cutting marker records and packets out of a camera stream that arrives in pieces, for the
// programs that read streams record by record (vxavi, tests, benchmarks). The recording's own
// reassembly (recording/stream_demux.cpp) keeps its buffer and its rules, and shares only
// stream_format.h with this reader.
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
// is. NeedMore: the record is not complete in n bytes; NotARecord: p holds no record's start code.
CutResult cut_record(const uint8_t *p, std::size_t n, StreamRecord &record);

class StreamReader {
 public:
  using Result = CutResult;

  // Hands the reader the next piece of the stream. When nothing is held the piece is read in
  // place, so it must stay unchanged until next() has returned NeedMore for it (after
  // NotARecord, held_bytes() may still point into it); only the bytes of a record that the
  // piece does not complete are copied.
  void push(const uint8_t *data, std::size_t n);
  // Cuts out the next record. NotARecord: the bytes at the current position are no start code
  // of a record (they stay; offset() tells where).
  Result next(StreamRecord &record);
  uint64_t offset() const { return consumed_; }
  std::size_t held() const { return piece_ != nullptr ? piece_size_ - piece_pos_ : buffer_.size() - start_; }
  // The held bytes, for handing on unparsed.
  const uint8_t *held_bytes() const { return piece_ != nullptr ? piece_ + piece_pos_ : buffer_.data() + start_; }
  void drop_held();

 private:
  Result cut(StreamRecord &record);
  void keep_rest_of_piece();

  std::vector<uint8_t> buffer_;
  std::size_t start_ = 0;
  // The piece being read in place (null when the bytes are in buffer_).
  const uint8_t *piece_ = nullptr;
  std::size_t piece_size_ = 0;
  std::size_t piece_pos_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace vx::stream
