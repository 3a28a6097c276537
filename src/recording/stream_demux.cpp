// Reassembly of the incoming byte stream and the cutting out of marker records and packets.
#include <cstdio>
#include <cstring>

#include "avi/avi_output.h"
#include "recording/audio_conversion.h"
#include "recording/recording.h"
#include "stream/stream_format.h"

namespace vx::recording {

namespace {

constexpr int32_t kPcmBufferSize = 1024;

using stream::is_marker_record;
using stream::is_packet;
using stream::kMarkerRecordSize;
using stream::kPacketHeaderSize;

void print_overrun_report(int line) {
  // 0xA1 0xA1 is a full-width space in the GBK code page; clients' log parsers expect it.
  std::printf("error [%s %s %s\xA1\xA1%d]\t", "[AVI]", ".\\VX_AVI", "AVI_API_Write", line);
  std::printf("BUFFER OVERRUN\n");
  std::fflush(stdout);
}

void handle_video(AviRecording *rec, uint32_t time_stamp, const uint8_t *payload, int32_t length) {
  if (rec->first_frame_pending != 0) {
    rec->start_time = time_stamp;
    rec->first_frame_pending = 0;
    rec->frame_intervals = 0;
  } else {
    ++rec->frame_intervals;
  }
  rec->last_time = time_stamp;
  avi::AVI_put_video_frame(rec->output, payload, length, video_frame_is_key(payload, length));
}

void handle_audio(AviRecording *rec, uint8_t audio_coding, const uint8_t *payload, uint32_t length) {
  if (rec->audio_configured == 0) {
    avi::AVI_set_audio_format(rec->output, kRecordingAudioFormat);
    rec->audio_configured = 1;
  }
  uint8_t pcm[kPcmBufferSize];
  int32_t count = 0;
  const AudioKind kind = audio_kind_for_payload(length, audio_coding);
  if (kind != AUDIO_KIND_NONE) {
    count = kPcmBufferSize;
    ConvertAudioPacket(payload, &count, pcm, kind);
  }
  avi::AVI_put_audio_chunk(rec->output, pcm, count);
}

void handle_packet(AviRecording *rec, const uint8_t *packet, uint32_t payload_length) {
  const uint8_t *payload = packet + kPacketHeaderSize;
  if (stream::is_audio_kind(stream::packet_kind(packet))) {
    handle_audio(rec, stream::packet_audio_coding(packet), payload, payload_length);
  } else {
    // A complete packet lies inside the 2 MiB buffer, so its length fits in 32 bits signed.
    handle_video(rec, stream::packet_time_stamp(packet), payload,
                 static_cast<int32_t>(payload_length));
  }
}

// Handles every complete record from the start of the n bytes at bytes (the held data, or the
// caller's data standing in for it); returns the offset of the first byte not consumed.
int32_t parse_records(AviRecording *rec, const uint8_t *bytes, int32_t count) {
  int32_t base = 0;
  int32_t rest = count;
  for (;;) {
    if (rest <= kMarkerRecordSize) break;
    int32_t p = base;
    int32_t n = rest;
    bool short_of_markers = false;
    while (is_marker_record(bytes + p)) {
      p += kMarkerRecordSize;
      n -= kMarkerRecordSize;
      if (n <= kMarkerRecordSize) {
        short_of_markers = true;
        break;
      }
    }
    if (short_of_markers) break;
    if (!is_packet(bytes + p)) break;
    if (n < kPacketHeaderSize) break;
    const uint32_t payload_length = stream::packet_payload_length(bytes + p);
    const uint64_t total = uint64_t{kPacketHeaderSize} + payload_length;
    if (total > static_cast<uint64_t>(n)) break;
    handle_packet(rec, bytes + p, payload_length);
    rest = n - static_cast<int32_t>(total);
    base = p + static_cast<int32_t>(total);
    if (rest == 0) break;
  }
  return base;
}

// The number of bytes that complete the packet the held data ends in, when the held data is
// marker records (each with more than 19 bytes behind it) followed by a whole packet header
// and part of its payload: the state that a packet spanning two calls leaves. 0 in any other
// state.
int32_t bytes_to_complete_held_packet(const AviRecording *rec) {
  const uint8_t *const buffer = rec->buffer;
  int32_t p = 0;
  int32_t n = rec->fill;
  if (n <= kMarkerRecordSize) return 0;
  while (is_marker_record(buffer + p)) {
    p += kMarkerRecordSize;
    n -= kMarkerRecordSize;
    if (n <= kMarkerRecordSize) return 0;
  }
  if (!is_packet(buffer + p) || n < kPacketHeaderSize) return 0;
  const uint64_t total = uint64_t{kPacketHeaderSize} + stream::packet_payload_length(buffer + p);
  if (total <= static_cast<uint64_t>(n) || total > static_cast<uint64_t>(kReassemblyBufferSize)) return 0;
  return static_cast<int32_t>(total - static_cast<uint64_t>(n));
}

// Parses the caller's data in place, behind the held bytes, and keeps only what stays unparsed.
// It gives what appending all of the data and parsing the buffer gives, when the held bytes are
// either nothing or one packet waiting for its end, and held bytes and data fit the buffer with
// room to spare; returns false, touching nothing, in every other case. This saves copying every
// byte of the stream into the buffer: only the end of a packet that spans two calls, and the
// unparsed tail, are copied.
bool write_in_place(AviRecording *rec, const uint8_t *data, int32_t length) {
  if (length <= 0 || length >= kReassemblyBufferSize - rec->fill) return false;
  int32_t used = 0;  // bytes of data consumed ahead of the in-place parse
  if (rec->fill > 0) {
    const int32_t missing = bytes_to_complete_held_packet(rec);
    if (missing == 0) return false;
    if (missing > length) {
      // Still incomplete: parsing would stop at the same place, so the data is only appended.
      std::memcpy(rec->buffer + rec->fill, data, static_cast<size_t>(length));
      rec->fill += length;
      return true;
    }
    std::memcpy(rec->buffer + rec->fill, data, static_cast<size_t>(missing));
    // The held bytes are now markers and exactly one complete packet, which this handles.
    (void)parse_records(rec, rec->buffer, rec->fill + missing);
    used = missing;
  }
  const int32_t consumed = used + parse_records(rec, data + used, length - used);
  const int32_t tail = length - consumed;
  if (tail > 0) std::memcpy(rec->buffer, data + consumed, static_cast<size_t>(tail));
  rec->fill = tail;
  return true;
}

}  // namespace

void recording_write(AviRecording *rec, const uint8_t *data, int32_t length) {
  if (length < 0) length = 0;
  if (write_in_place(rec, data, length)) return;

  const int32_t room = kReassemblyBufferSize - rec->fill;
  const int32_t copied = length <= room ? length : room;
  if (copied > 0) std::memcpy(rec->buffer + rec->fill, data, static_cast<size_t>(copied));
  rec->fill += copied;

  const int32_t base = parse_records(rec, rec->buffer, rec->fill);
  const int32_t tail = rec->fill - base;
  if (tail == kReassemblyBufferSize) {
    print_overrun_report(kOverrunBufferFull);
    rec->fill = 0;
    return;
  }
  if (base > 0 && tail > 0) std::memmove(rec->buffer, rec->buffer + base, static_cast<size_t>(tail));
  rec->fill = tail;

  if (copied < length) {
    const int32_t remaining = length - copied;
    if (tail + remaining <= kReassemblyBufferSize) {
      std::memcpy(rec->buffer + tail, data + copied, static_cast<size_t>(remaining));
      rec->fill = tail + remaining;
    } else {
      print_overrun_report(kOverrunDataDropped);
      rec->fill = 0;
    }
  }
}

}  // namespace vx::recording
