// export: a camera stream becomes an MP4 or Matroska file (or Matroska on standard output, as it
// arrives) through libavformat's muxers. The H.264 pictures are copied as they are, shown in the
// order of their picture order counts at the camera's own 90 kHz times (timing/export_timing.h);
// the audio is decoded by the library's voice decoders and re-encoded as AAC or kept as 16-bit
// PCM, placed by its packets' stamps or, where those say nothing, by its arrival.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/signals.h"
#include "commands/export_module.h"
#include "cli/wall_time.h"
#include "output/segments.h"
#include "muxing/audio_track.h"
#include "muxing/muxer.h"
#include "muxing/video_track.h"
#include "timing/export_timing.h"
#include "reports/report.h"
#include "output/output_guard.h"
#include "input/gap_fill.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "cli/progress.h"
#include "input/timeline.h"
#include "cli/tool.h"
#include "storage/clip_fetch.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

constexpr int kAudioRate = static_cast<int>(kExportAudioRate);
constexpr int64_t kAudioWindow = 90000;    // how long the start waits for a first audio packet
constexpr std::size_t kReadPiece = 65536;

// An audio stamp on the video's clock: the value nearest to that of the latest video frame (at
// video, stamped video_stamp). It does not move the clock: audio stamps that say nothing leave the
// video's times alone.
int64_t audio_time(uint32_t stamp, int64_t video, uint32_t video_stamp) {
  return video + static_cast<int32_t>(stamp - video_stamp);
}

// A record held until the export starts (a copy: the stream's memory moves on).
struct Held {
  bool video;
  int64_t t;        // video: the frame's stamp; audio: the packet's stamp (from the origin)
  int64_t arrival;  // audio: the stamp of the video frame it came after
  bool key;
  PictureOrder::Picture picture;
  uint8_t audio_coding;
  std::vector<uint8_t> payload;
};

enum class AudioChoice { None, Aac, Pcm };

// The parameter sets a key frame needs before an export can begin at it.
const char *parameter_set_names(VideoCodec codec) {
  return codec == VideoCodec::kH265 ? "VPS, SPS and PPS" : "SPS and PPS";
}

MuxerOptions muxer_options(const ExportOptions &o, bool matroska, int64_t index_room) {
  MuxerOptions m;
  m.container = matroska ? Container::Matroska : Container::Mp4;
  m.index_room = index_room;
  m.overwrite = o.overwrite;
  return m;
}


class Exporter {
 public:
  // index_room: bytes kept for the MP4 index at the front (0: the muxer moves it there).
  Exporter(const ExportOptions &o, AudioChoice audio, bool matroska, int64_t index_room)
      : o_(o), audio_choice_(audio), mux_(o.output, muxer_options(o, matroska, index_room)) {
    if (o.from > 0) from_ = std::llround(o.from * kTicksPerSecond);
    if (o.to >= 0) to_ = std::llround(o.to * kTicksPerSecond);
    if (o.frame_order == "stamps") order_mode_ = FrameOrder::Stamps;
    else if (o.frame_order == "decode") order_mode_ = FrameOrder::Decode;
    if (o.audio_placement == "stamps") placement_ = AudioPlacer::Mode::Stamps;
    else if (o.audio_placement == "arrival") placement_ = AudioPlacer::Mode::Arrival;
  }

  // The records come from an AVI recording: audio payloads are 16-bit PCM, laid out one after
  // the other as the AVI plays them.
  void set_avi_input() {
    avi_ = true;
    placement_ = AudioPlacer::Mode::Arrival;
  }

  // One record of the stream. Returns false once the clip is complete.
  bool take(const StreamRecord &r) {
    if (r.is_marker) return true;
    if (r.is_audio()) {
      if (!have_origin_) return true;  // nothing to place it against yet
      const int64_t t = audio_time(r.time_stamp, last_video_, last_video_stamp_) - origin_;
      const int64_t arrival = last_video_ - origin_;
      if (usable_audio(r.payload_length, r.audio_coding)) audio_seen_ = true;
      else ++unusable_audio_;
      if (!started_) {
        if (!held_.empty())
          held_.push_back({false, t, arrival, false, {}, r.audio_coding, {r.payload, r.payload + r.payload_length}});
        maybe_start(held_.empty() ? 0 : arrival);
        return true;
      }
      if (audio_ && (to_ < 0 || t <= to_)) audio_->add(r, t - start_, arrival - start_);
      return true;
    }
    const int64_t abs = clock_(r.time_stamp);
    last_video_ = abs;
    last_video_stamp_ = r.time_stamp;
    if (!have_origin_) {
      origin_ = abs;
      have_origin_ = true;
    }
    const int64_t t = abs - origin_;
    if (to_ >= 0 && t > to_) return false;
    if (codec_.pending) {
      codec_.observe(r.payload, r.payload_length);
      sets_.set_codec(codec_.codec);
    }
    sets_.observe(r.payload, r.payload_length);
    if (r.payload_length == 0) return true;
    // Every picture goes through the order count, held or not: the counts carry from one to the
    // next. H.265's display keys rise across the stream, so they never restart.
    PictureOrder::Picture picture;
    if (codec_.codec == VideoCodec::kH264) {
      picture = order_.next(r.payload, r.payload_length);
    } else {
      const hevc::PictureOrder::Picture p = hevc_order_.next(r.payload, r.payload_length);
      picture.order = p.order;
      picture.valid = p.valid;
    }
    const bool key = is_random_access(codec_.codec, r.payload, r.payload_length) && sets_.known();
    if (started_) {
      write_video(t, key, picture, r.payload, r.payload_length);
    } else {
      if (key && (held_.empty() || (from_ > 0 && t <= from_))) {
        held_.clear();  // a later key frame at or before --from starts the clip instead
        start_sets_ = sets_;
      }
      if (key || !held_.empty()) held_.push_back({true, t, 0, key, picture, 0, {r.payload, r.payload + r.payload_length}});
      else if (!seen_usable_key_) ++before_key_;
      if (key) seen_usable_key_ = true;
      maybe_start(t);
    }
    return true;
  }

