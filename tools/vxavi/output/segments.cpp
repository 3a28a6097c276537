#include "output/segments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/output_guard.h"
#include "reports/report.h"

namespace vxavi {

namespace {

// The values of one flat JSON object line (strings unescaped, other values as their text).
struct Fields {
  std::map<std::string, std::string> text;
  std::map<std::string, bool> is_string;
};

void skip_space(const std::string &s, std::size_t &at) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) != 0) ++at;
}

bool read_string(const std::string &s, std::size_t &at, std::string &out) {
  if (at >= s.size() || s[at] != '"') return false;
  ++at;
  out.clear();
  while (at < s.size()) {
    const char c = s[at++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= s.size()) return false;
    const char e = s[at++];
    switch (e) {
      case '"': case '\\': case '/': out += e; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        if (at + 4 > s.size()) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = s[at++];
          v <<= 4;
          if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
          else return false;
        }
        // Names written by the recorder escape only control characters; others as UTF-8.
        if (v < 0x80) {
          out += static_cast<char>(v);
        } else if (v < 0x800) {
          out += static_cast<char>(0xC0 | (v >> 6));
          out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (v >> 12));
          out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (v & 0x3F));
        }
        break;
      }
      default: return false;
    }
  }
  return false;
}

// A flat object: no nested objects or lists (the index writes none).
bool parse_fields(const std::string &line, Fields &f) {
  std::size_t at = 0;
  skip_space(line, at);
  if (at >= line.size() || line[at] != '{') return false;
  ++at;
  skip_space(line, at);
  if (at < line.size() && line[at] == '}') return true;
  for (;;) {
    std::string key, value;
    skip_space(line, at);
    if (!read_string(line, at, key)) return false;
    skip_space(line, at);
    if (at >= line.size() || line[at] != ':') return false;
    ++at;
    skip_space(line, at);
    bool quoted = false;
    if (at < line.size() && line[at] == '"') {
      if (!read_string(line, at, value)) return false;
      quoted = true;
    } else {
      const std::size_t begin = at;
      while (at < line.size() && line[at] != ',' && line[at] != '}' &&
             std::isspace(static_cast<unsigned char>(line[at])) == 0)
        ++at;
      value = line.substr(begin, at - begin);
      if (value.empty()) return false;
    }
    f.text[key] = value;
    f.is_string[key] = quoted;
    skip_space(line, at);
    if (at >= line.size()) return false;
    if (line[at] == '}') break;
    if (line[at] != ',') return false;
    ++at;
  }
  ++at;
  skip_space(line, at);
  return at == line.size();
}

bool get_uint(const Fields &f, const std::string &key, uint64_t max, uint64_t &out) {
  const auto it = f.text.find(key);
  if (it == f.text.end() || f.is_string.at(key) || it->second.empty() || it->second[0] == '-') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

bool get_time(const Fields &f, const std::string &key, int64_t &out, int *offset_minutes = nullptr) {
  const auto it = f.text.find(key);
  if (it == f.text.end() || !f.is_string.at(key)) return false;
  int offset = 0;
  const std::optional<int64_t> t = parse_iso8601_ms(it->second, offset);
  if (!t) return false;
  out = *t;
  if (offset_minutes != nullptr) *offset_minutes = offset;
  return true;
}

std::string get_text(const Fields &f, const std::string &key) {
  const auto it = f.text.find(key);
  return it != f.text.end() && f.is_string.at(key) ? it->second : "";
}

bool get_flag(const Fields &f, const std::string &key) {
  const auto it = f.text.find(key);
  return it != f.text.end() && !f.is_string.at(key) && it->second == "true";
}

}  // namespace

