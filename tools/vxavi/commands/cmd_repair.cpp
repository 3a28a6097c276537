// repair: a recording whose process died before close (zero or checkpoint header, no index) is
// rebuilt from its chunks with the writer's own code, past damaged chunks to the whole ones behind
// them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "input/avi_layout.h"
#include "input/byte_source.h"
#include "output/output_guard.h"
#include "output/recording_rebuild.h"
#include "output/retention.h"
#include "output/segments.h"
#include "reports/not_closed.h"
#include "reports/repair_report.h"

namespace vxavi {

namespace {

// The rebuilt segment of a recorder that was killed goes into its index, once: the index is
// opened as record opens it, FIXED must lie below its folder (the index names files relative to
// it), and a file the index lists is replaced or refused, never listed twice.
class RepairIndex {
 public:
  // Checks before anything is written: throws Failure when the rebuilt file cannot be listed.
  explicit RepairIndex(const RepairOptions &o) : o_(o), index_(o.index) {
    const std::string folder = std::filesystem::path(o.index).parent_path().string();
    const std::optional<std::string> fixed = name_below(folder, o.output);
    if (!fixed)
      throw Failure("'" + o.output + "' is not in the folder of the index '" + o.index +
                    "' or below it: an index names its segments relative to its own folder");
    fixed_ = *fixed;
    broken_ = name_below(folder, o.input).value_or("");
    for (const SegmentEntry &e : index_.read()) {
      if (e.removed) continue;
      const bool is_broken = !broken_.empty() && e.file == broken_;
      if (is_broken && e.finished)
        throw Failure("'" + o.input + "' is listed in the index '" + o.index +
                      "' already, as a segment its recorder closed; the index is left as it is (repair it without --index)");
      if (!broken_.empty() && e.repaired_from == broken_ && e.file != fixed_) {
        std::string why;
        if (check_listed(index_, e, nullptr, &why) == Listed::kThere)
          throw Failure("'" + o.input + "' was rebuilt into '" + e.file + "' already, which the index '" + o.index +
                        "' lists; the index is left as it is");
      }
      // An unclosed segment the recorder listed (a full disk), an earlier rebuild of this one, or
      // an earlier FIXED: their lines give way to the rebuilt file's.
      if (is_broken || e.file == fixed_ || (!broken_.empty() && e.repaired_from == broken_)) replaced_.push_back(e);
      else listed_.push_back(e);
    }
  }

  // Lists FIXED (made as created) with its start: the name's time by the recording's pattern, to
  // the millisecond where the index or the file tells it (the frame after the segment before it,
  // or the file's last change less its length, within that second), never before the segment
  // before it ends; else the file's last change less its length.
  void add(const CreatedOutput &created, double fps, uint64_t frames, uint64_t key_frames, double audio_seconds) {
    const int64_t interval_ms = std::llround(1000.0 / fps);
    const int64_t length_ms = frames > 1 ? std::llround(static_cast<double>(frames - 1) * 1000.0 / fps) : 0;
    struct stat st {};
    const int64_t changed_ms = ::stat(o_.input.c_str(), &st) == 0
                                   ? int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000
                                   : 0;
    const SegmentEntry *model = nullptr;  // a segment of the same recording, for its pattern
    std::optional<int64_t> named;
    for (const SegmentEntry &e : listed_) {
      if (e.pattern.empty() || broken_.empty()) continue;
      const std::optional<int64_t> t = time_from_segment_name(e.pattern, broken_, e.end_ms);
      if (t) {
        model = &e;
        named = t;
      }
    }
    int64_t start = 0;
    if (named) {
      // The segment before it: the latest of the recording that starts before its second ends.
      const SegmentEntry *before = nullptr;
      for (const SegmentEntry &e : listed_)
        if (e.pattern == model->pattern && e.start_ms < *named + 1000 && (before == nullptr || e.start_ms > before->start_ms))
          before = &e;
      const int64_t after_before = before != nullptr ? before->end_ms + interval_ms : INT64_MIN;
      auto in_second = [&](int64_t t) { return t >= *named && t < *named + 1000; };
      if (before != nullptr && in_second(after_before)) start = after_before;
      else if (in_second(changed_ms - length_ms)) start = changed_ms - length_ms;
      else start = *named;
      if (start < after_before) start = after_before;
    } else {
      warn("the start of '" + o_.input + "' is not known from its name; it is taken from the file's last change");
      start = changed_ms - length_ms;
    }
    SegmentEntry e;
    e.file = fixed_;
    e.start_ms = start;
    e.end_ms = start + length_ms;
    e.frames = frames;
    e.key_frames = key_frames;
    e.audio_seconds = audio_seconds;
    e.stamps_known = false;
    e.pattern = model != nullptr ? model->pattern : "";
    e.repaired = true;
    e.repaired_from = broken_;
    // Listed as the file it is, reached from the index's folder without links.
    const std::optional<std::vector<std::string>> parts = plain_parts(fixed_);
    std::string why;
    const FolderRef folder = reach_folder(index_.folder(), *parts, false, nullptr, &why);
    uint64_t bytes = 0;
    const FileIdentity there = folder ? identity_in(*folder, parts->back(), &bytes, nullptr) : FileIdentity{};
    if (!(there == FileIdentity{created.device, created.inode}))
      throw Failure("'" + o_.output + "' is complete but not listed in the index '" + o_.index + "': " +
                    (folder ? "its name leads to another file now" : why));
    e.id = there;
    e.bytes = bytes;
    for (const SegmentEntry &old : replaced_) index_.append(removed_line(old, start, "replaced"));
    index_.append(index_line(e));
    replaced_count_ = replaced_.size();
  }
  std::size_t replaced() const { return replaced_count_; }

