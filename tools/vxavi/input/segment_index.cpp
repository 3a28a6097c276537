/*
 * Reads a recording's index into segment and outage entries and picks the segments that cover a
 * stretch of wall-clock time. The index text goes line by line through a small JSON reader into
 * parse_index or parse_outages, and a line that does not fit is dropped without stopping the rest.
 * segments_for builds on that: it drops removed and replaced segments, sorts, cuts to the span,
 * resolves paths and has place_segment_frames lay the frames on one 90 kHz clock. Nothing is kept
 * between calls, so the index is read again each time and lines added since are seen.
 */
#include "input/segment_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/tool.h"
#include "cli/wall_time.h"

namespace vxavi {

namespace {

// The values of one flat JSON object line (strings unescaped, other values as their text).
struct Fields {
  // Both maps are filled together under the same keys, so once a key is found in text,
  // is_string.at() on it cannot throw.
  std::map<std::string, std::string> text;
  std::map<std::string, bool> is_string;
};

void skip_space(const std::string &s, std::size_t &at) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) != 0) ++at;
}

// Expects at on the opening quote and leaves it just past the closing one. On false (no quote, an
// unknown escape, no closing quote) at and out are left half way, so the caller has to give up the
// line.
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
        // The four digits are checked for here at once, since the loop below reads them with no
        // further bounds test.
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
        // Names written by the recorder escape control characters, and bytes that are no UTF-8
        // as U+DC80 to U+DCFF; the rest is UTF-8 as it is.
        if (v >= 0xDC80 && v <= 0xDCFF) {
          // Gives back the raw byte: U+DCE9 less 0xDC00 is 0xE9, so a file name that is no UTF-8
          // still matches the name on the disk.
          out += static_cast<char>(v - 0xDC00);
        } else if (v < 0x80) {
          out += static_cast<char>(v);
        } else if (v < 0x800) {
          // Two-byte UTF-8: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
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
  // f is filled as the line is read, so after a false return it may hold the fields of a broken
  // line; callers test the result before they use it.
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
      // A bare value runs to the next comma, brace or space and is not checked to be a number or a
      // literal; get_uint and get_flag judge the text when it is asked for.
      const std::size_t begin = at;
      while (at < line.size() && line[at] != ',' && line[at] != '}' &&
             std::isspace(static_cast<unsigned char>(line[at])) == 0)
        ++at;
      value = line.substr(begin, at - begin);
      if (value.empty()) return false;
    }
    // A key that comes twice keeps its last value, and the quoted flag that belongs to it.
    f.text[key] = value;
    f.is_string[key] = quoted;
    skip_space(line, at);
    if (at >= line.size()) return false;
    if (line[at] == '}') break;
    if (line[at] != ',') return false;
    ++at;
  }
  // Anything but space after the closing brace fails the line. This also turns away a nested
  // object: in {"a":{"b":1}} the value ends at the first brace, and the second one is left over.
  ++at;
  skip_space(line, at);
  return at == line.size();
}

// out is written only on success, so a caller's default survives a missing or bad field. A minus
// sign is refused up front because strtoull would take "-1" and wrap it to a huge value.
bool get_uint(const Fields &f, const std::string &key, uint64_t max, uint64_t &out) {
  const auto it = f.text.find(key);
  if (it == f.text.end() || f.is_string.at(key) || it->second.empty() || it->second[0] == '-') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
  // errno catches a number past 64 bits, and the test of *end refuses text such as "12.5", of
  // which strtoull reads only the 12.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// The time has to be a quoted string. out and the offset are left as they were when it is missing
// or cannot be parsed.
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

// A missing field, one that is not a string and an empty string all come back as "", which the
// callers take as not given.
std::string get_text(const Fields &f, const std::string &key) {
  const auto it = f.text.find(key);
  return it != f.text.end() && f.is_string.at(key) ? it->second : "";
}

// Only a bare true counts; the quoted string "true" does not, nor does a missing field.
bool get_flag(const Fields &f, const std::string &key) {
  const auto it = f.text.find(key);
  return it != f.text.end() && !f.is_string.at(key) && it->second == "true";
}

}  // namespace

