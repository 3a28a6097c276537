/*
 * Turns what is known about a recording into a tree of named values that is later shown as text or
 * JSON. For a camera stream the counters were gathered beforehand, and only ratios, spans and
 * averages are worked out here. For an AVI the bytes are read here: the layout first, then a walk
 * over all chunks that counts them and settles how index offsets are based, then a second walk
 * that holds the index against the chunks. Child nodes are filled through the reference that set
 * returns, and each is finished before its parent gets another child, so no reference has to
 * outlive a later set.
 */
#include "reports/inspect_report.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "timing/timeline.h"

namespace vxavi {

namespace {

// The cast comes before the division, so fractions of a second are kept.
double seconds_of(int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// The three values are stored as given: callers must pass them in order and in the unit that the
// field's name tells.
Value min_avg_max(double lo, double avg, double hi) {
  Value v;
  v.set("min", Value::real(lo));
  v.set("avg", Value::real(avg));
  v.set("max", Value::real(hi));
  return v;
}

}  // namespace

// Reads the facts and changes nothing in them. Fields that would have no meaning, such as group
// lengths without a key frame, are left out instead of being set to 0, so a reader of the JSON
// must allow for their absence.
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
  // The kind number becomes decimal text because an object's keys are strings.
  for (const auto &[kind, count] : s.by_kind) kinds.set(std::to_string(kind), Value::integer(static_cast<int64_t>(count)));
  Value &junk = r.set("not_records", Value::object());
  junk.set("bytes", Value::integer(static_cast<int64_t>(s.junk.bytes)));
  junk.set("spans", Value::integer(static_cast<int64_t>(s.junk.spans)));
  Value &at = junk.set("at", Value::list());
  for (const SkippedSpan &span : s.junk.listed) {
    Value item;
    item.set("offset", Value::integer(static_cast<int64_t>(span.offset)));
    item.set("bytes", Value::integer(static_cast<int64_t>(span.size)));
    at.push(std::move(item));
  }
  junk.set("incomplete_at_end", Value::integer(static_cast<int64_t>(s.trailing_bytes)));

