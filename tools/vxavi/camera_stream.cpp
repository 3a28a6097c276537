/*
 * Cuts a byte stream that arrives in arbitrary pieces into marker and packet records, and builds
 * such records. Bytes are parsed in the caller's memory while nothing is left over from earlier;
 * an incomplete tail moves to buffer_, and later pieces are appended there. So the unread bytes
 * lie either in piece_ or in buffer_, never both, and consumed_ counts stream bytes passed in
 * either state.
 */
#include "camera_stream.h"

#include <cstring>

#include "recording/audio_conversion.h"
#include "tool.h"

namespace vxavi {

namespace {
bool code_at(const uint8_t *p, uint8_t last) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == last; }
}  // namespace

void StreamReader::push(const uint8_t *data, std::size_t n) {
  // Must come first: it brings an unfinished piece into buffer_, so held() below decides between
  // reading in place and appending.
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
    // Waiting until half is consumed keeps the move small: with 100 bytes buffered and start_ at
    // 50, 50 bytes shift down.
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

void StreamReader::drop_held() {
  // held() depends on the state cleared below, so the offset advances first.
  consumed_ += held();
  buffer_.clear();
  start_ = 0;
  piece_ = nullptr;
}

// The record is meaningful only with Result::Record; cut may have partly filled it before finding
// too few bytes.
StreamReader::Result StreamReader::next(StreamRecord &r) {
  const Result result = cut(r);
  if (result == Result::NeedMore) keep_rest_of_piece();
  return result;
}

StreamReader::Result StreamReader::cut(StreamRecord &r) {
  const std::size_t n = held();
  if (n < 4) return Result::NeedMore;
  const uint8_t *p = held_bytes();
  r = StreamRecord{};
  r.offset = consumed_;
  r.bytes = p;
  if (code_at(p, 0xB6) || code_at(p, 0xC6)) {
    if (n < kMarkerSize) return Result::NeedMore;
    r.is_marker = true;
    r.size = kMarkerSize;
  } else if (code_at(p, 0xB7)) {
    if (n < kPacketHeaderSize) return Result::NeedMore;
    r.kind = p[8];
    r.audio_coding = p[9];
    r.time_stamp = le32(p + 10);
    r.payload_length = le32(p + 24);
    // Summed in 64 bits because a length of 0xFFFFFFF0 plus 28 would wrap to 12 in 32 bits.
    // Returning NeedMore consumes nothing, so the next call parses the same header again.
    const uint64_t total = kPacketHeaderSize + uint64_t{r.payload_length};
    if (total > n) return Result::NeedMore;
    r.size = static_cast<std::size_t>(total);
    r.payload = p + kPacketHeaderSize;
  } else {
    return Result::NotARecord;
  }
  if (piece_ != nullptr) piece_pos_ += r.size;
  else start_ += r.size;
  consumed_ += r.size;
  return Result::Record;
}

AudioKindInfo audio_kind_of(uint32_t payload_length, uint8_t audio_coding) {
  // The library's choice of conversion, so that the tool counts what the recording writes.
  switch (vx::recording::audio_kind_for_payload(payload_length, audio_coding)) {
    case vx::recording::AUDIO_KIND_G726_16: return {"G.726 16 kbit/s", 480};
    case vx::recording::AUDIO_KIND_IMA: return {"IMA ADPCM", 321};
    // G.711 holds one sample per byte, so 160 bytes give 160 samples.
    case vx::recording::AUDIO_KIND_PCMA: return {"G.711 A-law", static_cast<int>(payload_length)};
    case vx::recording::AUDIO_KIND_PCMU: return {"G.711 mu-law", static_cast<int>(payload_length)};
    default: return {"unknown", 0};
  }
}

std::vector<uint8_t> marker_record(uint8_t code) {
  std::vector<uint8_t> m(kMarkerSize, 0);
  m[2] = 0x01;
  m[3] = code;
  return m;
}

void append_packet(std::vector<uint8_t> &out, uint8_t kind, uint8_t audio_coding, uint32_t time_stamp,
                   const uint8_t *payload, std::size_t length) {
  // Header bytes not set here stay zero. The offsets match those cut reads, so a 160-byte payload
  // comes back as a 188-byte record.
  uint8_t h[kPacketHeaderSize] = {0x00, 0x00, 0x01, 0xB7};
  h[8] = kind;
  h[9] = audio_coding;
  put_le32(h + 10, time_stamp);
  put_le32(h + 24, static_cast<uint32_t>(length));
  out.insert(out.end(), h, h + kPacketHeaderSize);
  out.insert(out.end(), payload, payload + length);
}

}  // namespace vxavi
