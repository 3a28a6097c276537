#include "serve/live_routes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "input/recorded_frames.h"
#include "input/segment_index.h"
#include "output/live_channel.h"
#include "reports/recording_timeline.h"
#include "reports/report.h"
#include "serve/log.h"
#include "serve/serve.h"
#include "serve/www_files.h"
#include "storage/clip_fetch.h"
#include "storage/s3_client.h"

extern char **environ;

namespace vxavi::serve {

namespace {

namespace net = boost::asio;

constexpr std::size_t kChannelQueueBytes = std::size_t{32} << 20;  // a camera's frames waiting for its channel
constexpr int64_t kKeyFrameWindowMs = 15 * 60 * 1000;              // timelines this short show key frames
constexpr int64_t kMaxClipMs = 24 * 3600 * 1000;

// What the recorder's word for an outage (camera.cpp's) says to a person.
std::string outage_words(const std::string &reason) {
  static const std::map<std::string, std::string> words = {
      {"refused", "the camera could not be reached (connection refused)"},
      {"reset", "the camera's connection was reset"},
      {"closed", "the camera closed the connection"},
      {"stalled", "the camera stopped sending (stalled)"},
  };
  const auto it = words.find(reason);
  return it != words.end() ? it->second : reason;
}

std::string json_error(const std::string &message) {
  Value v;
  v.set("error", Value::text(message));
  return v.json();
}

// What a viewer gets of a piece: with audio, all of it; without, an init segment without its
// audio track and no audio fragment (nullptr).
std::shared_ptr<const std::vector<uint8_t>> bytes_of(const LivePiecePtr &p, bool audio = true) {
  if (!audio && p->audio) {
    if (!p->init) return nullptr;
    return std::shared_ptr<const std::vector<uint8_t>>(p, &p->video_bytes);
  }
  return std::shared_ptr<const std::vector<uint8_t>>(p, &p->bytes);
}
const std::string &mime_of(const LivePiecePtr &p, bool audio) { return !audio && p->audio ? p->video_mime : p->mime; }
bool has_audio(const LivePiecePtr &p, bool audio) { return audio && p->audio; }

// The response's head, typed by its first run (a player decides by it whether it can play);
// whether that run carries audio.
bool begin_head(HttpExchange &ex, const LivePiecePtr &p, bool audio) {
  const std::string &mime = mime_of(p, audio);
  ex.begin_chunked(200, mime.empty() ? "video/mp4" : mime);
  return has_audio(p, audio);
}

// A time from the query: ISO 8601 with an offset.
std::optional<int64_t> query_time(const HttpRequest &req, const char *name, std::string *why) {
  const std::string text = query_value(req.query, name);
  if (text.empty()) {
    *why = std::string("?") + name + "=TIME is needed (ISO 8601 with an offset)";
    return std::nullopt;
  }
  const std::optional<int64_t> ms = parse_iso8601_ms(text);
  if (!ms) *why = std::string(name) + "=" + text + " is no time (ISO 8601 with an offset, as 2026-12-26T10:00:04+01:00)";
  return ms;
}

// A camera's live view: its channel, fed by a subscription to its frames on the event loop.
struct Live {
  const CameraRuntime *camera = nullptr;
  std::unique_ptr<LiveChannel> channel;
  std::shared_ptr<FrameQueue> queue;
  uint64_t dropped = 0;  // records the queue lost
};

// Streams a viewer's pieces to one response: the head with the first init segment's type, then
// each piece as a chunk once the one before has left.
class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  // audio: the viewer takes the audio track too (else the pictures alone).
  LiveStream(net::io_context &io, std::shared_ptr<HttpExchange> ex, bool audio)
      : ex_(std::move(ex)), timer_(io), audio_(audio) {}

