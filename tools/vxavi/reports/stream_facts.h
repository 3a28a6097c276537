// What inspect reads from a camera stream, shared by its report and its SVG timeline. A stream
// from a pipe may run for months: everything that would grow with it is kept in bounded form
// (counts, running extremes, tables and lists with a cap), and the facts say what was capped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/video_codec.h"
#include "input/video_format.h"
#include "timing/gap_fill.h"

namespace vxavi {

// How much of what grows with a stream is kept.
constexpr std::size_t kListedSeconds = 8192;       // per-second entries (2 h 16 min of stream time)
constexpr std::size_t kListedKeyFrames = 8192;     // key-frame times, for the timeline
constexpr std::size_t kListedGaps = 1024;          // gaps and discontinuities, each
constexpr std::size_t kIntervalKinds = 4096;       // distinct frame intervals, for their median
constexpr std::size_t kListedBackwards = 20;       // offsets of stamps that went back

struct SecondFacts {
  uint64_t bytes = 0;
  bool audio = false;
};

struct StreamFacts {
  uint64_t bytes = 0;
  uint64_t markers_b6 = 0, markers_c6 = 0, packets = 0;
  std::map<int, uint64_t> by_kind;  // packet kind byte -> packets
  SkipTally junk;                   // bytes that are no record, looked past
  uint64_t trailing_bytes = 0;      // an incomplete record at the end
  uint64_t frames = 0, empty_frames = 0;
  CodecWatch codec;                 // H.264 until a payload tells
  VideoFormat format;               // from the first readable SPS of the codec
  // The video frames' times, in ticks after the first frame (unwrapped).
  int64_t last_time = 0;
  int64_t shortest_interval = 0, longest_interval = 0;  // of the positive ones
  std::map<int64_t, uint64_t> intervals;  // positive interval -> times seen, up to kIntervalKinds
  uint64_t intervals_unlisted = 0;        // positive intervals past that cap
  // Key frames by the recording's rule: all counted, the first kListedKeyFrames' times kept.
  uint64_t key_frame_count = 0;
  std::vector<int64_t> key_frames;
  uint64_t last_key_index = 0;  // the frame number of the latest key frame
  uint64_t gop_count = 0, gop_min = 0, gop_max = 0, gop_sum = 0;  // closed groups
  bool have_stamp = false;
  uint32_t first_stamp = 0, last_stamp = 0;  // of the video packets
  uint64_t backwards = 0, wraps = 0;  // of the video stamps
  std::vector<uint64_t> backwards_at;  // stream offsets of the first packets whose stamp went back
  std::map<std::string, uint64_t> audio_kinds;
  uint64_t audio_samples = 0;
  bool have_audio_stamp = false;
  uint32_t first_audio_stamp = 0, last_audio_stamp = 0;
  // Record bytes by second of stream time, only for the seconds that have any (a stamp may claim
  // hours that the stream does not hold), for the first kListedSeconds of them.
  std::map<int64_t, SecondFacts> seconds;
  uint64_t unlisted_second_bytes = 0;  // record bytes of the seconds past that cap
  // Gaps of the video frames, by the rule record fills them with: all counted, the first
  // kListedGaps of each kind listed.
  GapList gaps;
  uint64_t gap_count = 0, discontinuity_count = 0;

  // Whether a table or list was cut short by its cap.
  bool capped() const {
    return intervals_unlisted > 0 || key_frame_count > key_frames.size() || unlisted_second_bytes > 0 ||
           gap_count > gaps.gaps.size() || discontinuity_count > gaps.discontinuities.size();
  }
};

// Reads the whole input through the record source. Throws Failure on a read error.
StreamFacts read_stream_facts(ByteSource &in);

// The median of the positive intervals (the upper one of an even count; 0 for none), from the
// listed ones.
int64_t median_interval(const StreamFacts &s);

}  // namespace vxavi
