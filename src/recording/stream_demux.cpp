// Reassembly of the incoming byte stream and the cutting out of marker records and packets.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "avi/avi_output.h"
#include "recording/audio_conversion.h"
#include "recording/recording.h"
#include "stream/stream_format.h"

namespace vx::recording {

namespace {


using stream::is_marker_record;
using stream::is_packet;
using stream::kMarkerRecordSize;
using stream::kPacketHeaderSize;

void print_overrun_report(int line) {
  // 0xA1 0xA1 is a full-width space in the GBK code page; clients' log parsers expect it. The line
  // goes out in one call, so that reports of recordings fed from other threads never cut into it.
  char text[128];
  std::snprintf(text, sizeof text, "error [%s %s %s\xA1\xA1%d]\tBUFFER OVERRUN\n", "[AVI]", ".\\VX_AVI",
                "AVI_API_Write", line);
  std::fputs(text, stdout);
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
  const bool key = prepare_video_frame(rec->output, payload, length, &rec->codec_pending, &rec->video_codec,
                                       &rec->picture_size_pending);
  avi::AVI_put_video_frame(rec->output, payload, length, key);
}

void handle_audio(AviRecording *rec, uint8_t audio_coding, const uint8_t *payload, uint32_t length) {
  if (rec->audio_configured == 0) {
    avi::AVI_set_audio_format(rec->output, kRecordingAudioFormat);
    rec->audio_configured = 1;
  }
  uint8_t pcm[kAudioPcmCapacity];
  int32_t count = 0;
  const AudioKind kind = audio_kind_for_payload(length, audio_coding);
  if (kind != AUDIO_KIND_NONE) {
    count = kAudioPcmCapacity;
    ConvertAudioPacket(&rec->audio_decoders, payload, length, &count, pcm, kind);
  }
  avi::AVI_put_audio_chunk(rec->output, pcm, count);
}

void handle_packet(AviRecording *rec, const uint8_t *packet, uint32_t payload_length) {
  const uint8_t *payload = packet + kPacketHeaderSize;
  if (stream::is_audio_kind(stream::packet_kind(packet))) {
    handle_audio(rec, stream::packet_audio_coding(packet), payload, payload_length);
  } else {
    // A complete packet lies inside the buffer or one call's data, so its length fits in 32 bits signed.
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
    // Markers and packet together larger than the buffer could never be held: from the caller's
    // memory too they are no record.
    if (!stream::record_fits_reassembly_buffer(static_cast<uint64_t>(p - base), payload_length)) break;
    handle_packet(rec, bytes + p, payload_length);
    rest = n - static_cast<int32_t>(total);
    base = p + static_cast<int32_t>(total);
    if (rest == 0) break;
  }
  return base;
}

// The number of bytes that complete the packet the held data ends in, when the held data is
// marker records (each with more than 19 bytes behind it) followed by a whole packet header
// and part of its payload, and markers and packet together fit the buffer: the state that a
// packet spanning two calls leaves. 0 in any other state.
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
  const uint32_t payload_length = stream::packet_payload_length(buffer + p);
  const uint64_t end = static_cast<uint64_t>(p) + kPacketHeaderSize + payload_length;
  if (end <= static_cast<uint64_t>(rec->fill) || !stream::record_fits_reassembly_buffer(static_cast<uint64_t>(p), payload_length))
    return 0;
  return static_cast<int32_t>(end - static_cast<uint64_t>(rec->fill));
}

// Bytes from the front of data that go into the buffer behind the held bytes next. A packet that
// waits for its end gets exactly what completes it; any other held state (a header cut short,
// markers without their packet yet, bytes that are no record, a record larger than the buffer)
// gets as many bytes again as it holds, at least 64, so that a long run is parsed again only a
// few times before it completes or fills the buffer.
int32_t bytes_to_take(const AviRecording *rec, int32_t length) {
  const int32_t room = kReassemblyBufferSize - rec->fill;
  const int32_t missing = bytes_to_complete_held_packet(rec);
  const int32_t take = missing > 0 ? missing : std::max<int32_t>(64, rec->fill);
  return std::min({take, room, length});
}

}  // namespace

// The file depends on the stream's bytes alone, never on how they are split into calls: the
// records complete inside a call are handled from the caller's memory, and only what no record can
// yet be cut from stays in the buffer. The buffer holds the bytes from the first one not consumed;
// once 2 MiB of them hold no consumable record (bytes that are no record, or a record larger than
// the buffer), those 2 MiB are dropped with the 394 report and parsing goes on behind them,
// exactly as a byte-by-byte feed of the same stream does.
void recording_write(AviRecording *rec, const uint8_t *data, int32_t length) {
  if (length < 0) length = 0;
  for (;;) {
    if (rec->fill > 0) {
      // Move bytes behind the held ones until the held bytes are consumed, the buffer fills up
      // without a consumable record, or the data runs out.
      const int32_t take = bytes_to_take(rec, length);
      if (take > 0) std::memcpy(rec->buffer + rec->fill, data, static_cast<size_t>(take));
      rec->fill += take;
      data += take;
      length -= take;
      const int32_t base = parse_records(rec, rec->buffer, rec->fill);
      const int32_t tail = rec->fill - base;
      if (tail == kReassemblyBufferSize) {
        print_overrun_report(kOverrunBufferFull);
        rec->fill = 0;
      } else {
        if (base > 0 && tail > 0) std::memmove(rec->buffer, rec->buffer + base, static_cast<size_t>(tail));
        rec->fill = tail;
      }
      if (rec->fill > 0) {
        if (length == 0) return;
        continue;
      }
    }
    // Nothing held: the records of the data are handled where they are.
    const int32_t consumed = parse_records(rec, data, length);
    data += consumed;
    length -= consumed;
    if (length >= kReassemblyBufferSize) {
      // The record at the front does not complete within 2 MiB: as if the buffer had filled up.
      print_overrun_report(kOverrunBufferFull);
      data += kReassemblyBufferSize;
      length -= kReassemblyBufferSize;
      continue;
    }
    if (length > 0) std::memcpy(rec->buffer, data, static_cast<size_t>(length));
    rec->fill = length;
    return;
  }
}

}  // namespace vx::recording
