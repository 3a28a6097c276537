// The camera stream as the tool sees it: marker records (00 00 01 B6 / C6, 19 bytes) and packets
// (00 00 01 B7, a 28-byte header, the payload). A reader of the tool's own that cuts records out
// of bytes arriving in pieces, and the builders mkstream uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

constexpr std::size_t kMarkerSize = 19;
constexpr std::size_t kPacketHeaderSize = 28;
constexpr uint8_t kKindAudio = 8;
constexpr uint8_t kAudioCodingPcma = 1;
constexpr uint8_t kAudioCodingPcmu = 2;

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
  bool is_audio() const { return !is_marker && kind == kKindAudio; }
  bool is_video() const { return !is_marker && kind != kKindAudio; }
};

class StreamReader {
 public:
  enum class Result { Record, NeedMore, NotARecord };

  // Hands the reader the next piece of the stream. When nothing is held the piece is read in
  // place, so it must stay unchanged until next() has returned NeedMore or NotARecord for it;
  // only the bytes of a record that the piece does not complete are copied.
  void push(const uint8_t *data, std::size_t n);
  // Cuts out the next record. NotARecord: the bytes at the current position are no start code
  // of a record (they stay; offset() tells where).
  Result next(StreamRecord &record);
  uint64_t offset() const { return consumed_; }
  std::size_t held() const { return piece_ != nullptr ? piece_size_ - piece_pos_ : buffer_.size() - start_; }
  // The held bytes, for handing on unparsed.
  const uint8_t *held_bytes() const { return piece_ != nullptr ? piece_ + piece_pos_ : buffer_.data() + start_; }
  void drop_held();
  // Drops the first n held bytes (at most held()), as when looking past bytes that are no record.
  void skip(std::size_t n);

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

// Where the next record's start code begins in data (after position 0); when none is whole in
// it, the position of the last bytes that may begin one once more data comes.
std::size_t find_record_start(const uint8_t *data, std::size_t n);

// What the recording makes of an audio payload: a name, the samples it decodes to (0 when the
// recording writes an empty chunk for it) and the voice decoder mode it decodes with (0: none).
struct AudioKindInfo {
  const char *name;
  int samples;
  int16_t voice_mode;
};
AudioKindInfo audio_kind_of(uint32_t payload_length, uint8_t audio_coding);

// Builders.
std::vector<uint8_t> marker_record(uint8_t code);  // 0xB6 or 0xC6
void append_packet(std::vector<uint8_t> &out, uint8_t kind, uint8_t audio_coding, uint32_t time_stamp,
                   const uint8_t *payload, std::size_t length);

}  // namespace vxavi