  // The end of the input: whatever is held starts, then the files are finished.
  void finish() {
    if (!started_ && !held_.empty()) start();
    if (!started_) {
      if (!seen_video_any()) throw Failure("the stream holds no video frames to export");
      throw Failure(std::string("the stream holds no key frame with its parameter sets (") +
                    parameter_set_names(codec_.codec) + "); nothing to export");
    }
    video_->finish();
    if (audio_) audio_->write_ready();
    if (audio_) audio_->finish();
    mux_.finish();
  }

  bool started() const { return started_; }
  uint64_t frames() const { return video_ ? video_->frames() : 0; }
  const DisplayTimes &times() const { return video_->times(); }
  uint64_t before_key() const { return before_key_; }
  const FrameTimer *timer() const { return &video_->timer(); }
  FrameOrder order_mode() const { return order_mode_; }
  const AudioTrack *audio() const { return audio_.get(); }
  uint64_t unusable_audio() const { return unusable_audio_; }
  bool audio_seen() const { return audio_seen_; }
  const SpsInfo &sps() const { return sps_info_; }
  const hevc::SpsInfo &hevc_sps() const { return hevc_sps_info_; }
  VideoCodec codec() const { return codec_.codec; }
  int64_t start_time() const { return start_; }

 private:
  bool seen_video_any() const { return have_origin_; }

  // An audio payload the track can make samples of: 16-bit PCM from an AVI, else a known kind.
  bool usable_audio(uint32_t length, uint8_t coding) const {
    return avi_ ? length >= 2 : audio_kind_info(length, coding).kind != AUDIO_KIND_NONE;
  }

  // Starts once the first frame is settled (no later key frame can still take its place) and
  // it is known whether the stream carries audio (a usable audio packet came, or a second passed).
  void maybe_start(int64_t now) {
    if (held_.empty()) return;
    const int64_t first = held_.front().t;
    const bool settled = from_ <= 0 || first > from_ || now > from_;
    const bool audio_known = audio_choice_ == AudioChoice::None || audio_seen_ || now - first >= kAudioWindow;
    if (settled && audio_known) start();
  }

  void start() {
    start_ = held_.front().t;
    const bool h265 = codec_.codec == VideoCodec::kH265;
    int width = 0, height = 0;
    if (h265) {
      hevc_sps_info_ = hevc::parse_sps(start_sets_.sps_nal(), start_sets_.sps_nal_size());
      if (!hevc_sps_info_.valid) throw Failure("the stream's sequence parameter set cannot be read");
      width = hevc_sps_info_.width;
      height = hevc_sps_info_.height;
    } else {
      sps_info_ = parse_sps(start_sets_.sps_nal(), start_sets_.sps_nal_size());
      if (!sps_info_.valid) throw Failure("the stream's sequence parameter set cannot be read");
      width = sps_info_.width;
      height = sps_info_.height;
    }
    // Display order from the picture order counts, as deep as the SPS lets pictures wait.
    VideoTrackFormat format;
    format.codec = codec_.codec;
    format.width = width;
    format.height = height;
    format.reorder_depth = h265 ? hevc_sps_info_.max_num_reorder_pics : reorder_depth(sps_info_);
    format.parameter_sets = start_sets_.annex_b();
    video_ = std::make_unique<VideoTrack>(mux_, format, order_mode_);
    // A track only for audio that will have samples in it: usable packets at or after the clip's
    // first frame (or placed by arrival, which puts every one there).
    bool audio_lands = false;
    for (const Held &h : held_)
      if (!h.video && usable_audio(static_cast<uint32_t>(h.payload.size()), h.audio_coding) &&
          (placement_ != AudioPlacer::Mode::Stamps || h.t + kTicksPerSecond / 10 > start_))
        audio_lands = true;
    const bool held_audio = std::any_of(held_.begin(), held_.end(), [](const Held &h) { return !h.video; });
    if (audio_choice_ != AudioChoice::None && audio_seen_ && (audio_lands || !held_audio)) {
      audio_ = std::make_unique<AudioTrack>(mux_, audio_choice_ == AudioChoice::Aac, o_.output == "-", placement_, avi_);
      audio_->open();
    }
    // When the stream's wall clock is known, the file says when its first frame was taken.
    if (o_.start_ms >= 0) mux_.set_metadata("creation_time", format_iso8601_utc(o_.start_ms + start_ / 90));
    mux_.write_header();
    started_ = true;
    std::vector<Held> held;
    held.swap(held_);
    for (Held &h : held) {
      if (h.video) {
        write_video(h.t, h.key, h.picture, h.payload.data(), h.payload.size());
      } else if (audio_ && (to_ < 0 || h.t <= to_)) {
        StreamRecord r;
        r.kind = kPacketKindAudio;
        r.audio_coding = h.audio_coding;
        r.payload = h.payload.data();
        r.payload_length = static_cast<uint32_t>(h.payload.size());
        audio_->add(r, h.t - start_, h.arrival - start_);
      }
    }
  }

