// What vxavi may use of the library's internals, and nothing more: the camera stream module
// (records, builders, audio kinds), the H.264 and H.265 scanners, SPS parsers and picture order
// counts, the codec decision and key-frame rule, the recording's audio decoding and format, its
// reassembly buffer size and its writer's counters, and the AVI writer's operations and last
// error. Everything else the tool needs comes through the public headers (vx_avi/recording.h,
// vx_avi/voice.h). The tool links vx_avi_internal, which carries these; a name missing here is not
// for the tool.
#pragma once

#include "avi/avi_errors.h"
#include "avi/avi_output.h"
#include "common/byte_order.h"
#include "h264/h264_poc.h"
#include "h264/h264_scan.h"
#include "h264/h264_sps.h"
#include "h265/h265_poc.h"
#include "h265/h265_scan.h"
#include "h265/h265_sps.h"
#include "recording/audio_conversion.h"
#include "recording/recording.h"
#include "stream/stream_format.h"
#include "stream/stream_reader.h"
#include "stream/stream_writer.h"

namespace vxavi {

// The camera stream: cutting records out of pieces, building them, the audio kinds.
using vx::stream::append_packet;
using vx::stream::audio_kind_info;
using vx::stream::audio_samples_for_payload;
using vx::stream::AudioKind;
using vx::stream::AudioKindInfo;
using vx::stream::AUDIO_KIND_NONE;
using vx::stream::kAnyAudioCoding;
using vx::stream::kAudioKinds;
using vx::stream::kMarkerCodeB6;
using vx::stream::kMarkerCodeC6;
using vx::stream::kPacketKindAudio;
using vx::stream::kPacketKindVideo;
using vx::stream::kPacketHeaderSize;
using vx::stream::kPacketPayloadLengthOffset;
using vx::stream::kPacketTimeStampOffset;
using vx::stream::kReassemblyBufferSize;
using vx::stream::marker_record;
using vx::stream::SkippedSpan;
using vx::stream::SkipTally;
using vx::stream::StreamReader;
using vx::stream::StreamRecord;
using vx::stream::AUDIO_KIND_G726_16;
using vx::stream::AUDIO_KIND_IMA;
using vx::stream::AUDIO_KIND_PCMA;
using vx::stream::AUDIO_KIND_PCMU;

// H.264 elementary streams.
using vx::h264::find_parameter_sets;
using vx::h264::first_slice_type;
using vx::h264::is_idr_access_unit;
using vx::h264::is_slice_type;
using vx::h264::kNalAccessUnitDelimiter;
using vx::h264::kNalPps;
using vx::h264::kNalSliceNonIdr;
using vx::h264::kNalSps;
using vx::h264::NalScanner;
using vx::h264::NalUnit;
using vx::h264::ParameterSetSpans;
using vx::h264::parse_sps;
using vx::h264::PictureOrder;
using vx::h264::profile_name;
using vx::h264::reorder_depth;
using vx::h264::SpsInfo;
using vx::h264::Span;
using vx::h264::split_access_units;

// Which of the two codecs a stream's video holds, decided as the recording decides it.
using VideoCodec = vx::annexb::Codec;
using vx::recording::prepare_video_frame;
using vx::recording::video_codec_of;

// H.265 elementary streams, by the names the H.264 ones have above.
namespace hevc {
using vx::h265::find_parameter_sets;
using vx::h265::first_slice_type;
using vx::h265::is_irap_access_unit;
using vx::h265::is_rasl_type;
using vx::h265::is_slice_type;
using vx::h265::kNalAccessUnitDelimiter;
using vx::h265::kNalCra;
using vx::h265::kNalPps;
using vx::h265::kNalSps;
using vx::h265::kNalVps;
using vx::h265::ParameterSetSpans;
using vx::h265::parse_sps;
using vx::h265::PictureOrder;
using vx::h265::profile_name;
using vx::h265::SpsInfo;
using vx::h265::split_access_units;
}  // namespace hevc

// Little-endian fields of streams and files.
using vx::load_le16;
using vx::load_le32;
using vx::store_le32;

// The recording's audio format and its key-frame rule, for files rebuilt from their chunks.
using vx::recording::kRecordingAudioFormat;
// The recording's audio decoding, so that an export's PCM is the recording's.
using vx::recording::ResetAudioDecoders;
using vx::recording::AudioDecoders;
using vx::recording::ConvertAudioPacket;
using vx::recording::kAudioPcmCapacity;
using vx::recording::video_frame_is_key;
// How often the recording writes its header while it records: what a killed recorder may lose.
using vx::recording::kCheckpointTicks;

// The writer's record of a recording's file: its counters (what has reached the file, so that a
// summary says what the file holds) and its open file (to be sure it is the file the tool made).
inline const vx::avi::AviOutput *recording_output(const AviRecording *rec) { return rec->output; }

// The AVI writer.
namespace avi {
using vx::avi::AVI_create_output_file;
using vx::avi::AVI_error_text;
using vx::avi::AVI_last_error;
using vx::avi::AVI_output_descriptor;
using vx::avi::AVI_put_audio_chunk;
using vx::avi::AVI_put_video_frame;
using vx::avi::AVI_release_output;
using vx::avi::AVI_set_audio_format;
using vx::avi::AVI_set_frame_rate;
using vx::avi::AviOutput;
using vx::avi::AVI_ERR_NONE;
using vx::avi::AVI_ERR_OPEN;
using vx::avi::kFileSizeLimit;
using vx::avi::kHeaderAreaSize;
using vx::avi::kIndexEntrySize;
using vx::avi::kIndexFlagKeyFrame;
using vx::avi::kMoviListOffset;
using vx::avi::kMoviListTypeOffset;
}  // namespace avi

}  // namespace vxavi