std::string index_line(const SegmentEntry &e) {
  Value v;
  v.set("file", Value::text(e.file));
  v.set("start", Value::text(format_iso8601_local(e.start_ms)));
  v.set("end", Value::text(format_iso8601_local(e.end_ms)));
  v.set("frames", Value::integer(static_cast<int64_t>(e.frames)));
  v.set("key_frames", Value::integer(static_cast<int64_t>(e.key_frames)));
  v.set("audio_seconds", Value::real(e.audio_seconds));
  v.set("bytes", Value::integer(static_cast<int64_t>(e.bytes)));
  if (e.stamps_known) {
    v.set("first_stamp", Value::integer(e.first_stamp));
    v.set("last_stamp", Value::integer(e.last_stamp));
  }
  if (!e.pattern.empty()) v.set("pattern", Value::text(e.pattern));
  if (e.repaired) v.set("repaired", Value::flag(true));
  if (!e.object.empty()) v.set("object", Value::text(e.object));
  return v.json();
}

std::string removed_line(const std::string &file, int64_t ms, const std::string &object) {
  Value v;
  v.set("file", Value::text(file));
  if (!object.empty()) v.set("object", Value::text(object));
  v.set("removed", Value::flag(true));
  v.set("at", Value::text(format_iso8601_local(ms)));
  return v.json();
}

void append_index_line(const std::string &index_path, const std::string &line) {
  const int fd = ::open(index_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure("cannot open the index '" + index_path + "': " + std::strerror(errno));
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (written < 0) throw Failure("cannot write the index '" + index_path + "': " + std::strerror(write_errno));
  if (static_cast<std::size_t>(written) != line.size() || !closed)
    throw Failure("cannot write the index '" + index_path + "': the disk may be full");
}

std::vector<SegmentEntry> parse_index(const std::string &text, std::size_t *skipped) {
  std::vector<SegmentEntry> entries;
  std::size_t bad = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Fields f;
    const std::string file = parse_fields(line, f) ? get_text(f, "file") : "";
    if (file.empty()) {
      ++bad;
      continue;
    }
    if (get_flag(f, "removed")) {
      for (SegmentEntry &e : entries)
        if (e.file == file) e.removed = true;
      continue;
    }
    SegmentEntry e;
    e.file = file;
    uint64_t stamp = 0;
    if (!get_time(f, "start", e.start_ms, &e.start_offset_minutes) || !get_time(f, "end", e.end_ms) ||
        !get_uint(f, "frames", UINT64_MAX >> 1, e.frames) || !get_uint(f, "bytes", UINT64_MAX >> 1, e.bytes)) {
      ++bad;
      continue;
    }
    get_uint(f, "key_frames", UINT64_MAX >> 1, e.key_frames);
    const auto audio = f.text.find("audio_seconds");
    if (audio != f.text.end()) e.audio_seconds = std::strtod(audio->second.c_str(), nullptr);
    e.stamps_known = get_uint(f, "first_stamp", UINT32_MAX, stamp);
    e.first_stamp = static_cast<uint32_t>(stamp);
    if (e.stamps_known) e.stamps_known = get_uint(f, "last_stamp", UINT32_MAX, stamp);
    e.last_stamp = static_cast<uint32_t>(stamp);
    e.pattern = get_text(f, "pattern");
    e.repaired = get_flag(f, "repaired");
    e.object = get_text(f, "object");
    entries.push_back(std::move(e));
  }
  if (skipped != nullptr) *skipped = bad;
  return entries;
}

std::vector<SegmentEntry> read_index(const std::string &index_path, std::size_t *skipped) {
  std::error_code ec;
  if (!std::filesystem::exists(index_path, ec)) {
    if (skipped != nullptr) *skipped = 0;
    return {};
  }
  if (std::filesystem::is_directory(index_path, ec)) throw Failure("cannot read the index '" + index_path + "': is a directory");
  std::ifstream in(index_path, std::ios::binary);
  if (!in) throw Failure("cannot read the index '" + index_path + "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_index(text.str(), skipped);
}

std::string index_name(const std::string &index_path, const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(index_path), ec).parent_path().lexically_normal();
  const fs::path file = fs::absolute(fs::path(path), ec).lexically_normal();
  const fs::path rel = file.lexically_relative(folder);
  if (!ec && !rel.empty() && *rel.begin() != "..") return rel.string();
  return path;
}