  // The frame goes to the timer and waits (as a packet) until its times are settled.
  void write_video(int64_t t, bool key, const PictureOrder::Picture &picture, const uint8_t *data, std::size_t size) {
    video_->add(t - start_, key, DisplayKey{picture.valid, picture.order, picture.idr}, data, size);
    if (audio_) audio_->write_ready();
  }

  const ExportOptions &o_;
  AudioChoice audio_choice_;
  bool avi_ = false;
  FrameOrder order_mode_ = FrameOrder::Auto;
  AudioPlacer::Mode placement_ = AudioPlacer::Mode::Auto;
  Muxer mux_;
  StampClock clock_;
  int64_t from_ = 0;
  int64_t to_ = -1;
  bool have_origin_ = false;
  int64_t origin_ = 0;  // the stream's first video frame
  int64_t start_ = 0;   // the export's first frame, from origin_
  int64_t last_video_ = 0;
  uint32_t last_video_stamp_ = 0;
  bool started_ = false;
  bool audio_seen_ = false;
  uint64_t unusable_audio_ = 0;
  bool seen_usable_key_ = false;
  std::vector<Held> held_;
  ParameterSets sets_;        // the latest in the stream
  ParameterSets start_sets_;  // those of the export's first frame
  CodecWatch codec_;  // H.264 until a payload tells
  PictureOrder order_;
  hevc::PictureOrder hevc_order_;
  SpsInfo sps_info_;
  hevc::SpsInfo hevc_sps_info_;
  std::unique_ptr<VideoTrack> video_;
  std::unique_ptr<AudioTrack> audio_;
  uint64_t before_key_ = 0;
};

std::string seconds(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / kTicksPerSecond);
  return text;
}

// The clip's picture size and profile, from the sequence parameter set it begins with.
struct VideoFormat {
  int width;
  int height;
  std::string profile;
};
VideoFormat video_format(const Exporter &e) {
  const bool h265 = e.codec() == VideoCodec::kH265;
  const char *name = h265 ? hevc::profile_name(e.hevc_sps()) : profile_name(e.sps());
  const int idc = h265 ? e.hevc_sps().profile_idc : e.sps().profile_idc;
  return {h265 ? e.hevc_sps().width : e.sps().width, h265 ? e.hevc_sps().height : e.sps().height,
          name != nullptr ? name : "profile " + std::to_string(idc)};
}

