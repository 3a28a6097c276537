/*
 * Turns TOML text into a checked ServeConfig and derives each camera's folder, index and file
 * pattern from it. The text is screened for characters the parser cannot take, parsed, and walked
 * twice: storage-wide keys first, then the camera tables, which start from those values and
 * override them. Reader converts single values and ties a bad one to its file, line and key. Rules
 * that span keys or cameras are left to check_config, which runs last on the filled structure.
 * Whatever is wrong leaves as a ConfigError, and the first problem found ends the reading.
 */
#include "serve/config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// toml++ as a header-only library: the tool then needs no shared library of it.
#define TOML_HEADER_ONLY 1
#define TOML_SHARED_LIB 0
#include <toml++/toml.h>

#include "cli/sizes.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "storage/s3_settings.h"

namespace vxavi::serve {

// Copies the storage-wide values, so c must already hold its own keys when this runs. Source, keep
// rules and audio have no storage-wide counterpart here and stay at CameraConfig's initial values.
CameraConfig camera_defaults(const ServeConfig &c, const std::string &name) {
  CameraConfig cam;
  cam.name = name;
  cam.segment_ms = c.segment_ms;
  cam.pattern = c.pattern;
  cam.watchdog_ms = c.watchdog_ms;
  cam.viewers = c.viewers;
  cam.s3 = c.s3;
  cam.keep_local = c.keep_local;
  cam.spool_max = c.spool_max;
  cam.cache_size = c.cache_size;
  return cam;
}

namespace {

// Port 0 (any free one, which the log then names) only where serve listens.
bool parse_port(const std::string &text, uint16_t &port, bool any_allowed) {
  // Five digits at most keep std::stoul from overflowing, and the digit test refuses the sign or
  // leading space it would accept. "99999" passes here and falls to the range test below.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long v = std::stoul(text);
  if ((v == 0 && !any_allowed) || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// HOST:PORT, with [v6]:PORT for IPv6 addresses.
bool split_host_port(const std::string &text, std::string &host, uint16_t &port, bool any_port) {
  // On false, host and port may already be partly written, so callers use them only after true.
  std::string port_text;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    // "[::1]:8080" has its bracket at 4: the host is the three characters from 1, "::1", and the
    // port text starts at 6.
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    // An IPv6 address without brackets is ambiguous: "::1:80" would split into host "::1" and port
    // 80, so a colon left in the host refuses it.
    if (host.find(':') != std::string::npos) return false;
  }
  return !host.empty() && parse_port(port_text, port, any_port);
}

// Where a configuration error is: "FILE:LINE: KEY: " (LINE left out when not known).
std::string place(const std::string &origin, const toml::source_region &at, const std::string &key) {
  // toml++ counts lines from 1, so 0 means the position is not known. A full prefix reads
  // "serve.toml:12: camera.door.keep: ".
  std::string text = origin;
  if (at.begin.line > 0) text += ":" + std::to_string(at.begin.line);
  text += ": ";
  if (!key.empty()) text += key + ": ";
  return text;
}

// Converts one TOML node to one type: each accessor returns the value or throws through fail,
// which never returns, so no accessor needs a fallback value. It keeps a reference to origin,
// which must outlive it.
struct Reader {
  const std::string &origin;

  [[noreturn]] void fail(const toml::node &n, const std::string &key, const std::string &what) const {
    throw ConfigError(place(origin, n.source(), key) + what);
  }

  std::string text(const toml::node &n, const std::string &key) const {
    if (const auto *s = n.as_string()) return s->get();
    fail(n, key, "must be a string");
  }

  bool flag(const toml::node &n, const std::string &key) const {
    if (const auto *b = n.as_boolean()) return b->get();
    fail(n, key, "must be true or false");
  }

  // A duration: "90s", "15m", "1h", "1d", or a whole number of seconds.
  int64_t duration(const toml::node &n, const std::string &key) const {
    if (const auto *i = n.as_integer()) {
      // The upper bound, a hundred years in seconds, also keeps the multiplication by 1000 far
      // inside int64_t: 3153600000 s becomes 3153600000000 ms.
      if (i->get() <= 0 || i->get() > int64_t{100} * 365 * 86400) fail(n, key, "must be a positive number of seconds");
      return i->get() * 1000;
    }
    if (const auto *s = n.as_string()) {
      const auto ms = parse_duration_ms(s->get());
      if (!ms) fail(n, key, "'" + s->get() + "' is no duration (90, 90s, 15m, 1h, 1d)");
      return *ms;
    }
    fail(n, key, "must be a duration (\"15m\") or a number of seconds");
  }

  uint64_t bytes(const toml::node &n, const std::string &key) const {
    if (const auto *i = n.as_integer()) {
      // Tested before the cast, as -1 would otherwise turn into the largest uint64_t.
      if (i->get() < 0) fail(n, key, "must not be negative");
      return static_cast<uint64_t>(i->get());
    }
    if (const auto *s = n.as_string()) {
      const auto b = parse_byte_count(s->get());
      if (!b) fail(n, key, "'" + s->get() + "' is no byte count (" + kSizeUnitsHelp + ")");
      return *b;
    }
    fail(n, key, "must be a byte count (\"10G\") or a number");
  }

  uint64_t count(const toml::node &n, const std::string &key) const {
    // Zero is let through; a key that needs at least 1, such as viewers, gets its range from
    // check_config.
    if (const auto *i = n.as_integer(); i != nullptr && i->get() >= 0) return static_cast<uint64_t>(i->get());
    fail(n, key, "must be a whole number, 0 or more");
  }
};

// Builds one camera from its table: the defaults first, then each key present replaces its value,
// so a key left out keeps the storage-wide setting. An unknown key is an error, so that a misspelt
// one is not silently ignored. Ranges and the name are not judged here but in check_config.
CameraConfig read_camera(const Reader &r, const std::string &name, const toml::node &node, const ServeConfig &c) {
  const std::string prefix = "camera." + name;
  const toml::table *t = node.as_table();
  if (t == nullptr) r.fail(node, prefix, "must be a table ([camera." + name + "])");
  CameraConfig cam = camera_defaults(c, name);
  bool have_source = false;
  for (auto &&[k, v] : *t) {
    const std::string key(k.str());
    const std::string full = prefix + "." + key;
    if (key == "source") {
      std::string why;
      const auto s = parse_source(r.text(v, full), &why);
      if (!s) r.fail(v, full, why);
      cam.source = *s;
      have_source = true;
    } else if (key == "segment_time") {
      cam.segment_ms = r.duration(v, full);
    } else if (key == "pattern") {
      cam.pattern = r.text(v, full);
    } else if (key == "keep") {
      cam.keep.count = r.count(v, full);
    } else if (key == "keep_size") {
      cam.keep.bytes = r.bytes(v, full);
    } else if (key == "keep_time") {
      cam.keep.time_ms = r.duration(v, full);
    } else if (key == "audio") {
      cam.audio = r.flag(v, full);
    } else if (key == "watchdog") {
      cam.watchdog_ms = r.duration(v, full);
    } else if (key == "s3") {
      cam.s3 = r.text(v, full);
    } else if (key == "keep_local") {
      cam.keep_local = r.flag(v, full);
    } else if (key == "spool_max") {
      cam.spool_max = r.bytes(v, full);
    } else if (key == "cache_size") {
      cam.cache_size = r.bytes(v, full);
    } else if (key == "viewers") {
      // The cast loses nothing: count took the value from a non-negative int64_t.
      cam.viewers = static_cast<int64_t>(r.count(v, full));
    } else {
      // The position comes from the key, not its value, and a TOML key is no node, so this throws
      // directly instead of through fail.
      throw ConfigError(place(r.origin, k.source(), full) + "unknown key (known: source, segment_time, pattern, keep, "
                                                             "keep_size, keep_time, audio, watchdog, s3, keep_local, "
                                                             "spool_max, cache_size, viewers)");
    }
  }
  if (!have_source) throw ConfigError(place(r.origin, node.source(), prefix) + "has no source");
  return cam;
}

}  // namespace

// Tells the kinds apart by text alone, without touching the network or the disk. On failure it
// returns nullopt and fills why, which may be null when the caller needs no reason.
std::optional<Source> parse_source(const std::string &text, std::string *why) {
  Source s;
  s.text = text;
  auto scheme = [&](const char *p) { return text.rfind(p, 0) == 0; };
  if (text == "-") {
    s.kind = Source::Kind::Stdin;
    return s;
  }
  if (scheme("tcp://") || scheme("listen://")) {
    s.kind = scheme("tcp://") ? Source::Kind::Connect : Source::Kind::Listen;
    const std::string rest = text.substr(text.find("://") + 3);
    if (!split_host_port(rest, s.host, s.port, s.kind == Source::Kind::Listen)) {
      if (why) *why = "'" + text + "' needs HOST:PORT after the scheme (tcp://192.168.1.20:5000)";
      return std::nullopt;
    }
    return s;
  }
  if (text.find("://") != std::string::npos) {
    if (why) *why = "'" + text + "': the sources are tcp://HOST:PORT, listen://ADDR:PORT, a file or -";
    return std::nullopt;
  }
  if (text.empty()) {
    if (why) *why = "the source is empty";
    return std::nullopt;
  }
  s.kind = Source::Kind::File;
  s.path = text;
  return s;
}

// For an address serve listens on, so port 0 is accepted. The host is only split off, not
// resolved.
std::optional<Endpoint> parse_endpoint(const std::string &text, std::string *why) {
  Endpoint e;
  if (!split_host_port(text, e.host, e.port, true)) {
    if (why) *why = "'" + text + "' is no ADDR:PORT (127.0.0.1:8080)";
    return std::nullopt;
  }
  return e;
}

namespace {

// Debian's toml++ (3.3) asks whether a key's characters are whitespace with a table lookup that
// has no answer for most code points from U+00A1 to U+0499, U+2E5A to U+3253 and U+FBF6 to
// U+FEFE: undefined behaviour instead of "no". Such characters are refused before it reads
// anything, with the line they stand on.
void refuse_unreadable_characters(const std::string &text, const std::string &origin) {
  // Scans the raw text before any parsing, so a refused character counts even inside a string or a
  // comment.
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') ++line;
    // The lead byte gives the sequence length: 110xxxxx is two bytes, 1110xxxx three, 11110xxx
    // four. Anything else advances by one byte.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (n == 1 || i + n > text.size()) {
      i += 1;  // ASCII, or bytes that are no UTF-8: toml++ refuses those itself
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // Each following byte adds six bits, so C3 A9 gives 3 << 6 | 0x29 = U+00E9.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // The division repeats the parser's table index: U+00E9 gives (0xE9 - 0xA0) / 0x3FA = 0 and is
    // refused. U+00A0, U+3000 and U+FEFF fall into buckets 0, 11 and 63 too, so they are excepted
    // by name.
    const bool unanswered = c >= 0xA0 && c <= 0xFEFF && c != 0xA0 && c != 0x3000 && c != 0xFEFF && [c] {
      const auto bucket = (static_cast<uint64_t>(c) - 0xA0) / 0x3FA;
      return bucket == 0 || bucket == 11 || bucket == 63;
    }();
    if (unanswered) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      throw ConfigError(origin + ":" + std::to_string(line) + ": the character " + code +
                        " cannot be read here (toml++ 3.3 mishandles it): use ASCII letters, digits and punctuation");
    }
    i += n;
  }
}

}  // namespace

