// Reassembly of the incoming byte stream and the cutting out of marker records and packets.
#include <algorithm>
#include <cstdint>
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
// GBK code page; clients' log parsers expect it. function is the export the report comes from.
void print_report(const char *function, int line, const char *what) {
  char text[160];
  std::snprintf(text, sizeof text, "error [%s %s %s\xA1\xA1%d]\t%s\n", "[AVI]", ".\\VX_AVI", function, line, what);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

constexpr const char *kWrite = "AVI_API_Write";
constexpr const char *kClose = "AVI_API_Close";

void print_overrun_report(int line) { print_report(kWrite, line, "BUFFER OVERRUN"); }

void print_junk_report(const char *function, int64_t bytes) {
  char what[64];
  if (bytes == 1) {
    std::snprintf(what, sizeof what, "%s", kJunkReportFormatOne);
  } else {
    std::snprintf(what, sizeof what, kJunkReportFormat, static_cast<long long>(bytes));
  }
  print_report(function, kJunkSkipped, what);
}

// k more bytes of the span in progress: every whole kJunkReportPiece is reported as it passes,
// so a flood shows while it lasts and a recorder that is killed has told all but the last piece.
void add_junk(AviRecording *rec, int64_t k) {
  rec->junk_span_open = true;
  rec->junk_bytes += k;
  while (rec->junk_bytes >= kJunkReportPiece) {
    print_junk_report(kWrite, kJunkReportPiece);
    rec->junk_bytes -= kJunkReportPiece;
  }
}

// The junk span in progress ends where a record begins (or at close): what is left of it is
// reported.
void end_junk_span(AviRecording *rec, const char *function) {
  if (!rec->junk_span_open) return;
  if (rec->junk_bytes > 0) print_junk_report(function, rec->junk_bytes);
  rec->junk_bytes = 0;
  rec->junk_span_open = false;
}

// The header is rewritten when what it describes changed shape (the first frame, the first audio
// bytes, so twice at most), and otherwise when 25 chunks (or 4 MiB) have passed since the last
// rewrite and one of these has too: 25 video frames (while there is no video, the 25 chunks
// alone), one second of forward progress of the video stamps, 4 MiB of chunks. The budget holds
// whatever the stamps do, so the header costs at most one 2 KiB write per 25 chunks; and all of it
// is counted on what was written, so that where the checkpoints fall depends on the stream's
// bytes alone.
void checkpoint_if_due(AviRecording *rec) {
  avi::AviOutput *out = rec->output;
  const bool has_video = out->video_frames != 0;
  const bool has_audio = avi::AVI_has_audio_stream(out);
  const bool shape_changed = has_video != rec->checkpoint_had_video || has_audio != rec->checkpoint_had_audio;
  const bool bytes_due = out->position - rec->checkpoint_position >= kCheckpointBytes;
  const bool chunks_passed = out->index_count - rec->checkpoint_chunks >= kCheckpointChunks;
  const bool frames_due = !has_video || out->video_frames - rec->checkpoint_frames >= kCheckpointFrames;
  const bool time_due = has_video && rec->stamp_progress >= kCheckpointTicks;
  if (shape_changed || bytes_due || (chunks_passed && (frames_due || time_due))) recording_checkpoint(rec);
}

// Forward progress of the video stamps, for the checkpoint's time rule: a step forward from the
// furthest stamp reached counts, up to one second; a stamp that goes back less than that leaves
// the mark where it is (stamps that alternate make no progress), and a jump either way beyond a
// second moves the mark without counting (a clock reset or a gap is no reason by itself).
void note_stamp_progress(AviRecording *rec, uint32_t time_stamp) {
  const auto step = static_cast<int32_t>(time_stamp - rec->stamp_mark);
  if (step > 0 && step <= kCheckpointTicks) {
    rec->stamp_progress += step;
    rec->stamp_mark = time_stamp;
  } else if (step > kCheckpointTicks || step < -kCheckpointTicks) {
    rec->stamp_mark = time_stamp;
  }
}

void handle_video(AviRecording *rec, uint32_t time_stamp, const uint8_t *payload, int32_t length) {
  if (rec->first_frame_pending != 0) {
    rec->start_time = time_stamp;
    rec->first_frame_pending = 0;
    rec->frame_intervals = 0;
    rec->stamp_mark = time_stamp;
  } else {
    ++rec->frame_intervals;
    note_stamp_progress(rec, time_stamp);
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
    const uint8_t *p = bytes + pos;
    const auto n = static_cast<std::size_t>(count - pos);
    if (rec->skip_bytes > 0) {
      // Inside the claimed body of a record larger than the buffer. A video payload never holds
      // 00 00 01 B6, B7 or C6 (in an H.264 or H.265 byte stream 00 00 01 always begins a NAL unit,
      // whose first bit is 0, and emulation prevention keeps it out of the units): a record that
      // begins inside the body shows that the length was damaged, and parsing resumes there. The
      // first record start looked at is the next record's own header (or one inside the damaged
      // record itself), so the payload of a good packet is never searched: an audio packet, whose
      // payload may hold those bytes, is taken whole from its header as any other record.
      const auto window = static_cast<std::size_t>(std::min<int64_t>(rec->skip_bytes, static_cast<int64_t>(n)));
      std::size_t i = 0;
      stream::RecordStart start = stream::RecordStart::kNo;
      while (i < window && (start = stream::record_start_at(p + i, n - i)) == stream::RecordStart::kNo) ++i;
      pos += static_cast<int32_t>(i);
      rec->skip_bytes -= static_cast<int64_t>(i);
      if (i < window) {
        if (start == stream::RecordStart::kUndecided) break;  // waits for the bytes that tell
        rec->skip_bytes = 0;
      }
      continue;
    }
    const stream::RecordStart start = stream::record_start_at(p, n);
    if (start == stream::RecordStart::kUndecided) break;
    if (start == stream::RecordStart::kNo) {
      // Where a record should begin (not inside a span of junk, where such a start code is junk
      // like any other byte, however the calls cut the span), a packet that could never be held
      // is reported as the buffer overrun it used to cause, and only this record is dropped: up
      // to its declared end when that is within reach, otherwise (a length that far out is taken
      // for a damaged field) up to the next record start, and either way no further than a
      // record that begins inside it. Its body is no junk to report.
      if (is_packet(p) && !rec->junk_span_open) {
        print_overrun_report(kOverrunBufferFull);
        const uint64_t total = uint64_t{kPacketHeaderSize} + stream::packet_payload_length(p);
        pos += stream::kStartCodeSize;
        rec->skip_bytes = total <= kOversizedRecordReach ? static_cast<int64_t>(total) - stream::kStartCodeSize
                                                         : INT64_MAX;
        continue;
      }
      const std::size_t k = stream::find_record_start(p, n);
      add_junk(rec, static_cast<int64_t>(k));
      pos += static_cast<int32_t>(k);
      continue;
    }
    end_junk_span(rec, kWrite);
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
  rec->stamp_progress = 0;
}

void recording_finish(AviRecording *rec) {
  // Behind an open span the buffer can only hold the last few bytes, too few to begin a record:
  // they belong to the span.
  if (rec->junk_span_open) rec->junk_bytes += rec->fill;
  end_junk_span(rec, kClose);
}

}  // namespace vx::recording