void print_summary(std::FILE *f, const ExportOptions &o, const std::string &in_name, uint64_t bytes,
                   const Exporter &e, const char *container, const char *audio_codec) {
  const DisplayTimes &t = e.times();
  std::fprintf(f, "input:      %s, %llu bytes\n", in_name.c_str(), static_cast<unsigned long long>(bytes));
  std::fprintf(f, "output:     %s (%s)\n", o.output == "-" ? "standard output" : o.output.c_str(), container);
  const VideoFormat format = video_format(e);
  std::fprintf(f, "video:      %llu frames, %s %s %dx%d, %s from first to last\n",
               static_cast<unsigned long long>(e.frames()), codec_name(e.codec()), format.profile.c_str(),
               format.width, format.height, seconds(t.last() - t.first()).c_str());
  const RateRange r = t.rates();
  std::fprintf(f, "rate:       %.3f fps average, %.3f min, %.3f max\n", r.avg, r.min, r.max);
  // The gaps record fills, by the same rule.
  const GapList &list = t.gaps();
  std::fprintf(f, "gaps:       %llu (%lld frame slots missing)", static_cast<unsigned long long>(t.gap_count()),
               static_cast<long long>(list.missing));
  if (t.gap_count() > 0) {
    const Gap longest = t.longest_gap();
    std::fprintf(f, ", the longest %s at %s", seconds(longest.length).c_str(), seconds(longest.at).c_str());
  }
  if (t.discontinuity_count() > 0)
    std::fprintf(f, "; %llu discontinuities (jumps too long to be missed frames)",
                 static_cast<unsigned long long>(t.discontinuity_count()));
  std::fprintf(f, "\n");
  const FrameTimer *timer = e.timer();
  if (e.order_mode() == FrameOrder::Decode || timer->depth() == 0) {
    std::fprintf(f, "order:      as decoded, each frame at its stamp\n");
  } else if (e.order_mode() == FrameOrder::Stamps) {
    std::fprintf(f, "order:      by the stamps, taken as presentation times (up to %d frames reordered)\n", timer->depth());
  } else {
    // Stamps that go back and land on their own pictures again were presentation times.
    const bool presentation = timer->stamps_back() > 0 && timer->own_stamp() * 10 >= e.frames() * 9;
    std::fprintf(f, "order:      picture order counts (up to %d frames reordered); stamps taken as %s times\n",
                 timer->depth(), presentation ? "presentation" : "decoding");
  }
  if (e.before_key() > 0)
    std::fprintf(f, "dropped:    %llu frames before the first key frame with %s\n",
                 static_cast<unsigned long long>(e.before_key()), parameter_set_names(e.codec()));
  const AudioTrack *a = e.audio();
  if (a == nullptr || !a->started()) {
    std::fprintf(f, "audio:      none\n");
  } else {
    std::fprintf(f, "audio:      %s as %s, %.3f s to %.3f s, placed by %s\n", audio_packets_text(a->packets()).c_str(),
                 audio_codec, static_cast<double>(a->first()) / kAudioRate, static_cast<double>(a->end()) / kAudioRate,
                 a->placer().by_arrival() ? "arrival" : "stamps");
  }
}

// The same as one JSON object, with the clip's wall-clock times when the stream's are known.
void print_summary_json(std::FILE *f, const ExportOptions &o, const std::string &in_name, uint64_t bytes,
                        const Exporter &e, const char *container, const char *audio_codec) {
  const DisplayTimes &t = e.times();
  Value v;
  Value &in = v.set("input", Value::object());
  in.set("file", Value::text(in_name));
  in.set("bytes", Value::integer(static_cast<int64_t>(bytes)));
  Value &out = v.set("output", Value::object());
  out.set("file", Value::text(o.output == "-" ? "standard output" : o.output));
  out.set("container", Value::text(container));
  Value &vid = v.set("video", Value::object());
  vid.set("frames", Value::integer(static_cast<int64_t>(e.frames())));
  const VideoFormat format = video_format(e);
  vid.set("codec", Value::text(codec_name(e.codec())));
  vid.set("width", Value::integer(format.width));
  vid.set("height", Value::integer(format.height));
  vid.set("profile", Value::text(format.profile));
  vid.set("duration_s", Value::real(static_cast<double>(t.last() - t.first()) / kTicksPerSecond));
  const RateRange r = t.rates();
  Value &rate = vid.set("rate_fps", Value::object());
  rate.set("min", Value::real(r.min));
  rate.set("avg", Value::real(r.avg));
  rate.set("max", Value::real(r.max));
  // The gaps record fills, by the same rule.
  const GapList &list = t.gaps();
  Value &g = vid.set("gaps", Value::list());
  for (const Gap &gap : list.gaps) {
    Value &item = g.push(Value::object());
    item.set("at_s", Value::real(static_cast<double>(gap.at) / kTicksPerSecond));
    item.set("length_s", Value::real(static_cast<double>(gap.length) / kTicksPerSecond));
  }
  vid.set("dropped_before_key", Value::integer(static_cast<int64_t>(e.before_key())));
  if (o.start_ms >= 0) {
    const int64_t first = o.start_ms + e.start_time() / 90;
    vid.set("start", Value::text(format_iso8601_local(first)));
    vid.set("end", Value::text(format_iso8601_local(first + (t.last() - t.first()) / 90)));
  }
  Value &aud = v.set("audio", Value::object());
  const AudioTrack *a = e.audio();
  Value &kinds = aud.set("kinds", Value::object());
  if (a != nullptr && a->started()) {
    for (const auto &[k, n] : a->packets()) kinds.set(k, Value::integer(static_cast<int64_t>(n)));
    aud.set("codec", Value::text(audio_codec));
    aud.set("start_s", Value::real(static_cast<double>(a->first()) / kAudioRate));
    aud.set("end_s", Value::real(static_cast<double>(a->end()) / kAudioRate));
  }
  std::fputs(v.json().c_str(), f);
}