  // skip_before: pieces of a run before this output time are left out up to a key frame after it
  // (play.mp4 going on live where its recording ended); -1: none. head_audio: the head was sent
  // for a stream with an audio track.
  void start(std::shared_ptr<LiveViewer> viewer, bool head_sent, int64_t skip_before = -1, bool head_audio = false) {
    viewer_ = std::move(viewer);
    head_sent_ = head_sent;
    head_audio_ = head_audio;
    skip_before_ = skip_before;
    pump();
    watch();
  }
  // Called (by a wake posted to the loop) when a piece was queued.
  void pump() {
    if (sending_ || done_) return;
    if (ex_->closed()) {
      finish();
      return;
    }
    LivePiecePtr p;
    while (viewer_->pop(p)) {
      if (!bytes_of(p, audio_)) continue;
      if (skip_before_ >= 0) {
        if (p->init) {
          held_init_ = p;
          continue;
        }
        if (!p->key || p->pts < skip_before_) continue;
        skip_before_ = -1;
        if (held_init_ && has_audio(held_init_, audio_) != head_audio_) {
          ex_->end_chunked();
          finish();
          return;
        }
        if (held_init_) send(held_init_, false);
        held_init_.reset();
        start_.restart();
      }
      if (!start_.takes(*p)) continue;
      if (!head_sent_) {
        if (!p->init) continue;
        head_audio_ = begin_head(*ex_, p, audio_);
        head_sent_ = true;
      } else if (p->init && has_audio(p, audio_) != head_audio_) {
        // A player's buffer keeps the tracks it began with: a run that has audio where the
        // first had none (or none where it had) ends the response, and the player opens it again.
        ex_->end_chunked();
        finish();
        return;
      }
      send(p, true);
      return;
    }
  }
  LiveViewer *viewer() { return viewer_.get(); }

 private:
  void send(const LivePiecePtr &p, bool then_pump) {
    sending_ = true;
    ex_->send_chunk(bytes_of(p, audio_), [self = shared_from_this(), then_pump](bool ok) {
      self->sending_ = false;
      if (!ok) {
        self->finish();
        return;
      }
      if (then_pump) self->pump();
    });
  }
  // A viewer whose client went away while nothing was sent leaves all the same.
  void watch() {
    timer_.expires_after(std::chrono::seconds(2));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
      if (ec || self->done_) return;
      if (self->ex_->closed()) {
        self->finish();
        return;
      }
      self->watch();
    });
  }
  void finish() {
    done_ = true;
    viewer_.reset();
    timer_.cancel();
  }

  std::shared_ptr<HttpExchange> ex_;
  net::steady_timer timer_;
  std::shared_ptr<LiveViewer> viewer_;
  bool audio_;
  bool head_sent_ = false;
  bool head_audio_ = false;
  bool sending_ = false;
  bool done_ = false;
  int64_t skip_before_ = -1;
  LivePiecePtr held_init_;
  LiveStart start_;  // where the skip above ends
};

// A viewer of the channel whose new pieces wake the stream on the event loop.
std::shared_ptr<LiveViewer> join_channel(LiveChannel &channel, net::io_context &io, const std::shared_ptr<LiveStream> &stream) {
  return channel.join([&io, w = std::weak_ptr<LiveStream>(stream)] {
    net::post(io, [w] {
      if (auto s = w.lock()) s->pump();
    });
  });
}

// play.mp4: the recording from a time on, made a piece at a time as the client takes them, then
// on with the camera's records the live view keeps since the newest closed segment (the frame
// after the last one read from disk, so that none is left out or shown twice) and with those
// that come, into the same muxer: one run, one clock. Where those are not all kept (a segment
// longer than the bound), the live view from its first key frame after what was sent.
class PlayStream : public std::enable_shared_from_this<PlayStream> {
 public:
  PlayStream(net::io_context &io, std::shared_ptr<HttpExchange> ex, Live &live, std::unique_ptr<RecordedFrames> frames,
             bool audio)
      : io_(io), ex_(std::move(ex)), live_(live), frames_(std::move(frames)), audio_(audio), timer_(io) {}

  // Where segments stored in a bucket and gone from the disk are read (empty: AWS_ENDPOINT_URL).
  void read_bucket_at(std::string s3_endpoint) { s3_endpoint_ = std::move(s3_endpoint); }

  void start() {
    mux_ = new_live_muxer([this](LivePiece &&p) { pieces_.push_back(std::make_shared<const LivePiece>(std::move(p))); }, true);
    pump();
  }

