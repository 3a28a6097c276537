/*
 * Runs one camera's source on the event loop: it connects out, listens, or has a thread read a
 * file or standard input. The bytes of all of them meet in on_bytes(), which cuts them into
 * records and hands each audio or video record as a shared frame to the hub and the writer. A lost
 * connection or failed attempt goes through end(), which tells the writer of the outage and, for
 * an outgoing camera, arms the retry that leads back to attempt(). Connect, read and retry
 * handlers remember the generation they were started under and do nothing once it has moved on.
 */
#include "serve/camera.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/tool.h"
#include "input/video_format.h"
#include "serve/clock.h"
#include "serve/log.h"

namespace vxavi::serve {

namespace net = boost::asio;

namespace {
// How often the watchdog looks; a stall is shown as "stalled" after half the watchdog's time.
constexpr int64_t kTickMs = 250;
// A connect that has not completed in this long failed.
constexpr int64_t kConnectTimeoutMs = 10000;
// A file source reads ahead at most this much of what its writer has not written.
constexpr std::size_t kFileAheadBytes = CameraWriter::kQueueBytes / 2;

// A colon in the host means an IPv6 address, which needs brackets to keep the port apart: ::1 with
// port 80 becomes [::1]:80.
std::string endpoint_text(const Source &s) {
  return (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

// Leaves w and h as they were when the SPS cannot be read, so a caller that starts them at 0 can
// tell.
void picture_size(VideoCodec codec, const ParameterSets &sets, int &w, int &h) {
  const VideoFormat f = video_format_of_sps(codec, sets.sps_nal(), sets.sps_nal_size());
  if (f.valid) w = f.width, h = f.height;
}
}  // namespace

Camera::Camera(net::io_context &io, const CameraConfig &camera, CameraWriter &writer, CameraStatus &status, FrameHub &hub,
               BackoffPolicy backoff, std::function<void()> on_ended)
    : io_(io), camera_(camera), writer_(writer), status_(status), hub_(hub), on_ended_(std::move(on_ended)),
      backoff_(backoff), random_(std::random_device{}()), socket_(io), resolver_(io), retry_timer_(io), tick_timer_(io),
      connect_timer_(io) {}

Camera::~Camera() {
  file_stop_ = true;
  // Destroying a std::thread that is still joinable would terminate the program, so the reader is
  // told to stop and waited for.
  if (file_thread_.joinable()) file_thread_.join();
}

// Needs the camera to be owned by a shared_ptr already, since the handlers keep it alive through
// shared_from_this(). The start time is taken first because end() dates an outage from it when no
// video has arrived yet.
void Camera::start() {
  started_ms_ = wall_ms();
  status_.set_state(CameraState::Connecting, started_ms_);
  switch (camera_.source.kind) {
    case Source::Kind::Connect:
      attempt();
      break;
    case Source::Kind::Listen: {
      boost::system::error_code ec;
      const auto address = net::ip::make_address(camera_.source.host, ec);
      if (ec) throw Failure("camera " + camera_.name + ": cannot listen on '" + camera_.source.host + "': no IP address");
      acceptor_ = std::make_unique<tcp::acceptor>(io_);
      const tcp::endpoint at(address, camera_.source.port);
      acceptor_->open(at.protocol(), ec);
      // Each step runs only if the one before succeeded, so ec still holds the first error when it
      // is reported.
      if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor_->bind(at, ec);
      if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
      if (ec) throw Failure("camera " + camera_.name + ": cannot listen on " + endpoint_text(camera_.source) + ": " + ec.message());
      // The port is asked of the socket rather than the configuration, so a configured port 0
      // shows the one the system picked.
      log_event(camera_.name, "listening", camera_.source.host + ":" + std::to_string(acceptor_->local_endpoint().port()));
      accept();
      break;
    }
    case Source::Kind::File:
    case Source::Kind::Stdin:
      // This path does not pass through begin_connection(), so the reader and the connection
      // number are set up here, before the thread starts. connected_ is not set either, which
      // keeps the watchdog in tick() off files.
      reader_ = std::make_unique<StreamReader>();
      ++connection_;
      status_.update([](CameraSnapshot &s) { ++s.connects; });
      file_thread_ = std::thread([self = shared_from_this()] { self->read_file(); });
      break;
  }
  tick();
}

void Camera::stop() {
  stopping_ = true;
  // Cancelling does not reach a handler that is already queued with success; the raised generation
  // and stopping_ make such a handler return without acting.
  ++generation_;
  file_stop_ = true;
  boost::system::error_code ec;
  retry_timer_.cancel();
  tick_timer_.cancel();
  connect_timer_.cancel();
  resolver_.cancel();
  socket_.close(ec);
  if (acceptor_) acceptor_->close(ec);
}

void Camera::attempt() {
  if (stopping_) return;
  const uint64_t gen = ++generation_;
  connecting_ = true;
  status_.update([](CameraSnapshot &s) { ++s.attempts; });
  log_event(camera_.name, "connecting", endpoint_text(camera_.source) + " (attempt " + std::to_string(backoff_.failures() + 1) + ")");
  auto self = shared_from_this();
  connect_timer_.expires_after(std::chrono::milliseconds(kConnectTimeoutMs));
  // On timeout this only closes the socket and cancels the lookup. The handler of the aborted step
  // then calls end(), as the generation is unchanged, so one attempt is not counted as two
  // failures.
  connect_timer_.async_wait([this, self, gen](const boost::system::error_code &ec) {
    if (ec || gen != generation_ || !connecting_) return;
    boost::system::error_code ignored;
    socket_.close(ignored);
    resolver_.cancel();
  });
  resolver_.async_resolve(camera_.source.host, std::to_string(camera_.source.port),
                          [this, self, gen](const boost::system::error_code &ec, tcp::resolver::results_type results) {
                            if (gen != generation_) return;
                            if (ec) {
                              connecting_ = false;
                              connect_timer_.cancel();
                              log_event(camera_.name, "connect-failed", "cannot resolve '" + camera_.source.host + "': " + ec.message());
                              end("refused");
                              return;
                            }
                            net::async_connect(socket_, results, [this, self, gen](const boost::system::error_code &e, const tcp::endpoint &) {
                              if (gen != generation_) return;
                              connecting_ = false;
                              connect_timer_.cancel();
                              if (e) {
                                // An abort that gets this far comes from the connect timer: end()
                                // and stop() raise the generation before they close the socket.
                                log_event(camera_.name, "connect-failed", e == net::error::operation_aborted ? "no answer in time" : e.message());
                                boost::system::error_code ignored;
                                socket_.close(ignored);
                                end("refused");
                                return;
                              }
                              // begin_connection() takes its socket by value, as accept() brings
                              // one of its own, so the member is moved out and replaced by a fresh
                              // one first.
                              tcp::socket s = std::move(socket_);
                              socket_ = tcp::socket(io_);
                              begin_connection(std::move(s));
                            });
                          });
}

void Camera::accept() {
  auto self = shared_from_this();
  acceptor_->async_accept([this, self](const boost::system::error_code &ec, tcp::socket s) {
    if (stopping_) return;
    if (ec) {
      if (ec != net::error::operation_aborted) log_event(camera_.name, "accept-failed", ec.message());
      // A failed accept (out of descriptors) is tried again after a while, not at once.
      retry_timer_.expires_after(std::chrono::milliseconds(1000));
      retry_timer_.async_wait([this, self](const boost::system::error_code &e) {
        if (!e && !stopping_) accept();
      });
      return;
    }
    // One camera per port: a new connection is the camera come back; the old one is dead.
    if (connected_) end("reset");
    // By now end() has raised the generation, so a read still pending on the old socket cannot
    // feed the old connection's bytes to the new reader.
    begin_connection(std::move(s));
    accept();
  });
}

void Camera::begin_connection(tcp::socket s) {
  boost::system::error_code ec;
  // A peer that is already gone only leaves this address unspecified; the first read then reports
  // the loss.
  const auto peer = s.remote_endpoint(ec);
  socket_ = std::move(s);
  socket_.set_option(tcp::no_delay(true), ec);
  ++generation_;
  connected_ = true;
  ++connection_;
  reader_ = std::make_unique<StreamReader>();
  // Codec, parameter sets and size are learned anew, since the camera may come back with other
  // settings.
  codec_ = CodecWatch{};
  sets_ = ParameterSets{};
  told_size_ = false;
  // The watchdog counts from the connect; the time of the previous connection's last video could
  // trip it at once.
  last_video_ = std::chrono::steady_clock::now();
  const int64_t now = wall_ms();
  backoff_.connected(now);
  status_.update([&](CameraSnapshot &st) {
    if (st.connects > 0) ++st.reconnects;
    ++st.connects;
  });
  log_event(camera_.name, "connected", peer.address().to_string() + ":" + std::to_string(peer.port()));
  read();
}

void Camera::read() {
  const uint64_t gen = generation_;
  auto self = shared_from_this();
  socket_.async_read_some(net::buffer(buf_), [this, self, gen](const boost::system::error_code &ec, std::size_t n) {
    if (gen != generation_ || stopping_) return;
    // Bytes are handled before the error is looked at, so none that arrive along with it are lost.
    if (n > 0) on_bytes(buf_.data(), n);
    if (gen != generation_) return;  // ended while the bytes were handled
    if (ec) {
      log_event(camera_.name, ec == net::error::eof ? "closed" : "reset", ec == net::error::eof ? "the camera closed the connection" : ec.message());
      end(ec == net::error::eof ? "closed" : "reset");
      return;
    }
    read();
  });
}

// Takes pieces cut anywhere: the reader keeps an unfinished record until a later call completes
// it, and the loop ends when it needs more.
void Camera::on_bytes(const uint8_t *data, std::size_t n) {
  reader_->push(data, n);
  StreamRecord r;
  StreamReader::Result res;
  const bool lossless = !camera_.source.network();
  while ((res = reader_->next(r)) != StreamReader::Result::NeedMore) {
    if (res == StreamReader::Result::Skipped) {
      const uint64_t junk = reader_->skipped().size;
      status_.update([&](CameraSnapshot &s) { s.junk_bytes += junk; });
      continue;
    }
    if (r.is_marker) continue;
    auto f = std::make_shared<Frame>();
    // The frame gets its own copy of the record, so that it does not depend on the reader's buffer
    // while hub and writer share it.
    f->bytes.assign(r.bytes, r.bytes + r.size);
    f->video = r.is_video();
    f->kind = r.kind;
    f->audio_coding = r.audio_coding;
    f->stamp = r.time_stamp;
    f->arrival_ms = wall_ms();
    f->connection = connection_;
    if (f->video) {
      if (codec_.pending) {
        codec_.observe(r.payload, r.payload_length);
        sets_.set_codec(codec_.codec);
      }
      f->key = r.payload_length > 0 && is_key_picture(codec_.codec, r.payload, r.payload_length);
      // The size is reported once per connection. A key picture without a readable SPS leaves w at
      // 0, and the next key picture is tried.
      if (f->key && !told_size_) {
        sets_.observe(r.payload, r.payload_length);
        int w = 0, h = 0;
        picture_size(codec_.codec, sets_, w, h);
        if (w > 0) {
          told_size_ = true;
          const char *codec = codec_id_name(codec_.codec);
          status_.update([&](CameraSnapshot &s) {
            s.codec = codec;
            s.width = w;
            s.height = h;
          });
        }
      }
      // Two clocks on purpose: the steady one serves the watchdog, which a change of the system
      // time must not trip, and the wall time dates an outage for the writer. Audio touches
      // neither, so a camera that sends only audio still counts as stalled.
      last_video_ = std::chrono::steady_clock::now();
      last_video_wall_ = f->arrival_ms;
      backoff_.video(f->arrival_ms);
      status_.video_arrived(f->arrival_ms, r.size);
      // Also lifts the Stalled state that tick() sets while a quiet connection is still open.
      if (camera_.source.network()) status_.set_state(CameraState::Recording, f->arrival_ms);
    } else {
      status_.audio_arrived(r.size);
    }
    FramePtr shared = std::move(f);
    hub_.publish(shared);
    if (lossless) writer_.frame_lossless(shared);
    else writer_.frame(shared);
  }
}

void Camera::end(const std::string &reason) {
  // Raised before the socket is closed, so that the aborted read does not come back and end the
  // connection a second time.
  ++generation_;
  const bool was_connected = connected_;
  connected_ = false;
  boost::system::error_code ec;
  socket_.close(ec);
  // The outage runs from the last video that arrived (or from when serve began the camera).
  writer_.connection_ended(last_video_wall_ >= 0 ? last_video_wall_ : started_ms_, reason);
  if (stopping_) return;
  const int64_t now = wall_ms();
  status_.set_state(reason == "stalled" ? CameraState::Stalled : CameraState::Connecting, now);
  (void)was_connected;
  // A listening camera needs no retry, as accept() keeps waiting for the next connection.
  if (camera_.source.kind == Source::Kind::Connect) retry_later();
}

void Camera::retry_later() {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Failed attempts and dropped connections both count as a failure here, and the random unit
  // spreads the waits of cameras that failed together.
  const int64_t wait = backoff_.failed(wall_ms(), unit(random_));
  log_event(camera_.name, "retry", "in " + std::to_string(wait) + " ms");
  const uint64_t gen = generation_;
  auto self = shared_from_this();
  retry_timer_.expires_after(std::chrono::milliseconds(wait));
  retry_timer_.async_wait([this, self, gen](const boost::system::error_code &ec) {
    if (ec || stopping_ || gen != generation_) return;
    attempt();
  });
}

void Camera::tick() {
  auto self = shared_from_this();
  tick_timer_.expires_after(std::chrono::milliseconds(kTickMs));
  tick_timer_.async_wait([this, self](const boost::system::error_code &ec) {
    if (ec || stopping_) return;
    if (connected_) {
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_video_).count();
      const int64_t now = wall_ms();
      // With a watchdog of 10000 ms, a silent camera shows as stalled from 5000 ms on and is
      // dropped at 10000; the state is looked at first so that it is set only once.
      if (quiet >= camera_.watchdog_ms) {
        log_event(camera_.name, "stalled", "no whole video record for " + std::to_string(quiet) + " ms: the connection is dropped");
        end("stalled");
      } else if (quiet >= camera_.watchdog_ms / 2 && status_.snapshot(now).state == CameraState::Recording) {
        status_.set_state(CameraState::Stalled, now);
      }
    }
    // Armed again even after end(), since the same timer watches the next connection.
    tick();
  });
}

// A file or standard input, read by a thread of its own (the event loop cannot wait on a file)
// and handed to the loop piece by piece, never further ahead of the writer than a bound.
void Camera::read_file() {
  // Runs on the file thread. Records, log and status are left to handlers posted to the event
  // loop; this thread itself only reads and keeps count of the bytes under way.
  const bool is_stdin = camera_.source.kind == Source::Kind::Stdin;
  const int fd = is_stdin ? STDIN_FILENO : ::open(camera_.source.path.c_str(), O_RDONLY | O_CLOEXEC);
  auto self = shared_from_this();
  if (fd < 0) {
    // errno is turned into text at once, before another call can change it and before the handler
    // runs on another thread.
    const std::string why = std::strerror(errno);
    net::post(io_, [this, self, why] {
      log_event(camera_.name, "open-failed", "'" + camera_.source.path + "': " + why);
      status_.set_state(CameraState::Ended, wall_ms());
      if (on_ended_) on_ended_();
    });
    return;
  }
  while (!file_stop_) {
    // Bytes posted but not yet handled are in no writer queue, so they are added to the sum. The
    // check comes before the read, so the bound can be passed by up to one piece of 65536 bytes.
    while (!file_stop_ && (writer_.queued_bytes() + file_in_flight_ > kFileAheadBytes))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto piece = std::make_shared<std::vector<uint8_t>>(65536);
    const ssize_t n = ::read(fd, piece->data(), piece->size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    piece->resize(static_cast<std::size_t>(n));
    // Added before the post; otherwise the loop could subtract the piece before it was counted.
    file_in_flight_ += piece->size();
    net::post(io_, [this, self, piece] {
      file_in_flight_ -= piece->size();
      if (!stopping_) on_bytes(piece->data(), piece->size());
    });
  }
  if (!is_stdin) ::close(fd);
  // Posted after the last piece, so that a loop run by one thread handles all the records before
  // it reports the end.
  net::post(io_, [this, self] {
    if (stopping_) return;
    log_event(camera_.name, "ended", "the end of " + (camera_.source.kind == Source::Kind::Stdin ? std::string("standard input") : "'" + camera_.source.path + "'"));
    writer_.connection_ended(last_video_wall_ >= 0 ? last_video_wall_ : started_ms_, "");
    status_.set_state(CameraState::Ended, wall_ms());
    if (on_ended_) on_ended_();
  });
}

}  // namespace vxavi::serve