// The summary of a finished export, on standard error when the file goes to standard output.
void print_result(const ExportOptions &o, const std::string &in_name, uint64_t bytes, const Exporter &e, bool matroska,
                  AudioChoice audio) {
  (o.json ? print_summary_json : print_summary)(o.output == "-" ? stderr : stdout, o, in_name, bytes, e,
                                                matroska ? "Matroska" : "MP4", audio == AudioChoice::Aac ? "AAC" : "16-bit PCM");
}

// --from and --to as wall-clock times (ISO 8601, or HH:MM:SS on day_ms's day); nothing for a
// number of seconds or an empty text.
std::optional<int64_t> wall_time_of(const std::string &option, const std::string &text, int64_t day_ms) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  if (end != text.c_str() && *end == '\0') return std::nullopt;
  const std::optional<int64_t> ms = parse_clock_time_ms(text, day_ms);
  if (!ms) throw Failure(option + " " + text + " is no time (seconds, HH:MM:SS or ISO 8601 with an offset)");
  return ms;
}

// The input in pieces. A regular file is mapped and its pieces are read in place; the pages
// behind them are given back as the export moves on, so the mapping never holds much. A pipe
// is read.
class Input {
 public:
  Input(int fd, const std::string &name) : fd_(fd), name_(name) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void *map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        map_ = static_cast<const uint8_t *>(map);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    if (map_ == nullptr) buffer_.resize(kReadPiece);
  }
  ~Input() {
    if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), size_);
  }
  bool mapped() const { return map_ != nullptr; }
  const uint8_t *map() const { return map_; }
  std::size_t size() const { return size_; }

  // The next piece; false at the end. The one before is no longer read.
  bool next(const uint8_t *&data, std::size_t &n) {
    if (map_ != nullptr) {
      release(pos_);
      if (pos_ >= size_) return false;
      data = map_ + pos_;
      n = std::min(kMapPiece, size_ - pos_);
      pos_ += n;
      return true;
    }
    // Whatever has arrived, at once: a live stream's frames go on as they come.
    const std::size_t got = read_available(fd_, buffer_.data(), buffer_.size(), name_);
    if (got == 0) return false;
    data = buffer_.data();
    n = got;
    return true;
  }

  // Gives back the mapped pages before offset.
  void release(std::size_t offset) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t end = offset / page * page;
    if (map_ == nullptr || end <= released_) return;
    madvise(const_cast<uint8_t *>(map_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

  static constexpr std::size_t kMapPiece = std::size_t{1} << 18;

 private:
  int fd_;
  std::string name_;
  const uint8_t *map_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::size_t released_ = 0;
  std::vector<uint8_t> buffer_;
};

// Room for the MP4 index at the front of the file, from a first look at a mapped stream: so the
// muxer writes it in place at the end instead of moving the whole file behind it. 40 bytes per
// sample cover every table a sample can add (size, time, key, chunk offset and map entries).
// Audio is counted as export places it: its silence bounded per packet. 0 (the muxer moves the
// index to the front at the end) when that room would pass the stream's own size.
int64_t index_room(const Input &in) {
  StreamReader reader;
  StampClock clock;
  uint64_t frames = 0, audio_packets = 0;
  int64_t lo = 0, hi = 0, last = 0;
  uint32_t last_stamp = 0;
  bool any = false;
  for (std::size_t at = 0; at < in.size(); at += Input::kMapPiece) {
    reader.push(in.map() + at, std::min(Input::kMapPiece, in.size() - at));
    StreamRecord r;
    StreamReader::Result res;
    while ((res = reader.next(r)) != StreamReader::Result::NeedMore) {
      if (res == StreamReader::Result::Skipped || r.is_marker) continue;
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
    // The piece's pages go back as soon as it is read (a record it does not complete has been
    // copied by the reader).
    madvise(const_cast<uint8_t *>(in.map()) + at, std::min(Input::kMapPiece, in.size() - at), MADV_DONTNEED);
  }
  const auto packets = static_cast<int64_t>(audio_packets);
  const int64_t samples = std::min(ticks_to_samples(hi - lo) + packets * VOICE_MAX_SAMPLES,
                                   packets * (VOICE_MAX_SAMPLES + AudioPlacer::kMaxSilence));
  const int64_t aac_frames = samples / 1024 + 16;
  const int64_t room = 65536 + 40 * (static_cast<int64_t>(frames) + aac_frames);
  return room > std::max<int64_t>(static_cast<int64_t>(in.size()), 4 << 20) ? 0 : room;
}

bool starts_as_avi(const uint8_t *data, std::size_t size) {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "AVI ", 4) == 0;
}

bool is_avi(const Input &in) { return in.mapped() && starts_as_avi(in.map(), in.size()); }

// An AVI recording as the library makes it (closed, or rebuilt by repair): the video frames
// ("00db") and 16-bit PCM chunks ("01wb") of its "movi" list go to the exporter in file order,
// the frames stamped at the file's frame rate (or fps when above 0), or, for a segment of a
// recording cut by the clock, from first_ticks on every frame_ticks (when above 0). False once
// the clip is complete.
bool export_avi(Input &in, Exporter &ex, const std::string &name, double fps, int64_t first_ticks = 0,
                double frame_ticks = 0) {
  const uint8_t *b = in.map();
  const std::size_t size = in.size();
  auto tag_is = [&](std::size_t at, const char *tag) { return at + 4 <= size && std::memcmp(b + at, tag, 4) == 0; };
  auto u32 = [&](std::size_t at) { return at + 4 <= size ? load_le32(b + at) : 0u; };
  std::size_t movi = 0, movi_end = 0;
  uint32_t usec_per_frame = 0;
  for (std::size_t p = 12; p + 8 <= size;) {
    const uint64_t length = u32(p + 4);
    if (tag_is(p, "LIST") && tag_is(p + 8, "hdrl")) {
      const std::size_t end = static_cast<std::size_t>(std::min<uint64_t>(p + 8 + length, size));
      for (std::size_t q = p + 12; q + 8 <= end;) {
        if (tag_is(q, "avih")) usec_per_frame = u32(q + 8);
        q += 8 + ((uint64_t{u32(q + 4)} + 1) & ~uint64_t{1});
      }
    } else if (tag_is(p, "LIST") && tag_is(p + 8, "movi")) {
      movi = p + 12;
      movi_end = static_cast<std::size_t>(std::min<uint64_t>(p + 8 + length, size));
      break;
    }
    if (p + 8 + length + (length & 1) > size) break;
    p += static_cast<std::size_t>(8 + length + (length & 1));
  }
  if (movi == 0) throw Failure("'" + name + "' is an AVI file without a movie list");
  const double rate = fps > 0 ? fps : usec_per_frame > 0 ? 1e6 / usec_per_frame : 25.0;
  ex.set_avi_input();
  uint64_t frames = 0;
  for (std::size_t q = movi; q + 8 <= movi_end && stop_signal() == 0;) {
    const uint32_t length = u32(q + 4);
    if (length > movi_end - q - 8) {
      warn("'" + name + "' ends inside a chunk at offset " + std::to_string(q) + "; the export stops there");
      break;
    }
    StreamRecord r;
    r.payload = b + q + 8;
    r.payload_length = length;
    bool taken = true;
    if (tag_is(q, "00db")) {
      r.kind = kPacketKindVideo;
      r.time_stamp = frame_ticks > 0
                         ? static_cast<uint32_t>(first_ticks + std::llround(static_cast<double>(frames) * frame_ticks))
                         : static_cast<uint32_t>(std::llround(static_cast<double>(frames) * kTicksPerSecond / rate));
      ++frames;
      taken = ex.take(r);
    } else if (tag_is(q, "01wb")) {
      r.kind = kPacketKindAudio;
      taken = ex.take(r);
    }
    if (!taken) return false;
    q += 8 + static_cast<std::size_t>(length) + (length & 1);
    in.release(q);
  }
  return true;
}

}  // namespace

