// A camera's live view: its records, as they arrive, into the live muxer, and the muxer's pieces
// into the hub its viewers take them from (output/live_hub.h). The muxer (and with it libav) is
// made when the first viewer comes; until then the channel keeps the records since the newest key
// frame, so that the first viewer, too, begins at once with the picture the camera sent last.
//
// The output clock: 90 kHz ticks of the wall clock from kLiveEpochMs, each connection's run
// anchored at the arrival of its first frame and following the camera's stamps from there (a
// reconnect shows as a jump in time, never as a stall). A player that knows the epoch knows the
// time of day of every frame it shows.
//
// Used from one thread (serve's event loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/export_module.h"
#include "output/live_hub.h"

namespace vxavi {

constexpr int64_t kLiveEpochMs = 1577836800000;  // 2020-01-01T00:00:00Z

// Output clock ticks of a wall-clock time.
inline int64_t live_ticks(int64_t wall_ms) { return (wall_ms - kLiveEpochMs) * 90; }

using LiveMuxerFactory = std::function<std::unique_ptr<LiveMuxer>(LivePieceSink)>;

class LiveChannel {
 public:
  struct Limits {
    std::size_t viewers = 8;                         // at a time
    std::size_t viewer_bytes = std::size_t{8} << 20;  // queued for one viewer beyond the backlog
    std::size_t backlog_bytes = std::size_t{64} << 20;  // kept from the newest key frame on
  };
  // factory: where the muxer comes from (the export module's, unless a test says otherwise).
  explicit LiveChannel(Limits limits, LiveMuxerFactory factory = nullptr);
  ~LiveChannel();

  // One whole record (the packet with its header: a picture or audio) from the camera's
  // connection number connection, arrived at arrival_ms on the system clock; key: a picture a
  // player may begin at.
  void take(std::shared_ptr<const std::vector<uint8_t>> packet, uint64_t connection, int64_t arrival_ms, bool key);

  // A new viewer (nullptr past the limit), beginning with the newest key frame's pieces; wake as
  // for LiveHub::join. Makes the muxer when it is the first; throws Failure when it cannot.
  std::shared_ptr<LiveViewer> join(std::function<void()> wake);

  // The MIME type of the current run (empty before the first key frame reached a muxer).
  std::string mime_type() const;
  std::size_t viewers();
  bool muxing() const { return mux_ != nullptr; }

 private:
  struct Record {
    std::shared_ptr<const std::vector<uint8_t>> packet;
    uint64_t connection;
    int64_t arrival_ms;
  };
  void mux(const Record &r);

  Limits limits_;
  LiveMuxerFactory factory_;
  LiveHub hub_;
  std::unique_ptr<LiveMuxer> mux_;
  std::vector<Record> backlog_;  // until the muxer is made: from the newest key frame on
  std::size_t backlog_size_ = 0;
  bool have_connection_ = false;
  uint64_t connection_ = 0;
  int64_t arrival_ms_ = 0;  // of the record being muxed
  int64_t audio_ms_ = -1;   // when the camera's latest audio record came
};

}  // namespace vxavi
