// A camera's live fragmented MP4 and its viewers: the pieces (init segments and one fragment per
// frame, muxing/live_fragments.h) are made once per camera and shared by every viewer, each of
// which takes them from a queue of its own. A viewer begins at once with the current init segment
// and the fragments since the newest key frame, so that its first picture needs no wait for the
// next one. A viewer whose queue passes its bound loses what it has queued and goes on at the
// next key frame: a slow viewer never holds back the camera or another viewer, and what it gets
// always decodes (a viewer that begins at a key frame of an open group never gets the leading
// pictures behind it that refer to the group before: LiveStart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vxavi {

struct LivePiece {
  bool init = false;  // an init segment; else the fragment of one frame
  bool key = false;   // a fragment whose frame a player may begin at (every init counts as key)
  // A fragment of a leading picture that refers to the group before the key frame in front of
  // it (input/video_codec.h: LeadingPictures): for a viewer that had that group, never for one
  // that begins at that key frame.
  bool leading = false;
  int64_t pts = 0;    // presentation time in 90 kHz ticks of the output clock (an init: its run's first frame)
  uint64_t run = 0;   // which run (init segment) the piece belongs to, from 1
  int64_t made_ms = 0;  // system clock when the piece was made (for the viewers' latency)
  std::string mime;     // an init segment: its run's MIME type with the codec, for a player to check
  // An init segment: its run has an audio track; a fragment: the audio track's.
  bool audio = false;
  std::vector<uint8_t> bytes;
  // An init segment with an audio track: the same without it, and its type, for a viewer that
  // takes the pictures alone (leaving out the audio fragments).
  std::vector<uint8_t> video_bytes;
  std::string video_mime;
};
using LivePiecePtr = std::shared_ptr<const LivePiece>;

// Where a viewer begins in the pieces: at a key fragment, without the leading pictures behind it
// that refer to the group before it.
class LiveStart {
 public:
  // The next key fragment is where the viewer begins (again).
  void restart() { starting_ = true; }
  // Whether the piece, the next one the viewer would get, is for it.
  bool takes(const LivePiece &p) {
    if (p.init) return true;
    if (p.key) {
      behind_start_ = starting_;
      starting_ = false;
      return true;
    }
    return !(p.leading && behind_start_);
  }

 private:
  bool starting_ = true;
  bool behind_start_ = false;  // behind the key fragment the viewer began at
};

class LiveViewer {
 public:
  // The oldest piece queued; false when none waits.
  bool pop(LivePiecePtr &p);
  // Times the viewer was moved ahead to a key frame because its queue passed the bound.
  uint64_t skips() const;
  // Fragments it never got (lost with the queue, or before the key frame it went on at).
  uint64_t dropped() const;
  std::size_t queued_bytes() const;

 private:
  friend class LiveHub;
  void offer(const LivePiecePtr &init, const LivePiecePtr &p);
  void push(const LivePiecePtr &p);
  mutable std::mutex m_;
  std::deque<LivePiecePtr> q_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_ = 0;
  bool need_key_ = false;
  LiveStart start_;
  uint64_t queued_run_ = 0;     // the run of the latest init segment queued
  uint64_t delivered_run_ = 0;  // the run of the latest init segment taken
  uint64_t skips_ = 0;
  uint64_t dropped_ = 0;
  std::function<void()> wake_;
};

class LiveHub {
 public:
  // At most max_viewers viewers at a time; at most max_backlog bytes kept from the newest key
  // frame on (a camera without key frames for longer leaves new viewers to wait for the next).
  explicit LiveHub(std::size_t max_viewers, std::size_t max_backlog = std::size_t{64} << 20)
      : max_viewers_(max_viewers), max_backlog_(max_backlog) {}

  // A viewer whose queue holds the current init segment and the fragments since the newest key
  // frame, then everything published, up to max_bytes beyond that backlog. wake is called on the
  // publisher's thread when a piece was queued (it must only post work elsewhere). nullptr when
  // max_viewers viewers are there. The viewer leaves when the last shared_ptr to it goes.
  std::shared_ptr<LiveViewer> join(std::size_t max_bytes, std::function<void()> wake);
  // Never blocks on a viewer.
  void publish(LivePiece &&piece);

  std::size_t viewers();
  std::size_t backlog_bytes();
  // Whether a viewer that joins now begins at once (an init segment and a key frame are kept).
  bool ready();

 private:
  std::size_t live_viewers();  // under m_
  std::mutex m_;
  std::size_t max_viewers_;
  std::size_t max_backlog_;
  LivePiecePtr init_;
  std::vector<LivePiecePtr> backlog_;  // from the newest key fragment on
  std::size_t backlog_bytes_ = 0;
  std::vector<std::weak_ptr<LiveViewer>> viewers_;
};

}  // namespace vxavi
