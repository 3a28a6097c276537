/*
 * Makes one pass over the records, counting pictures and audio packets and tracking the earliest
 * and latest time, then turns these into an upper estimate of index entries.
 */
#include "muxing/index_room.h"

#include <algorithm>

#include "timing/clip.h"
#include "timing/export_timing.h"
#include "timing/timeline.h"
#include "vx_avi/voice.h"

namespace vxavi {

int64_t index_room(RecordSource &records, uint64_t stream_size) {
  StampClock clock;
  uint64_t frames = 0, audio_packets = 0;
  int64_t lo = 0, hi = 0, last = 0;
  uint32_t last_stamp = 0;
  bool any = false;
  while (records.next_record()) {
    const StreamRecord &r = records.record();
    if (r.is_marker) continue;
    // Audio before the first picture has no stamp to be timed from.
    if (r.is_audio() && !any) continue;
    // Audio on the video's clock, as the export reads it.
    const int64_t t = r.is_audio() ? audio_time(r.time_stamp, last, last_stamp) : clock(r.time_stamp);
    if (r.is_video()) {
      last = t;
      last_stamp = r.time_stamp;
    }
    lo = any ? std::min(lo, t) : t;
    hi = any ? std::max(hi, t) : t;
    any = true;
    if (r.is_video()) ++frames;
    else ++audio_packets;
  }
  const auto packets = static_cast<int64_t>(audio_packets);
  // The smaller of two bounds; without audio packets the second is 0, leaving just the 16 spare
  // AAC frames.
  const int64_t samples = std::min(ticks_to_samples(hi - lo) + packets * VOICE_MAX_SAMPLES,
                                   packets * (VOICE_MAX_SAMPLES + AudioPlacer::kMaxSilence));
  const int64_t aac_frames = samples / 1024 + 16;
  const int64_t room = 65536 + 40 * (static_cast<int64_t>(frames) + aac_frames);
  // Streams under 4 MiB are held to 4 MiB instead: 1000 pictures without audio need 106176 bytes,
  // which passes.
  return room > std::max<int64_t>(static_cast<int64_t>(stream_size), 4 << 20) ? 0 : room;
}

}  // namespace vxavi
