// inspect: what a camera stream or an AVI recording holds, as text, as JSON, and (for a stream)
// as an SVG timeline.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reports/inspect.h"
#include "output/output_guard.h"
#include "reports/report.h"
#include "input/timeline.h"
#include "cli/tool.h"

namespace vxavi {

namespace {

// The same cap bounds the list of backward stamps, both while it is gathered and when it is
// printed.
constexpr std::size_t kListedJunk = 20;  // junk spans listed by position (all are counted)
constexpr std::size_t kHeldAudio = 4096;  // audio packets before the first frame shown in the timeline
constexpr std::size_t kHeaderArea = avi::kHeaderAreaSize;  // a recording's header area
constexpr uint32_t kAvifHasIndex = 0x10;                      // avih dwFlags: the file has idx1

double seconds_of(int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// f may be null, and stays null when the input is standard input, so that stream is not closed
// here.
struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

// One pass over the stream. first holds bytes the caller has already taken from f to recognise the
// input; they are parsed ahead of the rest, so f needs no seek and may be a pipe. Offsets
// therefore count from the start of first. A read error throws Failure; the end of the data does
// not.
StreamFacts read_stream_facts(std::FILE *f, const std::vector<uint8_t> &first) {
  StreamFacts s;
  StreamReader reader;
  // Video and audio stamps on clocks of their own: an audio stamp says nothing of the video's
  // wraps or span (cameras often stamp audio 0).
  StampClock clock, audio_clock;
  // The origin is the first video packet's time on the video clock. Frame times, key frame times
  // and the per-second buckets all count from it.
  bool have_origin = false;
  int64_t origin = 0;
  std::vector<uint8_t> piece(65536);
  // Bytes per second of stream time, and whether audio came in that second.
  auto add_bytes = [&](int64_t t, uint64_t bytes, bool audio) {
    // Times before the origin are clamped into second 0. A time of 2.5 seconds falls in second 2.
    // Indexing creates the entry, so a second with no entry is one in which nothing was added.
    SecondFacts &second = s.seconds[std::max<int64_t>(t, 0) / kTicksPerSecond];
    second.bytes += bytes;
    if (audio) second.audio = true;
  };
  // These wait because their second cannot be told before a frame sets the origin. Past kHeldAudio
  // they are left out of the timeline only; packet, kind and sample counts are already taken by
  // then.
  std::vector<std::pair<int64_t, bool>> held_audio;  // audio before the first frame
  auto take = [&](const StreamRecord &r) {
    // Markers are counted apart and leave here, so they do not add to packets, by_kind or the
    // bytes per second.
    if (r.is_marker) {
      ++(r.bytes[3] == kMarkerCodeB6 ? s.markers_b6 : s.markers_c6);
      return;
    }
    ++s.packets;
    ++s.by_kind[r.kind];
    if (r.is_audio()) {
      const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
      ++s.audio_kinds[kind.name];
      // The audio's length is built up from what each payload decodes to, not from its stamps, so
      // wrong or zero audio stamps do not disturb it.
      s.audio_samples += static_cast<uint64_t>(audio_samples_for_payload(r.payload_length, r.audio_coding));
      if (!s.have_audio_stamp) s.first_audio_stamp = r.time_stamp;
      s.have_audio_stamp = true;
      s.last_audio_stamp = r.time_stamp;
      // The clock keeps state from stamp to stamp, so it is fed every audio packet, also those
      // that come before the origin is known.
      const int64_t abs = audio_clock(r.time_stamp);
      if (have_origin) add_bytes(abs - origin, r.size, true);
      else if (held_audio.size() < kHeldAudio) held_audio.emplace_back(abs, r.size > 0);
      return;
    }
    // Packets that are neither audio nor video end here, counted in packets and by_kind only.
    if (!r.is_video()) return;
    // The clock only tells a running total of backward stamps. Comparing the total before and
    // after the call shows whether this very packet stepped back, so the copy must be taken before
    // the clock is called.
    const uint64_t backwards_before = clock.backwards();
    const int64_t abs = clock(r.time_stamp);
    if (clock.backwards() > backwards_before && s.backwards_at.size() < kListedJunk) s.backwards_at.push_back(r.offset);
    if (!s.have_stamp) {
      s.first_stamp = r.time_stamp;
      s.have_stamp = true;
    }
    s.last_stamp = r.time_stamp;
    // The first frame gets time 0. Held audio is then placed with 0 bytes: it marks its seconds as
    // having audio but does not add to the bitrate.
    if (!have_origin) {
      have_origin = true;
      origin = abs;
      for (const auto &[t, any] : held_audio) add_bytes(t - origin, 0, any);
      held_audio.clear();
    }
    const int64_t t = abs - origin;
    // Counted before the key frame test below, which stores frames - 1 as a zero-based index: the
    // first frame makes the count 1 and its index 0.
    ++s.frames;
    if (r.payload_length == 0) ++s.empty_frames;
    // The codec has to see the payload before the key frame test and the parameter set search, as
    // both go by the codec known at that moment.
    s.codec.observe(r.payload, r.payload_length);
    if (video_frame_is_key(s.codec.codec, r.payload, static_cast<int32_t>(r.payload_length))) {
      s.key_frames.push_back(t);
      s.key_frame_index.push_back(s.frames - 1);
    }
    // Parameter sets are searched for in each frame until one parses as valid; after that the
    // search is skipped. Whatever is not recognised as H.265 takes the other branch.
    if (s.codec.codec == VideoCodec::kH265) {
      if (!s.hevc_sps.valid) {
        const hevc::ParameterSetSpans sets = hevc::find_parameter_sets(r.payload, r.payload_length);
        if (sets.sps.end > sets.sps.begin)
          s.hevc_sps = hevc::parse_sps(r.payload + sets.sps.begin, sets.sps.end - sets.sps.begin);
      }
    } else if (!s.sps.valid) {
      // An empty span means this frame carries no SPS, so the next frame is tried.
      const ParameterSetSpans sets = find_parameter_sets(r.payload, r.payload_length);
      if (sets.sps.end > sets.sps.begin) s.sps = parse_sps(r.payload + sets.sps.begin, sets.sps.end - sets.sps.begin);
    }
    // One time per video packet, in order of arrival, so times has as many entries as frames
    // counts and a key frame index is also a position in it.
    s.times.push_back(t);
    add_bytes(t, r.size, false);
  };
  // Pushes a piece into the reader, then draws records until it asks for more. A record split
  // between two pieces stays in the reader and comes out once the rest is pushed, so the piece
  // size does not matter.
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
      // The reader may report one run of junk in several parts. A part that starts where the last
      // span ends extends it: 10 bytes at 100 and then 5 at 110 give one span of 15 at 100.
      // Otherwise a span of length 0 is opened and filled just below.
      if (s.junk.empty() || s.junk.back().offset + s.junk.back().length != skip.offset)
        s.junk.push_back({skip.offset, 0});
      s.junk.back().length += skip.size;
      s.junk_bytes += skip.size;
    }
  };
  if (!first.empty()) consume(first.data(), first.size());
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    if (n == 0) {
      if (std::ferror(f)) throw Failure(std::string("read failed: ") + std::strerror(errno));
      break;
    }
    consume(piece.data(), n);
  }
  // What the reader still holds once the input has ended is a record that was never completed. It
  // is reported apart from the junk.
  s.trailing_bytes = reader.held();
  s.wraps = clock.wraps();
  s.backwards = clock.backwards();
  s.gaps = stream_gaps(s.times);
  return s;
}

