// A camera's network side, on serve's event loop: one connection at a time (tcp:// connects to
// the camera, listen:// takes the connection the camera makes; a file or standard input is read
// by a thread of its own), the stream cut into whole records, each published to the camera's
// frame hub and handed to its writer. A connection that fails or ends is tried again after the
// backoff; one that delivers no whole video record for the watchdog's time is ended as stalled.
#pragma once

#include <array>
#include <atomic>
#include "serve/asio.h"
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "serve/backoff.h"
#include "serve/camera_writer.h"
#include "serve/config.h"
#include "serve/frames.h"
#include "serve/status.h"

namespace vxavi::serve {

class Camera : public std::enable_shared_from_this<Camera> {
 public:
  // on_ended: a file or standard input was read to its end.
  Camera(boost::asio::io_context &io, const CameraConfig &camera, CameraWriter &writer, CameraStatus &status,
         FrameHub &hub, BackoffPolicy backoff, std::function<void()> on_ended);
  ~Camera();
  // Throws Failure when a listen:// address cannot be bound.
  void start();
  void stop();
  const CameraConfig &config() const { return camera_; }

 private:
  using tcp = boost::asio::ip::tcp;
  void attempt();
  void begin_connection(tcp::socket s);
  void read();
  void accept();
  void tick();
  // Bytes of the current connection; now_ms the system clock.
  void on_bytes(const uint8_t *data, std::size_t n);
  void end(const std::string &reason);
  void retry_later();
  void read_file();

  boost::asio::io_context &io_;
  const CameraConfig &camera_;
  CameraWriter &writer_;
  CameraStatus &status_;
  FrameHub &hub_;
  std::function<void()> on_ended_;
  Backoff backoff_;
  std::mt19937 random_;

  tcp::socket socket_;
  tcp::resolver resolver_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer tick_timer_;
  boost::asio::steady_timer connect_timer_;
  std::array<uint8_t, 65536> buf_{};
  uint64_t generation_ = 0;  // completions of an earlier connection or attempt are ignored
  bool connected_ = false;
  bool connecting_ = false;
  bool stopping_ = false;

  // The current connection's stream.
  std::unique_ptr<StreamReader> reader_;
  CodecWatch codec_;
  ParameterSets sets_;
  uint64_t connection_ = 0;
  int64_t started_ms_ = 0;            // serve began this camera
  int64_t last_video_wall_ = -1;      // system clock of the last whole video record
  std::chrono::steady_clock::time_point last_video_;
  bool told_size_ = false;

  // A file or standard input.
  std::thread file_thread_;
  std::atomic<bool> file_stop_{false};
  std::atomic<std::size_t> file_in_flight_{0};
};

}  // namespace vxavi::serve