// Origin only names the text in messages; nothing is opened here. The screening must come before
// toml::parse, since the parser must not see those characters.
ServeConfig parse_config(const std::string &text, const std::string &origin) {
  refuse_unreadable_characters(text, origin);
  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error &e) {
    // Translated so that callers meet a syntax error as the same type as a bad value, with its
    // line in front.
    throw ConfigError(place(origin, e.source(), "") + std::string(e.description()));
  }
  const Reader r{origin};
  ServeConfig c;
  // The storage-wide keys first: the cameras take their defaults from them, wherever they stand.
  const toml::node *cameras = nullptr;
  // The camera node is only remembered in this pass. The pointer leads into root, which lives
  // until the function returns.
  for (auto &&[k, v] : root) {
    const std::string key(k.str());
    if (key == "storage") c.storage = r.text(v, key);
    else if (key == "http") c.http = r.text(v, key);
    else if (key == "http_token_file") c.http_token_file = r.text(v, key);
    else if (key == "keep_free") c.keep_free = r.bytes(v, key);
    else if (key == "segment_time") c.segment_ms = r.duration(v, key);
    else if (key == "pattern") c.pattern = r.text(v, key);
    else if (key == "watchdog") c.watchdog_ms = r.duration(v, key);
    else if (key == "s3") c.s3 = r.text(v, key);
    else if (key == "s3_endpoint") c.s3_endpoint = r.text(v, key);
    else if (key == "keep_local") c.keep_local = r.flag(v, key);
    else if (key == "spool_max") c.spool_max = r.bytes(v, key);
    else if (key == "cache_size") c.cache_size = r.bytes(v, key);
    else if (key == "viewers") c.viewers = static_cast<int64_t>(r.count(v, key));
    else if (key == "camera") cameras = &v;
    else
      throw ConfigError(place(origin, k.source(), key) + "unknown key (known: storage, http, http_token_file, keep_free, "
                                                          "segment_time, pattern, watchdog, s3, s3_endpoint, keep_local, "
                                                          "spool_max, cache_size, viewers, [camera.NAME])");
  }
  // Tested ahead of the cameras, so a missing storage is reported before any fault in a camera
  // table. check_config tests it again because it can also be called by itself.
  if (c.storage.empty()) throw ConfigError(origin + ": storage: missing (the folder the cameras' files go into)");
  if (cameras != nullptr) {
    const toml::table *t = cameras->as_table();
    if (t == nullptr) r.fail(*cameras, "camera", "must hold one table per camera ([camera.NAME])");
    // Each camera reads its defaults from c, which is complete by now except for the list being
    // filled.
    for (auto &&[k, v] : *t) c.cameras.push_back(read_camera(r, std::string(k.str()), v, c));
  }
  // check_config accepts an empty camera list, so this rule holds for parsed text only.
  if (c.cameras.empty()) throw ConfigError(origin + ": camera: no camera configured ([camera.NAME] with a source)");
  try {
    check_config(c);
  } catch (const ConfigError &e) {
    // check_config sees values without their positions, so its messages gain the origin here but
    // no line number.
    throw ConfigError(origin + ": " + e.what());
  }
  return c;
}