// With the index "rec/index" the file "a.avi" becomes "rec/a.avi". An index path without a folder
// leaves the name relative to the working folder.
std::string index_target(const std::string &index_path, const std::string &file) {
  namespace fs = std::filesystem;
  const fs::path p(file);
  if (p.is_absolute()) return file;
  return (fs::path(index_path).parent_path() / p).string();
}

std::optional<std::vector<std::string>> plain_parts(const std::string &name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    // Without a further slash find gives npos, which min() cuts to the name's length; at then
    // steps one past the end and the loop stops.
    const std::size_t end = std::min(name.find('/', at), name.size());
    const std::string part = name.substr(at, end - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  // Names such as "." or "./" pass the loop but leave no part, and so name no file.
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string joined_parts(const std::vector<std::string> &parts) {
  std::string s;
  for (const std::string &p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

// An empty folder stands for the working folder. The paths are compared as text, so neither has to
// exist and symbolic links are not resolved.
std::optional<std::string> name_below(const std::string &folder, const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path f = fs::absolute(fs::path(folder.empty() ? "." : folder), ec).lexically_normal();
  const fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return std::nullopt;
  const fs::path rel = p.lexically_relative(f);
  if (rel.empty()) return std::nullopt;
  // A path outside the folder comes out with a leading "..", and the folder itself as ".";
  // plain_parts refuses both. So "/rec2/a.avi" is not below "/rec", although the text begins
  // alike.
  const std::optional<std::vector<std::string>> parts = plain_parts(rel.generic_string());
  if (!parts) return std::nullopt;
  return joined_parts(*parts);
}

std::vector<SegmentEntry> parse_index(const std::string &text, std::size_t *skipped) {
  std::vector<SegmentEntry> entries;
  std::size_t bad = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines, also those holding just the carriage return of a CRLF ending, are not counted
    // as bad.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // A live recorder's outage: no segment, and no foreign line either.
    if (line.rfind("{\"outage\":", 0) == 0) continue;
    Fields f;
    const std::string file = parse_fields(line, f) ? get_text(f, "file") : "";
    if (file.empty()) {
      ++bad;
      continue;
    }
    uint64_t device = 0, inode = 0;
    // An identity counts only with both halves present; one alone is treated as none.
    const bool has_id = get_uint(f, "device", UINT64_MAX >> 1, device) && get_uint(f, "inode", UINT64_MAX >> 1, inode);
    // A mark reaches only the entries read so far, so a name listed again further down stays. With
    // an identity it removes just that file's entry; without one, every earlier entry of that
    // name.
    if (get_flag(f, "removed")) {
      for (SegmentEntry &e : entries)
        if (e.file == file && (!has_id || (e.id.device == device && e.id.inode == inode))) e.removed = true;
      continue;
    }
    SegmentEntry e;
    e.file = file;
    uint64_t stamp = 0;
    // These four fields are what placing and checking a segment rests on, so a line lacking one is
    // counted as bad. The fields read after them are optional and fall back to defaults.
    if (!get_time(f, "start", e.start_ms, &e.start_offset_minutes) || !get_time(f, "end", e.end_ms) ||
        !get_uint(f, "frames", UINT64_MAX >> 1, e.frames) || !get_uint(f, "bytes", UINT64_MAX >> 1, e.bytes)) {
      ++bad;
      continue;
    }
    get_uint(f, "key_frames", UINT64_MAX >> 1, e.key_frames);
    const auto audio = f.text.find("audio_seconds");
    if (audio != f.text.end()) e.audio_seconds = std::strtod(audio->second.c_str(), nullptr);
    // Both stamps have to be there for stamps_known to hold. Otherwise the stamp fields carry
    // leftovers of no meaning, and users must test the flag first.
    e.stamps_known = get_uint(f, "first_stamp", UINT32_MAX, stamp);
    e.first_stamp = static_cast<uint32_t>(stamp);
    if (e.stamps_known) e.stamps_known = get_uint(f, "last_stamp", UINT32_MAX, stamp);
    e.last_stamp = static_cast<uint32_t>(stamp);
    e.pattern = get_text(f, "pattern");
    if (has_id) e.id = {device, inode};
    const auto finished = f.text.find("finished");
    // A line without the field counts as finished; only a bare false clears it.
    e.finished = finished == f.text.end() || f.is_string.at("finished") || finished->second != "false";
    e.repaired = get_flag(f, "repaired");
    e.repaired_from = get_text(f, "repaired_from");
    e.object = get_text(f, "object");
    entries.push_back(std::move(e));
  }
  if (skipped != nullptr) *skipped = bad;
  return entries;
}

std::vector<OutageEntry> parse_outages(const std::string &text) {
  std::vector<OutageEntry> out;
  std::istringstream lines(text);
  std::string line;
  // The same prefix parse_index skips by, so a line is taken by one of the two parsers and never
  // by both. A space before the colon would make it no outage for either.
  static const std::string head = "{\"outage\":";
  while (std::getline(lines, line)) {
    if (line.rfind(head, 0) != 0) continue;
    // {"outage":{...}}: the inner object's fields.
    std::size_t inner = head.size();
    skip_space(line, inner);
    std::size_t last = line.find_last_not_of(" \t\r");
    if (inner >= line.size() || line[inner] != '{' || last == std::string::npos || last <= inner || line[last] != '}') continue;
    Fields f;
    OutageEntry o;
    // Cutting before the last brace drops the outer one and keeps the inner one, so the flat
    // parser sees a whole object. An outage that ends before it began is passed over; one of no
    // length is kept.
    if (!parse_fields(line.substr(inner, last - inner), f) || !get_time(f, "from", o.from_ms) || !get_time(f, "to", o.to_ms) ||
        o.to_ms < o.from_ms)
      continue;
    o.reason = get_text(f, "reason");
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// The index's text; empty for a missing file.
std::string read_index_text(const std::string &index_path) {
  std::error_code ec;
  if (!std::filesystem::exists(index_path, ec)) return {};
  if (std::filesystem::is_directory(index_path, ec)) throw Failure("cannot read the index '" + index_path + "': is a directory");
  // Never blocks on a FIFO: an index is a file.
  const int fd = ::open(index_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot read the index '" + index_path + "': " + std::strerror(errno));
  struct stat st {};
  // The check is made on the open descriptor, so the file tested is the one read even if the name
  // is given to another in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot read the index '" + index_path + "': it is no regular file");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close() may overwrite errno before the message is made.
      const int err = errno;
      ::close(fd);
      if (n < 0) throw Failure("cannot read the index '" + index_path + "': " + std::strerror(err));
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::vector<SegmentEntry> read_index(const std::string &index_path, std::size_t *skipped) {
  // Set before reading, so that the count is defined even when the read throws.
  if (skipped != nullptr) *skipped = 0;
  return parse_index(read_index_text(index_path), skipped);
}

std::vector<OutageEntry> read_outages(const std::string &index_path) { return parse_outages(read_index_text(index_path)); }

std::string listed_path(const std::string &index_path, const SegmentEntry &e) {
  namespace fs = std::filesystem;
  const fs::path p(e.file);
  if (p.is_absolute()) return e.file;
  const std::string below = index_target(index_path, e.file);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the name counts as something there
  // and the working folder is not tried. A line with an identity never falls back either.
  if (!e.id.known() && fs::symlink_status(below, ec).type() == fs::file_type::not_found) {
    const auto size = fs::file_size(p, ec);
    if (!ec && size == e.bytes) return e.file;
  }
  return below;
}

// Any failure of stat counts as not on the disk. Without a known identity the size alone decides,
// so another file of equal length would pass.
bool segment_on_disk(const std::string &path, const SegmentEntry &e) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != e.bytes) return false;
  return !e.id.known() ||
         (static_cast<uint64_t>(st.st_dev) == e.id.device && static_cast<uint64_t>(st.st_ino) == e.id.inode);
}

std::string normal_path(const std::string &path) {
  std::error_code ec;
  return std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal().string();
}

std::optional<int64_t> time_from_segment_name(const std::string &pattern, const std::string &name, int64_t fallback_ms) {
  // The name is tried whole first, so that a pattern whose own names end in a dash and three
  // digits is not cut short.
  if (const std::optional<int64_t> t = time_from_name(pattern, name, fallback_ms)) return t;
  // "cam-1200-001.avi": the number goes before the extension of the last part.
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot counts as the extension's only after the last slash; in "cam.d/seg-001" it belongs to
  // the folder, and the number is looked for at the very end.
  const std::size_t end = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : name.size();
  // In "cam-1200-001.avi" the dot is at 12, so the dash is at 8 and the digits at 9 to 11; the
  // name tried next is "cam-1200.avi". Exactly three digits are accepted.
  if (end < 4 || name[end - 4] != '-') return std::nullopt;
  for (std::size_t i = end - 3; i < end; ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  return time_from_name(pattern, name.substr(0, end - 4) + name.substr(end), fallback_ms);
}

// Needs base_ms set and the segments sorted by start. Fills the two lists in step with segments,
// one value each, and clears them first so that it can run again.
void place_segment_frames(SegmentSpan &span) {
  span.first_ticks.clear();
  span.frame_ticks.clear();
  int64_t last = 0;  // the segment before's last frame, placed
  double step = 0;   // and its spacing
  for (std::size_t i = 0; i < span.segments.size(); ++i) {
    const SegmentEntry &e = span.segments[i];
    // The frames of a segment are spread evenly from its first to its last (gaps in the stream
    // are filled with empty frames as it is recorded), by its stamps when the index has them.
    const int64_t ticks = e.stamps_known ? static_cast<int32_t>(e.last_stamp - e.first_stamp) : (e.end_ms - e.start_ms) * 90;
    // The stamps above are subtracted modulo 2^32 and read as signed, so 0xFFFFFFF0 to 0x10 is 32
    // ticks across the wrap. A millisecond is 90 ticks.
    int64_t first = (e.start_ms - span.base_ms) * 90;
    // With n frames there are n - 1 gaps. A lone frame gets 3600 ticks (40 ms), and the floor of 1
    // keeps the times rising when the end is not after the start.
    double spacing = e.frames > 1 ? std::max(1.0, static_cast<double>(ticks) / static_cast<double>(e.frames - 1)) : 3600.0;
    // A live recorder starts each segment at its first frame's arrival while the one before ends
    // where its stamps say, so at a cut the two may touch or overlap by a few milliseconds. Its
    // first frame then follows the last one before it at that one's spacing, and its frames are
    // spread to its own end, so that no frame shares a time with another and no shift adds up
    // from one segment to the next (one too short to take it up is moved whole).
    const auto earliest = i == 0 ? first : last + std::llround(step);
    if (first < earliest) {
      // Say the earliest start is 90000 and 26 frames run from 89100 to 179100. The 89100 ticks
      // left over 25 gaps give a spacing of 3564, and the last frame still falls on 179100.
      const int64_t end = first + std::max<int64_t>(ticks, 0);
      // Squeezing is allowed while at least half the spacing remains; past that the segment keeps
      // its spacing and is moved as a whole.
      if (e.frames > 1 && static_cast<double>(end - earliest) >= spacing * static_cast<double>(e.frames - 1) / 2)
        spacing = static_cast<double>(end - earliest) / static_cast<double>(e.frames - 1);
      first = earliest;
    }
    span.first_ticks.push_back(first);
    span.frame_ticks.push_back(spacing);
    // Taken from the placed values, not the listed end, so the next segment is held against where
    // the frames really went. A segment without frames counts as ending at its first tick.
    last = first + std::llround(spacing * static_cast<double>(e.frames > 0 ? e.frames - 1 : 0));
    step = spacing;
  }
}

SegmentSpan segments_for(const std::string &index_path, int64_t from_ms, int64_t to_ms) {
  std::size_t skipped = 0;
  std::vector<SegmentEntry> all = read_index(index_path, &skipped);
  // Kept aside before they are erased, for the warning at the end about what the span has lost.
  std::vector<SegmentEntry> gone;
  for (const SegmentEntry &e : all)
    if (e.removed) gone.push_back(e);
  all.erase(std::remove_if(all.begin(), all.end(), [](const SegmentEntry &e) { return e.removed; }), all.end());
  // A file at a listed name that is not the file recorded there holds another recording's frames.
  std::size_t replaced = 0;
  std::string replaced_name;
  // Only entries with an identity and no bucket object can be found replaced. This runs before the
  // test for an empty list, so an index whose files were all replaced fails there after the
  // warning.
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const SegmentEntry &e) {
                             // One stored in a bucket is read from there instead.
                             if (!e.id.known() || !e.object.empty()) return false;
                             struct stat st {};
                             const std::string path = listed_path(index_path, e);
                             if (::stat(path.c_str(), &st) != 0) return false;  // opening it says so
                             if (static_cast<uint64_t>(st.st_dev) == e.id.device && static_cast<uint64_t>(st.st_ino) == e.id.inode)
                               return false;
                             if (replaced++ == 0) replaced_name = path;
                             return true;
                           }),
            all.end());
  if (replaced > 0)
    warn("'" + replaced_name + "'" + (replaced > 1 ? " and " + std::to_string(replaced - 1) + " more" : std::string()) +
         " of the index '" + index_path + "' are not the files recorded under those names (replaced since); left out");
  if (all.empty()) throw Failure("the index '" + index_path + "' lists no segments");
  // Stable, so segments with the same start stay in the order the index lists them.
  std::stable_sort(all.begin(), all.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
  // The last segment that starts at or before from_ms; when all start later it stays at the first.
  // With starts at 0, 60 and 120 s, asking from 90 s picks the one at 60.
  std::size_t first = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].start_ms <= from_ms) first = i;
  // One past the last segment taken. It never falls to first, so the span holds at least one
  // segment, which the front() and back() calls below rely on.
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
    span.paths.push_back(listed_path(index_path, all[i]));
  }
  // What the keep rules removed from the span asked for is said, not silently left out.
  const int64_t asked_from = from_ms >= 0 ? from_ms : span.segments.front().start_ms;
  // A negative bound is open, so the edge of the segments taken stands in for it when removed ones
  // are looked for.
  const int64_t asked_to = to_ms >= 0 ? to_ms : span.segments.back().end_ms;
  std::size_t removed = 0;
  int64_t removed_from = 0, removed_to = 0;
  for (const SegmentEntry &e : gone) {
    if (e.end_ms < asked_from || e.start_ms > asked_to) continue;
    // The count goes up in this test, so the first match is known by 0 here and by 1 on the next
    // line; it sets both edges, and later ones only widen them.
    if (removed++ == 0 || e.start_ms < removed_from) removed_from = e.start_ms;
    if (removed == 1 || e.end_ms > removed_to) removed_to = e.end_ms;
  }
  if (removed > 0)
    warn(std::to_string(removed) + (removed == 1 ? " segment" : " segments") + " from " + format_iso8601_local(removed_from) +
         " to " + format_iso8601_local(removed_to) + " of the span asked for " +
         (removed == 1 ? "was" : "were") + " removed (the index marks them so): the clip lacks what they held");
  // Must come before the placing, which measures from it; the first segment's first frame thus
  // falls on tick 0.
  span.base_ms = span.segments.front().start_ms;
  place_segment_frames(span);
  return span;
}

}  // namespace vxavi
