/*
 * Picks the segments of an index that cover a wall-clock span and reads their chunks back as
 * records on one 90 kHz clock. segments_for orders the segments by start time; SegmentRecords then
 * opens their files one after another, skips the header area and computes each record's stamp from
 * its place in the segment. The end of one file leads straight to the next, so a caller sees one
 * run of records. The span is held by reference and must outlive the reader.
 */
#include "input/segment_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "cli/tool.h"
#include "cli/wall_time.h"

namespace vxavi {

namespace {

// A chunk longer than this is no chunk of a recording (a frame fits the 2 MiB the recording
// takes, with its parameter sets put in front).
constexpr uint32_t kLongestChunk = 2 * static_cast<uint32_t>(kReassemblyBufferSize);
constexpr uint64_t kHeaderArea = avi::kHeaderAreaSize;

}  // namespace

SegmentSpan segments_for(const std::string &index_path, int64_t from_ms, int64_t to_ms) {
  std::size_t skipped = 0;
  std::vector<SegmentEntry> all = read_index(index_path, &skipped);
  all.erase(std::remove_if(all.begin(), all.end(), [](const SegmentEntry &e) { return e.removed; }), all.end());
  if (all.empty()) throw Failure("the index '" + index_path + "' lists no segments");
  std::stable_sort(all.begin(), all.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
  // When from_ms lies before the oldest start, first stays 0. With starts at 0, 60000 and 120000
  // ms, a span from 70000 to 100000 gives first 1 and last 2, which is the middle segment alone.
  std::size_t first = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].start_ms <= from_ms) first = i;
  std::size_t last = all.size();
  if (to_ms >= 0)
    while (last > first + 1 && all[last - 1].start_ms > to_ms) --last;
  if ((to_ms >= 0 && all[first].start_ms > to_ms) || all.back().end_ms < from_ms)
    throw Failure("the index '" + index_path + "' holds nothing from " + format_iso8601_local(from_ms) +
                  (to_ms >= 0 ? " to " + format_iso8601_local(to_ms) : "") + " (its segments span " +
                  format_iso8601_local(all.front().start_ms) + " to " + format_iso8601_local(all.back().end_ms) + ")");
  SegmentSpan span;
  for (std::size_t i = first; i < last; ++i) {
    span.segments.push_back(all[i]);
    span.paths.push_back(index_target(index_path, all[i].file));
  }
  span.base_ms = span.segments.front().start_ms;
  return span;
}

SegmentRecords::~SegmentRecords() {
  if (f_ != nullptr) std::fclose(f_);
}

bool SegmentRecords::open_next() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  if (at_ >= span_.segments.size()) return false;
  const SegmentEntry &e = span_.segments[at_];
  path_ = span_.paths[at_];
  ++at_;
  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) throw Failure("cannot read the segment '" + path_ + "': is a directory");
  f_ = std::fopen(path_.c_str(), "rb");
  if (f_ == nullptr) throw Failure("cannot open the segment '" + path_ + "': " + std::strerror(errno));
  size_ = std::filesystem::file_size(path_, ec);
  if (ec || size_ < kHeaderArea) throw Failure("the segment '" + path_ + "' is no recording (shorter than its header area)");
  if (std::fseek(f_, static_cast<long>(kHeaderArea), SEEK_SET) != 0) throw Failure("cannot read the segment '" + path_ + "'");
  offset_ = kHeaderArea;
  // The frames of a segment are spread evenly from its first to its last (gaps in the stream
  // are filled with empty frames as it is recorded), by its stamps when the index has them.
  const int64_t span_ticks = e.stamps_known ? static_cast<int32_t>(e.last_stamp - e.first_stamp) : (e.end_ms - e.start_ms) * 90;
  // One millisecond is 90 ticks. The span above is a signed 32-bit difference of stamps, so it
  // holds across a wrap: from 0xFFFFFF00 to 0x100 is 512 ticks.
  first_ticks_ = (e.start_ms - span_.base_ms) * 90;
  // There is one interval fewer than frames: 100 frames over 356400 ticks stand 3600 apart. A
  // single frame has no interval, and the test avoids a division by zero.
  frame_ticks_ = e.frames > 1 ? static_cast<double>(span_ticks) / static_cast<double>(e.frames - 1) : 0;
  frame_ = 0;
  samples_ = 0;
  return true;
}

bool SegmentRecords::next(StreamRecord &r) {
  for (;;) {
    if (f_ == nullptr && !open_next()) return false;
    uint8_t h[8];
    // A header that does not fit ends this segment; the loop then opens the next one.
    if (offset_ + 8 > size_ || std::fread(h, 1, 8, f_) != 8) {
      std::fclose(f_);
      f_ = nullptr;
      continue;
    }
    const uint32_t length = load_le32(h + 4);
    const bool video = std::memcmp(h, "00db", 4) == 0;
    const bool audio = std::memcmp(h, "01wb", 4) == 0;
    // The length is checked before data_ grows by it, so a damaged length cannot ask for a huge
    // buffer.
    if (std::memcmp(h, "idx1", 4) == 0 || length > kLongestChunk || offset_ + 8 + length > size_) {
      // The index behind the chunks, or the end of what the file holds.
      std::fclose(f_);
      f_ = nullptr;
      continue;
    }
    // RIFF chunks are padded to an even size: a length of 5 takes 6 bytes in the file, while
    // payload_length stays 5.
    const uint64_t padded = uint64_t{length} + (length & 1);
    offset_ += 8 + padded;
    bytes_ += 8 + padded;
    if (!video && !audio) {
      if (std::fseek(f_, static_cast<long>(offset_), SEEK_SET) != 0) throw Failure("cannot read the segment '" + path_ + "'");
      continue;
    }
    data_.resize(padded);
    if (padded > 0 && std::fread(data_.data(), 1, padded, f_) != padded)
      throw Failure("cannot read the segment '" + path_ + "'");
    r = StreamRecord{};
    // The payload points into data_, which the next chunk overwrites.
    r.payload = data_.data();
    r.payload_length = length;
    if (video) {
      r.kind = kPacketKindVideo;
      // Rounding the product instead of adding up rounded steps keeps long segments from drifting.
      r.time_stamp = static_cast<uint32_t>(first_ticks_ + std::llround(frame_ticks_ * static_cast<double>(frame_)));
      ++frame_;
    } else {
      r.kind = kPacketKindAudio;
      // At 8000 Hz, 160 samples are 1800 ticks; multiplying first keeps the fraction of 11.25
      // ticks per sample.
      r.time_stamp = static_cast<uint32_t>(first_ticks_ + static_cast<int64_t>(samples_ * 90000 / 8000));
      samples_ += length / 2;
    }
    return true;
  }
}

}  // namespace vxavi