 private:
  void pump() {
    if (sending_ || fetching_ || waiting_ || ended_) return;
    if (ex_->closed()) {
      end();
      return;
    }
    // Frames into pieces until there is something to send (a bounded amount of work at a time).
    for (int n = 0; pieces_.empty() && !exhausted_ && n < 64; ++n) {
      if (follow_) {
        if (raw_.empty()) break;  // the next record wakes it
        feed(raw_.front());
        raw_bytes_ -= raw_.front().packet->size();
        raw_.pop_front();
        continue;
      }
      RecordedFrame f;
      if (!frames_->next(f)) {
        if (const SegmentEntry *wanted = frames_->wanted()) {
          fetch(*wanted, frames_->wanted_from_ms());
          return;
        }
        if (head_sent_ && start_following()) continue;
        if (head_sent_ && ++waits_ <= kFollowTurns) {
          // The segment read last is listed, and the live view hears of it a moment later.
          waiting_ = true;
          timer_.expires_after(std::chrono::milliseconds(20));
          timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
            self->waiting_ = false;
            if (!ec) self->pump();
          });
          return;
        }
        exhausted_ = true;
        mux_->finish();
        break;
      }
      waits_ = 0;
      if (f.audio) {
        StreamRecord a;
        a.kind = kPacketKindAudio;
        a.payload = f.data;
        a.payload_length = f.size;
        mux_->take(a);
        continue;
      }
      const int64_t t = f.ticks - kLiveEpochMs * 90;
      if (!f.follows) mux_->interrupt(t);
      if (f.key && frames_->segment_has_audio()) mux_->expect_audio();
      StreamRecord r;
      r.kind = kPacketKindVideo;
      r.time_stamp = static_cast<uint32_t>(t);
      r.payload = f.data;
      r.payload_length = f.size;
      mux_->take(r);
      last_ticks_ = t;
    }
    if (pieces_.empty()) {
      if (follow_) return;  // the next record wakes it
      if (!exhausted_) {
        // More frames, no piece yet: on at the next turn of the loop.
        net::post(io_, [self = shared_from_this()] { self->pump(); });
        return;
      }
      go_live();
      return;
    }
    LivePiecePtr p = pieces_.front();
    pieces_.pop_front();
    if (!head_sent_ || !bytes_of(p, audio_)) {
      if (p->init && !head_sent_) {
        head_audio_ = begin_head(*ex_, p, audio_);
        head_sent_ = true;
      } else {
        net::post(io_, [self = shared_from_this()] { self->pump(); });
        return;
      }
    }
    sending_ = true;
    ex_->send_chunk(bytes_of(p, audio_), [self = shared_from_this()](bool ok) {
      self->sending_ = false;
      if (ok) self->pump();
      else self->end();
    });
  }

  // The recording has run out: on with the records after the last frame read, if the live view
  // keeps all of them.
  bool start_following() {
    const SegmentEntry *last = frames_->segment();
    if (last == nullptr || !last->stamps_known) return false;
    std::vector<LiveChannel::Record> kept;
    uint64_t connection = 0;
    // The stream lives as long as it follows (end() lets go: the client gone, or too far behind).
    follow_ = live_.channel->follow_after(last->file, kept, &connection, [self = shared_from_this(), &io = io_](
                                                                              const LiveChannel::Record &r) {
      if (self->ended_) return;
      self->raw_bytes_ += r.packet->size();
      self->raw_.push_back(r);
      if (self->raw_bytes_ > kFollowBytes) {
        // A client this far behind the live edge: the response ends, memory stays bounded (the
        // page opens it again from where it got to).
        net::post(io, [self] { self->end(); });
        return;
      }
      if (!self->posted_) {
        self->posted_ = true;
        net::post(io, [self] {
          self->posted_ = false;
          self->pump();
        });
      }
    });
    if (!follow_) return false;
    for (const LiveChannel::Record &r : kept) {
      raw_bytes_ += r.packet->size();
      raw_.push_back(r);
    }
    connection_ = connection;
    stamp_ = last->last_stamp;
    ticks_ = last_ticks_;
    mux_->camera_records();
    return true;
  }

  // One of the camera's records into the muxer, on the recording's clock: a picture at the time
  // its stamp says after the one before; a reconnect is a break, at its wall-clock time.
  void feed(const LiveChannel::Record &raw) {
    StreamRecord r;
    if (vx::stream::cut_record(raw.packet->data(), raw.packet->size(), r) != vx::stream::CutResult::Record || r.is_marker) return;
    if (raw.connection != connection_) {
      connection_ = raw.connection;
      if (!r.is_video()) return;  // a new connection begins at a picture
      ticks_ = live_ticks(raw.arrival_ms);
      stamp_ = r.time_stamp;
      mux_->interrupt(ticks_);
    }
    const int64_t t = ticks_ + static_cast<int32_t>(r.time_stamp - stamp_);
    if (r.is_video()) {
      ticks_ = t;
      stamp_ = r.time_stamp;
      last_ticks_ = t;
    }
    r.time_stamp = static_cast<uint32_t>(t);
    mux_->take(r);
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    follow_.reset();
    raw_.clear();
    if (!ex_->closed()) ex_->end_chunked();
  }

  // A segment that is only in the bucket: its frames from from_ms on fetched into a copy by a
  // thread of its own (the event loop never waits for the bucket), then read on from there.
  void fetch(const SegmentEntry &e, int64_t from_ms) {
    fetching_ = true;
    char name[] = "/tmp/vxavi-play-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
      fetched("", std::string("cannot make a temporary file: ") + std::strerror(errno), false);
      return;
    }
    ::close(fd);
    std::thread([self = shared_from_this(), e, from_ms, path = std::string(name)] {
      std::string error;
      bool gone = false;
      try {
        s3::Client c(s3::settings_from_environment(self->s3_endpoint_));
        s3::fetch_segment_copy(c, e.object, e, from_ms, -1, path);
      } catch (const s3::S3Error &x) {
        error = x.what();
        gone = x.status == 404;
      } catch (const std::exception &x) {
        error = x.what();
      }
      // A server that stops meanwhile runs no more handlers: the copy goes here then.
      if (self->io_.stopped()) {
        ::unlink(path.c_str());
        return;
      }
      net::post(self->io_, [self, path, error, gone] { self->fetched(path, error, gone); });
    }).detach();
  }

  void fetched(const std::string &path, const std::string &error, bool gone) {
    fetching_ = false;
    const std::string &camera = live_.camera->config->name;
    if (error.empty() && !ex_->closed()) {
      frames_->use_copy(path);
      pump();
      return;
    }
    if (!path.empty()) ::unlink(path.c_str());
    if (error.empty()) return;
    if (gone) {
      // Removed from the bucket as well: a break in the recording, as an outage is.
      log_event(camera, "play", error + "; the recording goes on after it");
      frames_->pass_over_wanted();
      pump();
      return;
    }
    log_event(camera, "play-failed", error);
    // Never a stream that ends as if the recording did: a refusal before anything was sent, a
    // response cut short after.
    if (!head_sent_)
      ex_->respond(502, "application/json", json_error("the recording from then on could not be read from the bucket: " + error));
    else
      ex_->abort();
  }

  // The recording has run out: the live view, from its first key frame after what was sent.
  void go_live() {
    if (!head_sent_) {
      ex_->respond(404, "application/json", json_error("nothing is recorded from then on"));
      return;
    }
    std::shared_ptr<LiveViewer> viewer;
    auto stream = std::make_shared<LiveStream>(io_, ex_, audio_);
    try {
      viewer = join_channel(*live_.channel, io_, stream);
    } catch (const std::exception &e) {
      log_event(live_.camera->config->name, "live-error", e.what());
    }
    if (!viewer) {
      ex_->end_chunked();
      return;
    }
    stream->start(viewer, true, last_ticks_ + 1, head_audio_);
  }

  net::io_context &io_;
  std::shared_ptr<HttpExchange> ex_;
  Live &live_;
  std::unique_ptr<RecordedFrames> frames_;
  bool audio_;
  std::unique_ptr<LiveMuxer> mux_;
  std::deque<LivePiecePtr> pieces_;
  bool head_sent_ = false;
  bool head_audio_ = false;
  bool sending_ = false;
  bool exhausted_ = false;
  bool fetching_ = false;
  std::string s3_endpoint_;
  int64_t last_ticks_ = 0;
  // Going on with the camera's records after the recording's.
  static constexpr int kFollowTurns = 50;                          // of 20 ms
  static constexpr std::size_t kFollowBytes = std::size_t{16} << 20;  // waiting for the client
  net::steady_timer timer_;
  bool waiting_ = false;
  int waits_ = 0;
  bool ended_ = false;
  bool posted_ = false;
  std::shared_ptr<void> follow_;
  std::deque<LiveChannel::Record> raw_;
  std::size_t raw_bytes_ = 0;
  uint64_t connection_ = 0;
  uint32_t stamp_ = 0;  // the camera's stamp of the latest picture fed
  int64_t ticks_ = 0;   // ... and its time on the output clock
};

