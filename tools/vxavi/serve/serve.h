// vxavi serve: records many network cameras in one process. Each camera has its network side on
// the one event loop (camera.h), a frame hub its records fan out from (frames.h) and a writer
// thread that makes its segments (camera_writer.h); the HTTP side (http_server.h) serves the
// routes registered in one place (register_routes in serve.cpp). README.md beside this file
// says how to add a route and how to follow a camera's frames.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "serve/asio.h"

#include "serve/camera_writer.h"
#include "serve/config.h"
#include "serve/frames.h"
#include "serve/http_server.h"
#include "serve/serve_options.h"
#include "serve/status.h"

namespace vxavi::serve {

// The configuration the options stand for (the file, or the one-line form); throws ConfigError.
ServeConfig config_from_options(const ServeOptions &o);

int run_serve(const ServeOptions &o);

// What a route sees of a running camera.
struct CameraRuntime {
  const CameraConfig *config = nullptr;
  CameraStatus *status = nullptr;
  FrameHub *frames = nullptr;  // subscribe here for the camera's records as they arrive
  std::string folder;          // its files and index.jsonl
  std::string index;
};

// The running service as the routes and hooks see it; everything on it is used from the event
// loop's thread unless it says otherwise.
class Service {
 public:
  const ServeConfig &config() const { return config_; }
  boost::asio::io_context &io() { return io_; }
  HttpServer &http() { return *http_; }
  // null when there is no camera of that name.
  const CameraRuntime *camera(const std::string &name) const;
  const std::vector<CameraRuntime> &cameras() const { return runtimes_; }
  // Called on the camera's writer thread for every segment closed and listed (add before run()).
  void on_segment_closed(SegmentClosedHook hook) { hooks_.push_back(std::move(hook)); }
  std::vector<CameraSnapshot> snapshots(int64_t now_ms) const;

 private:
  friend int run_serve(const ServeOptions &o);
  explicit Service(ServeConfig c) : config_(std::move(c)) {}
  ServeConfig config_;
  boost::asio::io_context io_{1};
  std::unique_ptr<HttpServer> http_;
  std::deque<CameraStatus> statuses_;
  std::deque<FrameHub> hubs_;
  std::vector<CameraRuntime> runtimes_;
  std::vector<SegmentClosedHook> hooks_;
};

}  // namespace vxavi::serve
