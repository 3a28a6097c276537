// export: a camera stream becomes an MP4 or Matroska file (or Matroska on standard output, as it
// arrives) through libavformat's muxers. The H.264 pictures are copied as they are and keep the
// camera's own 90 kHz times; the audio is decoded by the library's voice decoders and re-encoded
// as AAC or kept as 16-bit PCM, placed by its packets' stamps.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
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
#include <string>
#include <vector>

#include "commands/export_module.h"
#include "output/output_guard.h"
#include "input/gap_fill.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "cli/progress.h"
#include "input/timeline.h"
#include "cli/tool.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

constexpr int kAudioRate = 8000;           // what the voice decoders give
constexpr int64_t kAudioWindow = 90000;    // how long the start waits for a first audio packet
constexpr std::size_t kReadPiece = 65536;

std::string av_error(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

void check_av(int err, const std::string &what) {
  if (err < 0) throw Failure(what + ": " + av_error(err));
}

int64_t to_samples(int64_t ticks) {
  // Rounded to the nearest sample, also for negative times.
  const int64_t scaled = ticks * kAudioRate;
  return scaled >= 0 ? (scaled + kTicksPerSecond / 2) / kTicksPerSecond : -((-scaled + kTicksPerSecond / 2) / kTicksPerSecond);
}

struct PacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

PacketPtr new_packet() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw Failure("out of memory");
  return p;
}

// The output file and its muxer.
class Muxer {
 public:
  Muxer(const std::string &path, bool matroska, int64_t index_room, bool overwrite)
      : live_(path == "-"), index_room_(index_room) {
    const char *format = matroska ? "matroska" : "mp4";
    check_av(avformat_alloc_output_context2(&ctx_, nullptr, format, nullptr), "cannot set up the " + std::string(format) + " muxer");
    try {
      // Made by the tool (never through a link), then opened by the muxer by a name for that file.
      if (!live_) file_ = create_output(path, overwrite);
      const std::string url = live_ ? "pipe:1" : file_.open_path;
      // The MP4 muxer opens the file again by this name to move the moov box to the front.
      ctx_->url = av_strdup(url.c_str());
      if (ctx_->url == nullptr) throw Failure("out of memory");
      const int err = avio_open(&ctx_->pb, url.c_str(), AVIO_FLAG_WRITE);
      if (err < 0) throw Failure("cannot create '" + path + "': " + av_error(err));
    } catch (...) {
      // No destructor runs for a constructor that throws.
      release();
      throw;
    }
    created_ = !live_;
    path_ = path;
    if (live_) ctx_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  }
  ~Muxer() { release(); }
  void release() {
    if (ctx_ == nullptr) return;
    if (ctx_->pb != nullptr) avio_closep(&ctx_->pb);
    avformat_free_context(ctx_);
    ctx_ = nullptr;
    // A file that was never finished is of no use to anyone.
    if (created_ && !finished_) std::remove(path_.c_str());
  }
  AVFormatContext *ctx() { return ctx_; }
  bool matroska() const { return std::strcmp(ctx_->oformat->name, "matroska") == 0; }

  AVStream *new_stream() {
    AVStream *st = avformat_new_stream(ctx_, nullptr);
    if (st == nullptr) throw Failure("out of memory");
    return st;
  }
  void write_header() {
    AVDictionary *opts = nullptr;
    // moov at the front: players start before the whole file has arrived. Written into room
    // kept for it when the stream's size is known, else moved there at the end.
    if (!matroska() && index_room_ > 0) av_dict_set_int(&opts, "moov_size", index_room_, 0);
    else if (!matroska()) av_dict_set(&opts, "movflags", "+faststart", 0);
    const int err = avformat_write_header(ctx_, &opts);
    av_dict_free(&opts);
    check_av(err, "cannot write the header of '" + path_ + "'");
  }
  void write(AVPacket *pkt) {
    check_av(av_write_frame(ctx_, pkt), "writing '" + path_ + "' failed");
    if (live_) {
      // Ends the Matroska cluster, so the packet leaves now and not with its cluster.
      check_av(av_write_frame(ctx_, nullptr), "writing standard output failed");
      avio_flush(ctx_->pb);
      if (ctx_->pb->error < 0) check_av(ctx_->pb->error, "writing standard output failed");
    }
  }
  void finish() {
    check_av(av_write_trailer(ctx_), "cannot finish '" + path_ + "'");
    const int err = avio_closep(&ctx_->pb);
    check_av(err, "cannot finish '" + path_ + "'");
    finished_ = true;
  }

