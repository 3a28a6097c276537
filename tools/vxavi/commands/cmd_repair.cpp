// repair: a recording whose process died before close (zero header, no index) is rebuilt from
// its chunks with the writer's own code, past damaged chunks to the whole ones behind them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output/output_guard.h"
#include "output/retention.h"
#include "output/segments.h"
#include "cli/wall_time.h"
#include "cli/tool.h"

namespace vxavi {

namespace {

bool printable_tag(const uint8_t *t) {
  for (int i = 0; i < 4; ++i)
    if (t[i] < 0x20 || t[i] > 0x7E) return false;
  return true;
}

std::string tag_text(const uint8_t *t) { return std::string(reinterpret_cast<const char *>(t), 4); }

bool is_tag(const uint8_t *t, const char *tag) { return std::memcmp(t, tag, 4) == 0; }

// The longest chunk of each kind a recording writes: a video frame is one packet's payload, and a
// packet fits the reassembly buffer; an audio chunk is one packet's PCM. A larger size is damage.
constexpr uint32_t kLongestVideoChunk = kReassemblyBufferSize - kPacketHeaderSize;
constexpr uint32_t kLongestAudioChunk = kAudioPcmCapacity;

struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

// Releases the output on every path, so that a failure still leaves a finished file.
struct OutputReleaser {
  avi::AviOutput *out;
  ~OutputReleaser() {
    if (out != nullptr) avi::AVI_release_output(out);
  }
};

// The input read at any offset, with the file's size as the bound of every length.
class Broken {
 public:
  Broken(std::FILE *f, uint64_t size) : f_(f), size_(size) {}
  uint64_t size() const { return size_; }
  // n bytes at offset; false when they are not all there.
  bool read(uint64_t offset, uint8_t *out, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (::fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f_) == n;
  }
  // The first offset from offset on that may hold other bytes than zeros: a hole of a sparse file
  // holds no chunk and is not read.
  uint64_t next_data(uint64_t offset) const {
    const off_t data = ::lseek(fileno(f_), static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0) return std::max<uint64_t>(offset, static_cast<uint64_t>(data));
    return errno == ENXIO ? size_ : offset;
  }

 private:
  std::FILE *f_;
  uint64_t size_;
};

// Whether a chunk header at offset is one of a recording's chunks with a size it can have, whole
// in the file.
bool recording_chunk_at(const uint8_t *h, uint64_t offset, uint64_t file_size) {
  const uint32_t length = load_le32(h + 4);
  const uint64_t room = file_size - std::min(file_size, offset + 8);
  if (is_tag(h, "00db")) return length <= kLongestVideoChunk && length <= room;
  if (is_tag(h, "01wb")) return length <= kLongestAudioChunk && length <= room;
  return false;
}

// Whether a recording's chunk, the index or the end of the file comes at offset: what may follow
// a chunk of another kind, so that a damaged tag with a large size does not swallow the chunks
// behind it.
bool chunk_or_end_at(Broken &in, uint64_t offset) {
  if (offset >= in.size()) return true;
  uint8_t h[8];
  if (!in.read(offset, h, 8)) return false;
  return recording_chunk_at(h, offset, in.size()) || is_tag(h, "idx1");
}

// Where the next chunk of the recording begins after damage at from: the first offset with a
// video or audio chunk header of a plausible size (or "idx1"), or the end of the file.
uint64_t find_next_chunk(Broken &in, uint64_t from) {
  constexpr std::size_t kWindow = 1 << 16;
  std::vector<uint8_t> w(kWindow + 8);
  for (uint64_t at = in.next_data(from); at + 8 <= in.size(); at = in.next_data(at + kWindow)) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kWindow + 8, in.size() - at));
    if (!in.read(at, w.data(), n)) return in.size();
    // Every tag looked for begins with '0' or 'i': the bytes between are passed over fast, each
    // looked at a bounded number of times.
    const std::size_t last = std::min(n - 7, kWindow);
    auto next_of = [&](int c, std::size_t pos) {
      const void *hit = std::memchr(w.data() + pos, c, last - pos);
      return hit == nullptr ? last : static_cast<std::size_t>(static_cast<const uint8_t *>(hit) - w.data());
    };
    std::size_t zero = next_of('0', 0), i_byte = next_of('i', 0);
    while (std::min(zero, i_byte) < last) {
      const std::size_t i = std::min(zero, i_byte);
      if (recording_chunk_at(w.data() + i, at + i, in.size()) || is_tag(w.data() + i, "idx1")) return at + i;
      if (zero == i) zero = next_of('0', i + 1);
      if (i_byte == i) i_byte = next_of('i', i + 1);
    }
  }
  return in.size();
}

