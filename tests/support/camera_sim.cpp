// camera_sim: network cameras for serve's tests and benchmark. Each camera sends a camera
// stream (an H.264 elementary stream cut into access units, or H.265 when the file's name ends
// in .h265 or .hevc, looped, with G.711 A-law audio) at
// real-time pace over TCP, either listening for the recorder (--listen) or connecting to it
// (--connect), and misbehaves on command. The audio packet sent with every 25th access unit of the
// loop (the first, the 26th, ...) is a loud 1 kHz tone, every other one near silence: a reader
// can tell where the pictures' audio lies.
//
//   camera_sim --video FILE.h264 (--listen ADDR:PORT | --connect HOST:PORT | --fifo DIR) [--count N]
//              [--fps 25] [--no-audio] [--ppm N] [--hostile]
//
// --count N runs N cameras on ports PORT, PORT+1, ... (PORT 0 with --listen: any free ports); --fifo
// writes camera N into the named pipe DIR/N (made here) once a reader has opened it, for a recorder
// that reads standard input (vxavi record - < DIR/N). Commands
// come as lines on standard input, "[CAMERA] COMMAND [ARG]" (CAMERA a number from 0, all when
// left out):
//   drop           end the connection (FIN), after the bytes sent have left
//   reset          end it with a reset (RST), after the bytes sent have left
//   refuse S       end it and refuse connections for S seconds (listen: the port is closed)
//   stall S        send nothing for S seconds, the connection left open
//   junk N         send N bytes that are no record between two records
//   step TICKS     add TICKS (may be negative) to every stamp from now on
//   ppm N          the stamps run N parts per million fast (negative: slow)
//   stats          print the counts
//   quit           end
// The cameras end when standard input does. Every event and every command's completion is one JSON line on standard output:
//   {"event":"listening","camera":0,"port":40001}  {"event":"connected","camera":0,"connection":1}
//   {"event":"disconnected","camera":0,"connection":1,"frames":250,"why":"drop"}
//   {"event":"done","camera":0,"command":"stall"}  {"event":"stats","camera":0,"frames_sent":...}
// A frame counts as sent once its last byte was taken by the system; a connection ends only
// after the system has sent every byte it took (or the peer went away), so the recorder got what
// the counts say unless the peer itself closed the connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "h264/h264_scan.h"
#include "h265/h265_scan.h"
#include "support/camera_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using vxtest::Bytes;

struct Options {
  std::string video;
  std::string host = "127.0.0.1";
  int port = 0;
  bool listen_mode = true;
  std::string fifo_dir;  // --fifo: cameras write into named pipes
  int count = 1;
  double fps = 25;
  bool audio = true;
  double ppm = 0;
  bool hostile = false;
};

std::vector<Bytes> access_units;  // the video, looped