 private:
  AVFormatContext *ctx_ = nullptr;
  bool live_;
  int64_t index_room_;
  bool created_ = false;
  bool finished_ = false;
  std::string path_;
  CreatedOutput file_;
};

// AAC encoding on a thread of its own, so that it overlaps the reading and writing of the
// video (it is the slowest part of an export). Whole frames go in; packets come out in order and
// are written by the caller's thread, the only one that touches the muxer.
class AacWorker {
 public:
  explicit AacWorker(AVCodecContext *enc) : enc_(enc), thread_([this] { run(); }) {}
  ~AacWorker() { stop(); }

  // Samples from pts on (encoder time base); the last call may end in a partial frame.
  void submit(std::vector<float> samples, int64_t pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({std::move(samples), pts});
    wake_.notify_one();
  }
  // Packets encoded so far; with wait, all of them once the encoder is flushed.
  std::vector<PacketPtr> take(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) {
      ending_ = true;
      wake_.notify_one();
      done_.wait(lock, [this] { return finished_; });
    }
    if (!error_.empty()) throw Failure(error_);
    std::vector<PacketPtr> out;
    out.swap(packets_);
    return out;
  }

 private:
  struct Job {
    std::vector<float> samples;
    int64_t pts;
  };

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    AVFrame *frame = av_frame_alloc();
    std::string error = frame == nullptr ? "out of memory" : "";
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      const auto frame_size = static_cast<std::size_t>(enc_->frame_size);
      for (std::size_t at = 0; error.empty() && at < job.samples.size(); at += frame_size) {
        const std::size_t n = std::min(frame_size, job.samples.size() - at);
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kAudioRate;
        frame->nb_samples = static_cast<int>(n);
        if (av_channel_layout_copy(&frame->ch_layout, &enc_->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
          error = "out of memory";
          break;
        }
        std::memcpy(frame->data[0], job.samples.data() + at, n * sizeof(float));
        frame->pts = job.pts + static_cast<int64_t>(at);
        const int err = avcodec_send_frame(enc_, frame);
        if (err < 0) error = "AAC encoding failed: " + av_error(err);
        else error = collect();
      }
    }
    if (error.empty()) {
      const int err = avcodec_send_frame(enc_, nullptr);
      if (err < 0) error = "AAC encoding failed: " + av_error(err);
      else error = collect();
    }
    av_frame_free(&frame);
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    finished_ = true;
    done_.notify_all();
  }

  std::string collect() {
    for (;;) {
      PacketPtr pkt(av_packet_alloc());
      if (!pkt) return "out of memory";
      const int err = avcodec_receive_packet(enc_, pkt.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return "";
      if (err < 0) return "AAC encoding failed: " + av_error(err);
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(std::move(pkt));
    }
  }

  AVCodecContext *enc_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  std::vector<PacketPtr> packets_;
  bool ending_ = false;
  bool finished_ = false;
  std::string error_;
  std::thread thread_;  // last: it starts once the rest is set up
};

// The audio track: payloads decoded by the voice decoders, laid out on a sample clock that
// follows the packets' stamps (a stamp further than half a packet from where the samples have
// got to starts the packet at its stamp: silence fills a gap, an overlap is cut), then written
// as 16-bit PCM packets or encoded as AAC.
class AudioTrack {
 public:
  // live: frames go to the encoder one at a time, for the least delay.
  AudioTrack(Muxer &mux, bool aac, bool live) : mux_(mux), aac_(aac), batch_frames_(live ? 1 : 8) {
    audio_decoders_reset(&decoders_);
  }
  ~AudioTrack() {
    worker_.reset();  // before the encoder it uses
    avcodec_free_context(&enc_);
  }

