#include "storage/clip_fetch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cli/tool.h"
#include "input/avi_layout.h"
#include "input/video_codec.h"
#include "input/video_format.h"
#include "output/segments.h"
#include "storage/s3_client.h"
#include "storage/segment_archive.h"

namespace vxavi::s3 {

namespace {

// Frames fetched past --to when pictures are coded out of display order: a clip keeps those that
// still show before its last picture (a picture waits at most 16 frames for its display turn).
constexpr std::size_t kFramesPastTo = 16;

// A chunk as the index names it, and where it lies in the file.
struct Chunk {
  AviIndexEntry entry;
  uint64_t at;  // file offset of the chunk's header
  bool video() const { return entry.video(); }
  uint64_t end() const { return at + 8 + entry.size + (entry.size & 1); }
};

void put_le32(std::string &s, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  s.append(reinterpret_cast<const char *>(b), 4);
}

}  // namespace

void fetch_segment_copy(Client &c, const std::string &object, const SegmentEntry &e, int64_t from_ms, int64_t to_ms,
                        const std::string &path, uint64_t piece_bytes) {
  const Location at = parse_location(object);
  const std::string &bucket = at.bucket;
  const std::string &key = at.prefix;
  const std::string &where = object;
  const std::string header = c.get_range(bucket, key, 0, avi::kHeaderAreaSize);
  const auto *h = reinterpret_cast<const uint8_t *>(header.data());
  const AviLayout layout = read_avi_layout(h, header.size());
  if (header.size() < static_cast<std::size_t>(avi::kHeaderAreaSize) || !layout.closed() || !layout.has_movie_list ||
      layout.movi_begin != static_cast<uint64_t>(avi::kHeaderAreaSize))
    throw Failure(where + " is no closed AVI recording of this recorder");
  const uint64_t idx1_at = layout.movi_told_end;
  if (e.bytes <= idx1_at + 8) throw Failure(where + " has no idx1 index after its movie list");
  const std::string tail = c.get_range(bucket, key, idx1_at, e.bytes - idx1_at);
  const AviIndexEntries index(AviBytes{reinterpret_cast<const uint8_t *>(tail.data()), tail.size()}, 0);
  if (!index.present()) throw Failure(where + " has no idx1 index after its movie list");
  std::vector<Chunk> chunks;
  chunks.reserve(index.whole());
  uint64_t base = 0;
  for (uint64_t i = 0; i < index.whole(); ++i) {
    const AviIndexEntry entry = index[i];
    // Offsets count from the file's start as this recorder writes them, or from the "movi"
    // fourcc as other writers do (told apart by the first entry).
    if (i == 0 && entry.offset < static_cast<uint32_t>(avi::kHeaderAreaSize)) base = avi::kMoviListTypeOffset;
    const Chunk ch{entry, base + entry.offset};
    // Chunks in file order, each inside the movie list: the stand-ins built for them then take no
    // more than the object holds.
    if (ch.end() > idx1_at || (!chunks.empty() && ch.at < chunks.back().end()))
      throw Failure(where + ": its idx1 does not describe the chunks of its movie list in order");
    chunks.push_back(ch);
  }
  std::vector<std::size_t> video;
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].video()) video.push_back(i);
  if (video.empty()) throw Failure(where + " holds no video frames");

  // The frames fall evenly from the first to the last frame's wall clock, as the export lays
  // them (margins of a frame either way).
  const double frame_ms =
      video.size() > 1 ? static_cast<double>(e.end_ms - e.start_ms) / static_cast<double>(video.size() - 1) : 0;
  std::size_t first_frame = 0, last_frame = video.size() - 1;
  if (from_ms > e.start_ms && frame_ms > 0)
    first_frame = std::min(video.size() - 1, static_cast<std::size_t>(
                                                 std::floor(static_cast<double>(from_ms - e.start_ms) / frame_ms)));
  while (first_frame > 0 && !chunks[video[first_frame]].entry.key_frame()) --first_frame;
  if (to_ms >= 0 && frame_ms > 0 && to_ms >= e.start_ms)
    last_frame = std::min(video.size() - 1, static_cast<std::size_t>(
                                                std::ceil(static_cast<double>(to_ms - e.start_ms) / frame_ms)) + 1);
  const std::size_t first = video[first_frame];
  auto end_of = [&](std::size_t frame) { return frame + 1 < video.size() ? video[frame + 1] - 1 : chunks.size() - 1; };
  std::size_t last = end_of(last_frame);

  // What stands in for the chunks before the clip: their headers, no picture, silence as long as
  // their audio. Written as it goes, and the chunks fetched a piece at a time: memory stays
  // bounded whatever the segment's length. The header's sizes are written last.
  uint64_t before_size = 0;
  for (std::size_t i = 0; i < first; ++i) before_size += 8 + (chunks[i].video() ? 0 : chunks[i].entry.size + (chunks[i].entry.size & 1));
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) throw Failure("cannot write '" + path + "': " + std::strerror(errno));
  auto put = [&](const std::string &bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
      throw Failure("cannot write '" + path + "': the disk may be full");
  };
  put(header);
  std::string stand_in;
  for (std::size_t i = 0; i < first; ++i) {
    stand_in.assign(chunks[i].entry.tag, 4);
    const uint32_t size = chunks[i].video() ? 0 : chunks[i].entry.size;
    put_le32(stand_in, size);
    stand_in.append(size + (size & 1), '\0');
    put(stand_in);
  }
  uint64_t body_size = 0;
  std::string first_chunk;  // the clip's first frame, with its chunk header
  const uint64_t first_chunk_size = 8 + chunks[first].entry.size;
  auto fetch = [&](uint64_t from, uint64_t to) {
    for (uint64_t pos = from; pos < to;) {
      const uint64_t n = std::min(to - pos, std::max<uint64_t>(piece_bytes, 1));
      const std::string piece = c.get_range(bucket, key, pos, n);
      if (piece.size() != n) throw Failure(where + " is shorter than its idx1 says");
      put(piece);
      if (first_chunk.size() < first_chunk_size)
        first_chunk.append(piece, 0, std::min<std::size_t>(piece.size(), first_chunk_size - first_chunk.size()));
      pos += n;
      body_size += n;
    }
  };
  fetch(chunks[first].at, chunks[last].end());
  // A clip that ends inside the segment keeps the pictures past --to that show before its last
  // one: when the first frame's SPS lets pictures wait (or there is none to tell), the frames
  // they may be among come with a second request.
  if (last + 1 < chunks.size() && first_chunk.size() == first_chunk_size) {
    const auto *frame = reinterpret_cast<const uint8_t *>(first_chunk.data()) + 8;
    CodecWatch codec;
    codec.observe(frame, chunks[first].entry.size);
    const VideoFormat format = video_format_of_access_unit(codec.codec, frame, chunks[first].entry.size);
    if (!format.valid || format.reorder_depth > 0) {
      const std::size_t more = end_of(std::min(video.size() - 1, last_frame + kFramesPastTo));
      fetch(chunks[last + 1].at, chunks[more].end());
      last = more;
    }
  }
  std::string head = header;
  auto *hp = reinterpret_cast<uint8_t *>(head.data());
  store_le32(hp + avi::kMoviListOffset + 4, static_cast<uint32_t>(4 + before_size + body_size));
  store_le32(hp + 4, static_cast<uint32_t>(head.size() + before_size + body_size - 8));
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) throw Failure("cannot write '" + path + "': " + std::strerror(errno));
  put(head);
  if (std::fclose(f.release()) != 0) throw Failure("cannot write '" + path + "': the disk may be full");
}