// A clip made by the export command in a process of its own (libav, its signals and its
// failures stay there), then sent as the file it made.
class ClipJob : public std::enable_shared_from_this<ClipJob> {
 public:
  ClipJob(net::io_context &io, std::shared_ptr<HttpExchange> ex) : io_(io), ex_(std::move(ex)) {}
  ~ClipJob() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) std::remove(path_.c_str());
    if (!err_path_.empty()) std::remove(err_path_.c_str());
  }

  // s3_endpoint: where the segments stored in a bucket and gone from the disk are read (empty:
  // AWS_ENDPOINT_URL).
  void start(const std::string &index, int64_t from_ms, int64_t to_ms, bool matroska, const std::string &name,
             const std::string &s3_endpoint) {
    char out_template[] = "/tmp/vxavi-clip-XXXXXX";
    const int out = mkstemp(out_template);
    char err_template[] = "/tmp/vxavi-clip-err-XXXXXX";
    const int err = mkstemp(err_template);
    if (out < 0 || err < 0) {
      if (out >= 0) ::close(out);
      if (err >= 0) ::close(err);
      ex_->respond(500, "application/json", json_error(std::string("cannot make a temporary file: ") + std::strerror(errno)));
      return;
    }
    ::close(out);
    ::close(err);
    path_ = std::string(out_template) + (matroska ? ".mkv" : ".mp4");
    std::rename(out_template, path_.c_str());
    err_path_ = err_template;
    type_ = matroska ? "video/x-matroska" : "video/mp4";
    name_ = name;
    std::vector<std::string> args = {"vxavi", "export", "-q", "-y", index, path_, "--from", format_iso8601_local(from_ms),
                                     "--to", format_iso8601_local(to_ms)};
    if (!s3_endpoint.empty()) args.insert(args.end(), {"--s3-endpoint", s3_endpoint});
    auto self = shared_from_this();
    std::thread([self, args] {
      const int status = self->run(args);
      net::post(self->io_, [self, status] { self->done(status); });
    }).detach();
  }

 private:
  int run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void done(int status) {
    if (status != 0) {
      std::string why;
      if (FILE *f = std::fopen(err_path_.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f) != nullptr) why += line;
        std::fclose(f);
      }
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      // The reason is the error line (warnings before it are the log's).
      if (const std::size_t at = why.rfind("vxavi: error: "); at != std::string::npos) why = why.substr(at + 14);
      if (status == kExitStorageFailed) {
        // The bucket holding some of the span did not answer or refused: no file, the reason.
        log_event(name_, "clip-failed", why);
        ex_->respond(502, "application/json", json_error("the clip's segments could not be read from the bucket: " + why));
        return;
      }
      // The span holds nothing (or nothing the export can begin at): no file, a reason.
      ex_->respond(404, "application/json", json_error(why.empty() ? "the clip could not be made" : why));
      return;
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      ex_->respond(500, "application/json", json_error("the clip went missing"));
      return;
    }
    ex_->begin_chunked(200, type_);
    next();
  }

  void next() {
    auto chunk = std::make_shared<std::vector<uint8_t>>(1 << 16);
    const ssize_t n = ::read(fd_, chunk->data(), chunk->size());
    if (n < 0) {
      // Never a clip cut short that looks whole.
      log_event(name_, "clip-failed", std::string("cannot read the clip made: ") + std::strerror(errno));
      ex_->abort();
      return;
    }
    if (n == 0) {
      ex_->end_chunked();
      return;
    }
    chunk->resize(static_cast<std::size_t>(n));
    ex_->send_chunk(chunk, [self = shared_from_this()](bool ok) {
      if (ok) self->next();
    });
  }

  net::io_context &io_;
  std::shared_ptr<HttpExchange> ex_;
  std::string path_, err_path_, type_, name_;
  int fd_ = -1;
};