 private:
  const RepairOptions &o_;
  IndexFile index_;
  std::string fixed_;   // FIXED and BROKEN as the index names them (BROKEN: empty when not below it)
  std::string broken_;
  std::vector<SegmentEntry> listed_;
  std::vector<SegmentEntry> replaced_;
  std::size_t replaced_count_ = 0;
};

}  // namespace

int run_repair(const RepairOptions &o) {
  if (!(o.fps == 0 || o.fps >= 0.001) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.input}, o.overwrite);
  std::optional<RepairIndex> index;
  if (!o.index.empty()) index.emplace(o);
  if (o.input == "-") throw Failure("repair reads a recording's file, not standard input");
  ByteSource in(o.input);  // a regular file is mapped whole
  if (!in.mapped() || in.size() < kAviStartBytes)
    throw Failure("'" + o.input + "' is no recording: shorter than its 2048-byte header area and one chunk");
  // The first chunk decides whether this is a recording at all, before anything is created.
  if (!chunk_behind_header_area(in.map(), kAviStartBytes))
    throw Failure("'" + o.input + "' is no recording: no video or audio chunk at offset 2048");
  const AviLayout layout = read_avi_layout(in.map(), in.size());
  if (layout.start == AviStart::kDamaged) warn("'" + o.input + "' starts with neither a zero header nor RIFF; walking its chunks anyway");

  CreatedOutput created = create_output(o.output, o.overwrite);
  // A repair that fails leaves no unfinished FIXED behind.
  DiscardUnlessKept discard(created);
  RebuildOutput out(avi::AVI_create_output_file(created.open_path.c_str()));
  if (out.get() == nullptr)
    throw Failure("cannot create '" + o.output + "': " +
                  (avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno))
                                                            : avi::AVI_error_text(avi::AVI_last_error)));
  check_opened(created, avi::AVI_output_descriptor(out.get()));
  const Rebuilt rebuilt = rebuild_chunks(in.map(), in.size(), in.descriptor(), layout, out.get(), o.output);
  const RebuildRate rate = rebuild_rate(o.fps, rebuilt.frames, rebuilt.audio_bytes, layout);
  errno = 0;
  out.finish(rate.fps);
  const int finish_errno = errno;
  if (rebuilt.frames == 0 && rebuilt.audio_chunks == 0) {
    throw Failure("nothing recovered from '" + o.input + "': no whole video or audio chunk (stopped at " +
                  stop_text(rebuilt.stop, in.size()) + ")");
  }
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("finishing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error) +
                  (finish_errno != 0 ? std::string(": ") + std::strerror(finish_errno) : ""));
  check_still_there(created);
  discard.keep();

  warn_if_not_closed(layout, rebuilt.frames);
  print_repair_report(o.input, o.output, layout, rebuilt, rate);
  if (index) {
    // The index's times go by the stamps the recorder measured (its checkpoint header's rate),
    // whatever rate the rebuilt file plays at.
    const double stamps_fps = layout.start == AviStart::kRiff && layout.header_rate() > 0 ? layout.header_rate() : rate.fps;
    index->add(created, stamps_fps, rebuilt.frames, rebuilt.key_frames, static_cast<double>(rebuilt.audio_bytes) / 16000.0);
    std::printf("index:      %s: added%s\n", o.index.c_str(),
                index->replaced() > 0 ? (" in place of " + std::to_string(index->replaced()) + " earlier line" +
                                         (index->replaced() > 1 ? "s" : ""))
                                            .c_str()
                                      : "");
  }
  return 0;
}

}  // namespace vxavi