void emit(const std::string &json) {
  std::fputs(json.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Camera {
  int id = 0;
  int port = 0;
  int listen_fd = -1;
  int fd = -1;
  uint64_t connection = 0;
  Bytes out;                         // taken from the frames, not yet by the system
  std::deque<std::size_t> frame_ends;  // offsets in out where a frame's last byte is
  uint64_t frames_this = 0, frames_sent = 0, frames_skipped = 0, junk_sent = 0;
  std::size_t au = 0;                // next access unit
  uint64_t slot = 0;                 // frame slots since the start (the camera's clock)
  double ppm = 0;
  int64_t step = 0;
  Clock::time_point next_frame;
  Clock::time_point stall_until{}, refuse_until{};
  bool stalling = false, refusing = false;
  std::string ending;                // "drop"/"reset"/"refuse": end once out has left
  Clock::time_point reconnect_at{};  // --connect: when to try again
  std::mt19937 rng{1234};
};

Options opt;
std::vector<Camera> cams;

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int open_listener(int port, int *bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, opt.host.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    std::fprintf(stderr, "camera_sim: cannot listen on %s:%d: %s\n", opt.host.c_str(), port, std::strerror(errno));
    std::exit(1);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *bound = ntohs(a.sin_port);
  set_nonblock(fd);
  return fd;
}

void start_connection(Camera &c, int fd) {
  set_nonblock(fd);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c.fd = fd;
  ++c.connection;
  c.frames_this = 0;
  c.out.clear();
  c.frame_ends.clear();
  c.au = 0;  // a connection begins with the stream's first IDR picture
  emit("{\"event\":\"connected\",\"camera\":" + std::to_string(c.id) + ",\"connection\":" + std::to_string(c.connection) + "}");
}

void end_connection(Camera &c, const std::string &why, bool reset) {
  if (c.fd < 0) return;
  if (reset) {
    linger l{1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(c.fd);
  c.fd = -1;
  c.out.clear();
  c.frame_ends.clear();
  emit("{\"event\":\"disconnected\",\"camera\":" + std::to_string(c.id) + ",\"connection\":" + std::to_string(c.connection) +
       ",\"frames\":" + std::to_string(c.frames_this) + ",\"why\":\"" + why + "\"}");
  if (!opt.listen_mode) c.reconnect_at = Clock::now() + std::chrono::milliseconds(200);
}

ssize_t put(int fd, const uint8_t *p, std::size_t n) {
  return opt.fifo_dir.empty() ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
}

// Bytes the system took and has not yet sent.
int unsent(int fd) {
  int n = 0;
  if (ioctl(fd, SIOCOUTQ, &n) != 0) return 0;
  return n;
}

uint32_t stamp_of(const Camera &c) {
  const double ticks = 90000.0 / opt.fps * static_cast<double>(c.slot) * (1.0 + c.ppm * 1e-6);
  return static_cast<uint32_t>(static_cast<int64_t>(std::llround(ticks)) + c.step);
}

void queue_frame(Camera &c) {
  const uint32_t stamp = stamp_of(c);
  const bool marked = c.au % 25 == 0;
  const Bytes &unit = access_units[c.au];
  c.au = (c.au + 1) % access_units.size();
  Bytes rec = vxtest::packet(vxtest::kKindVideo, 0, stamp, unit);
  if (opt.hostile) {
    // Junk, lengths that claim too much, stamps anywhere: none of it may reach another camera.
    std::uniform_int_distribution<int> pick(0, 9);
    const int what = pick(c.rng);
    if (what == 0) rec = vxtest::pseudo_random_bytes(4096, static_cast<uint32_t>(c.slot));
    else if (what == 1) rec = vxtest::packet(vxtest::kKindVideo, 0, stamp, unit, 0x7FFFFFF0);
    else if (what == 2) rec = vxtest::packet(vxtest::kKindVideo, 0, static_cast<uint32_t>(c.rng()), unit);
  }
  c.out.insert(c.out.end(), rec.begin(), rec.end());
  c.frame_ends.push_back(c.out.size());
  if (opt.audio) {
    Bytes pcm(static_cast<std::size_t>(std::lround(8000.0 / opt.fps)));
    // A-law: 0xA5/0x25 the loudest segment's +/- (the tone), 0xD5/0xC5 the two quietest steps.
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = marked ? static_cast<uint8_t>((i / 4) & 1 ? 0x25 : 0xA5) : static_cast<uint8_t>(0xD5 ^ ((i / 8) & 1 ? 0x10 : 0));
    const Bytes a = vxtest::packet(vxtest::kKindAudio, 1, stamp, pcm);
    c.out.insert(c.out.end(), a.begin(), a.end());
  }
}

void flush(Camera &c) {
  std::size_t done = 0;
  while (done < c.out.size()) {
    const ssize_t n = put(c.fd, c.out.data() + done, c.out.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(done));
    end_connection(c, "peer", false);
    return;
  }
  c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(done));
  while (!c.frame_ends.empty() && c.frame_ends.front() <= done) {
    c.frame_ends.pop_front();
    ++c.frames_this;
    ++c.frames_sent;
  }
  for (auto &e : c.frame_ends) e -= done;
}

void command(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
  if (words.empty()) return;
  int only = -1;
  if (std::isdigit(static_cast<unsigned char>(words[0][0]))) {
    only = std::atoi(words[0].c_str());
    words.erase(words.begin());
  }
  if (words.empty()) return;
  const std::string cmd = words[0];
  const std::string arg = words.size() > 1 ? words[1] : "0";
  if (cmd == "quit") {
    for (Camera &c : cams) end_connection(c, "quit", false);
    emit("{\"event\":\"done\",\"command\":\"quit\"}");
    std::exit(0);
  }
  for (Camera &c : cams) {
    if (only >= 0 && c.id != only) continue;
    const auto now = Clock::now();
    if (cmd == "drop" || cmd == "reset") {
      c.ending = cmd;
    } else if (cmd == "refuse") {
      c.ending = "refuse";
      c.refusing = true;
      c.refuse_until = now + std::chrono::milliseconds(static_cast<int64_t>(std::atof(arg.c_str()) * 1000));
      if (opt.listen_mode && c.listen_fd >= 0) {
        close(c.listen_fd);
        c.listen_fd = -1;
      }
      if (!opt.listen_mode) c.reconnect_at = c.refuse_until;
    } else if (cmd == "stall") {
      c.stalling = true;
      c.stall_until = now + std::chrono::milliseconds(static_cast<int64_t>(std::atof(arg.c_str()) * 1000));
    } else if (cmd == "junk") {
      const Bytes j = vxtest::pseudo_random_bytes(static_cast<std::size_t>(std::atol(arg.c_str())), 77);
      c.out.insert(c.out.end(), j.begin(), j.end());
      c.junk_sent += j.size();
    } else if (cmd == "step") {
      c.step += std::atoll(arg.c_str());
    } else if (cmd == "ppm") {
      c.ppm = std::atof(arg.c_str());
    } else if (cmd == "stats") {
      emit("{\"event\":\"stats\",\"camera\":" + std::to_string(c.id) + ",\"frames_sent\":" + std::to_string(c.frames_sent) +
           ",\"frames_skipped\":" + std::to_string(c.frames_skipped) + ",\"connections\":" + std::to_string(c.connection) +
           ",\"connected\":" + (c.fd >= 0 ? "true" : "false") + "}");
      continue;
    } else {
      std::fprintf(stderr, "camera_sim: unknown command '%s'\n", cmd.c_str());
      continue;
    }
    // Commands that take effect at once are done now; the others when they are over.
    if (cmd == "junk" || cmd == "step" || cmd == "ppm")
      emit("{\"event\":\"done\",\"camera\":" + std::to_string(c.id) + ",\"command\":\"" + cmd + "\"}");
  }
}

void try_connect(Camera &c) {
  if (!opt.fifo_dir.empty()) {
    // A pipe's write end opens (without waiting) once its reader is there.
    const int fd = open((opt.fifo_dir + "/" + std::to_string(c.id)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      c.reconnect_at = Clock::now() + std::chrono::milliseconds(50);
      return;
    }
    c.fd = fd;
    ++c.connection;
    c.frames_this = 0;
    c.au = 0;
    emit("{\"event\":\"connected\",\"camera\":" + std::to_string(c.id) + ",\"connection\":" + std::to_string(c.connection) + "}");
    return;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(c.port));
  inet_pton(AF_INET, opt.host.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    c.reconnect_at = Clock::now() + std::chrono::milliseconds(200);
    return;
  }
  start_connection(c, fd);
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "camera_sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--video") opt.video = next();
    else if (a == "--listen" || a == "--connect") {
      opt.listen_mode = a == "--listen";
      const std::string hp = next();
      const auto colon = hp.rfind(':');
      opt.host = hp.substr(0, colon);
      opt.port = std::atoi(hp.substr(colon + 1).c_str());
    } else if (a == "--fifo") {
      opt.listen_mode = false;
      opt.fifo_dir = next();
    } else if (a == "--count") opt.count = std::atoi(next().c_str());
    else if (a == "--fps") opt.fps = std::atof(next().c_str());
    else if (a == "--no-audio") opt.audio = false;
    else if (a == "--ppm") opt.ppm = std::atof(next().c_str());
    else if (a == "--hostile") opt.hostile = true;
    else {
      std::fprintf(stderr, "usage: camera_sim --video FILE.h264 (--listen|--connect ADDR:PORT|--fifo DIR) [--count N] [--fps F] "
                           "[--no-audio] [--ppm N] [--hostile]\n");
      return 2;
    }
  }
  std::ifstream in(opt.video, std::ios::binary);
  const Bytes es{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto ends_with = [&](const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return opt.video.size() >= n && opt.video.compare(opt.video.size() - n, n, suffix) == 0;
  };
  const bool h265 = ends_with(".h265") || ends_with(".hevc");
  for (const auto &s : h265 ? vx::h265::split_access_units(es.data(), es.size()) : vx::h264::split_access_units(es.data(), es.size()))
    access_units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(s.begin), es.begin() + static_cast<std::ptrdiff_t>(s.end));
  if (access_units.empty() || opt.fps <= 0 || opt.count < 1) {
    std::fprintf(stderr, "camera_sim: no access units in '%s'\n", opt.video.c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const auto t0 = Clock::now();
  const auto frame_time = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / opt.fps));
  cams.resize(static_cast<std::size_t>(opt.count));
  for (int i = 0; i < opt.count; ++i) {
    Camera &c = cams[static_cast<std::size_t>(i)];
    c.id = i;
    c.ppm = opt.ppm;
    c.rng.seed(static_cast<uint32_t>(i + 1));
    c.port = opt.port == 0 ? 0 : opt.port + i;
    // The cameras' frames are spread over the frame time, as independent cameras' would be.
    c.next_frame = t0 + frame_time * i / opt.count;
    if (!opt.fifo_dir.empty()) {
      const std::string path = opt.fifo_dir + "/" + std::to_string(i);
      if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "camera_sim: cannot make the pipe %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
      }
    } else if (opt.listen_mode) {
      c.listen_fd = open_listener(c.port, &c.port);
      emit("{\"event\":\"listening\",\"camera\":" + std::to_string(i) + ",\"port\":" + std::to_string(c.port) + "}");
    }
  }
  std::string pending;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (Camera &c : cams) {
      if (c.listen_fd >= 0 && c.fd < 0) fds.push_back({c.listen_fd, POLLIN, 0});
      if (c.fd >= 0) fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    }
    // Wake for the next frame due.
    auto due = Clock::now() + std::chrono::milliseconds(100);
    for (const Camera &c : cams) due = std::min(due, c.next_frame);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
    for (const pollfd &p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == STDIN_FILENO) {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
          // The one who runs the cameras is gone: so are they.
          for (Camera &c : cams) end_connection(c, "quit", false);
          return 0;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          command(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        continue;
      }
      for (Camera &c : cams) {
        if (p.fd == c.listen_fd && c.fd < 0) {
          const int fd = accept4(c.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) start_connection(c, fd);
        } else if (p.fd == c.fd && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          // The recorder sends nothing: readable means it closed the connection.
          char b[256];
          const ssize_t n = recv(c.fd, b, sizeof b, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN)) end_connection(c, "peer", false);
        }
      }
    }
    const auto now = Clock::now();
    for (Camera &c : cams) {
      if (c.stalling && now >= c.stall_until) {
        c.stalling = false;
        emit("{\"event\":\"done\",\"camera\":" + std::to_string(c.id) + ",\"command\":\"stall\"}");
      }
      if (c.refusing && now >= c.refuse_until) {
        c.refusing = false;
        if (opt.listen_mode) {
          c.listen_fd = open_listener(c.port, &c.port);
          emit("{\"event\":\"listening\",\"camera\":" + std::to_string(c.id) + ",\"port\":" + std::to_string(c.port) + "}");
        }
        emit("{\"event\":\"done\",\"camera\":" + std::to_string(c.id) + ",\"command\":\"refuse\"}");
      }
      if (!opt.listen_mode && c.fd < 0 && !c.refusing && now >= c.reconnect_at) try_connect(c);
      // The camera's clock runs whether anyone listens or not.
      while (now >= c.next_frame) {
        c.next_frame += frame_time;
        ++c.slot;
        if (c.fd < 0 || c.stalling || !c.ending.empty()) {
          ++c.frames_skipped;
          c.au = 0;
          continue;
        }
        if (c.out.size() > (8u << 20)) {
          ++c.frames_skipped;  // the recorder does not read: a camera's buffer is not endless
          continue;
        }
        queue_frame(c);
      }
      if (c.fd >= 0 && !c.out.empty()) flush(c);
      if (c.fd >= 0 && !c.ending.empty() && c.out.empty() && unsent(c.fd) == 0) {
        const std::string why = c.ending;
        c.ending.clear();
        end_connection(c, why, why == "reset");
        if (why != "refuse") emit("{\"event\":\"done\",\"camera\":" + std::to_string(c.id) + ",\"command\":\"" + why + "\"}");
      } else if (c.fd < 0 && !c.ending.empty()) {
        const std::string why = c.ending;
        c.ending.clear();
        if (why != "refuse") emit("{\"event\":\"done\",\"camera\":" + std::to_string(c.id) + ",\"command\":\"" + why + "\"}");
      }
    }
  }
}
