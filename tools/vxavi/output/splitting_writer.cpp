#include "output/splitting_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/tool.h"

namespace vxavi {

namespace {

// Segments cut by the clock alone begin a new file at a key frame once the file is this close to
// the library's limit, so that no file is refused a chunk.
constexpr uint64_t kLimitMargin = 64ull << 20;

}  // namespace

struct SplittingWriter::Part {
  std::unique_ptr<LibraryFile> file;
  bool needs_parameter_sets = false;  // a continuation file before its first key frame
  uint64_t key_frames = 0;
  int64_t first_wall = -1;  // wall clock of the first and last video frame (segments only)
  int64_t last_wall = -1;
  int64_t opened_wall = -1;
};

SplittingWriter::SplittingWriter(const RecordOptions &o, ClosedHook on_closed, std::unique_ptr<SegmentRun> run)
    : o_(o), limit_(o.split_size != 0 ? o.split_size : kLibraryLimit), on_closed_(std::move(on_closed)) {
  // A segment opens with its first record, named by that record's time.
  if (o.segment_ms > 0) segments_ = run ? std::move(run) : std::make_unique<SegmentRun>(o);
  else open_next(-1);
}


SplittingWriter::~SplittingWriter() = default;

uint64_t SplittingWriter::frames() const {
  uint64_t n = 0;
  for (const ClosedFile &c : closed_) n += c.stats.video_frames;
  if (current_) n += current_->file->stats().video_frames;
  return n;
}

void SplittingWriter::write_raw(const uint8_t *data, std::size_t n) { current_->file->write(data, n); }

void SplittingWriter::count(const StreamRecord &r) {
  if (r.is_video()) watch(r);
  current_->file->count(r);
}

void SplittingWriter::watch(const StreamRecord &r) {
  saw_video_ = true;
  if (!codec_.pending) return;
  codec_.observe(r.payload, r.payload_length);
  sets_.set_codec(codec_.codec);
}

SplittingWriter::Frame SplittingWriter::judge(const StreamRecord &r, uint32_t camera_stamp) {
  Frame f;
  if (!r.is_video()) return f;
  watch(r);
  f.key = is_key_frame(codec_.codec, r.payload, r.payload_length);
  // One file is never cut: the order of the pictures does not matter then.
  if (segments_ || o_.split_size != 0) {
    const DisplayOrder::Picture pic = order_.next(codec_.codec, r.payload, r.payload_length);
    const LeadingPictures::Picture lead = leading_.next(codec_.codec, f.key, pic.valid, pic.order, r.payload, r.payload_length);
    f.open = lead.open;
    f.leading = lead.leading;
  }
  if (segments_) f.wall = segments_->frame_time(camera_stamp);
  return f;
}

void SplittingWriter::put(const StreamRecord &r, uint32_t camera_stamp) {
  // A live source's clock is the frames' arrival: a jump in its stamps is no time that passed.
  if (o_.live) camera_stamp = r.time_stamp;
  const Frame f = judge(r, camera_stamp);
  camera_stamp_ = camera_stamp;
  if (o_.split_size == 0 || o_.live) put_as_it_comes(r, f);
  else put_grouped(r, f);
}

bool SplittingWriter::current_has_chunks() const {
  if (!current_) return false;
  const Written w = current_->file->written();
  return w.video_frames + w.audio_chunks > 0;
}

// One file, or segments cut by the clock: every record goes into the file now, but for the few
// behind an open key frame where a cut is due.
void SplittingWriter::put_as_it_comes(const StreamRecord &r, const Frame &f) {
  if (!held_.empty()) {
    if (!r.is_video() || f.leading) {
      held_.push_back({OwnedRecord(r), f, camera_stamp_});
      return;
    }
    resolve_held();
  }
  if (current_ && segments_ && f.key &&
      (segments_->cut_due(f.wall) || current_->file->size_with(kLimitMargin, 0) + reserve() > limit_)) {
    if (f.open) {
      held_.push_back({OwnedRecord(r), f, camera_stamp_});
      return;
    }
    close();
    if (o_.live) {
      std::vector<Pending> one;
      one.push_back({OwnedRecord(r), f, camera_stamp_});
      start_clock_again(one);
      write(r, one.front().frame, one.front().frame.wall);
      return;
    }
  }
  // Past the library's limit no chunk is taken: a segment whose group of pictures is that long
  // goes on in the next file.
  if (current_ && segments_ && current_->file->size_with(cost_of(r).bytes, 1) + reserve() > limit_) close();
  write(r, f, f.wall);
}

void SplittingWriter::resolve_held() {
  if (held_.empty()) return;
  if (current_) cut_before(held_, kLibraryLimit);
  if (o_.live) start_clock_again(held_);
  feed(held_);
  held_.clear();
}

// A live source's segment puts its first frame at the clock again (the stamps time only the
// frames within a segment, so a camera clock that runs fast or slow never adds up); the frames
// behind it in records follow it by their stamps.
void SplittingWriter::start_clock_again(std::vector<Pending> &records) {
  segments_->reanchor();
  int64_t shift = 0;
  bool first = true;
  for (Pending &q : records) {
    if (!q.record.record().is_video() || q.carried) continue;
    if (first) {
      const int64_t before = q.frame.wall;
      q.frame.wall = segments_->frame_time(q.camera_stamp);
      shift = q.frame.wall - before;
      first = false;
    } else {
      q.frame.wall += shift;
    }
  }
}

// --split-size: the group of pictures waits, so that a new file can begin before it.
void SplittingWriter::put_grouped(const StreamRecord &r, const Frame &f) {
  if (f.key) {
    flush_group();
    group_too_big_ = false;
    // The first key frame at or after a boundary of the wall clock starts the next segment.
    if (segments_ && current_ && segments_->cut_due(f.wall)) cut_pending_ = true;
  }
  if (group_too_big_) {
    write(r, f, f.wall);
    return;
  }
  const ChunkCost cost = cost_of(r);
  group_bytes_ += cost.bytes;
  group_chunks_ += cost.chunks;
  if (f.key && f.open) carry_bytes_ = cost.bytes, carry_chunks_ = 1;
  if (f.leading) carry_bytes_ += cost.bytes, ++carry_chunks_;
  carry_reserve_ = std::max(carry_reserve_, carry_bytes_ + avi::kIndexEntrySize * carry_chunks_);
  group_.push_back({OwnedRecord(r), f, camera_stamp_});
  // The group fills a file on its own (once its leading pictures are known). A file that began
  // anywhere but at a key frame would not decode until the next one, so this file grows past
  // the size until the next key frame, which begins the next file.
  const bool over_size = avi::kHeaderAreaSize + group_bytes_ + 8 + avi::kIndexEntrySize * group_chunks_ + reserve() > limit_;
  if (over_size && !leading_.waiting()) {
    if (current_has_chunks()) cut_before(group_, kLibraryLimit);
    else if (cut_pending_) close();
    cut_pending_ = false;
    feed(group_);
    clear_group();
    group_too_big_ = true;
    grew_past_size_ = true;
  }
}

void SplittingWriter::flush_group() {
  if (group_.empty()) return;
  const bool full = current_has_chunks() &&
                    current_->file->size_with(group_bytes_, group_chunks_) + reserve() + carry_reserve_ > limit_;
  // A file already past the size (its group was longer) may take the leading pictures too.
  if (current_ && (cut_pending_ || full)) cut_before(group_, current_->file->size_with(0, 0) > limit_ ? kLibraryLimit : limit_);
  cut_pending_ = false;
  feed(group_);
  clear_group();
}

// Ends the current file before records, whose first begins the next file. When that is a key
// frame of an open group with leading pictures among the records, the file takes the key frame
// and them along (as far as they fit under room), and the next file begins without them.
void SplittingWriter::cut_before(std::vector<Pending> &records, uint64_t room) {
  const bool leading = std::any_of(records.begin(), records.end(), [](const Pending &q) { return q.frame.leading; });
  if (!records.empty() && records.front().frame.open && leading) {
    uint64_t bytes = 0, chunks = 0;
    for (const Pending &q : records)
      if (&q == &records.front() || q.frame.leading) {
        bytes += cost_of(q.record.record()).bytes;
        ++chunks;
      }
    if (current_->file->size_with(bytes, chunks) + reserve() <= room) {
      for (Pending &q : records)
        if (&q == &records.front() || q.frame.leading) {
          write_to(*current_, q.record.record(), q.frame);
          q.carried = q.frame.leading;
        }
    }
  }
  close();
  if (!segments_) open_next(-1);
}

void SplittingWriter::feed(std::vector<Pending> &records) {
  for (const Pending &q : records) {
    if (q.carried) continue;
    // A segment is named by its first video frame's time.
    int64_t wall = q.frame.wall;
    for (const Pending &v : records)
      if (wall < 0 && &v >= &q && v.record.record().is_video()) wall = v.frame.wall;
    write(q.record.record(), q.frame, wall);
  }
}

void SplittingWriter::clear_group() {
  group_.clear();
  group_bytes_ = 0;
  group_chunks_ = 0;
  carry_bytes_ = 0;
  carry_chunks_ = 0;
}

// Into the current file (a segment opens at wall when none is open).
void SplittingWriter::write(const StreamRecord &r, const Frame &f, int64_t wall) {
  if (!current_) open_next(wall);
  write_to(*current_, r, f);
}

void SplittingWriter::write_to(Part &part, const StreamRecord &r, const Frame &f) {
  const StreamRecord *use = &r;
  OwnedRecord completed;
  if (r.is_video() && r.payload_length > 0) {
    if (part.needs_parameter_sets && f.key) {
      part.needs_parameter_sets = false;
      const std::vector<uint8_t> whole = sets_.complete(r.payload, r.payload_length);
      if (!whole.empty()) {
        // The same packet with the longer payload.
        std::vector<uint8_t> packet(r.bytes, r.bytes + kPacketHeaderSize);
        store_le32(packet.data() + kPacketPayloadLengthOffset, static_cast<uint32_t>(whole.size()));
        packet.insert(packet.end(), whole.begin(), whole.end());
        completed = OwnedRecord(std::move(packet), r);
        use = &completed.record();
      }
    }
    sets_.observe(r.payload, r.payload_length);
  }
  try {
    part.file->write_record(*use);
  } catch (const Failure &) {
    // A write failed (a full disk): a segment is closed and listed with what reached it, as far
    // as the disk lets, before the recording ends with the write's own reason.
    if (segments_) {
      try {
        close(false);
      } catch (const Failure &) {
        // The index could not take its line either: the write's failure is the one to tell.
      }
    }
    throw;
  }
  if (r.is_video()) {
    if (f.key) ++part.key_frames;
    if (f.wall >= 0) {
      if (part.first_wall < 0) part.first_wall = f.wall;
      part.last_wall = f.wall;
    }
  }
}

void SplittingWriter::close(bool check) {
  if (!current_) return;
  const std::unique_ptr<Part> part = std::move(current_);
  const LibraryFile::Closed done = part->file->close();
  ClosedFile c;
  c.path = part->file->path();
  c.stats = part->file->stats();
  c.key_frames = part->key_frames;
  c.segment = segments_ != nullptr;
  // A segment's file is checked where the segment run lists it.
  if (!segments_) {
    part->file->check(done);
    check_still_there(part->file->created());
  }
  const FileStats &s = c.stats;
  if (segments_ && (s.in_file.video_frames > 0 || s.in_file.audio_chunks > 0)) {
    SegmentEntry e;
    e.start_ms = part->first_wall >= 0 ? part->first_wall : part->opened_wall;
    e.end_ms = part->last_wall >= 0 ? part->last_wall : e.start_ms;
    e.frames = s.in_file.video_frames;
    e.key_frames = part->key_frames;
    e.audio_seconds = s.audio_seconds();
    e.first_stamp = s.first_time;
    e.last_stamp = s.last_time;
    e.stamps_known = s.video_frames > 0;
    segments_->closed(e, part->file->created(), done.finished);
    if (!segments_->made().empty()) c.entry = segments_->made().back().entry;
  }
  if (check) part->file->check(done);
  closed_.push_back(std::move(c));
  if (on_closed_) on_closed_(closed_.back());
}

void SplittingWriter::open_next(int64_t wall) {
  auto part = std::make_unique<Part>();
  part->needs_parameter_sets = opened_ > 0;
  if (segments_) {
    part->opened_wall = wall >= 0 ? wall : segments_->current_time();
    SegmentRun::Opened made = segments_->open(part->opened_wall, {o_.input});
    part->file = std::make_unique<LibraryFile>(made.path, std::move(made.created));
  } else {
    const std::string path = opened_ == 0 ? o_.output : numbered_path(o_.output, opened_);
    // Parts past those checked before the recording began, and any made since.
    if (opened_ > 0) check_output(path, {o_.input}, o_.overwrite);
    part->file = std::make_unique<LibraryFile>(path, o_.overwrite);
  }
  ++opened_;
  last_path_ = part->file->path();
  current_ = std::move(part);
}

const std::vector<ClosedFile> &SplittingWriter::finish() {
  resolve_held();
  flush_group();
  close();
  return closed_;
}

std::string numbered_path(const std::string &first, std::size_t n) {
  namespace fs = std::filesystem;
  const fs::path p(first);
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".avi";
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03zu", n);
  return (p.parent_path() / (p.stem().string() + suffix + ext)).string();
}

}  // namespace vxavi
