// The camera's stream format: marker records and packets, each behind a start code 00 00 01 xx.
//
//   marker record  00 00 01 B6 | 00 00 01 C6, 19 bytes in all; carries nothing the recording uses
//   packet         00 00 01 B7, a 28-byte header, then payload_length bytes of payload
//
// Packet header (little-endian fields):
//   0   start code 00 00 01 B7
//   8   kind: 8 for audio, anything else is video
//   9   audio coding (tells A-law from mu-law in G.711 payloads)
//   10  time stamp, 90 kHz ticks, wrapping 32-bit clock
//   24  payload length
// The other bytes are not read.
//
// Everything here is constant data and inline access, so that the library itself uses it
// without pulling anything else in; stream_reader.h and stream_writer.h cut and build records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

namespace vx::stream {

constexpr uint8_t kMarkerCodeB6 = 0xB6;
constexpr uint8_t kMarkerCodeC6 = 0xC6;
constexpr uint8_t kPacketCode = 0xB7;
constexpr int kStartCodeSize = 4;  // 00 00 01 and the record code

constexpr int32_t kMarkerRecordSize = 19;
constexpr int32_t kPacketHeaderSize = 28;

// Offsets in the packet header.
constexpr int kPacketKindOffset = 8;
constexpr int kPacketAudioCodingOffset = 9;
constexpr int kPacketTimeStampOffset = 10;
constexpr int kPacketPayloadLengthOffset = 24;
static_assert(kPacketPayloadLengthOffset + 4 == kPacketHeaderSize, "the payload length ends the header");

constexpr uint8_t kPacketKindVideo = 0;  // what builders write; any kind but audio is video
constexpr uint8_t kPacketKindAudio = 8;

constexpr uint8_t kAudioCodingPcma = 1;
constexpr uint8_t kAudioCodingPcmu = 2;

// True when p starts with 00 00 01 code; p must hold kStartCodeSize bytes.
constexpr bool starts_with_code(const uint8_t *p, uint8_t code) {
  return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] == code;
}
constexpr bool is_marker_record(const uint8_t *p) {
  return starts_with_code(p, kMarkerCodeB6) || starts_with_code(p, kMarkerCodeC6);
}
constexpr bool is_packet(const uint8_t *p) { return starts_with_code(p, kPacketCode); }

// Header fields of the packet at p (which must hold kPacketHeaderSize bytes).
constexpr uint8_t packet_kind(const uint8_t *p) { return p[kPacketKindOffset]; }
constexpr uint8_t packet_audio_coding(const uint8_t *p) { return p[kPacketAudioCodingOffset]; }
constexpr uint32_t packet_time_stamp(const uint8_t *p) { return load_le32(p + kPacketTimeStampOffset); }
constexpr uint32_t packet_payload_length(const uint8_t *p) { return load_le32(p + kPacketPayloadLengthOffset); }
constexpr bool is_audio_kind(uint8_t kind) { return kind == kPacketKindAudio; }

// The longest record a recording takes: marker records and the packet behind them, header
// included, must fit its 2 MiB reassembly buffer. A longer one is no record even when it
// arrives whole in one call, so that a file does not depend on how the stream was cut.
constexpr int32_t kReassemblyBufferSize = 0x200000;
constexpr bool record_fits_reassembly_buffer(uint64_t marker_bytes, uint32_t payload_length) {
  return marker_bytes + kPacketHeaderSize + payload_length <= static_cast<uint64_t>(kReassemblyBufferSize);
}

// Whether a record may begin at p (avail bytes on): a marker record's start code, or a packet's
// whose length fits the buffer, so that a start code by chance among bytes that are no record
// does not swallow the records behind it. Undecided while too few bytes are there to tell.
enum class RecordStart { kNo, kYes, kUndecided };
constexpr RecordStart record_start_at(const uint8_t *p, std::size_t avail) {
  if (avail < static_cast<std::size_t>(kStartCodeSize)) return RecordStart::kUndecided;
  if (is_marker_record(p)) return RecordStart::kYes;
  if (!is_packet(p)) return RecordStart::kNo;
  if (avail < static_cast<std::size_t>(kPacketHeaderSize)) return RecordStart::kUndecided;
  return record_fits_reassembly_buffer(0, packet_payload_length(p)) ? RecordStart::kYes : RecordStart::kNo;
}

// Where the next record may begin in p (n bytes, looked at from position 1 on), for looking past
// bytes that are no record: the first position where record_start_at is not kNo; when there is
// none, n - 3 (at least 1), where one could begin once more bytes come.
constexpr std::size_t find_record_start(const uint8_t *p, std::size_t n) {
  std::size_t i = 1;
  while (i < n && record_start_at(p + i, n - i) == RecordStart::kNo) ++i;
  return i;
}

