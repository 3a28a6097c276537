#include "input/clip_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/signals.h"
#include "cli/tool.h"

namespace vxavi {

namespace {

// Gives back the mapped pages of [begin, end) once read, so that the mapping never holds much.
void release_pages(const ByteSource &file, std::size_t &released, std::size_t end) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  end = end / page * page;
  if (end <= released) return;
  madvise(const_cast<uint8_t *>(file.map()) + released, end - released, MADV_DONTNEED);
  released = end;
}

// Where an AVI recording's movie list lies and the frame interval its header gives.
struct AviMovie {
  std::size_t begin = 0, end = 0;
  uint32_t usec_per_frame = 0;
};

AviMovie find_movie(const uint8_t *b, std::size_t size, const std::string &name) {
  auto tag_is = [&](std::size_t at, const char *tag) { return at + 4 <= size && std::memcmp(b + at, tag, 4) == 0; };
  auto u32 = [&](std::size_t at) { return at + 4 <= size ? load_le32(b + at) : 0u; };
  AviMovie m;
  for (std::size_t p = 12; p + 8 <= size;) {
    const uint64_t length = u32(p + 4);
    if (tag_is(p, "LIST") && tag_is(p + 8, "hdrl")) {
      const std::size_t end = static_cast<std::size_t>(std::min<uint64_t>(p + 8 + length, size));
      for (std::size_t q = p + 12; q + 8 <= end;) {
        if (tag_is(q, "avih")) m.usec_per_frame = u32(q + 8);
        q += 8 + ((uint64_t{u32(q + 4)} + 1) & ~uint64_t{1});
      }
    } else if (tag_is(p, "LIST") && tag_is(p + 8, "movi")) {
      m.begin = p + 12;
      m.end = static_cast<std::size_t>(std::min<uint64_t>(p + 8 + length, size));
      break;
    }
    if (p + 8 + length + (length & 1) > size) break;
    p += static_cast<std::size_t>(8 + length + (length & 1));
  }
  if (m.begin == 0) throw Failure("'" + name + "' is an AVI file without a movie list");
  return m;
}

}  // namespace

bool starts_as_avi(const uint8_t *data, std::size_t size) {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "AVI ", 4) == 0;
}

ClipRead read_stream(RecordSource &records, Clip &clip, const ReadProgress &progress) {
  ClipRead read;
  bool first = true;
  for (;;) {
    const RecordSource::Step step = records.next();
    if (step == RecordSource::Step::End) break;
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
  read.incomplete = read.complete ? 0 : records.incomplete();
  return read;
}

ClipRead read_avi(ByteSource &file, Clip &clip, const AviTiming &timing) {
  const uint8_t *b = file.map();
  const std::size_t size = file.size();
  const AviMovie movie = find_movie(b, size, file.name());
  const double rate = timing.fps > 0 ? timing.fps : movie.usec_per_frame > 0 ? 1e6 / movie.usec_per_frame : 25.0;
  ClipRead read;
  read.bytes = size;
  uint64_t frames = 0;
  std::size_t released = 0;
  for (std::size_t q = movie.begin; q + 8 <= movie.end && stop_signal() == 0;) {
    const uint32_t length = load_le32(b + q + 4);
    if (length > movie.end - q - 8) {
      warn("'" + file.name() + "' ends inside a chunk at offset " + std::to_string(q) + "; the export stops there");
      break;
    }
    StreamRecord r;
    r.payload = b + q + 8;
    r.payload_length = length;
    const bool video = std::memcmp(b + q, "00db", 4) == 0;
    if (video) {
      r.kind = kPacketKindVideo;
      r.time_stamp =
          timing.frame_ticks > 0
              ? static_cast<uint32_t>(timing.first_ticks + std::llround(static_cast<double>(frames) * timing.frame_ticks))
              : static_cast<uint32_t>(std::llround(static_cast<double>(frames) * kTicksPerSecond / rate));
      ++frames;
    } else {
      r.kind = kPacketKindAudio;
    }
    if ((video || std::memcmp(b + q, "01wb", 4) == 0) && !clip.take(r)) {
      read.complete = true;
      break;
    }
    q += 8 + static_cast<std::size_t>(length) + (length & 1);
    release_pages(file, released, q);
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