ServeConfig read_config(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read the configuration '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_config(text.str(), path);
}

// Works on the structure alone, so it serves a configuration however it was filled in. It returns
// quietly or throws at the first rule broken.
void check_config(const ServeConfig &c) {
  if (c.storage.empty()) throw ConfigError("storage: missing");
  std::string why;
  if (!parse_endpoint(c.http, &why)) throw ConfigError("http: " + why);
  // Both lists grow as the loop goes, so each camera is compared with those before it and the
  // later of two duplicates is named.
  std::vector<std::string> names;
  std::vector<std::pair<std::string, uint16_t>> listening;
  for (const CameraConfig &cam : c.cameras) {
    const std::string key = "camera." + cam.name;
    // A name is a folder of its own: letters, digits, '-', '_' and '.', not "." or "..".
    const bool name_ok = !cam.name.empty() && cam.name.size() <= 64 && cam.name != "." && cam.name != ".." &&
                         std::all_of(cam.name.begin(), cam.name.end(), [](char ch) {
                           // std::isalnum is undefined for negative values, which a plain char may
                           // hold; hence the cast.
                           return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '_' || ch == '.';
                         });
    if (!name_ok) throw ConfigError(key + ": a camera name is 1 to 64 letters, digits, '-', '_' or '.' (not . or ..)");
    if (std::find(names.begin(), names.end(), cam.name) != names.end()) throw ConfigError(key + ": named twice");
    names.push_back(cam.name);
    if (cam.segment_ms <= 0) throw ConfigError(key + ".segment_time: must be positive");
    if (cam.watchdog_ms <= 0) throw ConfigError(key + ".watchdog: must be positive");
    if (cam.viewers < 1 || cam.viewers > 1000) throw ConfigError(key + ".viewers: must be 1 to 1000");
    const std::string bad = check_name_pattern(cam.pattern);
    if (!bad.empty()) throw ConfigError(key + ".pattern: '" + cam.pattern + "' cannot be used: " + bad);
    // Files stay inside the camera's folder.
    const std::filesystem::path p(cam.pattern);
    // Compared part by part: "../x.avi" is refused while "a..b.avi" is an ordinary name. An
    // absolute pattern must go because joining it in camera_pattern would discard the camera's
    // folder.
    if (p.is_absolute() || std::any_of(p.begin(), p.end(), [](const std::filesystem::path &part) { return part == ".."; }))
      throw ConfigError(key + ".pattern: must stay inside the camera's folder (no leading '/', no '..')");
    if (lower_extension(cam.pattern) != ".avi") throw ConfigError(key + ".pattern: must end in .avi");
    if (!cam.s3.empty()) {
      try {
        // Called only for the Failure it throws on a bad location; the result is dropped, and
        // CameraWriter parses the text again when it sets up the archive.
        s3::parse_location(cam.s3);
      } catch (const Failure &e) {
        throw ConfigError(key + ".s3: " + e.what());
      }
    }
    if (cam.source.kind == Source::Kind::Listen) {
      const std::pair<std::string, uint16_t> at{cam.source.host, cam.source.port};
      // Host and port are compared together and as written, so one port may serve two cameras on
      // different local addresses.
      if (std::find(listening.begin(), listening.end(), at) != listening.end())
        throw ConfigError(key + ".source: another camera listens on " + cam.source.host + ":" + std::to_string(cam.source.port) +
                          " (one camera per listening port)");
      listening.push_back(at);
    }
  }
  // Standard input is a single stream; two readers would each take part of its bytes.
  if (std::count_if(c.cameras.begin(), c.cameras.end(), [](const CameraConfig &cam) { return cam.source.kind == Source::Kind::Stdin; }) > 1)
    throw ConfigError("camera: only one camera can read standard input (-)");
}

// The name becomes one path component, which is why check_config limits its characters and refuses
// "." and "..".
std::string camera_folder(const ServeConfig &c, const CameraConfig &cam) {
  return (std::filesystem::path(c.storage) / cam.name).string();
}
// CameraWriter's constructor and its recover both take the path from here, so a repaired segment
// is listed in the same index as those recorded normally.
std::string camera_index(const ServeConfig &c, const CameraConfig &cam) {
  return (std::filesystem::path(camera_folder(c, cam)) / "index.jsonl").string();
}
// Still a pattern, not a file name: the writer records through it, and recover uses it to tell
// whether a leftover file has a name this camera could have made.
std::string camera_pattern(const ServeConfig &c, const CameraConfig &cam) {
  return (std::filesystem::path(camera_folder(c, cam)) / cam.pattern).string();
}

}  // namespace vxavi::serve
