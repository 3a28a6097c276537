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

SplittingWriter::SplittingWriter(const RecordOptions &o, ClosedHook on_closed)
    : o_(o), limit_(o.split_size != 0 ? o.split_size : kLibraryLimit), on_closed_(std::move(on_closed)) {
  // A segment opens with its first record, named by that record's time.
  if (o.segment_ms > 0) segments_ = std::make_unique<SegmentRun>(o);
  else open_next(-1);
}

SplittingWriter::~SplittingWriter() = default;

uint64_t SplittingWriter::frames() const {
  uint64_t n = 0;
  for (const ClosedFile &c : closed_) n += c.stats.video_frames;
  if (current_) n += current_->file->stats().video_frames;
  if (carrying_) n += carrying_->file->stats().video_frames;
  return n;
}

SplittingWriter::Frame SplittingWriter::judge(const StreamRecord &r, uint32_t camera_stamp) {
  Frame f;
  if (!r.is_video()) return f;
  watch(r);
  f.key = is_key_frame(codec_.codec, r.payload, r.payload_length);
  // One file is never cut: the order of the pictures does not matter then.
  if (segments_ || o_.split_size != 0) {
    const DisplayOrder::Picture pic = order_.next(codec_.codec, r.payload, r.payload_length);
    if (f.key) {
      f.open = pic.valid && opens_group(codec_.codec, r.payload, r.payload_length);
      after_open_key_ = f.open;
      open_key_order_ = pic.order;
    } else if (after_open_key_) {
      f.leading = pic.valid && pic.order < open_key_order_;
      after_open_key_ = f.leading;
    }
  }
  if (segments_) f.wall = segments_->frame_time(camera_stamp);
  return f;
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

void SplittingWriter::put(const StreamRecord &r, uint32_t camera_stamp) {
  const Frame f = judge(r, camera_stamp);
  if (o_.split_size == 0) put_as_it_comes(r, f);
  else put_grouped(r, f);
}

// One file, or segments cut by the clock: every record goes into the file now.
void SplittingWriter::put_as_it_comes(const StreamRecord &r, const Frame &f) {
  if (current_ && segments_ && f.key &&
      (segments_->cut_due(f.wall) || current_->file->size_with(kLimitMargin, 0) + reserve() > limit_))
    cut_at(r, f, kLibraryLimit);
  // Past the library's limit no chunk is taken: a segment whose group of pictures is that long
  // goes on in the next file.
  if (current_ && segments_ && current_->file->size_with(cost_of(r).bytes, 1) + reserve() > limit_) close(current_);
  write_now(r, f, f.wall);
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
    write_now(r, f, f.wall);
    return;
  }
  Pending p{OwnedRecord(r), f};
  const ChunkCost cost = cost_of(r);
  group_bytes_ += cost.bytes;
  group_chunks_ += cost.chunks;
  if (f.key && f.open) carry_bytes_ = cost.bytes, carry_chunks_ = 1;
  if (f.leading) carry_bytes_ += cost.bytes, ++carry_chunks_;
  carry_reserve_ = std::max(carry_reserve_, carry_bytes_ + avi::kIndexEntrySize * carry_chunks_);
  group_.push_back(std::move(p));
  const bool over_size = avi::kHeaderAreaSize + group_bytes_ + 8 + avi::kIndexEntrySize * group_chunks_ + reserve() > limit_;
  if (over_size) {
    // The group fills a file on its own. A file that began anywhere but at a key frame would not
    // decode until the next one, so this file grows past the size until the next key frame,
    // which begins the next file.
    if (current_ && current_->file->written().video_frames + current_->file->written().audio_chunks > 0)
      cut_at(group_.front().record.record(), group_.front().frame, kLibraryLimit);
    feed_group();
    group_too_big_ = true;
    grew_past_size_ = true;
  }
}

void SplittingWriter::flush_group() {
  if (group_.empty()) return;
  const bool full = current_ && current_->file->written().video_frames + current_->file->written().audio_chunks > 0 &&
                    current_->file->size_with(group_bytes_, group_chunks_) + reserve() + carry_reserve_ > limit_;
  // A file already past the size (its group was longer) may take the leading pictures too.
  if (current_ && (cut_pending_ || full))
    cut_at(group_.front().record.record(), group_.front().frame,
           current_->file->size_with(0, 0) > limit_ ? kLibraryLimit : limit_);
  cut_pending_ = false;
  feed_group();
}

