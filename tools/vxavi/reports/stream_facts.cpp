#include "reports/stream_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/tool.h"
#include "input/timeline.h"

namespace vxavi {

namespace {

constexpr std::size_t kListedJunk = 20;   // junk spans listed by position (all are counted)
constexpr std::size_t kHeldAudio = 4096;  // audio packets before the first frame shown in the timeline

}  // namespace

StreamFacts read_stream_facts(std::FILE *f, const std::vector<uint8_t> &first) {
  StreamFacts s;
  StreamReader reader;
  // Video and audio stamps on clocks of their own: an audio stamp says nothing of the video's
  // wraps or span (cameras often stamp audio 0).
  StampClock clock, audio_clock;
  bool have_origin = false;
  int64_t origin = 0;
  std::vector<uint8_t> piece(65536);
  // Bytes per second of stream time, and whether audio came in that second.
  auto add_bytes = [&](int64_t t, uint64_t bytes, bool audio) {
    SecondFacts &second = s.seconds[std::max<int64_t>(t, 0) / kTicksPerSecond];
    second.bytes += bytes;
    if (audio) second.audio = true;
  };
  std::vector<std::pair<int64_t, bool>> held_audio;  // audio before the first frame
  auto take = [&](const StreamRecord &r) {
    if (r.is_marker) {
      ++(r.bytes[3] == kMarkerCodeB6 ? s.markers_b6 : s.markers_c6);
      return;
    }
    ++s.packets;
    ++s.by_kind[r.kind];
    if (r.is_audio()) {
      const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
      ++s.audio_kinds[kind.name];
      s.audio_samples += static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
      if (!s.have_audio_stamp) s.first_audio_stamp = r.time_stamp;
      s.have_audio_stamp = true;
      s.last_audio_stamp = r.time_stamp;
      const int64_t abs = audio_clock(r.time_stamp);
      if (have_origin) add_bytes(abs - origin, r.size, true);
      else if (held_audio.size() < kHeldAudio) held_audio.emplace_back(abs, r.size > 0);
      return;
    }
    if (!r.is_video()) return;
    const uint64_t backwards_before = clock.backwards();
    const int64_t abs = clock(r.time_stamp);
    if (clock.backwards() > backwards_before && s.backwards_at.size() < kListedJunk) s.backwards_at.push_back(r.offset);
    if (!s.have_stamp) {
      s.first_stamp = r.time_stamp;
      s.have_stamp = true;
    }
    s.last_stamp = r.time_stamp;
    if (!have_origin) {
      have_origin = true;
      origin = abs;
      for (const auto &[t, any] : held_audio) add_bytes(t - origin, 0, any);
      held_audio.clear();
    }
    const int64_t t = abs - origin;
    ++s.frames;
    if (r.payload_length == 0) ++s.empty_frames;
    s.codec.observe(r.payload, r.payload_length);
    if (video_frame_is_key(s.codec.codec, r.payload, static_cast<int32_t>(r.payload_length))) {
      s.key_frames.push_back(t);
      s.key_frame_index.push_back(s.frames - 1);
    }
    if (s.codec.codec == VideoCodec::kH265) {
      if (!s.hevc_sps.valid) {
        const hevc::ParameterSetSpans sets = hevc::find_parameter_sets(r.payload, r.payload_length);
        if (sets.sps.end > sets.sps.begin)
          s.hevc_sps = hevc::parse_sps(r.payload + sets.sps.begin, sets.sps.end - sets.sps.begin);
      }
    } else if (!s.sps.valid) {
      const ParameterSetSpans sets = find_parameter_sets(r.payload, r.payload_length);
      if (sets.sps.end > sets.sps.begin) s.sps = parse_sps(r.payload + sets.sps.begin, sets.sps.end - sets.sps.begin);
    }
    s.times.push_back(t);
    add_bytes(t, r.size, false);
  };
  auto consume = [&](const uint8_t *data, std::size_t n) {
    s.bytes += n;
    reader.push(data, n);
    for (;;) {
      StreamRecord r;
      const StreamReader::Result res = reader.next(r);
      if (res == StreamReader::Result::Record) {
        take(r);
        continue;
      }
      if (res == StreamReader::Result::NeedMore) break;
      // Bytes that are no record, looked past by the reader: counted.
      const SkippedSpan &skip = reader.skipped();
      if (s.junk.empty() || s.junk.back().offset + s.junk.back().length != skip.offset)
        s.junk.push_back({skip.offset, 0});
      s.junk.back().length += skip.size;
      s.junk_bytes += skip.size;
    }
  };
  if (!first.empty()) consume(first.data(), first.size());
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
    if (n == 0) {
      if (std::ferror(f)) throw Failure(std::string("read failed: ") + std::strerror(errno));
      break;
    }
    consume(piece.data(), n);
  }
  s.trailing_bytes = reader.held();
  s.wraps = clock.wraps();
  s.backwards = clock.backwards();
  s.gaps = stream_gaps(s.times);
  return s;
}

}  // namespace vxavi
