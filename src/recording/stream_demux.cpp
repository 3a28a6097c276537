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

// One line in the form of every report of the recording path, in one call, so that reports of
// recordings fed from other threads never cut into it. 0xA1 0xA1 is a full-width space in the
// GBK code page; clients' log parsers expect it.
void print_report(int line, const char *what) {
  char text[160];
  std::snprintf(text, sizeof text, "error [%s %s %s\xA1\xA1%d]\t%s\n", "[AVI]", ".\\VX_AVI", "AVI_API_Write", line,
                what);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void print_overrun_report(int line) { print_report(line, "BUFFER OVERRUN"); }

// The junk span in progress ends where a record begins: its report goes out once, with the
// span's length (a span that is the body of a dropped oversized record is not junk to report).
void end_junk_span(AviRecording *rec) {
  if (rec->junk_bytes == 0) return;
  if (!rec->junk_is_dropped_record) {
    char what[64];
    std::snprintf(what, sizeof what, kJunkReportFormat, static_cast<long long>(rec->junk_bytes));
    print_report(kJunkSkipped, what);
  }
  rec->junk_bytes = 0;
  rec->junk_is_dropped_record = false;
}

// The header is rewritten when what it describes changed shape (the first frame, the first audio
// bytes) and then at least once per second of video time stamps, once per 25 frames (25 audio
// chunks while there is no video) and once per 4 MiB of chunks: all counted on what was written,
// so that where the checkpoints fall depends on the stream's bytes alone.
void checkpoint_if_due(AviRecording *rec) {
  avi::AviOutput *out = rec->output;
  const bool has_video = out->video_frames != 0;
  const bool has_audio = avi::AVI_has_audio_stream(out);
  const bool shape_changed = has_video != rec->checkpoint_had_video || has_audio != rec->checkpoint_had_audio;
  const bool frames_due = has_video ? out->video_frames - rec->checkpoint_frames >= kCheckpointFrames
                                    : out->index_count - rec->checkpoint_chunks >= kCheckpointFrames;
  const bool bytes_due = out->position - rec->checkpoint_position >= kCheckpointBytes;
  const int32_t ticks = static_cast<int32_t>(rec->last_time - rec->checkpoint_time);
  const bool time_due = has_video && (ticks >= kCheckpointTicks || ticks <= -kCheckpointTicks);
  if (shape_changed || frames_due || bytes_due || time_due) recording_checkpoint(rec);
}

void handle_video(AviRecording *rec, uint32_t time_stamp, const uint8_t *payload, int32_t length) {
  if (rec->first_frame_pending != 0) {
    rec->start_time = time_stamp;
    rec->first_frame_pending = 0;
    rec->frame_intervals = 0;
    rec->checkpoint_time = time_stamp;
  } else {
    ++rec->frame_intervals;
  }
  rec->last_time = time_stamp;
  const bool key = prepare_video_frame(rec->output, payload, length, &rec->codec_pending, &rec->video_codec,
                                       &rec->picture_size_pending);
  if (avi::AVI_put_video_frame(rec->output, payload, length, key) == 0) checkpoint_if_due(rec);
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
  if (avi::AVI_put_audio_chunk(rec->output, pcm, count) == 0) checkpoint_if_due(rec);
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

// Handles every record from the start of the count bytes at bytes (the held data, or the
// caller's data standing in for it) and passes over what is no record; returns the offset of the
// first byte not consumed. What stays is always the start of a record that has not arrived whole
// (shorter than the buffer) or fewer bytes than tell a record from junk.
int32_t parse_records(AviRecording *rec, const uint8_t *bytes, int32_t count) {
  int32_t pos = 0;
  while (pos < count) {
    if (rec->skip_bytes > 0) {
      // The body of an oversized record, dropped up to its declared end.
      const auto d = static_cast<int32_t>(std::min<int64_t>(rec->skip_bytes, count - pos));
      pos += d;
      rec->skip_bytes -= d;
      continue;
    }
    const uint8_t *p = bytes + pos;
    const auto n = static_cast<std::size_t>(count - pos);
    const stream::RecordStart start = stream::record_start_at(p, n);
    if (start == stream::RecordStart::kUndecided) break;
    if (start == stream::RecordStart::kNo) {
      // Where a record should begin (not inside a span of junk, where such a start code is junk
      // like any other byte, however the calls cut the span), a packet that could never be held
      // is reported as the buffer overrun it used to cause, and only this record is dropped.
      if (is_packet(p) && rec->junk_bytes == 0) {
        print_overrun_report(kOverrunBufferFull);
        const uint64_t total = uint64_t{kPacketHeaderSize} + stream::packet_payload_length(p);
        if (total <= kOversizedRecordReach) {
          rec->skip_bytes = static_cast<int64_t>(total);
          continue;
        }
        // A length this far out is taken for a damaged field: the record ends where the next
        // one begins.
        rec->junk_is_dropped_record = true;
      }
      const std::size_t k = stream::find_record_start(p, n);
      rec->junk_bytes += static_cast<int64_t>(k);
      pos += static_cast<int32_t>(k);
      continue;
    }
    end_junk_span(rec);
    if (is_marker_record(p)) {
      // Marker records carry nothing for the file: each goes as soon as it is whole.
      if (n < static_cast<std::size_t>(kMarkerRecordSize)) break;
      pos += kMarkerRecordSize;
      continue;
    }
    const uint32_t payload_length = stream::packet_payload_length(p);
    const uint64_t total = uint64_t{kPacketHeaderSize} + payload_length;
    if (total > n) break;  // waits for the rest, which fits the buffer
    handle_packet(rec, p, payload_length);
    pos += static_cast<int32_t>(total);
  }
  return pos;
}

// The number of bytes that complete the packet the held data begins with, when its header is
// there and the packet fits the buffer: the state that a packet spanning two calls leaves. 0 in
// any other state.
int32_t bytes_to_complete_held_packet(const AviRecording *rec) {
  const uint8_t *const buffer = rec->buffer;
  if (rec->fill < kPacketHeaderSize || !is_packet(buffer)) return 0;
  const uint32_t payload_length = stream::packet_payload_length(buffer);
  const uint64_t end = uint64_t{kPacketHeaderSize} + payload_length;
  if (end <= static_cast<uint64_t>(rec->fill) || !stream::record_fits_reassembly_buffer(0, payload_length)) return 0;
  return static_cast<int32_t>(end - static_cast<uint64_t>(rec->fill));
}

// Bytes from the front of data that go into the buffer behind the held bytes next. A packet that
// waits for its end gets exactly what completes it; any other held state (a few bytes that cannot
// yet be told from junk, a header or a marker record cut short) gets as many bytes again as it
// holds, at least 64.
int32_t bytes_to_take(const AviRecording *rec, int32_t length) {
  const int32_t room = kReassemblyBufferSize - rec->fill;
  const int32_t missing = bytes_to_complete_held_packet(rec);
  const int32_t take = missing > 0 ? missing : std::max<int32_t>(64, rec->fill);
  return std::min({take, room, length});
}

}  // namespace

// The file depends on the stream's bytes alone, never on how they are split into calls: the
// records complete inside a call are handled from the caller's memory, and only what no record can
// yet be cut from stays in the buffer. Bytes that are no record are passed over to the next place
// where a record may begin, with one report per span; a packet larger than the buffer gets the
// 394 report and is dropped alone. So the buffer only ever holds the start of a record that fits
// it, or the few bytes that cannot yet be told from junk.
void recording_write(AviRecording *rec, const uint8_t *data, int32_t length) {
  if (length < 0) length = 0;
  while (rec->fill > 0) {
    // Move bytes behind the held ones until the held bytes are consumed or the data runs out.
    const int32_t take = bytes_to_take(rec, length);
    if (take > 0) std::memcpy(rec->buffer + rec->fill, data, static_cast<size_t>(take));
    rec->fill += take;
    data += take;
    length -= take;
    const int32_t base = parse_records(rec, rec->buffer, rec->fill);
    const int32_t tail = rec->fill - base;
    if (base > 0 && tail > 0) std::memmove(rec->buffer, rec->buffer + base, static_cast<size_t>(tail));
    rec->fill = tail;
    if (rec->fill > 0 && length == 0) return;
  }
  // Nothing held: the records of the data are handled where they are, and what waits is shorter
  // than the buffer.
  const int32_t consumed = parse_records(rec, data, length);
  data += consumed;
  length -= consumed;
  if (length > 0) std::memcpy(rec->buffer, data, static_cast<size_t>(length));
  rec->fill = length;
}

void recording_checkpoint(AviRecording *rec) {
  avi::AviOutput *out = rec->output;
  // The frame rate measured so far; close sets the final one.
  double a = 0.0, d = 0.0;
  avi::AVI_set_frame_rate(out, recording_frame_rate(rec, &a, &d));
  (void)avi::AVI_write_checkpoint(out);
  rec->checkpoint_had_video = out->video_frames != 0;
  rec->checkpoint_had_audio = avi::AVI_has_audio_stream(out);
  rec->checkpoint_frames = out->video_frames;
  rec->checkpoint_chunks = out->index_count;
  rec->checkpoint_position = out->position;
  rec->checkpoint_time = rec->last_time;
}

void recording_finish(AviRecording *rec) {
  // Behind an open span the buffer can only hold the last few bytes, too few to begin a record:
  // they belong to the span.
  if (rec->junk_bytes > 0) rec->junk_bytes += rec->fill;
  end_junk_span(rec);
}

}  // namespace vx::recording
