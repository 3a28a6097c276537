/*
 * Appends each scheduled packet to one growing byte vector, taking its payload from the video or
 * the audio by the packet's index, and counts key pictures as it writes their markers.
 */
#include "output/stream_builder.h"

#include "tool_surface.h"

namespace vxavi {

BuiltStream build_camera_stream(const ElementaryStream &video, const std::vector<std::vector<uint8_t>> &audio,
                                uint8_t audio_coding, const std::vector<ScheduledPacket> &order, uint32_t start_time) {
  BuiltStream out;
  out.bytes = marker_record(kMarkerCodeB6);
  for (const ScheduledPacket &t : order) {
    // With start_time 4294967000, a packet at tick 500 is stamped 204.
    const auto ts = static_cast<uint32_t>(t.ticks + start_time);  // the 32-bit clock wraps
    if (t.video) {
      if (video.key_picture(t.index)) {
        const std::vector<uint8_t> m = marker_record(kMarkerCodeC6);
        out.bytes.insert(out.bytes.end(), m.begin(), m.end());
        // The conditional picks the counter itself, so each marker raises exactly one of the two.
        ++(video.random_access(t.index) ? out.random_access : out.recovery_points);
      }
      append_packet(out.bytes, kPacketKindVideo, 0, ts, video.unit_data(t.index), video.unit_size(t.index));
    } else {
      const std::vector<uint8_t> &p = audio[t.index];
      append_packet(out.bytes, kPacketKindAudio, audio_coding, ts, p.data(), p.size());
    }
  }
  return out;
}

}  // namespace vxavi