std::string index_target(const std::string &index_path, const std::string &file) {
  namespace fs = std::filesystem;
  const fs::path p(file);
  if (p.is_absolute()) return file;
  return (fs::path(index_path).parent_path() / p).string();
}

std::string normal_path(const std::string &path) {
  std::error_code ec;
  return std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal().string();
}

SegmentSpan segments_for(const std::string &index_path, int64_t from_ms, int64_t to_ms) {
  std::size_t skipped = 0;
  std::vector<SegmentEntry> all = read_index(index_path, &skipped);
  all.erase(std::remove_if(all.begin(), all.end(), [](const SegmentEntry &e) { return e.removed; }), all.end());
  if (all.empty()) throw Failure("the index '" + index_path + "' lists no segments");
  std::stable_sort(all.begin(), all.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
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
  // The frames of a segment are spread evenly from its first to its last (gaps in the stream
  // are filled with empty frames as it is recorded), by its stamps when the index has them.
  for (const SegmentEntry &e : span.segments) {
    const int64_t ticks = e.stamps_known ? static_cast<int32_t>(e.last_stamp - e.first_stamp) : (e.end_ms - e.start_ms) * 90;
    span.first_ticks.push_back((e.start_ms - span.base_ms) * 90);
    span.frame_ticks.push_back(e.frames > 1 ? std::max(1.0, static_cast<double>(ticks) / static_cast<double>(e.frames - 1)) : 3600.0);
  }
  return span;
}

std::size_t segments_to_remove(const std::vector<SegmentEntry> &oldest_first, const KeepRules &rules, int64_t now_ms) {
  uint64_t bytes = 0;
  for (const SegmentEntry &e : oldest_first) bytes += e.bytes;
  std::size_t n = 0;
  while (oldest_first.size() - n > 1) {
    const SegmentEntry &oldest = oldest_first[n];
    const bool too_many = rules.count != 0 && oldest_first.size() - n > rules.count;
    const bool too_big = rules.bytes != 0 && bytes > rules.bytes;
    const bool too_old = rules.time_ms != 0 && oldest.end_ms < now_ms - rules.time_ms;
    if (!too_many && !too_big && !too_old) break;
    bytes -= oldest.bytes;
    ++n;
  }
  return n;
}

}  // namespace vxavi