namespace {

Value min_avg_max(double lo, double avg, double hi) {
  Value v;
  v.set("min", Value::real(lo));
  v.set("avg", Value::real(avg));
  v.set("max", Value::real(hi));
  return v;
}

// Value::set hands back the stored child, which is then filled in place. Each child is finished
// before its parent gets another key, so no reference has to outlive a later set on the same
// parent; keep that order when adding keys.
Value stream_report(const std::string &path, const StreamFacts &s) {
  Value r;
  r.set("file", Value::text(path));
  r.set("type", Value::text("camera stream"));
  r.set("bytes", Value::integer(static_cast<int64_t>(s.bytes)));
  Value &rec = r.set("records", Value::object());
  rec.set("markers_b6", Value::integer(static_cast<int64_t>(s.markers_b6)));
  rec.set("markers_c6", Value::integer(static_cast<int64_t>(s.markers_c6)));
  rec.set("packets", Value::integer(static_cast<int64_t>(s.packets)));
  Value &kinds = rec.set("packets_by_kind", Value::object());
  for (const auto &[kind, count] : s.by_kind) kinds.set(std::to_string(kind), Value::integer(static_cast<int64_t>(count)));
  Value &junk = r.set("not_records", Value::object());
  junk.set("bytes", Value::integer(static_cast<int64_t>(s.junk_bytes)));
  junk.set("spans", Value::integer(static_cast<int64_t>(s.junk.size())));
  Value &at = junk.set("at", Value::list());
  for (std::size_t i = 0; i < s.junk.size() && i < kListedJunk; ++i) {
    Value span;
    span.set("offset", Value::integer(static_cast<int64_t>(s.junk[i].offset)));
    span.set("bytes", Value::integer(static_cast<int64_t>(s.junk[i].length)));
    at.push(std::move(span));
  }
  junk.set("incomplete_at_end", Value::integer(static_cast<int64_t>(s.trailing_bytes)));

  Value &v = r.set("video", Value::object());
  v.set("codec", Value::text(codec_id_name(s.codec.codec)));
  v.set("frames", Value::integer(static_cast<int64_t>(s.frames)));
  v.set("empty_frames", Value::integer(static_cast<int64_t>(s.empty_frames)));
  v.set("key_frames", Value::integer(static_cast<int64_t>(s.key_frames.size())));
  // A GOP's length is the distance between key frame indices. Key frames at 0, 25 and 50 in 60
  // frames give 25, 25 and 10, an average of 20. Frames before the first key frame belong to no
  // GOP, and without key frames gop_frames is left out.
  std::vector<uint64_t> gops;
  for (std::size_t i = 1; i < s.key_frame_index.size(); ++i) gops.push_back(s.key_frame_index[i] - s.key_frame_index[i - 1]);
  if (!s.key_frame_index.empty()) gops.push_back(s.frames - s.key_frame_index.back());  // the last, open GOP
  if (!gops.empty()) {
    uint64_t sum = 0;
    for (uint64_t g : gops) sum += g;
    v.set("gop_frames", min_avg_max(static_cast<double>(*std::min_element(gops.begin(), gops.end())),
                                    static_cast<double>(sum) / static_cast<double>(gops.size()),
                                    static_cast<double>(*std::max_element(gops.begin(), gops.end()))));
  }
  if (s.sps.valid) {
    v.set("width", Value::integer(s.sps.width));
    v.set("height", Value::integer(s.sps.height));
    const char *profile = profile_name(s.sps);
    v.set("profile", Value::text(profile != nullptr ? profile : "profile " + std::to_string(s.sps.profile_idc)));
    // H.264 stores the level times ten: 31 is level 3.1.
    v.set("level", Value::real(s.sps.level_idc / 10.0, 1));
  }
  if (s.hevc_sps.valid) {
    const hevc::SpsInfo &h = s.hevc_sps;
    v.set("width", Value::integer(h.width));
    v.set("height", Value::integer(h.height));
    const char *profile = hevc::profile_name(h);
    v.set("profile", Value::text(profile != nullptr ? profile : "profile " + std::to_string(h.profile_idc)));
    v.set("tier", Value::text(h.high_tier ? "High" : "Main"));
    // H.265 stores the level times thirty: 93 is level 3.1.
    v.set("level", Value::real(h.level_idc / 30.0));
    static constexpr const char *kChroma[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    // The mask keeps the index inside the four names whatever was parsed.
    v.set("chroma", Value::text(kChroma[h.chroma_format_idc & 3]));
    v.set("bit_depth", Value::integer(h.bit_depth_luma));
    if (h.interlaced_source) v.set("interlaced_source", Value::flag(true));
  }
  if (s.have_stamp) {
    v.set("first_stamp", Value::integer(s.first_stamp));
    v.set("last_stamp", Value::integer(s.last_stamp));
  }
  // From the first frame's stamp to the last one's, so the last frame's own display time is not in
  // it, and a single frame gives 0.
  const int64_t span = s.times.empty() ? 0 : s.times.back() - s.times.front();
  v.set("duration_s", Value::real(seconds_of(span)));
  const RateRange rate = frame_rates(s.times);
  v.set("rate_fps", min_avg_max(rate.min, rate.avg, rate.max));
  const int64_t median = median_interval(s.times);
  v.set("median_interval_ticks", Value::integer(median));
  // The gaps record fills with empty frames, and the jumps it leaves as they are.
  auto gap_list = [](const std::vector<Gap> &gaps) {
    Value list = Value::list();
    for (const Gap &gap : gaps) {
      Value item;
      item.set("at_s", Value::real(seconds_of(gap.at)));
      item.set("length_s", Value::real(seconds_of(gap.length)));
      item.set("frame", Value::integer(static_cast<int64_t>(gap.frame)));
      if (gap.missing > 0) item.set("missing", Value::integer(gap.missing));
      list.push(std::move(item));
    }
    return list;
  };
  v.set("gaps", gap_list(s.gaps.gaps));
  v.set("missing_frames", Value::integer(s.gaps.missing));
  v.set("discontinuities", gap_list(s.gaps.discontinuities));
  v.set("stamps_backwards", Value::integer(static_cast<int64_t>(s.backwards)));
  Value &back = v.set("stamps_backwards_at", Value::list());  // stream offsets of those packets
  for (std::size_t i = 0; i < s.backwards_at.size() && i < kListedJunk; ++i)
    back.push(Value::integer(static_cast<int64_t>(s.backwards_at[i])));
  v.set("stamp_wraps", Value::integer(static_cast<int64_t>(s.wraps)));

  if (!s.seconds.empty()) {
    // Whole seconds only: the last one is cut short by the end of the stream. A second with no
    // entry had no bytes.
    const int64_t count = s.seconds.rbegin()->first + 1;
    // With entries up to second 9, count is 10 and seconds 0 to 8 are measured. A stream that lies
    // within one second has nothing else to go by, so its cut second is used as it is.
    const int64_t whole = std::max<int64_t>(1, count - (count > 1 ? 1 : 0));
    // The first frame lies at time 0, so second 0 has an entry whenever there are any, and lo does
    // not keep its starting value.
    uint64_t lo = UINT64_MAX, hi = 0, sum = 0;
    int64_t listed = 0;
    for (const auto &[second, facts] : s.seconds) {
      if (second >= whole) break;
      ++listed;
      lo = std::min(lo, facts.bytes);
      hi = std::max(hi, facts.bytes);
      sum += facts.bytes;
    }
    // Fewer entries than seconds means some second was silent, so the minimum is 0. Entries 0, 1,
    // 3 and 4 give whole 4 but only 3 listed; the average still divides by 4, counting the silent
    // second.
    if (listed < whole) lo = 0;
    r.set("bitrate_kbit_s", min_avg_max(static_cast<double>(lo) * 8 / 1000, static_cast<double>(sum) * 8 / 1000 / static_cast<double>(whole),
                                        static_cast<double>(hi) * 8 / 1000));
  }

  Value &a = r.set("audio", Value::object());
  uint64_t audio_packets = 0;
  Value &ak = a.set("kinds", Value::object());
  for (const auto &[name, count] : s.audio_kinds) {
    ak.set(name, Value::integer(static_cast<int64_t>(count)));
    audio_packets += count;
  }
  a.set("packets", Value::integer(static_cast<int64_t>(audio_packets)));
  // Samples are taken at 8000 a second.
  a.set("duration_s", Value::real(static_cast<double>(s.audio_samples) / 8000.0));
  if (s.have_audio_stamp) {
    a.set("first_stamp", Value::integer(s.first_audio_stamp));
    a.set("last_stamp", Value::integer(s.last_audio_stamp));
  }
  // Against the video's span plus the last frame's own interval: a stream whose audio runs as
  // long as its video gives 0.
  const double video_length = seconds_of(span + (s.times.size() > 1 ? median : 0));
  // 250 frames 40 ms apart span 9.96 s, and the median interval makes that 10 s; 80000 audio
  // samples are also 10 s, so the result is 0. A positive result means more audio than video.
  // Without frames it is the audio's whole length.
  a.set("minus_video_s", Value::real(static_cast<double>(s.audio_samples) / 8000.0 - (s.frames > 0 ? video_length : 0)));
  return r;
}

struct AviFacts {
  Value report;
  bool closed = false;
};

// The file's bytes, mapped.
struct View {
  // Only borrowed: whoever maps or reads the bytes must keep them until the report is built.
  const uint8_t *p = nullptr;
  std::size_t n = 0;
  std::size_t size() const { return n; }
  const uint8_t *data() const { return p; }
  const uint8_t *begin() const { return p; }
};

// Reads past the end give 0, and tag_at gives an empty string that matches no tag, so a file cut
// short inside a header yields zeros and failed comparisons instead of a read outside the view.
uint32_t get32(const View &b, std::size_t o) { return o + 4 <= b.size() ? load_le32(b.data() + o) : 0; }
uint16_t get16(const View &b, std::size_t o) { return o + 2 <= b.size() ? load_le16(b.data() + o) : 0; }
std::string tag_at(const View &b, std::size_t o) {
  return o + 4 <= b.size() ? std::string(reinterpret_cast<const char *>(b.data() + o), 4) : std::string();
}

// Works in three steps: read the header lists, walk the movi chunks as they really lie in the
// file, then compare the index against those chunks. A zeroed header skips the first step, so the
// report then has no header part. Any other start than an AVI's throws Failure.
Value avi_report(const std::string &path, const View &b) {
  Value r;
  r.set("file", Value::text(path));
  r.set("type", Value::text("AVI"));
  r.set("bytes", Value::integer(static_cast<int64_t>(b.size())));
  const bool zero_header = b.size() >= kHeaderArea && std::all_of(b.begin(), b.begin() + kHeaderArea, [](uint8_t x) { return x == 0; });
  // A recording still open (or killed) has a zero header area or the header of its last
  // checkpoint, which tells no index; only the close writes the index and says so.
  bool has_index_flag = false;
  // The chunks of movi: from the movi list when the header says where it is, else from 2048.
  std::size_t movi_begin = kHeaderArea, movi_end = b.size();
  std::size_t idx1 = 0;
  Value hdr;
  Value afmt;
  int streams = 0;
  if (!zero_header) {
    if (tag_at(b, 0) != "RIFF" || tag_at(b, 8) != "AVI ") throw Failure("'" + path + "' is neither a camera stream nor an AVI file");
    // Starts after "RIFF", its size and "AVI ". Each chunk is an 8-byte head plus its data, padded
    // to an even length: a size of 5 moves p by 14.
    for (std::size_t p = 12; p + 8 <= b.size();) {
      const std::string tag = tag_at(b, p);
      const uint32_t size = get32(b, p + 4);
      if (tag == "LIST" && tag_at(b, p + 8) == "hdrl") {
        // The list's children begin after its tag, size and type, 12 bytes in. The walk ends at
        // the list's end or the file's, whichever comes first.
        for (std::size_t q = p + 12; q + 8 <= std::min<std::size_t>(p + 8 + size, b.size());) {
          const std::string t = tag_at(b, q);
          const uint32_t n = get32(b, q + 4);
          if (t == "avih") {
            has_index_flag = (get32(b, q + 8 + 12) & kAvifHasIndex) != 0;
            // The main header's fields start 8 bytes after its tag. 40000 microseconds a frame is
            // 25 fps; 0 is reported as 0 instead of dividing by it.
            const uint32_t usec = get32(b, q + 8);
            hdr.set("microseconds_per_frame", Value::integer(usec));
            hdr.set("rate_fps", Value::real(usec > 0 ? 1e6 / usec : 0));
            hdr.set("total_frames", Value::integer(get32(b, q + 8 + 16)));
            hdr.set("streams", Value::integer(get32(b, q + 8 + 24)));
            hdr.set("width", Value::integer(get32(b, q + 8 + 32)));
            hdr.set("height", Value::integer(get32(b, q + 8 + 36)));
          } else if (t == "LIST" && tag_at(b, q + 8) == "strl") {
            ++streams;
            // The stream header is expected as the first child of strl, right after the list's 12
            // bytes. Its data opens with the stream type, followed by the compressor's tag.
            const std::size_t strh = q + 12;
            if (tag_at(b, strh) == "strh" && tag_at(b, strh + 8) == "vids") hdr.set("compressor", Value::text(tag_at(b, strh + 12)));
            if (tag_at(b, strh) == "strh" && tag_at(b, strh + 8) == "auds") {
              // The format chunk is looked for where the stream header's data ends. Its audio
              // fields sit at fixed places after its own 8-byte head, with block_align at 12 and
              // bits at 14.
              const std::size_t strf = strh + 8 + get32(b, strh + 4);
              if (tag_at(b, strf) == "strf") {
                afmt.set("format_tag", Value::integer(get16(b, strf + 8)));
                afmt.set("channels", Value::integer(get16(b, strf + 10)));
                afmt.set("sample_rate", Value::integer(get32(b, strf + 12)));
                afmt.set("bits", Value::integer(get16(b, strf + 22)));
                afmt.set("block_align", Value::integer(get16(b, strf + 20)));
              }
            }
          }
          q += 8 + n + (n & 1);
        }
      } else if (tag == "LIST" && tag_at(b, p + 8) == "movi") {
        // Points at the first chunk, past the list's tag, size and type; the index check later
        // steps 4 back to reach the "movi" tag.
        movi_begin = p + 12;
        movi_end = std::min<std::size_t>(p + 8 + size, b.size());
      } else if (tag == "idx1") {
        // The walk starts at 12, so 0 can stand for no index found.
        idx1 = p;
      }
      // A size larger than the file cannot be stepped over, so the walk stops with what it has
      // found.
      if (size > b.size()) break;
      p += 8 + size + (size & 1);
    }
    hdr.set("stream_lists", Value::integer(streams));
    r.set("header", std::move(hdr));
    if (!afmt.empty()) r.set("audio_format", std::move(afmt));
  }
  // The header's flag decides, not whether an idx1 chunk was met.
  const bool closed = !zero_header && has_index_flag;
  r.set("closed", Value::flag(closed));
  if (!closed) {
    r.set("repair", Value::text("vxavi repair '" + path + "' FIXED.avi"));
    // The chunks written after the last checkpoint lie beyond the movi size it tells.
    movi_end = b.size();
  }

  // The chunks as they lie in the file.
  struct Chunk {
    std::string tag;
    std::size_t offset;
    uint32_t size;
  };
  std::vector<Chunk> chunks;
  bool truncated = false;
  // Stops at the index, at any other unknown tag or at the end, so the list holds nothing but 00db
  // and 01wb chunks in file order.
  for (std::size_t p = movi_begin; p + 8 <= movi_end;) {
    const std::string tag = tag_at(b, p);
    const uint32_t size = get32(b, p + 4);
    if (tag == "idx1") break;
    if (tag != "00db" && tag != "01wb") break;
    // Measured against the file's end, not movi_end. A chunk that runs past it is flagged and left
    // out of the list, so it is in none of the counts below; the whole chunks before it remain.
    if (p + 8 + size > b.size()) {
      truncated = true;
      break;
    }
    chunks.push_back({tag, p, size});
    p += 8 + size + (size & 1);
  }
  uint64_t frames = 0, empty = 0, audio_bytes = 0, audio_chunks = 0;
  for (const Chunk &c : chunks) {
    if (c.tag == "00db") {
      ++frames;
      if (c.size == 0) ++empty;
    } else {
      ++audio_chunks;
      audio_bytes += c.size;
    }
  }
  Value &ix = r.set("index", Value::object());
  uint64_t keys = 0;
  if (idx1 != 0) {
    // An entry is 16 bytes: tag, flags, offset and size, 4 each. An index of 160 bytes has 10
    // entries.
    const uint32_t n = get32(b, idx1 + 4) / 16;
    ix.set("entries", Value::integer(n));
    // Holds the first mismatch only; an empty string means the index has agreed so far.
    std::string problem;
    // Offsets count from the "movi" fourcc, or from the file's start as this library writes
    // them (told apart by the first entry); each entry must name the chunk that lies there.
    const std::size_t first = std::min<std::size_t>(idx1 + 16, b.size());
    // With the first chunk at 2048 the "movi" tag is at 2044, so a relative first offset of 4
    // leads to 2048. If the first entry's offset is itself a chunk's position, such as 2048,
    // offsets are taken from the file's start and base becomes 0.
    std::size_t base = movi_begin - 4;
    for (const Chunk &c : chunks)
      if (n > 0 && get32(b, first) == c.offset) base = 0;
    // An empty chunk may have no entry: the writer leaves out those of an audio stream that
    // stayed empty, and an empty chunk holds nothing a reader would miss.
    std::size_t c = 0;
    uint64_t unindexed = 0;
    // The second condition drops entries that a cut file no longer holds whole, though n still
    // goes into the report as the index states it.
    for (uint32_t i = 0; i < n && idx1 + 8 + 16 * std::size_t{i} + 16 <= b.size(); ++i) {
      const std::size_t e = idx1 + 8 + 16 * std::size_t{i};
      const std::string tag = tag_at(b, e);
      const uint32_t flags = get32(b, e + 4), off = get32(b, e + 8), size = get32(b, e + 12);
      // Counted before the check for an earlier problem, so the key frame count covers the entries
      // after a mismatch too.
      if (tag == "00db" && (flags & 0x10) != 0) ++keys;
      if (!problem.empty()) continue;
      const std::size_t at = base + off;
      // Entries and chunks are walked side by side, c only moving forward, so entries must follow
      // file order. For chunks of 100, 0 and 80 bytes with entries for the first and third, the
      // second entry passes over the empty one and unindexed becomes 1.
      while (c < chunks.size() && chunks[c].size == 0 && chunks[c].offset != at) {
        ++unindexed;
        ++c;
      }
      // The test for chunks left must come first, as it guards the access to chunks[c]. Position,
      // tag and size must all agree.
      if (c >= chunks.size() || chunks[c].offset != at || tag_at(b, at) != tag || get32(b, at + 4) != size)
        problem = "entry " + std::to_string(i) + " (" + tag + " at " + std::to_string(off) + ") names no such chunk";
      else
        ++c;
    }
    // Chunks left after the last entry: empty ones are only tallied, while the first one with data
    // makes the index inconsistent and ends the loop.
    for (; problem.empty() && c < chunks.size(); ++c) {
      if (chunks[c].size != 0) problem = std::to_string(chunks.size()) + " chunks but " + std::to_string(n) + " entries";
      ++unindexed;
    }
    ix.set("consistent", Value::flag(problem.empty()));
    if (!problem.empty()) ix.set("problem", Value::text(problem));
    else ix.set("empty_chunks_without_entry", Value::integer(static_cast<int64_t>(unindexed)));
  } else {
    ix.set("entries", Value::integer(0));
    ix.set("consistent", Value::flag(false));
    ix.set("problem", Value::text("no idx1 index"));
  }
  Value &v = r.set("video", Value::object());
  v.set("frames", Value::integer(static_cast<int64_t>(frames)));
  v.set("empty_frames", Value::integer(static_cast<int64_t>(empty)));
  // Whether a frame is a key frame is read from the index alone, so without one the key is left
  // out instead of showing 0.
  if (idx1 != 0) v.set("key_frames", Value::integer(static_cast<int64_t>(keys)));
  Value &a = r.set("audio", Value::object());
  a.set("chunks", Value::integer(static_cast<int64_t>(audio_chunks)));
  a.set("bytes", Value::integer(static_cast<int64_t>(audio_bytes)));
  // The recording's audio is 16-bit mono PCM at 8000 Hz.
  a.set("duration_s", Value::real(static_cast<double>(audio_bytes) / 16000.0));
  r.set("truncated_chunk", Value::flag(truncated));
  return r;
}

// head is the start of the input and may be shorter than asked for. A zeroed header area alone is
// not enough: a video or audio chunk tag must follow it directly. For "RIFF" the form type is not
// looked at here; avi_report checks it and throws.
bool looks_like_avi(const std::vector<uint8_t> &head) {
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0) return true;
  return head.size() >= kHeaderArea + 8 && std::all_of(head.begin(), head.begin() + kHeaderArea, [](uint8_t x) { return x == 0; }) &&
         (std::memcmp(head.data() + kHeaderArea, "00db", 4) == 0 || std::memcmp(head.data() + kHeaderArea, "01wb", 4) == 0);
}

}  // namespace

