/*
 * Turns the command line's options into one checked configuration and runs the recording service
 * on it until a signal comes or the inputs have ended. run_serve builds the parts in the order
 * they depend on each other: a status and a hub per camera, the HTTP server and its routes, the
 * writers with their shared storage budget, then the cameras that feed the writers. Only then is
 * anything started, and the event loop runs on the calling thread. Stopping goes from the source
 * of the data to its end: cameras, HTTP, writers, loop.
 */
#include "serve/serve.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/sizes.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "serve/camera.h"
#include "serve/clock.h"
#include "serve/live_routes.h"
#include "serve/log.h"
#include "serve/storage_budget.h"

namespace vxavi::serve {

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

// Whitespace is cut from both ends, so the newline an editor leaves at the end of the file is not
// part of the token; whitespace inside it stays. The length counts after the cut: 15 characters
// and a newline are refused.
std::string read_token(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read the token file '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  std::string t = text.str();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())) != 0) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())) != 0) t.erase(t.begin());
  if (t.empty()) throw Failure("the token file '" + path + "' is empty");
  if (t.size() < 16) throw Failure("the token in '" + path + "' is shorter than 16 characters");
  return t;
}

// The routes of serve itself. Other parts of serve add theirs here, next to these.
void register_routes(Service &service) {
  HttpServer &http = service.http();
  http.route("GET", "/api/cameras", [&service](const HttpRequest &, std::shared_ptr<HttpExchange> ex) {
    // One reading of the clock for both calls, so that the rates and the frame ages in a reply
    // refer to the same moment.
    const int64_t now = wall_ms();
    ex->respond(200, "application/json", cameras_json(service.snapshots(now), now));
  });
  http.route("GET", "/metrics", [&service](const HttpRequest &, std::shared_ptr<HttpExchange> ex) {
    const int64_t now = wall_ms();
    ex->respond(200, "text/plain; version=0.0.4; charset=utf-8", metrics_text(service.snapshots(now), now));
  });
  // The browser view: the page, and each camera's live video, recording, clips and timeline.
  register_live_routes(service);
}

}  // namespace

// The pointer leads into runtimes_, a vector, and holds only while nothing is added there;
// run_serve fills it before the routes are registered.
const CameraRuntime *Service::camera(const std::string &name) const {
  for (const CameraRuntime &c : runtimes_)
    if (c.config->name == name) return &c;
  return nullptr;
}

std::vector<CameraSnapshot> Service::snapshots(int64_t now_ms) const {
  std::vector<CameraSnapshot> out;
  // Asked once for the whole list: the cameras share one storage folder, so they get the same
  // figure.
  const uint64_t free = free_bytes(config_.storage);
  for (const CameraStatus &s : statuses_) {
    out.push_back(s.snapshot(now_ms));
    out.back().disk_free = free;
  }
  return out;
}