ClipFetch fetch_clip(
    const Location &where, const std::string &endpoint_option, const std::string &from_text, const std::string &to_text,
    const std::string &work_dir,
    const std::function<int64_t(const std::string &, int64_t, const DayOffset &, const char *)> &resolve,
    int64_t *from_ms, int64_t *to_ms) {
  Client c(settings_from_environment(endpoint_option));
  const std::string index_prefix = where.key("index/");
  struct Listed {
    int64_t start_ms;
    std::string key;
    std::string name;
  };
  auto read_listing = [&](const std::vector<ObjectInfo> &objects, std::vector<Listed> &segments,
                          std::set<std::string> &removed) {
    for (const ObjectInfo &o : objects) {
      Listed l;
      if (!parse_index_object_name(o.key.substr(index_prefix.size()), &l.start_ms, &l.name)) continue;
      if (l.name.rfind("removed-", 0) == 0) {
        removed.insert(l.name.substr(8));
        continue;
      }
      l.key = o.key;
      segments.push_back(std::move(l));
    }
  };
  // The first page tells the first segment, from whose day seconds and times of day count.
  std::vector<Listed> listed;
  std::set<std::string> removed;
  read_listing(c.list(where.bucket, index_prefix, "", "", 1000), listed, removed);
  std::size_t first = 0;
  while (first < listed.size() && removed.count(listed[first].name) != 0) ++first;
  if (listed.empty()) throw Failure(where.url() + " lists no segments under " + index_prefix);
  ClipFetch r;
  const Listed &day = listed[first < listed.size() ? first : 0];
  r.first_start_ms = day.start_ms;
  // The object's name gives the start in UTC; the offset it was written at is in the line.
  std::optional<int> offset;
  const DayOffset day_offset = [&] {
    if (!offset) {
      const std::vector<SegmentEntry> got = parse_index(c.get_range(where.bucket, day.key, 0, 65536));
      if (got.size() != 1) throw Failure("s3://" + where.bucket + "/" + day.key + " is no index line");
      offset = got[0].start_offset_minutes;
    }
    return *offset;
  };
  *from_ms = from_text.empty() ? -1 : resolve(from_text, r.first_start_ms, day_offset, "--from");
  *to_ms = to_text.empty() ? -1 : resolve(to_text, r.first_start_ms, day_offset, "--to");
  if (*from_ms >= 0 && *to_ms >= 0 && *from_ms > *to_ms) throw Failure("--from is after --to");
  // Then only the names from two days before --from (no segment is longer) to --to, so that a
  // bucket of a year's segments is not listed whole for a clip. A removal marked after --to is
  // not seen; its object is missing then, and the segment is passed over.
  listed.clear();
  const std::string after = *from_ms >= 0 ? index_prefix + utc_name_stamp(*from_ms - 2 * 86400000LL) : "";
  const std::string until = *to_ms >= 0 ? index_prefix + utc_name_stamp(*to_ms) + "~" : "";
  read_listing(c.list(where.bucket, index_prefix, after, until), listed, removed);
  // From the last segment that starts at or before --from to the last that starts at or before --to.
  std::size_t i0 = 0, i1 = listed.size();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (*from_ms >= 0 && listed[i].start_ms <= *from_ms) i0 = i;
    if (*to_ms >= 0 && listed[i].start_ms > *to_ms) {
      i1 = i;
      break;
    }
  }
  if (i1 <= i0) throw Failure(where.url() + " holds nothing between --from and --to");

  r.index_path = work_dir + "/index.jsonl";
  std::string lines;
  for (std::size_t i = i0; i < i1; ++i) {
    // An index line is one short JSON line; a larger object under that name is no line of ours.
    const std::vector<SegmentEntry> got = parse_index(c.get_range(where.bucket, listed[i].key, 0, 65536));
    if (got.size() != 1 || got[0].object.empty()) throw Failure("s3://" + where.bucket + "/" + listed[i].key + " is no index line");
    SegmentEntry e = got[0];
    const std::string head = "s3://" + where.bucket + "/";
    if (e.object.rfind(head, 0) != 0) throw Failure(listed[i].key + ": its object is not in " + where.url());
    const std::string key = e.object.substr(head.size());
    const std::string local = work_dir + "/segment-" + std::to_string(i - i0) + ".avi";
    try {
      fetch_segment_copy(c, e.object, e, *from_ms, *to_ms, local);
    } catch (const S3Error &x) {
      if (x.status != 404) throw;
      warn(e.object + " is gone from the bucket (removed); the clip goes on without it");
      continue;
    }
    r.object_bytes += e.bytes;
    e.file = local;
    e.id = {};  // the local copy is another file than the one recorded
    e.object.clear();
    e.pattern.clear();
    lines += index_line(e);
    ++r.segments;
  }
  append_index_line(r.index_path, lines);
  r.bytes_received = c.bytes_received();
  r.requests = c.requests();
  return r;
}

