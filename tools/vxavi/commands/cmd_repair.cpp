// repair: a recording whose process died before close (zero or checkpoint header, no index) is
// rebuilt from its chunks with the writer's own code, past damaged chunks to the whole ones behind
// them.
#include <fcntl.h>
#include <sys/mman.h>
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
#include "output/output_guard.h"
#include "output/recording_rebuild.h"
#include "output/segments.h"
#include "reports/not_closed.h"
#include "reports/repair_report.h"

namespace vxavi {

namespace {

// Releases the output on every path, so that a failure still leaves a finished file.
struct OutputReleaser {
  avi::AviOutput *out;
  ~OutputReleaser() {
    if (out != nullptr) avi::AVI_release_output(out);
  }
};

// The input, open and mapped whole.
struct MappedInput {
  int fd = -1;
  const uint8_t *data = nullptr;
  uint64_t size = 0;
  ~MappedInput() {
    if (data != nullptr) ::munmap(const_cast<uint8_t *>(data), size);
    if (fd >= 0) ::close(fd);
  }
};

// The rebuilt segment of a recorder that was killed goes into its index. The file keeps no
// stamps; its start comes from its name by the recording's pattern (date fields it lacks from
// the segment before), else from the file's last change less its length.
void add_to_index(const RepairOptions &o, double fps, uint64_t frames, uint64_t key_frames, double audio_seconds) {
  namespace fs = std::filesystem;
  const std::vector<SegmentEntry> listed = read_index(o.index);
  const SegmentEntry *before = listed.empty() ? nullptr : &listed.back();
  for (const SegmentEntry &e : listed)
    if (normal_path(index_target(o.index, e.file)) == normal_path(o.input))
      warn("'" + o.input + "' is listed in the index already; the rebuilt file is added as well");
  const int64_t length_ms = frames > 1 ? std::llround(static_cast<double>(frames - 1) * 1000.0 / fps) : 0;
  std::error_code ec;
  struct stat st {};
  const int64_t changed_ms = ::stat(o.input.c_str(), &st) == 0 ? int64_t{st.st_mtime} * 1000 : 0;
  std::optional<int64_t> start;
  const std::string pattern = before != nullptr ? before->pattern : "";
  if (!pattern.empty()) start = time_from_name(normal_path(index_target(o.index, pattern)), normal_path(o.input), before->end_ms);
  if (!start) {
    warn("the start of '" + o.input + "' is not known from its name; it is taken from the file's last change");
    start = changed_ms - length_ms;
  }
  SegmentEntry e;
  e.file = index_name(o.index, o.output);
  e.start_ms = *start;
  e.end_ms = *start + length_ms;
  e.frames = frames;
  e.key_frames = key_frames;
  e.audio_seconds = audio_seconds;
  e.bytes = fs::file_size(o.output, ec);
  e.stamps_known = false;
  e.pattern = pattern;
  e.repaired = true;
  append_index_line(o.index, index_line(e));
}

}  // namespace

int run_repair(const RepairOptions &o) {
  namespace fs = std::filesystem;
  if (!(o.fps == 0 || o.fps >= 0.001) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.input}, o.overwrite);
  std::error_code ec;
  if (fs::is_directory(o.input, ec)) throw Failure("cannot read '" + o.input + "': is a directory");
  MappedInput in;
  in.fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw Failure("cannot read '" + o.input + "': " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < kAviStartBytes)
    throw Failure("'" + o.input + "' is no recording: shorter than its 2048-byte header area and one chunk");
  in.size = static_cast<uint64_t>(st.st_size);
  void *map = ::mmap(nullptr, in.size, PROT_READ, MAP_PRIVATE, in.fd, 0);
  if (map == MAP_FAILED) throw Failure("cannot read '" + o.input + "': " + std::strerror(errno));
  in.data = static_cast<const uint8_t *>(map);

  // The first chunk decides whether this is a recording at all, before anything is created.
  if (!chunk_behind_header_area(in.data, kAviStartBytes))
    throw Failure("'" + o.input + "' is no recording: no video or audio chunk at offset 2048");
  const AviLayout layout = read_avi_layout(in.data, in.size);
  if (layout.start == AviStart::kDamaged) warn("'" + o.input + "' starts with neither a zero header nor RIFF; walking its chunks anyway");

  CreatedOutput created = create_output(o.output, o.overwrite);
  OutputReleaser out{avi::AVI_create_output_file(created.open_path.c_str())};
  if (out.out == nullptr)
    throw Failure("cannot create '" + o.output + "': " +
                  (avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno))
                                                            : avi::AVI_error_text(avi::AVI_last_error)));
  check_opened(created, avi::AVI_output_descriptor(out.out));
  const Rebuilt rebuilt = rebuild_chunks(in.data, in.size, in.fd, layout, out.out, o.output);
  const RebuildRate rate = rebuild_rate(o.fps, rebuilt.frames, rebuilt.audio_bytes, layout);
  avi::AVI_set_frame_rate(out.out, rate.fps);
  avi::AviOutput *finished = out.out;
  out.out = nullptr;
  avi::AVI_release_output(finished);
  if (rebuilt.frames == 0 && rebuilt.audio_chunks == 0) {
    if (created.regular) std::remove(o.output.c_str());
    throw Failure("nothing recovered from '" + o.input + "': no whole video or audio chunk (stopped at " +
                  stop_text(rebuilt.stop, in.size) + ")");
  }
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("finishing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error));
  check_still_there(created);

  warn_if_not_closed(layout, rebuilt.frames);
  print_repair_report(o.input, o.output, layout, rebuilt, rate);
  if (!o.index.empty()) {
    add_to_index(o, rate.fps, rebuilt.frames, rebuilt.key_frames, static_cast<double>(rebuilt.audio_bytes) / 16000.0);
    std::printf("index:      %s: added\n", o.index.c_str());
  }
  return 0;
}

}  // namespace vxavi