  void open() {
    st_ = mux_.new_stream();
    st_->time_base = AVRational{1, kAudioRate};
    if (!aac_) {
      AVCodecParameters *p = st_->codecpar;
      p->codec_type = AVMEDIA_TYPE_AUDIO;
      p->codec_id = AV_CODEC_ID_PCM_S16LE;
      p->sample_rate = kAudioRate;
      av_channel_layout_default(&p->ch_layout, 1);
      p->bits_per_coded_sample = 16;
      p->block_align = 2;
      p->bit_rate = 16 * kAudioRate;
      return;
    }
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) throw Failure("libavcodec has no AAC encoder");
    enc_ = avcodec_alloc_context3(codec);
    if (enc_ == nullptr) throw Failure("out of memory");
    enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc_->sample_rate = kAudioRate;
    av_channel_layout_default(&enc_->ch_layout, 1);
    // Constant quality 1 (about 12 kbit/s for voice at 8 kHz): the rate-controlled mode spends
    // twice the time for nothing a listener hears.
    enc_->flags |= AV_CODEC_FLAG_QSCALE;
    enc_->global_quality = FF_QP2LAMBDA;
    enc_->time_base = AVRational{1, kAudioRate};
    if ((mux_.ctx()->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check_av(avcodec_open2(enc_, codec, nullptr), "cannot open the AAC encoder");
    check_av(avcodec_parameters_from_context(st_->codecpar, enc_), "cannot set up the AAC stream");
    worker_ = std::make_unique<AacWorker>(enc_);
  }

  // One audio packet at t ticks from the export's first frame.
  void add(const StreamRecord &r, int64_t t) {
    const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
    if (kind.kind == AUDIO_KIND_NONE) {
      ++unknown_;
      return;
    }
    int16_t pcm[kAudioPcmCapacity / 2];
    int n = decode(kind, r.payload, r.payload_length, pcm);
    if (n <= 0) {
      ++undecodable_;
      return;
    }
    ++packets_[kind.name];
    int64_t start = to_samples(t);
    const int16_t *samples = pcm;
    if (!started_) {
      if (start + n <= 0) return;  // wholly before the export's first frame
      if (start < 0) {
        samples -= start;
        n += static_cast<int>(start);
        start = 0;
      }
      first_ = start;
      pos_ = start;
      started_ = true;
    } else {
      const int64_t drift = start - pos_;
      if (2 * drift > n) {
        silence(drift);
      } else if (-2 * drift > n) {
        const int64_t cut = std::min<int64_t>(-drift, n);
        samples += cut;
        n -= static_cast<int>(cut);
      }
    }
    put(samples, n);
  }

  void finish() {
    if (!aac_) return;
    if (!fifo_.empty()) submit(fifo_.size());
    write(worker_->take(true));
  }

  // Writes the AAC packets that are ready.
  void write_ready() {
    if (worker_) write(worker_->take(false));
  }

  bool started() const { return started_; }
  int64_t first() const { return first_; }
  int64_t end() const { return pos_; }
  const std::map<std::string, uint64_t> &packets() const { return packets_; }
  uint64_t unknown() const { return unknown_; }
  uint64_t undecodable() const { return undecodable_; }

 private:
  // The recording's own conversion, on decoder states reset as a recording's are.
  int decode(const AudioKindInfo &kind, const uint8_t *payload, uint32_t length, int16_t *pcm) {
    uint8_t bytes[kAudioPcmCapacity];
    int32_t count = kAudioPcmCapacity;
    ConvertAudioPacket(&decoders_, payload, length, &count, bytes, kind.kind);
    for (int32_t i = 0; i < count / 2; ++i) pcm[i] = static_cast<int16_t>(load_le16(bytes + 2 * i));
    return count / 2;
  }

  void silence(int64_t n) {
    static const int16_t zeros[1024] = {};
    while (n > 0) {
      const int chunk = static_cast<int>(std::min<int64_t>(n, 1024));
      put(zeros, chunk);
      n -= chunk;
    }
  }

  void put(const int16_t *samples, int n) {
    if (n <= 0) return;
    if (!aac_) {
      PacketPtr pkt = new_packet();
      check_av(av_new_packet(pkt.get(), 2 * n), "out of memory");
      for (int i = 0; i < n; ++i) {
        pkt->data[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        pkt->data[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
      }
      pkt->pts = pkt->dts = pos_;
      pkt->duration = n;
      pkt->stream_index = st_->index;
      av_packet_rescale_ts(pkt.get(), AVRational{1, kAudioRate}, st_->time_base);
      mux_.write(pkt.get());
      pos_ += n;
      return;
    }
    for (int i = 0; i < n; ++i) fifo_.push_back(static_cast<float>(samples[i]) / 32768.0f);
    pos_ += n;
    const auto batch = static_cast<std::size_t>(enc_->frame_size) * batch_frames_;
    if (fifo_.size() >= batch) submit(fifo_.size() / static_cast<std::size_t>(enc_->frame_size) * static_cast<std::size_t>(enc_->frame_size));
    write_ready();
  }

  // The first n samples of the FIFO go to the encoder.
  void submit(std::size_t n) {
    std::vector<float> part(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    const int64_t pts = submitted_ == 0 ? first_ : submitted_;
    submitted_ = pts + static_cast<int64_t>(n);
    worker_->submit(std::move(part), pts);
  }

  void write(std::vector<PacketPtr> packets) {
    for (PacketPtr &pkt : packets) {
      pkt->stream_index = st_->index;
      av_packet_rescale_ts(pkt.get(), enc_->time_base, st_->time_base);
      mux_.write(pkt.get());
    }
  }

  Muxer &mux_;
  bool aac_;
  std::size_t batch_frames_;
  AVStream *st_ = nullptr;
  AVCodecContext *enc_ = nullptr;
  std::unique_ptr<AacWorker> worker_;
  AudioDecoders decoders_{};
  std::vector<float> fifo_;
  bool started_ = false;
  int64_t first_ = 0;
  int64_t pos_ = 0;
  int64_t submitted_ = 0;
  std::map<std::string, uint64_t> packets_;
  uint64_t unknown_ = 0;
  uint64_t undecodable_ = 0;
};

// A record held until the export starts (a copy: the stream's memory moves on).
struct Held {
  bool video;
  int64_t t;
  bool key;
  uint8_t audio_coding;
  std::vector<uint8_t> payload;
};

enum class AudioChoice { None, Aac, Pcm };

class Exporter {
 public:
  // index_room: bytes kept for the MP4 index at the front (0: the muxer moves it there).
  Exporter(const ExportOptions &o, AudioChoice audio, bool matroska, int64_t index_room)
      : o_(o), audio_choice_(audio), matroska_(matroska), mux_(o.output, matroska, index_room, o.overwrite) {
    if (o.from > 0) from_ = std::llround(o.from * kTicksPerSecond);
    if (o.to >= 0) to_ = std::llround(o.to * kTicksPerSecond);
  }

  // One record of the stream. Returns false once the clip is complete.
  bool take(const StreamRecord &r) {
    if (r.is_marker) return true;
    const int64_t abs = clock_(r.time_stamp);
    if (r.is_audio()) {
      audio_seen_ = true;
      if (!started_) {
        if (!held_.empty()) held_.push_back({false, abs - origin_, false, r.audio_coding, {r.payload, r.payload + r.payload_length}});
        maybe_start(held_.empty() ? 0 : abs - origin_);
        return true;
      }
      if (audio_) {
        const int64_t t = abs - origin_;
        if (to_ < 0 || t <= to_) audio_->add(r, t - start_);
      }
      return true;
    }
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
    if (r.payload_length == 0) {
      ++empty_frames_;
      return true;
    }
    const bool key = is_random_access(codec_.codec, r.payload, r.payload_length) && sets_.known();
    if (started_) {
      write_video(t, key, r.payload, r.payload_length);
    } else {
      if (key && (held_.empty() || (from_ > 0 && t <= from_))) {
        held_.clear();  // a later key frame at or before --from starts the clip instead
        start_sets_ = sets_;
      }
      if (key || !held_.empty()) held_.push_back({true, t, key, 0, {r.payload, r.payload + r.payload_length}});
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
                    (codec_.codec == VideoCodec::kH265 ? "VPS, SPS and PPS" : "SPS and PPS") + "); nothing to export");
    }
    if (audio_) audio_->finish();
    mux_.finish();
  }

  uint64_t frames() const { return times_.size(); }
  const std::vector<int64_t> &times() const { return times_; }
  uint64_t before_key() const { return before_key_; }
  uint64_t empty_frames() const { return empty_frames_; }
  uint64_t reordered() const { return reordered_; }
  const StampClock &clock() const { return clock_; }
  const AudioTrack *audio() const { return audio_.get(); }
  const SpsInfo &sps() const { return sps_info_; }
  const hevc::SpsInfo &hevc_sps() const { return hevc_sps_info_; }
  VideoCodec codec() const { return codec_.codec; }
  int64_t start_time() const { return start_; }

 private:
  bool seen_video_any() const { return have_origin_; }

  // Starts once the first frame is settled (no later key frame can still take its place) and
  // it is known whether the stream carries audio (an audio packet came, or a second passed).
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
    AVStream *v = mux_.new_stream();
    v->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
    AVCodecParameters *p = v->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // hvc1: the sample entry that players outside ffmpeg (Apple's above all) want for HEVC.
    if (h265 && !matroska_) p->codec_tag = MKTAG('h', 'v', 'c', '1');
    p->width = width;
    p->height = height;
    // Annex-B parameter sets; the MP4 muxer turns them into its avcC (hvcC) box.
    const std::vector<uint8_t> extra = start_sets_.annex_b();
    p->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p->extradata == nullptr) throw Failure("out of memory");
    std::memcpy(p->extradata, extra.data(), extra.size());
    p->extradata_size = static_cast<int>(extra.size());
    video_ = v;
    if (audio_choice_ != AudioChoice::None && audio_seen_) {
      audio_ = std::make_unique<AudioTrack>(mux_, audio_choice_ == AudioChoice::Aac, o_.output == "-");
      audio_->open();
    }
    mux_.write_header();
    started_ = true;
    std::vector<Held> held;
    held.swap(held_);
    for (Held &h : held) {
      if (h.video) {
        write_video(h.t, h.key, h.payload.data(), h.payload.size());
      } else if (audio_ && (to_ < 0 || h.t <= to_)) {
        StreamRecord r;
        r.kind = kPacketKindAudio;
        r.audio_coding = h.audio_coding;
        r.payload = h.payload.data();
        r.payload_length = static_cast<uint32_t>(h.payload.size());
        audio_->add(r, h.t - start_);
      }
    }
  }

  void write_video(int64_t t, bool key, const uint8_t *data, std::size_t size) {
    int64_t pts = t - start_;
    if (!times_.empty() && pts <= times_.back()) {
      // The muxers need rising times: a stamp that goes back is put just after the one before.
      ++reordered_;
      pts = times_.back() + 1;
    }
    PacketPtr pkt = new_packet();
    check_av(av_new_packet(pkt.get(), static_cast<int>(size)), "out of memory");
    std::memcpy(pkt->data, data, size);
    pkt->pts = pkt->dts = pts;
    // The next stamp is not known yet; the interval before stands in for the frame's duration
    // (only the last frame's is ever used).
    pkt->duration = times_.empty() ? 0 : pts - times_.back();
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = video_->index;
    av_packet_rescale_ts(pkt.get(), AVRational{1, static_cast<int>(kTicksPerSecond)}, video_->time_base);
    mux_.write(pkt.get());
    times_.push_back(pts);
    if (audio_) audio_->write_ready();
  }

  const ExportOptions &o_;
  AudioChoice audio_choice_;
  bool matroska_;
  Muxer mux_;
  StampClock clock_;
  int64_t from_ = 0;
  int64_t to_ = -1;
  bool have_origin_ = false;
  int64_t origin_ = 0;  // the stream's first video frame
  int64_t start_ = 0;   // the export's first frame, from origin_
  bool started_ = false;
  bool audio_seen_ = false;
  bool seen_usable_key_ = false;
  std::vector<Held> held_;
  ParameterSets sets_;        // the latest in the stream
  ParameterSets start_sets_;  // those of the export's first frame
  CodecWatch codec_;  // H.264 until a payload tells
  SpsInfo sps_info_;
  hevc::SpsInfo hevc_sps_info_;
  AVStream *video_ = nullptr;
  std::unique_ptr<AudioTrack> audio_;
  std::vector<int64_t> times_;
  uint64_t before_key_ = 0;
  uint64_t empty_frames_ = 0;
  uint64_t reordered_ = 0;
};

std::string seconds(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / kTicksPerSecond);
  return text;
}

