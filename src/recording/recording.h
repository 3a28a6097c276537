// The recording handle behind AVI_API_Open ... AVI_API_Close.
#pragma once

#include <cstdint>

#include "avi/avi_output.h"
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
};


namespace vx::recording {

constexpr int32_t kReassemblyBufferSize = 0x200000;  // 2 MiB

// The audio track every recording writes: the camera's payloads decoded to 8000 Hz 16-bit mono PCM.
constexpr avi::AviAudioFormat kRecordingAudioFormat = {1, 1, 8000, 16};

// Whether a video payload goes into the index as a key frame: all but H.264 access units whose
// first slice is not an IDR slice, so that players seek onto frames they can decode.
bool video_frame_is_key(const uint8_t *payload, int32_t length);

// Line numbers that the overrun report carries: the buffer filled up without one consumable
// record, or data of one call fitted neither into the free room nor behind the kept bytes.
constexpr int kOverrunBufferFull = 394;
constexpr int kOverrunDataDropped = 411;


// Appends data to the reassembly buffer and handles every complete packet (the body of
// AVI_API_Write).
void recording_write(AviRecording *rec, const uint8_t *data, int32_t length);

// The frame rate measured from the video time stamps, and the summary line sent to the
// debugger at close (the text is written to line, which holds kDebugLineSize bytes).
constexpr int kDebugLineSize = 1024;
double recording_frame_rate(const AviRecording *rec, double *intervals_ticks, double *span_ticks);
void recording_format_debug_line(const AviRecording *rec, double fps, double intervals_ticks,
                                 double span_ticks, char *line);

}  // namespace vx::recording
