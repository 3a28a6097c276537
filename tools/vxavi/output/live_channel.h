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
// The channel also keeps the camera's records since the last frame of its newest closed segment
// (those the segment being written holds, up to a bound): a recording's view that reaches the
// end of what the index lists goes on from them with the very next frame, and then with the
// records as they come, so that nothing is left out or shown twice where the recording meets
// the live view.
//
// Used from one thread (serve's event loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/export_module.h"
#include "output/live_hub.h"
#include "output/segments.h"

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
    // Kept since the newest closed segment: a segment being written that holds more (a long
    // segment, a high rate) leaves a recording's view to go on live at a key frame instead.
    std::size_t recent_bytes = std::size_t{8} << 20;
  };
  // A record as the camera sent it.
  struct Record {
    std::shared_ptr<const std::vector<uint8_t>> packet;
    uint64_t connection;
    int64_t arrival_ms;
  };
  using Follower = std::function<void(const Record &)>;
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

  // The camera's writer closed and listed a segment: what is kept from now on follows its last
  // frame.
  void segment_closed(const SegmentEntry &e);
  // Records were lost on their way to the channel: what is kept has a hole.
  void lost();
  // The records since the last frame of the segment listed as file, all of them (into out, with
  // the connection that frame came on), and from now on every record as it comes (to follow,
  // until the handle goes); nullptr when they are not all kept (file is not the newest segment
  // closed, or more came since than the bound keeps).
  std::shared_ptr<void> follow_after(const std::string &file, std::vector<Record> &out, uint64_t *connection, Follower follow);

  // The MIME type of the current run (empty before the first key frame reached a muxer).
  std::string mime_type() const;
  std::size_t viewers();
  bool muxing() const { return mux_ != nullptr; }

 private:
  void mux(const Record &r);
  void keep(const Record &r, const StreamRecord &cut, bool whole_record);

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
  std::deque<Record> recent_;     // since the newest closed segment's last frame (when whole_)
  std::size_t recent_size_ = 0;
  bool whole_ = false;            // recent_ holds every record since then
  std::string after_;             // that segment's file
  uint64_t after_connection_ = 0;
  bool in_closed_ = false;        // the records coming are still the closed segment's (its last audio)
  bool pending_ = false;          // its last frame has not come yet: stamp
  uint32_t pending_stamp_ = 0;
  std::string pending_file_;
  std::vector<std::weak_ptr<Follower>> followers_;
};

}  // namespace vxavi
