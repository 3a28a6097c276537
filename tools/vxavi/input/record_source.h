// A camera stream as records, over the library's stream reader: the one loop that cuts records
// out of a byte source's pieces, counts the bytes stepped over (SkipTally), and keeps the bytes
// at the end that form no complete record. A record is valid until the next call; OwnedRecord
// keeps one for longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/byte_source.h"
#include "tool_surface.h"

namespace vxavi {

// A record that owns its bytes: its fields point into them, wherever it is copied or moved.
class OwnedRecord {
 public:
  OwnedRecord() = default;
  explicit OwnedRecord(const StreamRecord &r) : bytes_(r.bytes, r.bytes + r.size), fields_(r) { repoint(r); }
  // A record made from a whole packet's bytes (as append_packet builds them), with the fields of
  // like, whose stamp and payload length are taken from the bytes.
  OwnedRecord(std::vector<uint8_t> packet, const StreamRecord &like);
  OwnedRecord(const OwnedRecord &o) : bytes_(o.bytes_), fields_(o.fields_) { repoint(o.fields_); }
  OwnedRecord(OwnedRecord &&o) noexcept = default;  // a vector's bytes stay where they are
  OwnedRecord &operator=(const OwnedRecord &o) {
    if (this != &o) *this = OwnedRecord(o);
    return *this;
  }
  OwnedRecord &operator=(OwnedRecord &&o) noexcept = default;

  const StreamRecord &record() const { return fields_; }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // Moves the video stamp, in the fields and in the packet's header.
  void set_time_stamp(uint32_t stamp);

 private:
  void repoint(const StreamRecord &from) {
    fields_.bytes = bytes_.data();
    fields_.size = bytes_.size();
    fields_.payload = from.payload != nullptr && from.bytes != nullptr ? bytes_.data() + (from.payload - from.bytes) : nullptr;
  }
  std::vector<uint8_t> bytes_;
  StreamRecord fields_;
};

class RecordSource {
 public:
  explicit RecordSource(ByteSource &bytes) : bytes_(bytes) {}

  enum class Step {
    Piece,     // a new piece arrived (piece() tells which); its records follow
    Record,    // record() is the next record
    Skipped,   // bytes that are no record were stepped over (skipped() tells which; tallied)
    PieceEnd,  // every record the piece completes was read; the rest of it is held
    End,       // the end of the input (or a stop signal)
  };
  Step next();
  // The next record only, the other steps passed over; false at the end.
  bool next_record();

  const StreamRecord &record() const { return record_; }
  const SkippedSpan &skipped() const { return reader_.skipped(); }
  const uint8_t *piece() const { return piece_; }
  std::size_t piece_size() const { return piece_size_; }

  // The stream reader's position: offset() is where the bytes it holds begin, held() how many
  // (at the end: the bytes that form no complete record).
  const StreamReader &reader() const { return reader_; }
  std::size_t incomplete() const { return reader_.held(); }
  const SkipTally &skips() const { return skips_; }
  const ByteSource &bytes() const { return bytes_; }

  // What the stream carried, as the reader cut it.
  uint64_t video_frames() const { return video_frames_; }
  uint64_t audio_packets() const { return audio_packets_; }

 private:
  ByteSource &bytes_;
  StreamReader reader_;
  StreamRecord record_;
  SkipTally skips_;
  const uint8_t *piece_ = nullptr;
  std::size_t piece_size_ = 0;
  bool in_piece_ = false;
  bool ended_ = false;
  uint64_t video_frames_ = 0;
  uint64_t audio_packets_ = 0;
};

}  // namespace vxavi
