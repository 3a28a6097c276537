// What inspect reads from a camera stream, shared by its report and its SVG timeline.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "input/gap_fill.h"
#include "input/video_codec.h"

namespace vxavi {

struct JunkSpan {
  uint64_t offset;
  uint64_t length;
};

struct SecondFacts {
  uint64_t bytes = 0;
  bool audio = false;
};

struct StreamFacts {
  uint64_t bytes = 0;
  uint64_t markers_b6 = 0, markers_c6 = 0, packets = 0;
  std::map<int, uint64_t> by_kind;  // packet kind byte -> packets
  std::vector<JunkSpan> junk;       // bytes that are no record, looked past
  uint64_t junk_bytes = 0;
  uint64_t trailing_bytes = 0;      // an incomplete record at the end
  uint64_t frames = 0, empty_frames = 0;
  std::vector<int64_t> times;       // each frame's ticks after the first frame (unwrapped)
  CodecWatch codec;                 // H.264 until a payload tells
  std::vector<int64_t> key_frames;  // ticks of the key frames, by the recording's rule
  std::vector<uint64_t> key_frame_index;
  SpsInfo sps;                      // the first readable SPS
  hevc::SpsInfo hevc_sps;           // the same for H.265
  bool have_stamp = false;
  uint32_t first_stamp = 0, last_stamp = 0;  // of the video packets
  uint64_t backwards = 0, wraps = 0;  // of the video stamps
  std::vector<uint64_t> backwards_at;  // stream offsets of the packets whose stamp went back
  std::map<std::string, uint64_t> audio_kinds;
  uint64_t audio_samples = 0;
  bool have_audio_stamp = false;
  uint32_t first_audio_stamp = 0, last_audio_stamp = 0;
  // Record bytes by second of stream time, only for the seconds that have any: a stamp may claim
  // hours that the stream does not hold.
  std::map<int64_t, SecondFacts> seconds;
  GapList gaps;  // of the video frames, by the rule record fills them with
};

// first: bytes already read from f (to tell what the input is), which the stream begins with.
StreamFacts read_stream_facts(std::FILE *f, const std::vector<uint8_t> &first = {});

}  // namespace vxavi