ServeConfig config_from_options(const ServeOptions &o) {
  ServeConfig c;
  if (!o.config.empty()) {
    // --http, --http-token-file and --s3-endpoint are not in this test because they may go with a
    // CONFIG; they are applied after both branches.
    if (!o.storage.empty() || !o.cameras.empty() || !o.segment_time.empty() || !o.watchdog.empty() || !o.keep_free.empty() ||
        !o.pattern.empty() || !o.s3.empty() || !o.viewers.empty())
      throw ConfigError("give either CONFIG or --storage and --camera, not both (--http and --http-token-file go with either)");
    c = read_config(o.config);
  } else {
    if (o.storage.empty()) throw ConfigError("--storage: missing (or give a CONFIG file)");
    if (o.cameras.empty()) throw ConfigError("--camera: give at least one, NAME=SOURCE");
    c.storage = o.storage;
    if (!o.segment_time.empty()) {
      const auto ms = parse_duration_ms(o.segment_time);
      if (!ms) throw ConfigError("--segment-time: '" + o.segment_time + "' is no duration (90, 90s, 15m, 1h)");
      c.segment_ms = *ms;
    }
    if (!o.watchdog.empty()) {
      const auto ms = parse_duration_ms(o.watchdog);
      if (!ms) throw ConfigError("--watchdog: '" + o.watchdog + "' is no duration (10s)");
      c.watchdog_ms = *ms;
    }
    if (!o.keep_free.empty()) {
      const auto b = parse_byte_count(o.keep_free);
      if (!b) throw ConfigError("--keep-free: '" + o.keep_free + "' is no byte count");
      c.keep_free = *b;
    }
    if (!o.pattern.empty()) c.pattern = o.pattern;
    c.s3 = o.s3;
    if (!o.viewers.empty()) {
      char *end = nullptr;
      const long n = std::strtol(o.viewers.c_str(), &end, 10);
      // No digits leave end at the start, and "8x" leaves it at the x. A number too large for long
      // comes back as LONG_MAX, which the range refuses too.
      if (end == o.viewers.c_str() || *end != '\0' || n < 1 || n > 1000)
        throw ConfigError("--viewers: '" + o.viewers + "' is no number from 1 to 1000");
      c.viewers = n;
    }
    for (const std::string &given : o.cameras) {
      // Only the first '=' divides, so a source may hold more of them: "gate=a=b" is the camera
      // "gate" with the source "a=b". A '=' at position 0 would mean an empty name.
      const auto eq = given.find('=');
      if (eq == std::string::npos || eq == 0) throw ConfigError("--camera: '" + given + "' is no NAME=SOURCE");
      // c goes in with the segment time, watchdog, pattern and bucket already set, so this loop
      // has to stay after them.
      CameraConfig cam = camera_defaults(c, given.substr(0, eq));
      std::string why;
      const auto src = parse_source(given.substr(eq + 1), &why);
      if (!src) throw ConfigError("--camera " + cam.name + ": " + why);
      cam.source = *src;
      c.cameras.push_back(cam);
    }
  }
  // Options that go with either form come last and win over what the file says; check_config then
  // sees the values that will really be used.
  if (!o.http.empty()) c.http = o.http;
  if (!o.http_token_file.empty()) c.http_token_file = o.http_token_file;
  if (!o.s3_endpoint.empty()) c.s3_endpoint = o.s3_endpoint;
  check_config(c);
  return c;
}