struct Routes {
  Service &service;
  std::map<std::string, std::unique_ptr<Live>> live;

  explicit Routes(Service &s) : service(s) {}

  void subscribe(Live &l) {
    l.queue = l.camera->frames->subscribe(kChannelQueueBytes, [&l, &io = service.io()] {
      net::post(io, [&l] {
        for (FramePtr f; l.queue->pop(f);)
          l.channel->take(std::shared_ptr<const std::vector<uint8_t>>(f, &f->bytes), f->connection, f->arrival_ms, f->key);
        if (l.queue->dropped() != l.dropped) {
          l.dropped = l.queue->dropped();
          l.channel->lost();
        }
      });
    });
  }

  void handle(const HttpRequest &req, std::shared_ptr<HttpExchange> ex) {
    const std::size_t slash = req.rest.find('/');
    const std::string name = req.rest.substr(0, slash);
    const std::string what = slash == std::string::npos ? "" : req.rest.substr(slash + 1);
    auto it = live.find(name);
    if (it == live.end()) {
      ex->respond(404, "application/json", json_error("there is no camera '" + name + "'"));
      return;
    }
    Live &l = *it->second;
    if (what == "live.mp4") return live_mp4(l, req, ex);
    if (what == "play.mp4") return play_mp4(l, req, ex);
    if (what == "clip.mp4" || what == "clip.mkv") return clip(l, req, ex, what == "clip.mkv");
    if (what == "timeline.svg") return timeline(l, req, ex);
    ex->respond(404, "application/json", json_error("no such view of a camera: '" + what + "'"));
  }

