// The recording handle behind AVI_API_Open ... AVI_API_Close.
#pragma once

#include <cstdint>

#include "annexb/annexb_scan.h"
#include "avi/avi_output.h"
#include "recording/audio_conversion.h"
#include "vx_avi/recording.h"

// The handle behind the public opaque type; the caller never looks inside.
struct AviRecording {
  int32_t caller_value;
  vx::avi::AviOutput *output;
  int16_t audio_configured;
  uint8_t *buffer;
  int32_t fill;
  uint32_t start_time;
  uint32_t last_time;
  uint32_t first_frame_pending;
  int32_t frame_intervals;
  // Owned by this recording alone, so that recordings on distinct handles share nothing.
  vx::recording::AudioDecoders audio_decoders;
  // True until a video payload has shown a sequence parameter set, whose picture size (when it
  // parses) replaces the output's default size.
  bool picture_size_pending;
  // True until a video payload has told H.264 from H.265 (video_codec_of); until then, and for
  // good when none does, the video is taken for H.264.
  bool codec_pending;
  vx::annexb::Codec video_codec;
  // Bytes still to pass over of a record larger than the buffer, up to its declared end
  // (INT64_MAX when that is beyond reach), unless a record begins inside them first.
  int64_t skip_bytes;
  // The span of bytes that are no record being passed over: whether one is open, and how much of
  // it is not yet reported (one report per kJunkReportPiece as it passes, the rest at its end).
  bool junk_span_open;
  int64_t junk_bytes;
  // What the header held at its last checkpoint (see stream_demux.cpp).
  bool checkpoint_had_video;
  bool checkpoint_had_audio;
  int32_t checkpoint_frames;
  int32_t checkpoint_chunks;
  int32_t checkpoint_position;
  // How far the video stamps moved forward since the last checkpoint, in 90 kHz ticks, and the
  // stamp they are counted from (the furthest one reached, see note_stamp_progress).
  int64_t stamp_progress;
  uint32_t stamp_mark;
};


namespace vx::recording {

using stream::kReassemblyBufferSize;  // 2 MiB, the longest record (stream_format.h)

// The audio track every recording writes: the camera's payloads decoded to 8000 Hz 16-bit mono PCM.
constexpr avi::AviAudioFormat kRecordingAudioFormat = {1, 1, 8000, 16};

// Whether a video payload goes into the index as a key frame, so that players seek onto frames
// they can decode: a random-access point (an IDR access unit, or an I slice, slice_type 2 or 7,
// behind a recovery point SEI with recovery_frame_cnt 0, as open groups of pictures begin) or a
// payload without any slice; not an empty payload (a dropped frame) nor any other access unit.
bool video_frame_is_key(const uint8_t *payload, int32_t length);

// The same for H.265: an access unit whose first slice segment is an IRAP picture (BLA, IDR,
// CRA: NAL types 16 to 21) or a payload without any slice segment; not an empty payload. H.264
// goes by the rule above.
bool video_frame_is_key(annexb::Codec codec, const uint8_t *payload, int32_t length);

// Which codec a video payload holds, when it tells: the payload must begin with a start code,
// and its first NAL unit that is a parameter set, delimiter or slice in exactly one of the two
// header layouts decides (H.264: SPS, PPS, IDR or other slice; H.265: VPS, SPS, PPS, delimiter,
// or a slice segment with nuh_layer_id 0 and a temporal id). A unit both layouts read as such
// (the H.264 PPS byte 0x28 against an H.265 IDR_N_LP, an H.264 SEI against an H.265 TSA_R
// slice) decides nothing. False when nothing decides (garbage, SEI only, empty).
bool video_codec_of(const uint8_t *payload, int32_t length, annexb::Codec *codec);

// The compressor code the AVI headers carry for the video of a codec: "H264" or "H265".
constexpr const char *compressor_code(annexb::Codec codec) {
  return codec == annexb::Codec::kH265 ? "H265" : "H264";
}

// What the recording does with each video payload before it is written: while *codec_pending,
// the payload may decide the codec (video_codec_of; the first that does fixes it, and the
// output's compressor code with it); while *size_pending, the first sequence parameter set of
// the decided codec (H.264 while undecided) sets the output's picture size. Returns the key flag
// for the index by the codec's rule. The tool's repair runs the same steps.
bool prepare_video_frame(avi::AviOutput *out, const uint8_t *payload, int32_t length, bool *codec_pending,
                         annexb::Codec *codec, bool *size_pending);

// Line number that the overrun report carries: a record larger than the 2 MiB buffer.
constexpr int kOverrunBufferFull = 394;

// The report of a span of bytes that are no record, passed over to the next record: its number
// and its text (with the count of bytes). A long span is reported as it passes, once per
// kJunkReportPiece, so that a flood of junk shows while it lasts; the rest goes when it ends.
constexpr int kJunkSkipped = 402;
constexpr const char *kJunkReportFormat = "SKIPPED %lld BYTES OF JUNK";
constexpr const char *kJunkReportFormatOne = "SKIPPED 1 BYTE OF JUNK";
constexpr int64_t kJunkReportPiece = 2 * 1024 * 1024;

// A record larger than the buffer is passed over up to its declared end when that is at most this
// far from its start (a big key frame), and up to the next record start when it is further (a
// damaged length field); either way a record that begins inside the claimed body ends it there
// (see stream_demux.cpp: no video payload holds a record's start code).
constexpr uint64_t kOversizedRecordReach = 4 * static_cast<uint64_t>(kReassemblyBufferSize);

// The header checkpoints while recording. Due when what the header describes changed shape (the
// first frame, the first audio bytes), and otherwise at most once per kCheckpointChunks chunks or
// per kCheckpointBytes of chunks, whatever the stamps do: after 25 video frames (25 chunks while
// there is no video), after 4 MiB, or after one second of forward progress of the video stamps.
constexpr int32_t kCheckpointTicks = 90000;
constexpr int32_t kCheckpointFrames = 25;
constexpr int32_t kCheckpointChunks = 25;
constexpr int32_t kCheckpointBytes = 4 * 1024 * 1024;


// Appends data to the reassembly buffer and handles every complete packet (the body of
// AVI_API_Write).
void recording_write(AviRecording *rec, const uint8_t *data, int32_t length);

// Writes the header for what the file holds so far (see AVI_write_checkpoint): at open, so that
// the file is an AVI file from the start, and whenever checkpoint_if_due finds it due.
void recording_checkpoint(AviRecording *rec);

// Reports the span of junk the stream ended in, if any (at close, which parses nothing more).
void recording_finish(AviRecording *rec);

// The frame rate measured from the video time stamps, and the summary line sent to the
// debugger at close (the text is written to line, which holds kDebugLineSize bytes).
constexpr int kDebugLineSize = 1024;
double recording_frame_rate(const AviRecording *rec, double *intervals_ticks, double *span_ticks);
void recording_format_debug_line(const AviRecording *rec, double fps, double intervals_ticks,
                                 double span_ticks, char *line);

}  // namespace vx::recording