void print_summary(std::FILE *f, const ExportOptions &o, const std::string &in_name, uint64_t bytes,
                   const Exporter &e, const char *container, const char *audio_codec) {
  const std::vector<int64_t> &t = e.times();
  std::fprintf(f, "input:      %s, %llu bytes\n", in_name.c_str(), static_cast<unsigned long long>(bytes));
  std::fprintf(f, "output:     %s (%s)\n", o.output == "-" ? "standard output" : o.output.c_str(), container);
  const bool h265 = e.codec() == VideoCodec::kH265;
  const char *profile = h265 ? hevc::profile_name(e.hevc_sps()) : profile_name(e.sps());
  const int profile_idc = h265 ? e.hevc_sps().profile_idc : e.sps().profile_idc;
  const std::string profile_text = profile != nullptr ? profile : "profile " + std::to_string(profile_idc);
  std::fprintf(f, "video:      %llu frames, %s %s %dx%d, %s from first to last\n",
               static_cast<unsigned long long>(e.frames()), codec_name(e.codec()), profile_text.c_str(),
               h265 ? e.hevc_sps().width : e.sps().width, h265 ? e.hevc_sps().height : e.sps().height,
               seconds(t.back() - t.front()).c_str());
  const RateRange r = frame_rates(t);
  std::fprintf(f, "rate:       %.3f fps average, %.3f min, %.3f max\n", r.avg, r.min, r.max);
  // The gaps record fills, by the same rule.
  const GapList list = stream_gaps(t);
  const std::vector<Gap> &gaps = list.gaps;
  std::fprintf(f, "gaps:       %zu (%lld frame slots missing)", gaps.size(), static_cast<long long>(list.missing));
  if (!gaps.empty()) {
    const Gap &longest = *std::max_element(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.length < b.length; });
    std::fprintf(f, ", the longest %s at %s", seconds(longest.length).c_str(), seconds(longest.at).c_str());
  }
  if (!list.discontinuities.empty())
    std::fprintf(f, "; %zu discontinuities (jumps too long to be missed frames)", list.discontinuities.size());
  std::fprintf(f, "\n");
  if (e.before_key() > 0)
    std::fprintf(f, "dropped:    %llu frames before the first key frame with %s\n",
                 static_cast<unsigned long long>(e.before_key()), h265 ? "VPS, SPS and PPS" : "SPS and PPS");
  const AudioTrack *a = e.audio();
  if (a == nullptr || !a->started()) {
    std::fprintf(f, "audio:      none\n");
  } else {
    std::fprintf(f, "audio:      %s as %s, %.3f s to %.3f s\n", audio_packets_text(a->packets()).c_str(), audio_codec,
                 static_cast<double>(a->first()) / kAudioRate, static_cast<double>(a->end()) / kAudioRate);
  }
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
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
      if (got == 0) return false;
      data = buffer_.data();
      n = static_cast<std::size_t>(got);
      return true;
    }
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
int64_t index_room(const Input &in) {
  StreamReader reader;
  StampClock clock;
  uint64_t frames = 0, audio_packets = 0;
  int64_t lo = 0, hi = 0;
  bool any = false;
  for (std::size_t at = 0; at < in.size(); at += Input::kMapPiece) {
    reader.push(in.map() + at, std::min(Input::kMapPiece, in.size() - at));
    StreamRecord r;
    StreamReader::Result res;
    while ((res = reader.next(r)) != StreamReader::Result::NeedMore) {
      if (res == StreamReader::Result::Skipped || r.is_marker) continue;
      const int64_t t = clock(r.time_stamp);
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
  const int64_t samples = to_samples(hi - lo) + static_cast<int64_t>(audio_packets) * VOICE_MAX_SAMPLES;
  const int64_t aac_frames = samples / 1024 + 16;
  return 65536 + 40 * (static_cast<int64_t>(frames) + aac_frames);
}

}  // namespace

int run_export(const ExportOptions &o) {
  namespace fs = std::filesystem;
  const bool matroska = o.output == "-" || fs::path(o.output).extension() == ".mkv";
  AudioChoice audio = matroska ? AudioChoice::Pcm : AudioChoice::Aac;
  if (o.audio == "aac") audio = AudioChoice::Aac;
  else if (o.audio == "pcm") audio = AudioChoice::Pcm;
  else if (o.audio == "none") audio = AudioChoice::None;
  if (!matroska && audio == AudioChoice::Pcm) throw Failure("MP4 files carry AAC audio here; use --audio aac or none, or a .mkv file");
  if (o.to >= 0 && o.from > o.to) throw Failure("--from is after --to");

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

  av_log_set_level(AV_LOG_ERROR);
  Input input(fd, in_name);
  const int64_t room = !matroska && input.mapped() ? index_room(input) : 0;
  Exporter exporter(o, audio, matroska, room);
  StreamReader reader;
  Progress progress(!o.quiet);
  uint64_t bytes_read = 0;
  bool more = true;
  SkipTally skipped;
  try {
    const uint8_t *data = nullptr;
    std::size_t n = 0;
    while (more && input.next(data, n)) {
      bytes_read += n;
      reader.push(data, n);
      StreamRecord r;
      StreamReader::Result res;
      while ((res = reader.next(r)) != StreamReader::Result::NeedMore) {
        // Bytes that are no record are looked past, as record does.
        if (res == StreamReader::Result::Skipped) {
          skipped.add(reader.skipped());
          continue;
        }
        if (!exporter.take(r)) {
          more = false;
          break;
        }
      }
      progress.update(bytes_read, exporter.frames(), 1);
    }
    progress.clear();
    // What the input held, said before the export may fail for want of pictures.
    if (!o.quiet) warn_skipped(skipped);
    if (!o.quiet && more && reader.held() > 0)
      warn(std::to_string(reader.held()) + " bytes at the end of the stream form no complete record");
    exporter.finish();
  } catch (...) {
    progress.clear();
    throw;
  }
  if (o.quiet) return 0;
  if (exporter.reordered() > 0)
    warn(std::to_string(exporter.reordered()) + " video stamps went back; those frames follow the one before by one tick");
  if (exporter.audio() != nullptr && exporter.audio()->unknown() > 0)
    warn(std::to_string(exporter.audio()->unknown()) + " audio packets of no known kind were left out");
  if (exporter.audio() != nullptr && exporter.audio()->undecodable() > 0)
    warn(std::to_string(exporter.audio()->undecodable()) + " audio packets did not decode and were left out");
  print_summary(o.output == "-" ? stderr : stdout, o, in_name, bytes_read, exporter, matroska ? "Matroska" : "MP4",
                audio == AudioChoice::Aac ? "AAC" : "16-bit PCM");
  return 0;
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