  Value &v = r.set("video", Value::object());
  v.set("codec", Value::text(codec_id_name(s.codec.codec)));
  v.set("frames", Value::integer(static_cast<int64_t>(s.frames)));
  v.set("empty_frames", Value::integer(static_cast<int64_t>(s.empty_frames)));
  v.set("key_frames", Value::integer(static_cast<int64_t>(s.key_frame_count)));
  if (s.key_frame_count > 0) {
    // The closed groups and the last, open one.
    const uint64_t open = s.frames - s.last_key_index;
    // Example: with 108 frames, closed groups of 50 and 48 and last_key_index 98, the open group
    // has 10 frames and count is 3, which gives min 10, avg 108 / 3 = 36 and max 50.
    const uint64_t count = s.gop_count + 1;
    // gop_min is read only once a group has closed; before that the open group is the shortest.
    // gop_max is read in either case, so it must not exceed the open group's length while no group
    // has closed.
    const uint64_t lo = s.gop_count > 0 ? std::min(s.gop_min, open) : open;
    const uint64_t hi = std::max(s.gop_max, open);
    v.set("gop_frames", min_avg_max(static_cast<double>(lo), static_cast<double>(s.gop_sum + open) / static_cast<double>(count),
                                    static_cast<double>(hi)));
  }
  const VideoFormat &f = s.format;
  // The format is reported only when it was parsed and belongs to the stream's own codec;
  // otherwise size, profile and level are left out.
  if (f.valid && f.codec == s.codec.codec) {
    v.set("width", Value::integer(f.width));
    v.set("height", Value::integer(f.height));
    v.set("profile", Value::text(f.profile));
    if (f.codec == VideoCodec::kH265) v.set("tier", Value::text(f.high_tier ? "High" : "Main"));
    v.set("level", Value::real(f.level, f.level_decimals));
    if (f.codec == VideoCodec::kH265) {
      v.set("chroma", Value::text(chroma_name(f.chroma_format_idc)));
      v.set("bit_depth", Value::integer(f.bit_depth));
      // Present only when true, so in an H.265 report that has a bit_depth its absence means no.
      if (f.interlaced_source) v.set("interlaced_source", Value::flag(true));
    }
  }
  if (s.have_stamp) {
    v.set("first_stamp", Value::integer(s.first_stamp));
    v.set("last_stamp", Value::integer(s.last_stamp));
  }
  // The time of the last frame, so that frame's own interval is not in it: 250 frames at 25 fps
  // span 249 intervals, or 9.96 s.
  const int64_t span = s.last_time;
  v.set("duration_s", Value::real(seconds_of(span)));
  // Frames per second: the lowest (the longest interval), the average over the whole span, and
  // the highest (the shortest interval).
  RateRange rate;
  // Without a positive interval the rates keep their initial values, which also keeps both
  // divisions away from zero.
  if (s.shortest_interval > 0) {
    const auto tps = static_cast<double>(kTicksPerSecond);
    rate.min = tps / static_cast<double>(s.longest_interval);
    rate.max = tps / static_cast<double>(s.shortest_interval);
    // Counts intervals, not frames: 249 over 9.96 s gives 25 fps, where 250 would give 25.1.
    if (span > 0) rate.avg = static_cast<double>(s.frames - 1) * tps / static_cast<double>(span);
  }
  v.set("rate_fps", min_avg_max(rate.min, rate.avg, rate.max));
  const int64_t median = median_interval(s);
  v.set("median_interval_ticks", Value::integer(median));
  // The gaps record fills with empty frames, and the jumps it leaves as they are.
  auto gap_list = [](const std::vector<Gap> &gaps) {
    Value list = Value::list();
    for (const Gap &gap : gaps) {
      Value item;
      item.set("at_s", Value::real(seconds_of(gap.at)));
      item.set("length_s", Value::real(seconds_of(gap.length)));
      item.set("frame", Value::integer(static_cast<int64_t>(gap.frame)));
      // The same lambda lists gaps and discontinuities; an entry with no frames counted as missing
      // simply lacks the field.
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
  for (const uint64_t offset : s.backwards_at) back.push(Value::integer(static_cast<int64_t>(offset)));
  v.set("stamp_wraps", Value::integer(static_cast<int64_t>(s.wraps)));

  if (!s.seconds.empty()) {
    // Whole seconds only: the last one is cut short by the end of the stream. A second with no
    // entry had no bytes.
    const int64_t count = s.seconds.rbegin()->first + 1;
    // Entries up to second 9 make count 10 and whole 9. If second 0 is the only one it is kept
    // although it may be cut short, so whole is at least 1 and can be divided by.
    const int64_t whole = std::max<int64_t>(1, count - (count > 1 ? 1 : 0));
    uint64_t lo = UINT64_MAX, hi = 0, sum = 0;
    int64_t listed = 0;
    // Relies on the entries being in ascending order of seconds, so the first one past the whole
    // seconds ends the loop.
    for (const auto &[second, facts] : s.seconds) {
      if (second >= whole) break;
      ++listed;
      lo = std::min(lo, facts.bytes);
      hi = std::max(hi, facts.bytes);
      sum += facts.bytes;
    }
    // Fewer entries than seconds means that some second had no bytes, so the minimum is 0. With
    // entries for seconds 0, 1, 3 and 4, whole is 4 and listed is 3. This also replaces the
    // starting UINT64_MAX when nothing was listed. The average needs no such step, as it divides
    // by whole.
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
  a.set("duration_s", Value::real(static_cast<double>(s.audio_samples) / 8000.0));
  if (s.have_audio_stamp) {
    a.set("first_stamp", Value::integer(s.first_audio_stamp));
    a.set("last_stamp", Value::integer(s.last_audio_stamp));
  }
  // Against the video's span plus the last frame's own interval: a stream whose audio runs as
  // long as its video gives 0.
  const double video_length = seconds_of(span + (s.frames > 1 ? median : 0));
  // Positive when the audio is longer. Example: 250 frames at 25 fps last 9.96 + 0.04 = 10 s, and
  // 80000 samples at 8000 Hz last 10 s, giving 0. A single frame has no interval to add, and
  // without frames the result is the audio's full length.
  a.set("minus_video_s", Value::real(static_cast<double>(s.audio_samples) / 8000.0 - (s.frames > 0 ? video_length : 0)));
  if (s.capped()) {
    // A long stream: the tables above hold their first entries only; the counts are whole.
    Value &c = r.set("capped", Value::object());
    c.set("seconds_listed", Value::integer(static_cast<int64_t>(s.seconds.size())));
    // These bytes are not in bitrate_kbit_s, which is worked out from the listed seconds alone.
    c.set("bytes_after_them", Value::integer(static_cast<int64_t>(s.unlisted_second_bytes)));
    c.set("key_frames_listed", Value::integer(static_cast<int64_t>(s.key_frames.size())));
    c.set("gaps", Value::integer(static_cast<int64_t>(s.gap_count)));
    c.set("gaps_listed", Value::integer(static_cast<int64_t>(s.gaps.gaps.size())));
    c.set("discontinuities", Value::integer(static_cast<int64_t>(s.discontinuity_count)));
    c.set("discontinuities_listed", Value::integer(static_cast<int64_t>(s.gaps.discontinuities.size())));
    c.set("intervals_past_the_median_table", Value::integer(static_cast<int64_t>(s.intervals_unlisted)));
  }
  return r;
}

// The data must stay readable for the whole call, as both walks and the index check read from it.
AviReport avi_report(const std::string &path, const uint8_t *data, uint64_t size) {
  AviReport out;
  const AviLayout &l = out.layout = read_avi_layout(data, size);
  Value &r = out.report;
  r.set("file", Value::text(path));
  r.set("type", Value::text("AVI"));
  r.set("bytes", Value::integer(static_cast<int64_t>(size)));
  // The header and audio format are given only for a file that begins as RIFF; the chunk counts
  // and the index verdict below are given for every file.
  if (l.start == AviStart::kRiff) {
    Value hdr;
    if (l.has_main_header) {
      hdr.set("microseconds_per_frame", Value::integer(l.microseconds_per_frame));
      hdr.set("rate_fps", Value::real(l.header_rate()));
      hdr.set("total_frames", Value::integer(l.total_frames));
      hdr.set("streams", Value::integer(l.streams));
      hdr.set("width", Value::integer(l.width));
      hdr.set("height", Value::integer(l.height));
    }
    if (l.compressor) hdr.set("compressor", Value::text(*l.compressor));
    hdr.set("stream_lists", Value::integer(l.stream_lists));
    r.set("header", std::move(hdr));
    if (l.audio_format) {
      Value afmt;
      afmt.set("format_tag", Value::integer(l.audio_format->format_tag));
      afmt.set("channels", Value::integer(l.audio_format->channels));
      afmt.set("sample_rate", Value::integer(l.audio_format->sample_rate));
      afmt.set("bits", Value::integer(l.audio_format->bits));
      afmt.set("block_align", Value::integer(l.audio_format->block_align));
      r.set("audio_format", std::move(afmt));
    }
  }
  r.set("closed", Value::flag(l.closed()));
  if (!l.closed()) r.set("repair", Value::text("vxavi repair '" + path + "' FIXED.avi"));

  // The chunks as a reader meets them: the whole file's for one that was not closed.
  const AviBytes b{data, size};
  // 0 stands for no index; it cannot be a real place for one, since the file's own beginning lies
  // there.
  const uint64_t idx1 = l.index_offset;
  const AviIndexEntries index(b, idx1);
  // told() is only for reporting; whole() bounds each access to an entry below.
  const uint32_t entries = idx1 != 0 ? index.told() : 0;
  // Index offsets count from the "movi" fourcc, or from the file's start as this library writes
  // them (told apart by the first entry, which then names a chunk's own offset).
  const uint32_t first_entry_offset = index.whole() > 0 ? index[0].offset : 0;
  bool offsets_from_file_start = false;
  uint64_t empty = 0;
  // Both walks use the same damage policy, so the index check meets the same chunks that were
  // counted here.
  AviChunkWalk walk(data, size, l, AviDamage::kStopAtForeign);
  for (AviChunk c; walk.next(c);) {
    if (c.video && c.size == 0) ++empty;
    // Every chunk is compared, not just the first, because empty chunks without an entry may lie
    // ahead of the one that the first entry names.
    if (entries > 0 && c.offset == first_entry_offset) offsets_from_file_start = true;
  }
  out.frames = walk.frames();
  const uint64_t chunks = walk.frames() + walk.audio_chunks();
  Value &ix = r.set("index", Value::object());
  uint64_t keys = 0;
  if (idx1 != 0) {
    ix.set("entries", Value::integer(entries));
    std::string problem;
    // Example: with movi_begin 2048 the fourcc lies at 2044, so an entry offset of 4 leads to the
    // chunk at 2048. Counted from the file's start the entry holds 2048 itself and the base is 0.
    const uint64_t base = offsets_from_file_start ? 0 : l.movi_begin - 4;
    // Each entry must name the chunk that lies there, in order. An empty chunk may have no entry:
    // the writer leaves out those of an audio stream that stayed empty, and an empty chunk holds
    // nothing a reader would miss.
    AviChunkWalk again(data, size, l, AviDamage::kStopAtForeign);
    AviChunk c;
    bool have = again.next(c);
    uint64_t unindexed = 0;
    for (uint64_t i = 0; i < index.whole(); ++i) {
      const AviIndexEntry entry = index[i];
      const std::string tag = entry.tag_text();
      const uint32_t off = entry.offset, length = entry.size;
      // Counted ahead of the problem test, and the loop goes on after a mismatch, so that
      // key_frames covers all whole entries even when the index is inconsistent.
      if (entry.video() && entry.key_frame()) ++keys;
      if (!problem.empty()) continue;
      const uint64_t at = base + off;
      // Passes over empty chunks that this entry does not name. An empty chunk with an entry of
      // its own stops the loop by its offset, and a chunk with content is not passed over, so one
      // without an entry becomes a mismatch below.
      while (have && c.size == 0 && c.offset != at) {
        ++unindexed;
        have = again.next(c);
      }
      // The offset is compared first, so tag and length are read only where the walk has found a
      // chunk.
      if (!have || c.offset != at || b.tag_text(at) != tag || b.u32(at + 4) != length)
        problem = "entry " + std::to_string(i) + " (" + tag + " at " + std::to_string(off) + ") names no such chunk";
      else
        have = again.next(c);
    }
    // Chunks left after the last entry are accepted only if empty; the first one with content sets
    // the problem and ends the loop.
    for (; problem.empty() && have; have = again.next(c)) {
      if (c.size != 0) problem = std::to_string(chunks) + " chunks but " + std::to_string(entries) + " entries";
      ++unindexed;
    }
    ix.set("consistent", Value::flag(problem.empty()));
    if (!problem.empty()) ix.set("problem", Value::text(problem));
    else ix.set("empty_chunks_without_entry", Value::integer(static_cast<int64_t>(unindexed)));
  } else {
    // The same field names are used as for a file with an index, so a reader can test "consistent"
    // in either case.
    ix.set("entries", Value::integer(0));
    ix.set("consistent", Value::flag(false));
    ix.set("problem", Value::text("no idx1 index"));
  }
  Value &v = r.set("video", Value::object());
  v.set("frames", Value::integer(static_cast<int64_t>(walk.frames())));
  v.set("empty_frames", Value::integer(static_cast<int64_t>(empty)));
  // Key frames are known only from the index flags, so without an index the field is left out
  // instead of claiming 0.
  if (idx1 != 0) v.set("key_frames", Value::integer(static_cast<int64_t>(keys)));
  Value &a = r.set("audio", Value::object());
  a.set("chunks", Value::integer(static_cast<int64_t>(walk.audio_chunks())));
  a.set("bytes", Value::integer(static_cast<int64_t>(walk.audio_bytes())));
  // The recording's audio is 16-bit mono PCM at 8000 Hz.
  a.set("duration_s", Value::real(static_cast<double>(walk.audio_bytes()) / 16000.0));
  // Valid only because the first walk has run to its end: stop() tells why it ended.
  r.set("truncated_chunk", Value::flag(walk.stop().kind == AviStop::kTruncated));
  return out;
}

}  // namespace vxavi