namespace vxavi {

namespace {

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string numbered_name(const std::string &path, std::size_t n) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03zu", n);
  return (p.parent_path() / (p.stem().string() + suffix + p.extension().string())).string();
}

bool exists_any(const std::string &path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

SegmentRun::SegmentRun(const RecordOptions &o) : o_(o), pattern_abs_(normal_path(o.output)) {
  if (o_.index.empty() || !KeepRules{o_.keep_count, o_.keep_bytes, o_.keep_ms}.any()) return;
  std::size_t skipped = 0;
  const std::vector<SegmentEntry> before = read_index(o_.index, &skipped);
  if (skipped > 0 && !o_.quiet)
    warn(std::to_string(skipped) + " lines of the index '" + o_.index + "' are no segment; they are left as they are");
  // Segments an earlier run of this pattern made count for the removal rules; files the pattern
  // cannot have made are never touched.
  for (const SegmentEntry &e : before) {
    if (e.removed) continue;
    const std::string path = index_target(o_.index, e.file);
    if (!time_from_name(pattern_abs_, normal_path(path), e.start_ms)) continue;
    tracked_.push_back(e);
    tracked_paths_.push_back(path);
  }
}

int64_t SegmentRun::frame_time(uint32_t stamp) {
  const int64_t ticks = clock_(stamp);
  if (!anchored_) {
    anchored_ = true;
    anchor_ms_ = o_.start_ms >= 0 ? o_.start_ms : system_now_ms();
    anchor_ticks_ = ticks;
  }
  // Rounded down to the millisecond, also before the first frame.
  const int64_t delta = ticks - anchor_ticks_;
  const int64_t ms = delta >= 0 ? delta / 90 : -((-delta + 89) / 90);
  last_ms_ = anchor_ms_ + ms;
  return last_ms_;
}

int64_t SegmentRun::current_time() {
  if (!anchored_) return o_.start_ms >= 0 ? o_.start_ms : system_now_ms();
  return last_ms_;
}

std::string SegmentRun::open(int64_t ms, const std::vector<std::string> &inputs) {
  namespace fs = std::filesystem;
  next_cut_ = next_cut_ms(ms, o_.segment_ms);
  const std::string wanted = expand_name_pattern(o_.output, ms);
  std::string path = wanted;
  for (std::size_t n = 1;; ++n) {
    const bool ours = std::find(names_.begin(), names_.end(), normal_path(path)) != names_.end();
    bool free = !ours;
    if (free) {
      try {
        check_output(path, inputs, o_.overwrite);
      } catch (const Failure &) {
        free = false;
      }
    }
    // A folder or other non-file by that name is never replaced either.
    if (free && exists_any(path) && !fs::is_regular_file(path)) free = false;
    if (free) break;
    if (n > 999) throw Failure("no free name for the segment '" + wanted + "'");
    path = numbered_name(wanted, n);
  }
  if (path != wanted && !o_.quiet) warn("'" + wanted + "' is taken; the segment goes into '" + path + "'");
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    std::vector<fs::path> created;
    for (fs::path f = folder; !f.empty() && !exists_any(f.string()); f = f.parent_path()) created.push_back(f);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure("cannot create the folder '" + folder.string() + "': " + ec.message());
    for (const fs::path &f : created) folders_.push_back(normal_path(f.string()));
  }
  // Only recent names can come again (a pattern coarser than the segments).
  names_.push_back(normal_path(path));
  if (names_.size() > 1024) names_.erase(names_.begin(), names_.begin() + 512);
  return path;
}

void SegmentRun::closed(SegmentEntry entry, const std::string &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  entry.bytes = ec ? 0 : size;
  entry.file = o_.index.empty() ? path : index_name(o_.index, path);
  entry.pattern = o_.index.empty() ? o_.output : index_name(o_.index, o_.output);
  // Object storage takes the segment (or refuses it when its spool is full) and applies the
  // keep rules to the objects.
  if (o_.segment_closing && !o_.segment_closing(entry, path)) {
    std::filesystem::remove(path, ec);
    return;
  }
  const std::string line = index_line(entry);
  // Queued before its line is written: a crash in between leaves it queued, and the restart
  // writes the line.
  if (o_.segment_closed) o_.segment_closed(entry, path, line);
  if (!o_.index.empty()) append_index_line(o_.index, line);
  made_.push_back({path, entry});
  if (o_.segment_closed) return;
  const KeepRules rules{o_.keep_count, o_.keep_bytes, o_.keep_ms};
  if (!rules.any()) return;
  tracked_.push_back(entry);
  tracked_paths_.push_back(path);
  const std::size_t n = segments_to_remove(tracked_, rules, entry.end_ms);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string &gone = tracked_paths_[i];
    std::filesystem::remove(gone, ec);
    if (ec && !o_.quiet) warn("cannot remove the old segment '" + gone + "': " + ec.message());
    if (ec) continue;
    removed_.push_back(gone);
    if (!o_.index.empty()) append_index_line(o_.index, removed_line(tracked_[i].file, entry.end_ms));
    // A folder this run made goes with its last file.
    for (std::filesystem::path f = std::filesystem::path(normal_path(gone)).parent_path();
         std::find(folders_.begin(), folders_.end(), f.string()) != folders_.end(); f = f.parent_path()) {
      if (!std::filesystem::is_empty(f, ec) || ec || !std::filesystem::remove(f, ec)) break;
    }
  }
  tracked_.erase(tracked_.begin(), tracked_.begin() + static_cast<std::ptrdiff_t>(n));
  tracked_paths_.erase(tracked_paths_.begin(), tracked_paths_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace vxavi
