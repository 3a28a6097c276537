/*
 * Feeds one clip from a record stream, a mapped AVI file or a run of segments, and stops as soon
 * as clip.take() returns false, which marks the read complete. Stream records go to the clip as
 * the reader cut them, while each AVI chunk is wrapped in a record and video is stamped from its
 * frame number. Segments pass through the same AVI path one after another into the same clip, so
 * their order in the span is the order the clip sees.
 */
#include "input/clip_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/signals.h"
#include "cli/tool.h"
#include "input/avi_layout.h"
#include "reports/not_closed.h"

namespace vxavi {

namespace {

// Gives back the mapped pages of [begin, end) once read, so that the mapping never holds much.
void release_pages(const ByteSource &file, std::size_t &released, std::size_t end) {
  // Rounded down so that a page only partly walked stays: with 4096-byte pages an end of 10000
  // gives 8192. A released page that is touched again is read back from the file.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  end = end / page * page;
  if (end <= released) return;
  madvise(const_cast<uint8_t *>(file.map()) + released, end - released, MADV_DONTNEED);
  released = end;
}

}  // namespace

bool starts_as_avi(const uint8_t *data, std::size_t size) { return is_avi(avi_start(data, size)); }

ClipRead read_stream(RecordSource &records, Clip &clip, const ReadProgress &progress) {
  ClipRead read;
  bool first = true;
  for (;;) {
    const RecordSource::Step step = records.next();
    if (step == RecordSource::Step::End) break;
    // Only the first piece can hold the start of the input, so the AVI test runs once.
    if (step == RecordSource::Step::Piece && first) {
      first = false;
      if (starts_as_avi(records.piece(), records.piece_size()))
        throw Failure("an AVI recording is exported from its file, not from standard input");
    }
    // Bytes that are no record are looked past (and tallied), as record does.
    if (step == RecordSource::Step::Record && !clip.take(records.record())) {
      read.complete = true;
      break;
    }
    if (step == RecordSource::Step::PieceEnd) progress(records.bytes().bytes_read());
  }
  read.bytes = records.bytes().bytes_read();
  // Bytes still held when the clip completed early are unread input, not a broken tail, so they
  // count as 0.
  read.incomplete = read.complete ? 0 : records.incomplete();
  return read;
}

ClipRead read_avi(ByteSource &file, Clip &clip, const AviTiming &timing) {
  const uint8_t *b = file.map();
  const std::size_t size = file.size();
  const AviLayout layout = read_avi_layout(b, size);
  if (layout.start == AviStart::kRiff && !layout.has_movie_list)
    throw Failure("'" + file.name() + "' is an AVI file without a movie list");
  const double rate = timing.fps > 0 ? timing.fps : layout.header_rate() > 0 ? layout.header_rate() : 25.0;
  ClipRead read;
  read.bytes = size;
  std::size_t released = 0;
  // Every whole chunk, to the last one of a file that was not closed; a chunk of another kind is
  // stepped over.
  AviChunkWalk walk(b, size, layout, AviDamage::kStopAtTruncation);
  for (AviChunk c; stop_signal() == 0 && walk.next(c);) {
    StreamRecord r;
    r.payload = c.data;
    r.payload_length = c.size;
    if (c.video) {
      r.kind = kPacketKindVideo;
      const auto n = static_cast<double>(c.frame);
      // Computed from the frame number rather than summed, so rounding errors do not add up: with
      // frame_ticks 3003.5, frame 3 lies 10510.5 after first_ticks, rounded to 10511. The cast
      // keeps the low 32 bits, so stamps wrap.
      r.time_stamp = timing.frame_ticks > 0
                         ? static_cast<uint32_t>(timing.first_ticks + std::llround(n * timing.frame_ticks))
                         : static_cast<uint32_t>(std::llround(n * kTicksPerSecond / rate));
    } else {
      r.kind = kPacketKindAudio;
    }
    if (!clip.take(r)) {
      read.complete = true;
      break;
    }
    release_pages(file, released, static_cast<std::size_t>(walk.position()));
  }
  // A clip that completed before the cut lost nothing, so it gets no warning.
  if (!read.complete && walk.stop().kind == AviStop::kTruncated)
    warn("'" + file.name() + "' ends inside a chunk at offset " + std::to_string(walk.stop().offset) +
         "; the export stops there");
  if (!layout.closed()) {
    // What lies after the last checkpoint is counted to the end, also past the clip.
    for (AviChunk c; stop_signal() == 0 && walk.next(c);) release_pages(file, released, static_cast<std::size_t>(walk.position()));
    warn_if_not_closed(layout, walk.frames());
  }
  return read;
}

ClipRead read_segments(const SegmentSpan &span, Clip &clip, const ReadProgress &progress) {
  ClipRead read;
  for (std::size_t i = 0; i < span.paths.size() && stop_signal() == 0; ++i) {
    const std::string &path = span.paths[i];
    ByteSource file(path);
    if (!file.mapped() || !starts_as_avi(file.map(), file.size()))
      throw Failure("the segment '" + path + "' is no AVI recording");
    const ClipRead part = read_avi(file, clip, {0, span.first_ticks[i], span.frame_ticks[i]});
    // Added before the completion test, so the segment in which the clip ends is counted too.
    read.bytes += part.bytes;
    progress(read.bytes);
    if (part.complete) {
      read.complete = true;
      break;
    }
  }
  return read;
}

}  // namespace vxavi