BucketReads fetch_missing_segments(SegmentSpan &span, int64_t from_ms, int64_t to_ms, const std::string &endpoint_option,
                                   const std::function<std::string()> &make_work_dir) {
  BucketReads r;
  std::unique_ptr<Client> c;
  std::string dir;
  for (std::size_t i = 0; i < span.segments.size();) {
    const SegmentEntry &e = span.segments[i];
    if (e.object.empty() || segment_on_disk(span.paths[i], e)) {
      ++i;
      continue;
    }
    if (!c) {
      c = std::make_unique<Client>(settings_from_environment(endpoint_option));
      dir = make_work_dir();
    }
    const std::string copy = dir + "/segment-" + std::to_string(i) + ".avi";
    try {
      fetch_segment_copy(*c, e.object, e, from_ms, to_ms, copy);
    } catch (const S3Error &x) {
      if (x.status != 404) throw;
      warn("'" + e.file + "' is neither on the disk nor in the bucket (" + e.object + " is gone); the clip goes on without it");
      span.segments.erase(span.segments.begin() + static_cast<std::ptrdiff_t>(i));
      span.paths.erase(span.paths.begin() + static_cast<std::ptrdiff_t>(i));
      span.first_ticks.erase(span.first_ticks.begin() + static_cast<std::ptrdiff_t>(i));
      span.frame_ticks.erase(span.frame_ticks.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    span.paths[i] = copy;
    ++r.segments;
    ++i;
  }
  if (span.segments.empty()) throw Failure("nothing of the span asked for is on the disk or in the bucket");
  if (c) {
    r.bytes_received = c->bytes_received();
    r.requests = c->requests();
  }
  return r;
}

}  // namespace vxavi::s3
