/*
 * Turns the facts of a finished export into a tree of values and prints that tree as JSON or as
 * lines of text. The text is made from the tree alone, never from the facts, so both forms report
 * the same numbers. The two functions therefore depend on each other's keys: a key that is set
 * only under a condition has to be read with find or behind the same condition. Warnings and the
 * line for a stopped export are built directly from what the caller passes and do not go through
 * the tree.
 */
#include "reports/export_summary.h"

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "input/video_codec.h"
#include "timing/timeline.h"

namespace vxavi {

namespace {

// The cast comes before the division, so fractions survive: 135000 ticks of the 90 kHz clock are
// 1.5 s.
double in_seconds(int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// The format must take exactly one double. Output past 63 characters is cut off, not written
// beyond the buffer.
std::string printed(const char *format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// "1.234 s" of a tree's seconds.
std::string secs(const Value &v) { return printed("%.3f s", v.as_real()); }

// How the frames were put in display order, as the summary's order line says it.
std::string order_text(const ExportFacts &f) {
  // A depth of 0 means that no frame moved, whatever order was asked for, so the line need not
  // name a method.
  if (f.order == FrameOrder::Decode || f.reorder_depth == 0) return "as decoded, each frame at its stamp";
  const std::string depth = std::to_string(f.reorder_depth);
  if (f.order == FrameOrder::Stamps)
    return "by the stamps, taken as presentation times (up to " + depth + " frames reordered)";
  // Stamps that go back and land on their own pictures again were presentation times.
  const bool presentation = f.stamps_back > 0 && f.own_stamp * 10 >= f.frames * 9;
  // Presentation needs a stamp that went back and at least nine tenths of the frames at their own
  // stamps: of 100 frames, 90 are enough and 89 are not. Multiplying instead of dividing keeps the
  // comparison free of rounding.
  return "picture order counts (up to " + depth + " frames reordered); stamps taken as " +
         (presentation ? "presentation" : "decoding") + " times";
}

}  // namespace

// Each child is filled through the reference that set or push returned before its parent gets
// another entry, so no reference is used after its parent has grown. Keep that order when adding
// fields.
Value export_summary(const ExportFacts &f) {
  const DisplayTimes &t = f.times;
  Value v;
  Value &in = v.set("input", Value::object());
  in.set("file", Value::text(f.input));
  in.set("bytes", Value::integer(static_cast<int64_t>(f.bytes)));
  Value &out = v.set("output", Value::object());
  out.set("file", Value::text(f.output));
  out.set("container", Value::text(f.container));
  Value &vid = v.set("video", Value::object());
  vid.set("frames", Value::integer(static_cast<int64_t>(f.frames)));
  vid.set("codec", Value::text(codec_name(f.video.codec)));
  vid.set("width", Value::integer(f.video.width));
  vid.set("height", Value::integer(f.video.height));
  vid.set("profile", Value::text(f.video.profile));
  // This is the distance between the first and the last display time, without the last frame's own
  // duration: 26 frames at a steady 25 fps give 1.000 s.
  vid.set("duration_s", Value::real(in_seconds(t.last() - t.first())));
  const RateRange r = t.rates();
  Value &rate = vid.set("rate_fps", Value::object());
  rate.set("min", Value::real(r.min));
  rate.set("avg", Value::real(r.avg));
  rate.set("max", Value::real(r.max));
  // The gaps record fills, by the same rule.
  Value &g = vid.set("gaps", Value::list());
  for (const Gap &gap : t.gaps().gaps) {
    Value &item = g.push(Value::object());
    item.set("at_s", Value::real(in_seconds(gap.at)));
    item.set("length_s", Value::real(in_seconds(gap.length)));
  }
  vid.set("dropped_before_key", Value::integer(static_cast<int64_t>(f.before_key)));
  vid.set("dropped_leading", Value::integer(static_cast<int64_t>(f.leading_left_out)));
  // A negative start_ms stands for an unknown wall clock; the start and end keys are then missing
  // altogether.
  if (f.start_ms >= 0) {
    // 90 ticks make a millisecond, so an export that starts at tick 180000 begins 2000 ms after
    // start_ms. The division drops any part of a millisecond.
    const int64_t first = f.start_ms + f.start / 90;
    vid.set("start", Value::text(format_iso8601_local(first)));
    vid.set("end", Value::text(format_iso8601_local(first + (t.last() - t.first()) / 90)));
  }
  // The full count, which can be larger than the list above when that list was capped.
  vid.set("gap_count", Value::integer(static_cast<int64_t>(t.gap_count())));
  vid.set("missing_slots", Value::integer(t.gaps().missing));
  // Set only when a gap exists, so readers must look for the key before they use it.
  if (t.gap_count() > 0) {
    Value &longest = vid.set("longest_gap", Value::object());
    longest.set("at_s", Value::real(in_seconds(t.longest_gap().at)));
    longest.set("length_s", Value::real(in_seconds(t.longest_gap().length)));
  }
  vid.set("discontinuities", Value::integer(static_cast<int64_t>(t.discontinuity_count())));
  // A stream of any length keeps a summary of one size: past that many gaps only the counts go on.
  if (t.gaps_capped()) vid.set("gaps_listed", Value::integer(static_cast<int64_t>(t.gaps().gaps.size())));
  vid.set("order", Value::text(order_text(f)));
  // Negative means that the bound was not given, so 0 is a real bound. One bound is enough to make
  // a clip entry, and it then lacks the key of the other.
  if (f.from >= 0 || f.to >= 0) {
    Value &clip = v.set("clip", Value::object());
    if (f.from >= 0) clip.set("from_s", Value::real(in_seconds(f.from)));
    if (f.to >= 0) clip.set("to_s", Value::real(in_seconds(f.to)));
    clip.set("start_s", Value::real(in_seconds(f.start)));
    clip.set("past_to_frames", Value::integer(static_cast<int64_t>(f.past_to)));
  }
  Value &aud = v.set("audio", Value::object());
  Value &kinds = aud.set("kinds", Value::object());
  // Without started audio the kinds stay an empty object and the codec key is left out, which is
  // how the text form knows to print "none".
  if (f.audio_track && f.audio_started) {
    for (const auto &[k, n] : f.audio_kinds) kinds.set(k, Value::integer(static_cast<int64_t>(n)));
    aud.set("codec", Value::text(f.audio_codec));
    aud.set("start_s", Value::real(static_cast<double>(f.audio_first) / kExportAudioRate));
    aud.set("end_s", Value::real(static_cast<double>(f.audio_end) / kExportAudioRate));
    // Audio positions are counted in samples at the export rate, not in clock ticks, hence the
    // different divisor above.
    aud.set("placed_by", Value::text(f.audio_by_arrival ? "arrival" : "stamps"));
  }
  return v;
}

// Keys read with at are ones that export_summary sets in every case, or sets together with a key
// already found; the others go through find.
std::string export_summary_text(const Value &s) {
  const Value &in = s.at("input"), &out = s.at("output"), &vid = s.at("video"), &aud = s.at("audio");
  std::string text;
  text += "input:      " + in.at("file").as_text() + ", " + std::to_string(in.at("bytes").as_integer()) + " bytes\n";
  text += "output:     " + out.at("file").as_text() + " (" + out.at("container").as_text() + ")\n";
  text += "video:      " + std::to_string(vid.at("frames").as_integer()) + " frames, " + vid.at("codec").as_text() + " " +
          vid.at("profile").as_text() + " " + std::to_string(vid.at("width").as_integer()) + "x" +
          std::to_string(vid.at("height").as_integer()) + ", " + secs(vid.at("duration_s")) + " from first to last\n";
  const Value &rate = vid.at("rate_fps");
  text += "rate:       " + printed("%.3f", rate.at("avg").as_real()) + " fps average, " +
          printed("%.3f", rate.at("min").as_real()) + " min, " + printed("%.3f", rate.at("max").as_real()) + " max\n";
  text += "gaps:       " + std::to_string(vid.at("gap_count").as_integer()) + " (" +
          std::to_string(vid.at("missing_slots").as_integer()) + " frame slots missing)";
  if (const Value *longest = vid.find("longest_gap"))
    text += ", the longest " + secs(longest->at("length_s")) + " at " + secs(longest->at("at_s"));
  if (vid.at("discontinuities").as_integer() > 0)
    text += "; " + std::to_string(vid.at("discontinuities").as_integer()) +
            " discontinuities (jumps too long to be missed frames)";
  text += "\n";
  text += "order:      " + vid.at("order").as_text() + "\n";
  // The tree holds the codec only as text, so the enum is recovered by comparing names, with H.264
  // for whatever is not H.265.
  if (vid.at("dropped_before_key").as_integer() > 0)
    text += "dropped:    " + std::to_string(vid.at("dropped_before_key").as_integer()) +
            " frames before the first key frame with " +
            parameter_set_names(vid.at("codec").as_text() == codec_name(VideoCodec::kH265) ? VideoCodec::kH265
                                                                                          : VideoCodec::kH264) +
            "\n";
  if (const int64_t leading = vid.at("dropped_leading").as_integer(); leading > 0)
    text += "dropped:    " + std::to_string(leading) + (leading == 1 ? " leading picture" : " leading pictures") +
            " of the first key frame (an open group's: " + (leading == 1 ? "it refers" : "they refer") +
            " to the pictures before it)\n";
  if (const Value *clip = s.find("clip")) {
    // With --from at 10 s and a key frame at 8.5 s the line reads "starts at 8.500 s, the key
    // frame 1.500 s before --from 10.000 s". Comparing the doubles for equality works because both
    // come from the same division, so equal ticks give equal values.
    const double start = clip->at("start_s").as_real();
    text += "clip:       starts at " + secs(clip->at("start_s"));
    if (const Value *from = clip->find("from_s")) {
      // A clip starts at a key frame: the one at or before --from, or the first after it.
      if (start < from->as_real()) text += ", the key frame " + printed("%.3f s", from->as_real() - start) + " before";
      else if (start > from->as_real()) text += ", the first key frame after";
      else text += ",";
      // Completes each of the three phrases above, so they must end where " --from" can follow.
      text += " --from " + secs(*from);
    }
    if (const Value *to = clip->find("to_s")) {
      text += "; ends at --to " + secs(*to);
      // Counts frames beyond --to that had to be kept because frames before the end come after
      // them in decoding order.
      const int64_t past = clip->at("past_to_frames").as_integer();
      if (past > 0)
        text += " and " + std::to_string(past) + (past == 1 ? " frame past it that shows" : " frames past it that show") +
                " before the last frame, so that it ends in display order";
    }
    text += "\n";
  }
  if (aud.find("codec") == nullptr) {
    text += "audio:      none\n";
  } else {
    // The counts go back into a map because audio_packets_text takes them in that form.
    std::map<std::string, uint64_t> kinds;
    for (const auto &[k, n] : aud.at("kinds").fields()) kinds[k] = static_cast<uint64_t>(n.as_integer());
    text += "audio:      " + audio_packets_text(kinds) + " as " + aud.at("codec").as_text() + ", " +
            printed("%.3f", aud.at("start_s").as_real()) + " s to " + printed("%.3f", aud.at("end_s").as_real()) +
            " s, placed by " + aud.at("placed_by").as_text() + "\n";
  }
  return text;
}

void print_export_summary(std::FILE *f, const ExportFacts &facts, bool json) {
  const Value summary = export_summary(facts);
  std::fputs((json ? summary.json() : export_summary_text(summary)).c_str(), f);
}

// The warnings come in a fixed order, and an empty list means there is nothing to report. Frames
// on a fixed rate are not timed by their stamps, so the count of moved stamps is mentioned only
// when the stamps were used.
std::vector<std::string> export_warnings(const ExportFacts &f) {
  std::vector<std::string> w;
  if (f.fixed_rate)
    w.push_back("the video stamps do not advance (the first two are the same); frames are timed at 25 fps");
  else if (f.stamps_moved > 0)
    w.push_back(std::to_string(f.stamps_moved) +
                " video stamps repeat or go back in display order; those frames follow the one before by one tick");
  // Of the reasons for placing audio by arrival, only repeating or disagreeing stamps are reported
  // here. The checks after it are independent, so one export can give several audio warnings.
  if (f.audio_track) {
    if (f.audio_reason == AudioPlacer::Reason::Constant || f.audio_reason == AudioPlacer::Reason::Disagree)
      w.push_back(std::string("the audio stamps ") +
                  (f.audio_reason == AudioPlacer::Reason::Constant ? "repeat" : "disagree with the video's by more than 2 s") +
                  "; audio is placed by its arrival among the video frames (--audio-placement stamps keeps the stamps)");
    if (f.audio_discontinuities > 0)
      w.push_back(std::to_string(f.audio_discontinuities) +
                  " audio stamps jump by more than 10 minutes; the audio follows on there instead of filling the jump "
                  "with silence");
    if (f.audio_unknown > 0) w.push_back(std::to_string(f.audio_unknown) + " audio packets of no known kind were left out");
    if (f.audio_undecodable > 0)
      w.push_back(std::to_string(f.audio_undecodable) + " audio packets did not decode and were left out");
  } else if (f.audio_wanted && f.unusable_audio > 0 && !f.audio_seen) {
    // Reached only when audio was wanted, no track was made and no usable packet was seen, so that
    // the user learns why the output is silent.
    w.push_back(std::to_string(f.unusable_audio) + " audio packets of no known kind; the output has no audio track");
  }
  return w;
}

std::string export_stop_line(const std::string &signal, uint64_t frames, uint64_t bytes, const std::string &output) {
  return "stopped by " + signal + ": " + std::to_string(frames) + " video frames of " + std::to_string(bytes) +
         " bytes of input exported into " + output + ", finished";
}

}  // namespace vxavi