// Ends the current file before the record r, which begins the next. At a key frame of an open
// group the file stays open until the next video frame tells whether leading pictures follow:
// then it takes the key frame and them, as far as they fit under room (a group longer than
// --split-size makes the file grow past it anyway).
void SplittingWriter::cut_at(const StreamRecord &r, const Frame &f, uint64_t room) {
  cut_pending_ = false;
  carry_key_.reset();
  close(carrying_);
  if (f.open) {
    carrying_ = std::move(current_);
    carry_key_ = std::make_unique<Pending>(Pending{OwnedRecord(r), f});
    carry_room_ = room;
  } else {
    close(current_);
  }
  if (!segments_) open_next(-1);
}

// A record into the file it belongs to: a leading picture behind a cut into the file before it
// (while there is room), anything else into the current file (a segment opens at wall).
void SplittingWriter::write_now(const StreamRecord &r, const Frame &f, int64_t wall) {
  // The key frame the cut was made at goes into the new file.
  const bool cut_key = carry_key_ && f.key && r.size == carry_key_->record.record().size;
  if (carrying_ && r.is_video() && !cut_key) {
    if (f.leading) {
      const uint64_t key_bytes = carry_key_ ? cost_of(carry_key_->record.record()).bytes : 0;
      if (carrying_->file->size_with(key_bytes + cost_of(r).bytes, carry_key_ ? 2 : 1) + reserve() <= carry_room_) {
        if (carry_key_) {
          write_to(*carrying_, carry_key_->record.record(), carry_key_->frame);
          carry_key_.reset();
        }
        write_to(*carrying_, r, f);
        return;
      }
    }
    carry_key_.reset();
    close(carrying_);
  }
  if (!current_) open_next(wall);
  write_to(*current_, r, f);
}

void SplittingWriter::feed_group() {
  for (const Pending &q : group_) {
    // A segment is named by its first video frame's time.
    int64_t wall = q.frame.wall;
    for (const Pending &v : group_)
      if (wall < 0 && &v >= &q && v.record.record().is_video()) wall = v.frame.wall;
    write_now(q.record.record(), q.frame, wall);
  }
  clear_group();
}

void SplittingWriter::clear_group() {
  group_.clear();
  group_bytes_ = 0;
  group_chunks_ = 0;
  carry_bytes_ = 0;
  carry_chunks_ = 0;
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
  part.file->write_record(*use);
  if (r.is_video()) {
    if (f.key) ++part.key_frames;
    if (f.wall >= 0) {
      if (part.first_wall < 0) part.first_wall = f.wall;
      part.last_wall = f.wall;
    }
  }
}

void SplittingWriter::close(std::unique_ptr<Part> &part) {
  if (!part) return;
  ClosedFile c;
  c.path = part->file->path();
  c.stats = part->file->close();
  c.key_frames = part->key_frames;
  c.segment = segments_ != nullptr;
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
    segments_->closed(e, c.path);
    c.entry = segments_->made().back().entry;
  }
  part.reset();
  closed_.push_back(std::move(c));
  if (on_closed_) on_closed_(closed_.back());
}

void SplittingWriter::open_next(int64_t wall) {
  auto part = std::make_unique<Part>();
  std::string path;
  if (segments_) {
    part->opened_wall = wall >= 0 ? wall : segments_->current_time();
    path = segments_->open(part->opened_wall, {o_.input});
  } else {
    path = opened_ == 0 ? o_.output : numbered_path(o_.output, opened_);
    // Parts past those checked before the recording began, and any made since.
    if (opened_ > 0) check_output(path, {o_.input}, o_.overwrite);
  }
  part->needs_parameter_sets = opened_ > 0;
  part->file = std::make_unique<LibraryFile>(path, o_.overwrite);
  ++opened_;
  current_ = std::move(part);
}

const std::vector<ClosedFile> &SplittingWriter::finish() {
  flush_group();
  carry_key_.reset();
  close(carrying_);
  close(current_);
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
