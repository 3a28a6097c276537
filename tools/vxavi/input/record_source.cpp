/*
 * Cuts a byte source's pieces into steps, one per call. in_piece_ decides whether next() fetches a
 * piece or asks the reader for a record, and a new piece is fetched only after the reader has
 * answered NeedMore for the one before. Once the source has ended, each further call returns End
 * without asking it again.
 */
#include "input/record_source.h"

namespace vxavi {

OwnedRecord::OwnedRecord(std::vector<uint8_t> packet, const StreamRecord &like) : bytes_(std::move(packet)), fields_(like) {
  fields_.bytes = bytes_.data();
  fields_.size = bytes_.size();
  if (!fields_.is_marker && bytes_.size() >= kPacketHeaderSize) {
    fields_.time_stamp = load_le32(bytes_.data() + kPacketTimeStampOffset);
    fields_.payload_length = load_le32(bytes_.data() + kPacketPayloadLengthOffset);
    fields_.payload = bytes_.data() + kPacketHeaderSize;
  }
}

void OwnedRecord::set_time_stamp(uint32_t stamp) {
  fields_.time_stamp = stamp;
  // A marker, or a packet shorter than the header, has the stamp changed in its fields alone.
  if (!fields_.is_marker && bytes_.size() >= kPacketHeaderSize) store_le32(bytes_.data() + kPacketTimeStampOffset, stamp);
}

RecordSource::Step RecordSource::next() {
  if (ended_) return Step::End;
  if (!in_piece_) {
    const uint8_t *data = nullptr;
    std::size_t n = 0;
    if (!bytes_.next(data, n)) {
      ended_ = true;
      piece_ = nullptr;
      piece_size_ = 0;
      return Step::End;
    }
    piece_ = data;
    piece_size_ = n;
    reader_.push(data, n);
    in_piece_ = true;
    return Step::Piece;
  }
  switch (reader_.next(record_)) {
    case StreamReader::Result::Record:
      if (record_.is_video()) ++video_frames_;
      else if (record_.is_audio()) ++audio_packets_;
      return Step::Record;
    case StreamReader::Result::Skipped:
      skips_.add(reader_.skipped());
      return Step::Skipped;
    case StreamReader::Result::NeedMore:
      break;
  }
  // The reader holds the unfinished tail, so a record split across two pieces comes out after the
  // next push.
  in_piece_ = false;
  return Step::PieceEnd;
}

bool RecordSource::next_record() {
  for (;;) {
    switch (next()) {
      case Step::Record: return true;
      case Step::End: return false;
      default: break;
    }
  }
}

}  // namespace vxavi