int run_serve(const ServeOptions &o) {
  const ServeConfig config = config_from_options(o);
  // Returns before the token file is read, a folder is made or a port is opened.
  if (o.check) {
    for (const CameraConfig &cam : config.cameras)
      std::printf("camera %s: %s, segments of %lld s, watchdog %lld s, into %s\n", cam.name.c_str(), cam.source.text.c_str(),
                  static_cast<long long>(cam.segment_ms / 1000), static_cast<long long>(cam.watchdog_ms / 1000),
                  camera_pattern(config, cam).c_str());
    std::printf("http: %s%s\n", config.http.c_str(), config.http_token_file.empty() ? "" : " (with a token)");
    return 0;
  }
  std::string why;
  const Endpoint at = *parse_endpoint(config.http, &why);
  const std::string token = config.http_token_file.empty() ? "" : read_token(config.http_token_file);
  // read_token never returns an empty string, so an empty token here means that no token file was
  // configured.
  if (!is_loopback(at.host) && token.empty())
    throw Failure("serving HTTP on " + config.http + " (beyond this machine) needs --http-token-file");

  std::error_code ec;
  // With an error_code the call does not throw, and the message can name the folder. A folder that
  // exists already is no error.
  fs::create_directories(config.storage, ec);
  if (ec) throw Failure("cannot create the storage folder '" + config.storage + "': " + ec.message());
  for (const CameraConfig &cam : config.cameras) {
    fs::create_directories(camera_folder(config, cam), ec);
    if (ec) throw Failure("cannot create the folder of camera " + cam.name + ": " + ec.message());
  }
  // Without this, writing to a connection the other end has closed could kill the whole process;
  // now the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  Service service(config);
  // The service holds its own copy of the configuration, and the runtimes point into that copy.
  // From here on cfg is used, not config.
  const ServeConfig &cfg = service.config_;
  std::vector<std::unique_ptr<CameraWriter>> writers;
  for (const CameraConfig &cam : cfg.cameras) {
    CameraSnapshot initial;
    initial.name = cam.name;
    initial.source = cam.source.text;
    initial.since_ms = wall_ms();
    service.statuses_.emplace_back(initial);
    service.hubs_.emplace_back();
    CameraRuntime rt;
    rt.config = &cam;
    // statuses_ and hubs_ are deques, where adding at the end leaves earlier elements in place, so
    // these pointers survive the next cameras.
    rt.status = &service.statuses_.back();
    rt.frames = &service.hubs_.back();
    rt.folder = camera_folder(cfg, cam);
    rt.index = camera_index(cfg, cam);
    service.runtimes_.push_back(rt);
  }
  service.http_ = std::make_unique<HttpServer>(service.io_, at, token);
  register_routes(service);

  // keep_free across the cameras: looked at whenever a segment closes, and while a disk is full.
  StorageBudget budget(cfg);
  // Runs on the writers' threads and reads hooks_ without a lock, so hooks must be added before
  // the writers start. They see the segment before the budget may remove files.
  const auto hooks = [&service, &budget](const ClosedSegment &c) {
    for (const SegmentClosedHook &h : service.hooks_) h(c);
    budget.enforce(wall_ms());
  };
  // Position i means the same camera in cfg.cameras, statuses_, hubs_ and writers; the budget's
  // callbacks below count on it.
  for (std::size_t i = 0; i < cfg.cameras.size(); ++i) {
    writers.push_back(std::make_unique<CameraWriter>(cfg, cfg.cameras[i], service.statuses_[i], hooks));
    writers.back()->set_make_room([&budget] { budget.enforce(wall_ms()); });
  }
  // A killed run's unclosed segments, repaired before anything new is written (and queued for
  // their camera's bucket).
  for (auto &w : writers) w->recover_unclosed();
  // What waits for a bucket stays on the disk whatever keep_free says, and the metrics say so.
  budget.set_bucket_wait([&writers](std::size_t i, const std::string &path) { return writers[i]->waiting_for_bucket(path); },
                         [&service](std::size_t i, std::size_t n) {
                           // update() takes the camera's lock, needed because the budget runs on
                           // writer threads while the loop takes snapshots.
                           service.statuses_[i].update([n](CameraSnapshot &s) { s.keep_free_waiting = n; });
                         });

  std::vector<std::shared_ptr<Camera>> cameras;
  bool stopped = false;
  std::size_t ended = 0;
  // Runs on the loop's thread, either from the signal wait or from the last camera to end; stopped
  // makes a second call do nothing. Cameras stop first so that no new records reach the writers
  // being closed.
  auto shutdown = [&](const std::string &why_stop) {
    if (stopped) return;
    stopped = true;
    log_event("", "stopping", why_stop);
    for (auto &c : cameras) c->stop();
    service.http_->stop();
    // Every segment closed and every index line written before the process ends.
    for (auto &w : writers) w->stop();
    service.io_.stop();
  };
  for (std::size_t i = 0; i < cfg.cameras.size(); ++i)
    cameras.push_back(std::make_shared<Camera>(service.io_, cfg.cameras[i], *writers[i], service.statuses_[i],
                                               service.hubs_[i], BackoffPolicy{}, [&] {
                                                 // cameras.size() is read when an input ends, so no
                                                 // camera may start before this loop has built them
                                                 // all: with one of three built, its end would
                                                 // already count as the last.
                                                 if (++ended == cameras.size()) shutdown("every input was read to its end");
                                               }));

  net::signal_set signals(service.io_, SIGINT, SIGTERM);
  // The handler runs in the event loop, not in the signal's own context, so it may lock, log and
  // join threads. A cancelled wait arrives with an error and is ignored.
  signals.async_wait([&](const boost::system::error_code &e, int sig) {
    if (!e) shutdown(sig == SIGINT ? "SIGINT" : "SIGTERM");
  });
  try {
    service.http_->start();
    // Writers start before the cameras, so the first records find a running thread.
    for (auto &w : writers) w->start();
    for (auto &c : cameras) c->start();
  } catch (...) {
    // A failed start, such as a port already in use, can leave some parts running and others never
    // started, so stop() is called on all of them before the error goes on to the caller.
    for (auto &c : cameras) c->stop();
    for (auto &w : writers) w->stop();
    throw;
  }
  log_event("", "started", std::to_string(cameras.size()) + " cameras, storage '" + cfg.storage + "'");
  service.io_.run();
  // After shutdown() this is the second stop() for each writer, so stop() has to bear being
  // repeated.
  for (auto &w : writers) w->stop();
  // Inputs read to their end: what waits for a bucket goes there before serve ends (after a
  // signal it stays in the journal for the next start).
  if (ended == cameras.size())
    for (auto &w : writers) w->finish_uploads();
  log_event("", "stopped", "every segment is closed");
  return 0;
}

}  // namespace vxavi::serve
