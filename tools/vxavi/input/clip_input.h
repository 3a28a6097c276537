// The inputs a clip is read from, each handing its records to the clip (timing/clip.h) until the
// clip is complete, the input ends or a stop signal comes: a camera stream's records (from any
// byte source: a file, a pipe, a server's ranged reads), an AVI recording's chunks, and the
// segments of an index in turn. The caller is told of progress after each piece.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "input/byte_source.h"
#include "input/record_source.h"
#include "input/segment_index.h"
#include "timing/clip.h"

namespace vxavi {

// Told the bytes read so far.
using ReadProgress = std::function<void(uint64_t bytes)>;

struct ClipRead {
  uint64_t bytes = 0;           // of input read
  bool complete = false;        // the clip ended before the input did
  std::size_t incomplete = 0;   // a stream's bytes at its end that form no complete record
};

// Whether bytes begin as an AVI file ("RIFF" ... "AVI ").
bool starts_as_avi(const uint8_t *data, std::size_t size);

// A camera stream's records. Throws Failure for an AVI file given as a stream (one that must be
// read from its file, not a pipe).
ClipRead read_stream(RecordSource &records, Clip &clip, const ReadProgress &progress);

// How an AVI recording's frames are stamped: at its header's frame rate (or fps when above 0),
// or, for a segment of a recording cut by the clock, from first_ticks on every frame_ticks.
struct AviTiming {
  double fps = 0;
  int64_t first_ticks = 0;
  double frame_ticks = 0;  // 0: by the rate
};

// An AVI recording as the library makes it (closed, or rebuilt by repair): the video frames
// ("00db") and 16-bit PCM chunks ("01wb") of its movie list, in file order. The source must be a
// mapped file.
ClipRead read_avi(ByteSource &file, Clip &clip, const AviTiming &timing);

// The segments of an index, oldest first, each an AVI recording timed as the index says.
ClipRead read_segments(const SegmentSpan &span, Clip &clip, const ReadProgress &progress);

}  // namespace vxavi