  // ?audio=0: the pictures alone (a muted player, which then need not wait for audio).
  static bool wants_audio(const HttpRequest &req) { return query_value(req.query, "audio") != "0"; }

  void live_mp4(Live &l, const HttpRequest &req, const std::shared_ptr<HttpExchange> &ex) {
    auto stream = std::make_shared<LiveStream>(service.io(), ex, wants_audio(req));
    std::shared_ptr<LiveViewer> viewer;
    try {
      viewer = join_channel(*l.channel, service.io(), stream);
    } catch (const std::exception &e) {
      ex->respond(500, "application/json", json_error(e.what()));
      return;
    }
    if (!viewer) {
      ex->respond(503, "application/json",
                  json_error("camera '" + l.camera->config->name + "' has as many viewers as it takes (" +
                             std::to_string(viewer_limit(l)) + ")"));
      return;
    }
    stream->start(viewer, false);
  }

  void play_mp4(Live &l, const HttpRequest &req, const std::shared_ptr<HttpExchange> &ex) {
    std::string why;
    const std::optional<int64_t> from = query_time(req, "from", &why);
    if (!from) {
      ex->respond(400, "application/json", json_error(why));
      return;
    }
    std::unique_ptr<RecordedFrames> frames;
    try {
      frames = std::make_unique<RecordedFrames>(l.camera->index, *from, true);
    } catch (const std::exception &e) {
      ex->respond(404, "application/json", json_error(e.what()));
      return;
    }
    auto stream = std::make_shared<PlayStream>(service.io(), ex, l, std::move(frames), wants_audio(req));
    stream->read_bucket_at(service.config().s3_endpoint);
    try {
      stream->start();
    } catch (const std::exception &e) {
      ex->respond(500, "application/json", json_error(e.what()));
    }
  }

  void clip(Live &l, const HttpRequest &req, const std::shared_ptr<HttpExchange> &ex, bool matroska) {
    std::string why;
    const std::optional<int64_t> from = query_time(req, "from", &why);
    const std::optional<int64_t> to = from ? query_time(req, "to", &why) : std::nullopt;
    if (!from || !to) {
      ex->respond(400, "application/json", json_error(why));
      return;
    }
    if (*to <= *from || *to - *from > kMaxClipMs) {
      ex->respond(400, "application/json", json_error("a clip is from a time to a later one, at most 24 hours on"));
      return;
    }
    std::make_shared<ClipJob>(service.io(), ex)->start(l.camera->index, *from, *to, matroska, l.camera->config->name,
                                                       service.config().s3_endpoint);
  }

