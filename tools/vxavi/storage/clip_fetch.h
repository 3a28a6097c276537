// A clip from a bucket without whole-file downloads: the index objects under PREFIX/index/ are
// listed (their names carry the segments' start times), only the lines of the segments that can
// hold the span are fetched, and of each of those segments the header, its idx1 and the chunks
// from the key frame at or before the clip's start to its end, each with one ranged GET. The
// chunks are laid into a local copy where those before the clip stand in as empty video frames
// and silent audio of the same length, so that the export counts frames and samples as in the
// whole segment; the copies and their index are what the export of a local index reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "input/segment_index.h"
#include "storage/s3_settings.h"

namespace vxavi::s3 {

class Client;

// One segment's chunks for [from_ms, to_ms] of the wall clock (from_ms < 0: from its first
// frame; to_ms < 0: to its last) from its object (s3://BUCKET/KEY) into a local copy at path, as
// described above. Throws S3Error when a request fails, Failure when the object is no closed
// recording of this recorder or the copy cannot be written. The chunks come in ranged GETs of at
// most piece_bytes each, written as they come (memory stays bounded by that).
void fetch_segment_copy(Client &c, const std::string &object, const SegmentEntry &e, int64_t from_ms, int64_t to_ms,
                        const std::string &path, uint64_t piece_bytes = 8ull << 20);

// The segments of a local index's span that are no longer on the disk (stored in the bucket and
// removed from the spool) are read from their objects: each fetched as fetch_segment_copy does
// into work_dir (made by make_work_dir on the first need), its path in span then the copy's. A
// segment whose object is gone too is left out of the span with a warning; one that is neither
// on the disk nor stored stays, for the export to report. Throws S3Error when the bucket does
// not answer or refuses.
struct BucketReads {
  std::size_t segments = 0;     // fetched from the bucket
  uint64_t bytes_received = 0;  // what the server sent
  uint64_t requests = 0;
};
BucketReads fetch_missing_segments(SegmentSpan &span, int64_t from_ms, int64_t to_ms, const std::string &endpoint_option,
                                   const std::function<std::string()> &make_work_dir);

struct ClipFetch {
  std::string index_path;   // the local index of the copies
  std::size_t segments = 0;
  uint64_t bytes_received = 0;  // what the server sent (headers and bodies)
  uint64_t requests = 0;
  uint64_t object_bytes = 0;    // the whole segments' sizes, for comparison
  int64_t first_start_ms = -1;  // the earliest segment the bucket's index lists
};

// The offset from UTC (minutes) that the earliest segment's start is written at, asked for only
// when a time needs it (its index line is fetched then).
using DayOffset = std::function<int()>;

// Fetches the clip [from_text, to_text] of s3://BUCKET/PREFIX into work_dir. resolve turns a
// --from/--to text into wall-clock ms, seconds and HH:MM:SS counting from day_ms (the earliest
// segment the bucket lists), HH:MM:SS at that segment's offset, as for a local index; empty
// texts: from the start, to the end. The times taken go to *from_ms and *to_ms (< 0: open).
// Throws Failure when the bucket lists nothing in the span or a request fails.
ClipFetch fetch_clip(
    const Location &where, const std::string &endpoint_option, const std::string &from_text, const std::string &to_text,
    const std::string &work_dir,
    const std::function<int64_t(const std::string &text, int64_t day_ms, const DayOffset &offset, const char *option)> &resolve,
    int64_t *from_ms, int64_t *to_ms);

}  // namespace vxavi::s3