int run_export_by_time(const ExportOptions &given, bool from_index, bool matroska, AudioChoice audio);

namespace {

// A clip of the segments in a bucket: fetched by ranged GETs into a folder of its own, then
// exported as from a local index.
int run_export_from_bucket(const ExportOptions &given, bool matroska, AudioChoice audio) {
  check_output(given.output, {}, given.overwrite);
  const s3::Location where = s3::parse_location(given.input);
  std::string folder = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                       "/vxavi-clip-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) throw Failure("cannot make a folder for the clip: " + std::string(std::strerror(errno)));
  struct Remover {
    std::string folder;
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remover{folder};
  // Seconds and times of day count from the first segment the bucket lists, as for an index.
  auto resolve = [&](const std::string &text, int64_t day, const char *option) -> int64_t {
    if (const std::optional<int64_t> ms = wall_time_of(option, text, day)) return *ms;
    return day + std::llround((std::string(option) == "--from" ? given.from : given.to) * 1000);
  };
  int64_t from_ms = -1, to_ms = -1;
  const s3::ClipFetch got =
      s3::fetch_clip(where, given.s3_endpoint, given.from_text, given.to_text, folder, resolve, &from_ms, &to_ms);
  if (!given.quiet)
    std::fprintf(stderr, "vxavi: %s: %zu segments, %llu bytes read of their %llu (%llu requests)\n",
                 where.url().c_str(), got.segments, static_cast<unsigned long long>(got.bytes_received),
                 static_cast<unsigned long long>(got.object_bytes), static_cast<unsigned long long>(got.requests));
  ExportOptions o = given;
  o.input = got.index_path;
  o.from_text = from_ms >= 0 ? format_iso8601_local(from_ms) : "";
  o.to_text = to_ms >= 0 ? format_iso8601_local(to_ms) : "";
  return run_export_by_time(o, true, matroska, audio);
}

}  // namespace

int run_export(const ExportOptions &o) {
  namespace fs = std::filesystem;
  const bool matroska = o.output == "-" || lower_extension(o.output) == ".mkv";
  AudioChoice audio = matroska ? AudioChoice::Pcm : AudioChoice::Aac;
  if (o.audio == "aac") audio = AudioChoice::Aac;
  else if (o.audio == "pcm") audio = AudioChoice::Pcm;
  else if (o.audio == "none") audio = AudioChoice::None;
  if (!matroska && audio == AudioChoice::Pcm) throw Failure("MP4 files carry AAC audio here; use --audio aac or none, or a .mkv file");
  if (o.to >= 0 && o.from > o.to) throw Failure("--from is after --to");
  if (s3::is_s3_url(o.input)) return run_export_from_bucket(o, matroska, audio);
  const bool from_index = lower_extension(o.input) == ".jsonl";
  if (from_index || !o.from_text.empty() || !o.to_text.empty())
    return run_export_by_time(o, from_index, matroska, audio);

  int fd = 0;
  if (o.input != "-") {
    if (fs::is_directory(o.input)) throw Failure("cannot read '" + o.input + "': is a directory");
    fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) ::close(fd);
    }
  } closer{fd};
  check_output(o.output, {o.input}, o.overwrite);
  const std::string in_name = o.input == "-" ? "standard input" : o.input;
  // The first stop signal ends the reading; the files are finished as at the input's end.
  catch_stop_signals();

  av_log_set_level(AV_LOG_ERROR);
  Input input(fd, in_name);
  const bool avi = is_avi(input);
  const int64_t room = !matroska && input.mapped() && !avi ? index_room(input) : 0;
  Exporter exporter(o, audio, matroska, room);
  StreamReader reader;
  Progress progress(!o.quiet);
  uint64_t bytes_read = 0;
  bool more = true;
  SkipTally skipped;
  try {
    const uint8_t *data = nullptr;
    std::size_t n = 0;
    if (avi) {
      export_avi(input, exporter, in_name, o.fps);
      bytes_read = input.size();
      more = false;
    }
    while (more && stop_signal() == 0 && input.next(data, n)) {
      if (bytes_read == 0 && starts_as_avi(data, n))
        throw Failure("an AVI recording is exported from its file, not from standard input");
      bytes_read += n;
      reader.push(data, n);
      StreamRecord r;
      StreamReader::Result res;
      while (more && (res = reader.next(r)) != StreamReader::Result::NeedMore) {
        // Bytes that are no record are looked past, as record does.
        if (res == StreamReader::Result::Skipped) {
          skipped.add(reader.skipped());
          continue;
        }
        if (!exporter.take(r)) more = false;
      }
      progress.update(bytes_read, exporter.frames(), 1);
    }
    progress.clear();
    // What the input held, said before the export may fail for want of pictures.
    if (!o.quiet) warn_skipped(skipped);
    if (!o.quiet && more && stop_signal() == 0 && reader.held() > 0)
      warn(std::to_string(reader.held()) + " bytes at the end of the stream form no complete record");
    if (stop_signal() != 0 && !exporter.started()) {
      if (!o.quiet)
        std::fprintf(stderr, "vxavi: stopped by %s before the first key frame; nothing exported\n",
                     signal_name(stop_signal()).c_str());
      return 128 + stop_signal();
    }
    exporter.finish();
  } catch (...) {
    progress.clear();
    throw;
  }
  const int stopped_by = stop_signal();
  if (o.quiet) return stopped_by != 0 ? 128 + stopped_by : 0;
  const FrameTimer *timer = exporter.timer();
  if (timer->fixed_rate())
    warn("the video stamps do not advance (the first two are the same); frames are timed at 25 fps");
  else if (timer->moved() > 0)
    warn(std::to_string(timer->moved()) + " video stamps repeat or go back in display order; those frames follow the one before by one tick");
  const AudioTrack *track = exporter.audio();
  if (track != nullptr) {
    const AudioPlacer &pl = track->placer();
    if (pl.reason() == AudioPlacer::Reason::Constant || pl.reason() == AudioPlacer::Reason::Disagree)
      warn(std::string("the audio stamps ") +
           (pl.reason() == AudioPlacer::Reason::Constant ? "repeat" : "disagree with the video's by more than 2 s") +
           "; audio is placed by its arrival among the video frames (--audio-placement stamps keeps the stamps)");
    if (pl.discontinuities() > 0)
      warn(std::to_string(pl.discontinuities()) + " audio stamps jump by more than 10 minutes; the audio follows on there "
           "instead of filling the jump with silence");
    if (track->unknown() > 0) warn(std::to_string(track->unknown()) + " audio packets of no known kind were left out");
    if (track->undecodable() > 0)
      warn(std::to_string(track->undecodable()) + " audio packets did not decode and were left out");
  } else if (audio != AudioChoice::None && exporter.unusable_audio() > 0 && !exporter.audio_seen()) {
    warn(std::to_string(exporter.unusable_audio()) + " audio packets of no known kind; the output has no audio track");
  }
  print_result(o, in_name, bytes_read, exporter, matroska, audio);
  if (stopped_by != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: stopped by %s: %llu video frames of %llu bytes of input exported into %s, finished\n",
                 signal_name(stopped_by).c_str(), static_cast<unsigned long long>(exporter.frames()),
                 static_cast<unsigned long long>(bytes_read), o.output == "-" ? "standard output" : o.output.c_str());
    return 128 + stopped_by;
  }
  return 0;
}