// The frame rate of the rebuilt file: --fps when given; else frames over the seconds of the
// recorded PCM (8000 Hz, 16 bits), taken as the nearest whole rate (or 12.5) when it lies within
// 4% of it (the audio's length cannot tell 29.97 from 30); else 25, the recording's own default.
struct RateChoice {
  double fps;
  std::string why;
};

RateChoice choose_rate(double given, uint64_t frames, uint64_t audio_bytes) {
  char text[160];
  if (given > 0) {
    std::snprintf(text, sizeof text, "as given by --fps");
    return {given, text};
  }
  const double audio_seconds = static_cast<double>(audio_bytes) / 16000.0;
  if (frames < 2 || audio_seconds < 1.0) return {25.0, "the default: too little recorded audio to measure it by"};
  const double measured = static_cast<double>(frames) / audio_seconds;
  double best = std::round(measured);
  if (std::fabs(12.5 - measured) < std::fabs(best - measured)) best = 12.5;
  const double fps = best >= 1 && std::fabs(best - measured) <= 0.04 * measured ? best : measured;
  std::snprintf(text, sizeof text, "from the recorded audio: %llu frames in %.3f s of audio, %.3f fps",
                static_cast<unsigned long long>(frames), audio_seconds, measured);
  return {fps, text};
}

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
  namespace fs = std::filesystem;
  if (!(o.fps == 0 || o.fps >= 0.001) || !std::isfinite(o.fps)) throw Failure("--fps must be a positive number");
  check_output(o.output, {o.input}, o.overwrite);
  std::error_code ec;
  std::optional<RepairIndex> index;
  if (!o.index.empty()) index.emplace(o);
  if (fs::is_directory(o.input, ec)) throw Failure("cannot read '" + o.input + "': is a directory");
  FileCloser file{std::fopen(o.input.c_str(), "rb")};
  if (file.f == nullptr) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  const uint64_t file_size = fs::file_size(o.input, ec);
  if (ec || file_size < avi::kHeaderAreaSize + 8)
    throw Failure("'" + o.input + "' is no recording: shorter than its 2048-byte header area and one chunk");
  Broken in(file.f, file_size);

  uint8_t head[4];
  if (!in.read(0, head, 4)) throw Failure("cannot read '" + o.input + "'");
  const bool zero_header = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0;
  const bool riff = std::memcmp(head, "RIFF", 4) == 0;

  // The first chunk decides whether this is a recording at all, before anything is created.
  uint8_t first[8];
  if (!in.read(avi::kHeaderAreaSize, first, 8)) throw Failure("cannot read '" + o.input + "'");
  if (!is_tag(first, "00db") && !is_tag(first, "01wb") && !is_tag(first, "idx1"))
    throw Failure("'" + o.input + "' is no recording: no video or audio chunk at offset 2048");
  if (!zero_header && !riff) warn("'" + o.input + "' starts with neither a zero header nor RIFF; walking its chunks anyway");

  CreatedOutput created = create_output(o.output, o.overwrite);
  // A repair that fails leaves no unfinished FIXED behind.
  DiscardUnlessKept discard(created);
  OutputReleaser out{avi::AVI_create_output_file(created.open_path.c_str())};
  if (out.out == nullptr)
    throw Failure("cannot create '" + o.output + "': " +
                  (avi::AVI_last_error == avi::AVI_ERR_OPEN ? std::string(std::strerror(errno))
                                                            : avi::AVI_error_text(avi::AVI_last_error)));
  check_opened(created, fileno(out.out->file));
  bool audio_format_set = false;

  uint64_t offset = avi::kHeaderAreaSize;
  uint64_t video = 0, key_frames = 0, audio_chunks = 0, audio_bytes = 0, skipped = 0;
  SkipTally damaged;
  bool picture_size_pending = true;
  bool codec_pending = true;
  VideoCodec codec = VideoCodec::kH264;
  std::string stop = "end of the file";
  std::vector<uint8_t> data;
  while (offset < file_size) {
    uint8_t h[8];
    if (!in.read(offset, h, 8)) {
      stop = "truncated chunk header at offset " + std::to_string(offset);
      break;
    }
    if (is_tag(h, "idx1")) {
      stop = "the index at offset " + std::to_string(offset) + " (the file had been finished)";
      break;
    }
    const uint32_t length = load_le32(h + 4);
    const uint64_t padded = uint64_t{length} + (length & 1);
    const bool recording_chunk = recording_chunk_at(h, offset, file_size);
    if (!recording_chunk) {
      const uint64_t room = file_size - offset - 8;
      if (printable_tag(h) && !is_tag(h, "00db") && !is_tag(h, "01wb") && length <= room &&
          chunk_or_end_at(in, offset + 8 + padded)) {
        // A chunk of another kind, whole in the file and followed by a chunk: stepped over.
        ++skipped;
        offset += 8 + padded;
        continue;
      }
      // Damage (bytes that are no chunk, a size no chunk of its kind has, or one past the end):
      // the intact chunks behind it are looked for.
      const uint64_t next = find_next_chunk(in, offset + 1);
      if (next >= file_size) {
        stop = (printable_tag(h) ? "truncated or damaged '" + tag_text(h) + "' chunk" : std::string("bytes that are no chunk")) +
               " at offset " + std::to_string(offset) + " (" + std::to_string(file_size - offset) + " bytes to the end)";
        break;
      }
      damaged.add({offset, next - offset});
      offset = next;
      continue;
    }
    data.resize(length);
    if (length > 0 && !in.read(offset + 8, data.data(), length)) {
      stop = "read error in chunk at offset " + std::to_string(offset);
      break;
    }
    int r;
    errno = 0;  // a failed write leaves the system's reason
    if (is_tag(h, "00db")) {
      // Codec, picture size and key flag as the recording takes them.
      const bool key = prepare_video_frame(out.out, data.data(), static_cast<int32_t>(length), &codec_pending,
                                           &codec, &picture_size_pending);
      if (key) ++key_frames;
      r = avi::AVI_put_video_frame(out.out, data.data(), static_cast<int32_t>(length), key);
      ++video;
    } else {
      if (!audio_format_set) {
        avi::AVI_set_audio_format(out.out, kRecordingAudioFormat);
        audio_format_set = true;
      }
      r = avi::AVI_put_audio_chunk(out.out, data.data(), static_cast<int32_t>(length));
      ++audio_chunks;
      audio_bytes += length;
    }
    if (r != 0)
      throw Failure("writing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error) +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    offset += 8 + padded;  // the pad byte may be missing at the very end
  }

  const RateChoice rate = choose_rate(o.fps, video, audio_bytes);
  avi::AVI_set_frame_rate(out.out, rate.fps);
  avi::AviOutput *finished = out.out;
  out.out = nullptr;
  errno = 0;
  avi::AVI_release_output(finished);
  const int finish_errno = errno;
  if (video == 0 && audio_chunks == 0) {
    throw Failure("nothing recovered from '" + o.input + "': no whole video or audio chunk (stopped at " + stop + ")");
  }
  if (avi::AVI_last_error != avi::AVI_ERR_NONE)
    throw Failure("finishing '" + o.output + "' failed: " + avi::AVI_error_text(avi::AVI_last_error) +
                  (finish_errno != 0 ? std::string(": ") + std::strerror(finish_errno) : ""));
  check_still_there(created);
  discard.keep();

  for (std::size_t i = 0; i < damaged.listed.size() && i < 5; ++i)
    warn("skipped " + std::to_string(damaged.listed[i].size) + " damaged bytes at offset " +
         std::to_string(damaged.listed[i].offset) + " to the next whole chunk");
  if (damaged.spans > 5)
    warn("skipped " + std::to_string(damaged.bytes) + " damaged bytes in " + std::to_string(damaged.spans) + " places in all");
  std::printf("input:      %s (%s header), %llu bytes\n", o.input.c_str(),
              zero_header ? "zero" : (riff ? "finished" : "unknown"), static_cast<unsigned long long>(file_size));
  std::printf("recovered:  %llu video frames (%.3f s at %g fps), %llu audio chunks (%.3f s of PCM)\n",
              static_cast<unsigned long long>(video), static_cast<double>(video) / rate.fps, rate.fps,
              static_cast<unsigned long long>(audio_chunks), static_cast<double>(audio_bytes) / 16000.0);
  std::printf("frame rate: %g fps, %s\n", rate.fps, rate.why.c_str());
  if (damaged.spans > 0)
    std::printf("damaged:    %llu bytes in %llu places skipped\n", static_cast<unsigned long long>(damaged.bytes),
                static_cast<unsigned long long>(damaged.spans));
  if (skipped > 0) std::printf("skipped:    %llu other chunks\n", static_cast<unsigned long long>(skipped));
  std::printf("stopped at: %s\n", stop.c_str());
  std::printf("output:     %s\n", o.output.c_str());
  if (index) {
    index->add(created, rate.fps, video, key_frames, static_cast<double>(audio_bytes) / 16000.0);
    std::printf("index:      %s: added%s\n", o.index.c_str(),
                index->replaced() > 0 ? (" in place of " + std::to_string(index->replaced()) + " earlier line" +
                                         (index->replaced() > 1 ? "s" : ""))
                                            .c_str()
                                      : "");
  }
  return 0;
}

}  // namespace vxavi