// The audio payloads the recording decodes, told apart by their length and, for G.711, by the
// audio coding byte.
enum AudioKind : int32_t {
  AUDIO_KIND_NONE = 0,
  AUDIO_KIND_G726_16 = 1,
  AUDIO_KIND_PCMU = 2,
  AUDIO_KIND_IMA = 3,
  AUDIO_KIND_PCMA = 4,
};
constexpr int kAudioKindCount = 5;

constexpr int kAnyAudioCoding = -1;

// The most G.711 codes one packet may carry: 60 ms at 8000 Hz, as many samples as G.726 gives.
constexpr uint32_t kMaxG711PayloadBytes = 480;

struct AudioKindInfo {
  AudioKind kind;
  const char *name;
  uint32_t payload_bytes;  // the payload size (for G.711 the usual one, which builders write)
  int audio_coding;        // kAnyAudioCoding: the byte does not matter
  int32_t samples;         // 8000 Hz samples a payload of payload_bytes decodes to
  bool any_length;         // G.711: every payload of 1 to kMaxG711PayloadBytes bytes, one sample per byte
};

// Indexed by AudioKind. The NONE row stands for every other payload: the recording writes an
// empty audio chunk for it. The fixed sizes (120, 164) take precedence over G.711 of any length.
constexpr AudioKindInfo kAudioKinds[kAudioKindCount] = {
    {AUDIO_KIND_NONE, "unknown", 0, kAnyAudioCoding, 0, false},
    {AUDIO_KIND_G726_16, "G.726 16 kbit/s", 120, kAnyAudioCoding, 480, false},  // 2-bit codes
    {AUDIO_KIND_PCMU, "G.711 mu-law", 320, kAudioCodingPcmu, 320, true},
    {AUDIO_KIND_IMA, "IMA ADPCM", 164, kAnyAudioCoding, 321, false},  // 4-byte block header, 160 code bytes
    {AUDIO_KIND_PCMA, "G.711 A-law", 320, kAudioCodingPcma, 320, true},
};

constexpr bool audio_kinds_in_order() {
  for (int k = 0; k < kAudioKindCount; ++k)
    if (kAudioKinds[k].kind != k) return false;
  return true;
}
static_assert(audio_kinds_in_order(), "kAudioKinds is indexed by AudioKind");

// The kind of an audio payload; AUDIO_KIND_NONE when it is none of the four.
constexpr AudioKind audio_kind_for_payload(uint32_t payload_length, uint8_t audio_coding) {
  auto coding_fits = [audio_coding](const AudioKindInfo &info) {
    return info.audio_coding == kAnyAudioCoding || info.audio_coding == audio_coding;
  };
  for (int k = AUDIO_KIND_NONE + 1; k < kAudioKindCount; ++k) {
    const AudioKindInfo &info = kAudioKinds[k];
    if (!info.any_length && info.payload_bytes == payload_length && coding_fits(info)) return info.kind;
  }
  if (payload_length == 0 || payload_length > kMaxG711PayloadBytes) return AUDIO_KIND_NONE;
  for (int k = AUDIO_KIND_NONE + 1; k < kAudioKindCount; ++k) {
    const AudioKindInfo &info = kAudioKinds[k];
    if (info.any_length && coding_fits(info)) return info.kind;
  }
  return AUDIO_KIND_NONE;
}

constexpr const AudioKindInfo &audio_kind_info(uint32_t payload_length, uint8_t audio_coding) {
  return kAudioKinds[audio_kind_for_payload(payload_length, audio_coding)];
}

// The 8000 Hz samples an audio payload decodes to (0 for the unknown ones).
constexpr int32_t audio_samples_for_payload(uint32_t payload_length, uint8_t audio_coding) {
  const AudioKindInfo &info = audio_kind_info(payload_length, audio_coding);
  return info.any_length ? static_cast<int32_t>(payload_length) : info.samples;
}

static_assert(audio_kind_for_payload(320, kAudioCodingPcma) == AUDIO_KIND_PCMA);
static_assert(audio_kind_for_payload(320, 0) == AUDIO_KIND_NONE);
static_assert(audio_kind_for_payload(164, 7) == AUDIO_KIND_IMA);
static_assert(audio_kind_for_payload(164, kAudioCodingPcmu) == AUDIO_KIND_IMA);
static_assert(audio_kind_for_payload(120, kAudioCodingPcma) == AUDIO_KIND_G726_16);
static_assert(audio_kind_for_payload(161, kAudioCodingPcmu) == AUDIO_KIND_PCMU);
static_assert(audio_kind_for_payload(481, kAudioCodingPcma) == AUDIO_KIND_NONE);
static_assert(audio_kind_for_payload(200, 3) == AUDIO_KIND_NONE);
static_assert(audio_samples_for_payload(161, kAudioCodingPcmu) == 161);

}  // namespace vx::stream