// A clip by wall-clock time: from the segments of a recording's index, or from a camera stream
// whose first frame's time --start-time gives. The times become seconds from the first frame
// read, as the export of a stream takes them.
int run_export_by_time(const ExportOptions &given, bool from_index, bool matroska, AudioChoice audio) {
  ExportOptions o = given;
  o.from_text.clear();
  o.to_text.clear();
  if (!from_index) {
    if (o.start_ms < 0) throw Failure("--from and --to as times of day need --start-time (the wall clock of the stream's first frame)");
    const std::optional<int64_t> from = wall_time_of("--from", given.from_text, o.start_ms);
    const std::optional<int64_t> to = wall_time_of("--to", given.to_text, o.start_ms);
    if (from) o.from = std::max<double>(0, static_cast<double>(*from - o.start_ms) / 1000.0);
    if (to) {
      if (*to < o.start_ms) throw Failure("--to " + given.to_text + " is before the stream's first frame");
      o.to = static_cast<double>(*to - o.start_ms) / 1000.0;
    }
    // run_export checks the seconds as it checks any.
    return run_export(o);
  }

  check_output(o.output, {o.input}, o.overwrite);
  const std::vector<SegmentEntry> listed = read_index(o.input);
  int64_t day = -1;
  for (const SegmentEntry &e : listed)
    if (!e.removed) {
      day = e.start_ms;
      break;
    }
  if (day < 0) throw Failure("the index '" + o.input + "' lists no segments");
  // Seconds count from the index's first segment.
  std::optional<int64_t> from = wall_time_of("--from", given.from_text, day);
  std::optional<int64_t> to = wall_time_of("--to", given.to_text, day);
  if (!from && !given.from_text.empty()) from = day + std::llround(given.from * 1000);
  if (!to && !given.to_text.empty()) to = day + std::llround(given.to * 1000);
  if (from && to && *from > *to) throw Failure("--from is after --to");
  const SegmentSpan span = segments_for(o.input, from.value_or(-1), to.value_or(-1));
  for (const std::string &p : span.paths) check_output(o.output, {p}, o.overwrite);
  o.start_ms = span.base_ms;
  o.from = from ? std::max<double>(0, static_cast<double>(*from - span.base_ms) / 1000.0) : 0;
  o.to = to ? static_cast<double>(*to - span.base_ms) / 1000.0 : -1;
  if (to && o.to < 0) throw Failure("--to is before the first segment of the clip");

  av_log_set_level(AV_LOG_ERROR);
  catch_stop_signals();
  Exporter exporter(o, audio, matroska, 0);
  Progress progress(!o.quiet);
  uint64_t bytes = 0;
  try {
    bool more = true;
    for (std::size_t i = 0; more && stop_signal() == 0 && i < span.paths.size(); ++i) {
      const std::string &path = span.paths[i];
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw Failure("cannot open the segment '" + path + "': " + std::strerror(errno));
      struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
      } closer{fd};
      Input in(fd, path);
      if (!is_avi(in)) throw Failure("the segment '" + path + "' is no AVI recording");
      more = export_avi(in, exporter, path, 0, span.first_ticks[i], span.frame_ticks[i]);
      bytes += in.size();
      progress.update(bytes, exporter.frames(), 1);
    }
    progress.clear();
    exporter.finish();
  } catch (...) {
    progress.clear();
    throw;
  }
  if (o.quiet) return stop_signal() != 0 ? 128 + stop_signal() : 0;
  const std::string in_name = o.input + " (" + std::to_string(span.paths.size()) + " segments)";
  print_result(o, in_name, bytes, exporter, matroska, audio);
  return stop_signal() != 0 ? 128 + stop_signal() : 0;
}

}  // namespace vxavi

// The module's entry point: failures become messages and exit status 1, as in the tool.
extern "C" __attribute__((visibility("default"))) int vxavi_export_main(const vxavi::ExportOptions *options) {
  try {
    return vxavi::run_export(*options);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 1;
  }
}
