#include "input/recorded_frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "input/video_codec.h"

namespace vxavi {

namespace {

// A segment that begins more than this after the one before ended (or before it) is a break.
constexpr int64_t kBreakTicks = 90000;

int64_t frame_ticks_of(const SegmentEntry &e) {
  const int64_t span = e.stamps_known ? static_cast<int32_t>(e.last_stamp - e.first_stamp) : (e.end_ms - e.start_ms) * 90;
  return e.frames > 1 ? std::max<int64_t>(1, span) : 0;
}

}  // namespace

RecordedFrames::RecordedFrames(std::string index_path, int64_t from_ms, bool audio)
    : index_(std::move(index_path)), from_ms_(from_ms), audio_(audio) {
  std::vector<SegmentEntry> all = read_index(index_);
  all.erase(std::remove_if(all.begin(), all.end(), [](const SegmentEntry &e) { return e.removed; }), all.end());
  if (all.empty() || std::none_of(all.begin(), all.end(), [&](const SegmentEntry &e) { return e.end_ms >= from_ms; }))
    throw Failure("nothing is recorded from " + format_iso8601_local(from_ms) + " on");
}

RecordedFrames::~RecordedFrames() {
  close_segment();
  if (!copy_.empty()) ::unlink(copy_.c_str());
}

void RecordedFrames::use_copy(const std::string &path) {
  if (!copy_.empty()) ::unlink(copy_.c_str());
  copy_ = path;
  copy_for_ = current_.file;
  wanted_ = false;
}

void RecordedFrames::close_segment() {
  walk_.reset();
  if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), size_);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The segments left behind, the last 16 (by start and file), so that none is read twice.
void RecordedFrames::remember_done() {
  done_.push_back(current_);
  if (done_.size() > 16) done_.erase(done_.begin());
}

void RecordedFrames::pass_over_wanted() {
  if (!wanted_) return;
  wanted_ = false;
  remember_done();
}

bool RecordedFrames::open_next_segment() {
  close_segment();
  wanted_ = false;
  std::vector<SegmentEntry> all = read_index(index_);
  all.erase(std::remove_if(all.begin(), all.end(), [](const SegmentEntry &e) { return e.removed; }), all.end());
  std::stable_sort(all.begin(), all.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
  const SegmentEntry *pick = nullptr;
  if (!began_ && done_.empty()) {
    // The last segment that starts at or before the time asked for, else the first after it.
    for (const SegmentEntry &e : all)
      if (e.start_ms <= from_ms_ || pick == nullptr || pick->end_ms < from_ms_) pick = &e;
    if (pick != nullptr && pick->end_ms < from_ms_) pick = nullptr;
  } else {
    const SegmentEntry &last = done_.back();
    for (const SegmentEntry &e : all)
      if (e.start_ms > last.start_ms || (e.start_ms == last.start_ms && e.file != last.file &&
                                         std::none_of(done_.begin(), done_.end(), [&](const SegmentEntry &d) { return d.file == e.file; }))) {
        pick = &e;
        break;
      }
  }
  if (pick == nullptr) return false;
  current_ = *pick;
  std::string path = index_target(index_, current_.file);
  std::string copy;
  if (!copy_.empty() && copy_for_ == current_.file) {
    copy.swap(copy_);
  } else if (!current_.object.empty() && !segment_on_disk(path, current_)) {
    // Uploaded and gone from the spool: read from the bucket by the caller.
    wanted_ = true;
    return false;
  }
  if (!copy_.empty()) {
    ::unlink(copy_.c_str());
    copy_.clear();
  }
  remember_done();
  if (!copy.empty()) path = copy;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A copy is read from its mapping alone: its name goes at once.
  if (!copy.empty()) ::unlink(copy.c_str());
  if (fd_ < 0) throw Failure("cannot open the segment '" + path + "': " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size <= 0) throw Failure("cannot read the segment '" + path + "'");
  size_ = static_cast<uint64_t>(st.st_size);
  void *m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (m == MAP_FAILED) throw Failure("cannot map the segment '" + path + "': " + std::strerror(errno));
  map_ = static_cast<const uint8_t *>(m);
  layout_ = read_avi_layout(map_, size_);
  if (!is_avi(layout_.start)) throw Failure("the segment '" + path + "' is no AVI recording");
  first_ticks_ = current_.start_ms * 90;
  const int64_t span = frame_ticks_of(current_);
  frame_ticks_ = current_.frames > 1 ? static_cast<double>(span) / static_cast<double>(current_.frames - 1) : 3600.0;
  walk_ = std::make_unique<AviChunkWalk>(map_, size_, layout_, AviDamage::kStopAtTruncation);
  segment_first_ = true;
  if (!began_) {
    // A first look for the key frame to begin at: the last one at or before the time asked for.
    AviChunkWalk look(map_, size_, layout_, AviDamage::kStopAtTruncation);
    CodecWatch codec;
    uint64_t start = 0;
    bool any = false;
    for (AviChunk c; look.next(c);) {
      if (!c.video || c.size == 0) continue;
      if (codec.pending) codec.observe(c.data, c.size);
      const int64_t t = first_ticks_ + std::llround(static_cast<double>(c.frame) * frame_ticks_);
      if (any && t > from_ms_ * 90) break;
      if (is_key_picture(codec.codec, c.data, c.size)) {
        start = c.frame;
        any = true;
      }
    }
    skip_to_ = start;
  }
  return true;
}

bool RecordedFrames::next(RecordedFrame &f) {
  for (;;) {
    if (!walk_ && !open_next_segment()) return false;
    AviChunk c;
    if (!walk_->next(c)) {
      walk_.reset();
      continue;
    }
    if (!c.video) {
      // The chunks of a segment's first frame that was handed on, and after.
      if (!audio_ || !began_ || segment_first_ || c.size < 2) continue;
      f.data = c.data;
      f.size = c.size;
      f.audio = true;
      f.ticks = last_ticks_;
      f.key = false;
      f.follows = true;
      return true;
    }
    if (!began_ && c.frame < skip_to_) continue;
    const int64_t t = first_ticks_ + std::llround(static_cast<double>(c.frame) * frame_ticks_);
    if (c.size == 0) {
      // A frame slot the camera skipped: time goes on, there is no picture.
      expected_ticks_ = t + std::llround(frame_ticks_);
      continue;
    }
    if (codec_.pending) codec_.observe(c.data, c.size);
    f.data = c.data;
    f.size = c.size;
    f.audio = false;
    f.ticks = t;
    last_ticks_ = t;
    f.key = is_key_picture(codec_.codec, c.data, c.size);
    f.follows = began_ && !(segment_first_ && std::llabs(t - expected_ticks_) > kBreakTicks);
    began_ = true;
    segment_first_ = false;
    expected_ticks_ = t + std::llround(frame_ticks_);
    return true;
  }
}

}  // namespace vxavi