  void timeline(Live &l, const HttpRequest &req, const std::shared_ptr<HttpExchange> &ex) {
    std::string why;
    const std::optional<int64_t> from = query_time(req, "from", &why);
    const std::optional<int64_t> to = from ? query_time(req, "to", &why) : std::nullopt;
    if (!from || !to || *to <= *from) {
      ex->respond(400, "application/json", json_error(why.empty() ? "to must be after from" : why));
      return;
    }
    RecordingTimeline t;
    t.from_ms = *from;
    t.to_ms = *to;
    t.title = l.camera->config->name;
    std::vector<SegmentEntry> segments;
    try {
      segments = read_index(l.camera->index);
    } catch (const std::exception &) {
    }
    std::stable_sort(segments.begin(), segments.end(), [](const SegmentEntry &a, const SegmentEntry &b) { return a.start_ms < b.start_ms; });
    for (const SegmentEntry &e : segments) {
      if (e.removed || e.end_ms < *from || e.start_ms > *to) continue;
      if (!t.recorded.empty() && e.start_ms - t.recorded.back().to_ms <= 1000) t.recorded.back().to_ms = std::max(t.recorded.back().to_ms, e.end_ms);
      else t.recorded.push_back({e.start_ms, e.end_ms, ""});
    }
    // What the index lists between segments is a time without recording; why, its outage lines say.
    std::vector<TimeSpan> listed;
    try {
      for (const OutageEntry &o : read_outages(l.camera->index)) listed.push_back({o.from_ms, o.to_ms, outage_words(o.reason)});
    } catch (const std::exception &) {
    }
    t.outages = timeline_outages(t.recorded, listed, *from, *to);
    for (TimeSpan &o : t.outages)
      if (o.reason.empty()) o.reason = "nothing recorded, no reason listed";
    if (*to - *from <= kKeyFrameWindowMs && !t.recorded.empty()) {
      try {
        RecordedFrames frames(l.camera->index, *from);
        for (RecordedFrame f; frames.next(f) && f.ticks / 90 <= *to;)
          if (f.key) t.key_frames.push_back(f.ticks / 90);
      } catch (const std::exception &) {
      }
    }
    ex->respond(200, "image/svg+xml", recording_timeline_svg(t));
  }

  std::size_t viewer_limit(const Live &l) const { return static_cast<std::size_t>(l.camera->config->viewers); }
};

}  // namespace

void register_live_routes(Service &service) {
  auto routes = std::make_shared<Routes>(service);
  for (const CameraRuntime &cam : service.cameras()) {
    auto l = std::make_unique<Live>();
    l->camera = &cam;
    LiveChannel::Limits limits;
    limits.viewers = static_cast<std::size_t>(cam.config->viewers);
    l->channel = std::make_unique<LiveChannel>(limits);
    routes->subscribe(*l);
    routes->live.emplace(cam.config->name, std::move(l));
  }
  // What a channel keeps for play.mp4 follows the segment closed last (told on the writer's thread).
  service.on_segment_closed([routes, &io = service.io()](const ClosedSegment &c) {
    net::post(io, [routes, camera = c.camera, entry = c.entry] {
      auto it = routes->live.find(camera);
      if (it != routes->live.end()) it->second->channel->segment_closed(entry);
    });
  });
  service.http().route("GET", "/", [](const HttpRequest &, std::shared_ptr<HttpExchange> ex) {
    ex->respond(200, "text/html; charset=utf-8", std::string(reinterpret_cast<const char *>(www::kIndexHtml), www::kIndexHtmlSize));
  });
  service.http().route_prefix("GET", "/cameras/", [routes](const HttpRequest &req, std::shared_ptr<HttpExchange> ex) {
    routes->handle(req, std::move(ex));
  });
}

}  // namespace vxavi::serve
