// What serve records: the cameras, where their files go and how long they stay, and where its
// status is served. Read from a TOML file or built from the one-line form; both end up checked
// by the same rules (check_config).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/segments.h"

namespace vxavi::serve {

// Where a camera's stream comes from.
struct Source {
  enum class Kind { Connect, Listen, File, Stdin };
  Kind kind = Kind::Connect;
  std::string host;  // Connect: the camera's address; Listen: the address to listen on
  uint16_t port = 0;
  std::string path;  // File
  std::string text;  // as the user wrote it
  bool network() const { return kind == Kind::Connect || kind == Kind::Listen; }
};

// "tcp://HOST:PORT", "listen://ADDR:PORT", "-" or a file name; nothing (with why) when it is none.
std::optional<Source> parse_source(const std::string &text, std::string *why);

// ADDR:PORT of the status server ("127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80").
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};
std::optional<Endpoint> parse_endpoint(const std::string &text, std::string *why);

struct CameraConfig {
  std::string name;  // also its folder under the storage
  Source source;
  int64_t segment_ms = 0;
  std::string pattern;  // below the camera's folder
  KeepRules keep;
  bool audio = true;        // false: audio packets are not recorded
  int64_t watchdog_ms = 0;  // no whole video record for this long: the connection is dead
  // Object storage: s3://BUCKET/PREFIX the closed segments go to (empty: none), as
  // PREFIX/NAME/... relative to the storage folder; the keep rules then apply to the objects.
  std::string s3;
  bool keep_local = false;  // keep the local copy of a stored segment
  uint64_t spool_max = 0;   // bytes waiting for the bucket at most (0: no limit)
  uint64_t cache_size = 0;  // bytes of stored segments' local copies kept (0: none, unless keep_local)
  int64_t viewers = 8;      // live viewers at a time (GET /cameras/NAME/live.mp4, play.mp4)
};

struct ServeConfig {
  std::string storage;
  std::string http = "127.0.0.1:8080";
  std::string http_token_file;  // needed to bind beyond loopback
  uint64_t keep_free = 0;       // bytes the storage's file system keeps free (0: no rule)
  // Defaults of every camera.
  int64_t segment_ms = 15 * 60 * 1000;
  std::string pattern = "%Y-%m-%d/%H%M%S.avi";
  int64_t watchdog_ms = 10 * 1000;
  std::string s3;           // every camera's, unless its own says otherwise
  std::string s3_endpoint;  // empty: AWS_ENDPOINT_URL
  bool keep_local = false;
  uint64_t spool_max = 0;
  uint64_t cache_size = 0;
  int64_t viewers = 8;
  std::vector<CameraConfig> cameras;
};

// A configuration that cannot be used: the message names the place (file:line) and the key.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a TOML configuration; origin names it in messages. Unknown keys are errors.
ServeConfig parse_config(const std::string &text, const std::string &origin);
ServeConfig read_config(const std::string &path);

// The rules both forms obey: names that make one folder each, one camera per listening port,
// sources, durations and patterns. Throws ConfigError.
void check_config(const ServeConfig &c);

// The camera's index and the absolute pattern of its files.
// A camera named name with the storage-wide settings of c (both forms of the configuration).
CameraConfig camera_defaults(const ServeConfig &c, const std::string &name);
std::string camera_folder(const ServeConfig &c, const CameraConfig &cam);
std::string camera_index(const ServeConfig &c, const CameraConfig &cam);
std::string camera_pattern(const ServeConfig &c, const CameraConfig &cam);

}  // namespace vxavi::serve