// The first bytes decide between the two reports, and the file name plays no part. Failures are
// thrown as Failure, so the return value is 0 whenever the report was built.
int run_inspect(const InspectOptions &o) {
  namespace fs = std::filesystem;
  const bool from_stdin = o.input == "-";
  const std::string name = from_stdin ? "standard input" : o.input;
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux and fail only at the read, hence the
  // check up front. With the error code overload a path that does not exist gives false, and fopen
  // then reports it.
  if (!from_stdin && fs::is_directory(o.input, ec)) throw Failure("cannot read '" + o.input + "': is a directory");
  FileCloser in{from_stdin ? nullptr : std::fopen(o.input.c_str(), "rb")};
  std::FILE *f = from_stdin ? stdin : in.f;
  if (f == nullptr) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  std::vector<uint8_t> head(kHeaderArea + 8);  // and the first chunk's header
  // Cut to what was really read, so a short input is judged by its own length and no padding zeros
  // reach the stream reader.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  if (std::ferror(f)) throw Failure("cannot read " + name + ": " + std::strerror(errno));
  Value report;
  if (looks_like_avi(head)) {
    if (!o.svg.empty()) throw Failure("--svg draws camera streams; '" + o.input + "' is an AVI file");
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) throw Failure("cannot read " + name + ": " + std::strerror(errno));
    // The file type is asked of the open descriptor, so standard input redirected from a regular
    // file is mapped like a named one.
    if (!S_ISREG(st.st_mode)) {
      // A pipe: the file is read whole, as its index lies at its end.
      std::vector<uint8_t> bytes = std::move(head);
      std::vector<uint8_t> piece(65536);
      for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;)
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      if (std::ferror(f)) throw Failure("cannot read " + name + ": " + std::strerror(errno));
      report = avi_report(o.input, View{bytes.data(), bytes.size()});
    } else {
      const auto size = static_cast<std::size_t>(st.st_size);
      // Maps from offset 0, so the bytes already read into head are included and the read position
      // does not matter. The length is not 0, which mmap would refuse, as at least 12 bytes were
      // read to get here.
      void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
      if (map == MAP_FAILED) throw Failure("cannot read " + name + ": " + std::strerror(errno));
      // Unmaps when the block is left, also when avi_report throws.
      struct Unmap {
        void *p;
        std::size_t n;
        ~Unmap() { munmap(p, n); }
      } unmap{map, size};
      report = avi_report(o.input, View{static_cast<const uint8_t *>(map), size});
    }
  } else {
    const StreamFacts facts = read_stream_facts(f, head);
    // A single marker or packet is enough to count as a stream; without this check any file would
    // get a report made of junk spans.
    if (facts.packets == 0 && facts.markers_b6 + facts.markers_c6 == 0)
      throw Failure("'" + o.input + "' holds no camera stream records and is no AVI file");
    report = stream_report(o.input, facts);
    if (!o.svg.empty()) {
      // The SVG is written before the report is printed, so a Failure here leaves standard output
      // empty.
      check_output(o.svg, {o.input}, o.overwrite);
      write_svg(o.svg, o.input, facts, o.overwrite);
    }
  }
  const std::string text = o.json ? report.json() : report.text_report();
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace vxavi
