#include "muxing/live_fragments.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "cli/tool.h"
#include "input/parameter_sets.h"
#include "input/timeline.h"
#include "input/video_codec.h"
#include "output/export_timing.h"

namespace vxavi {

namespace {

constexpr int kIoBuffer = 1 << 16;

std::string av_text(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

void check(int err, const char *what) {
  if (err < 0) throw Failure(std::string(what) + ": " + av_text(err));
}

struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// What a run's init segment describes; a key frame that brings another begins a new run.
struct Config {
  VideoCodec codec = VideoCodec::kH264;
  std::vector<uint8_t> sets;  // Annex-B parameter sets
  bool operator==(const Config &o) const { return codec == o.codec && sets == o.sets; }
};

}  // namespace

std::string live_mime_type(VideoCodec codec, const uint8_t *sps_nal, std::size_t size) {
  char text[96];
  if (codec == VideoCodec::kH265) {
    const hevc::SpsInfo sps = hevc::parse_sps(sps_nal, size);
    const int profile = sps.valid && sps.profile_idc > 0 ? sps.profile_idc : 1;
    const int level = sps.valid ? sps.level_idc : 93;
    // The compatibility flags in reversed bit order; the profile's own is enough for a player
    // to tell whether it decodes the stream.
    std::snprintf(text, sizeof text, "video/mp4; codecs=\"hvc1.%d.%X.%c%d.B0\"", profile, 1u << profile,
                  sps.high_tier ? 'H' : 'L', level);
  } else {
    const SpsInfo sps = parse_sps(sps_nal, size);
    if (sps.valid)
      std::snprintf(text, sizeof text, "video/mp4; codecs=\"avc1.%02X%02X%02X\"", sps.profile_idc & 0xFF,
                    sps.constraint_flags & 0xFC, sps.level_idc & 0xFF);
    else
      std::snprintf(text, sizeof text, "video/mp4; codecs=\"avc1.640028\"");
  }
  return text;
}

// One init segment's muxer: libavformat's MP4 muxer writing fragments of its own choosing
// (frag_custom: a fragment ends when the caller says) into memory.
struct Run {
  AVFormatContext *ctx = nullptr;
  AVStream *st = nullptr;
  std::vector<uint8_t> out;  // what the muxer wrote since the last piece
  bool write_failed = false;
  Config config;
  std::unique_ptr<FrameTimer> timer;
  std::deque<std::pair<Packet, bool>> waiting;  // frames (and whether key) until their times settle
  int64_t origin = 0;      // the stamp clock's value at the run's first frame
  int64_t base = 0;        // the output time of that frame (before the shift below)
  bool based = false;      // the first settled frame has fixed base against negative times
  bool started = false;    // a fragment has been written
  Packet held;  // the latest settled frame, until the next one's decoding time is known
  bool held_key = false;
  int64_t last_interval = 0;  // the interval before it
  int width = 0, height = 0;
  std::string mime;

  static int write(void *opaque, uint8_t *buf, int size) {
    Run *run = static_cast<Run *>(opaque);
    try {
      run->out.insert(run->out.end(), buf, buf + size);
    } catch (...) {
      run->write_failed = true;
      return AVERROR(ENOMEM);
    }
    return size;
  }

  ~Run() {
    if (ctx == nullptr) return;
    if (ctx->pb != nullptr) {
      av_freep(&ctx->pb->buffer);
      avio_context_free(&ctx->pb);
    }
    avformat_free_context(ctx);
  }

  void open(const ParameterSets &sets, int reorder_depth) {
    check(avformat_alloc_output_context2(&ctx, nullptr, "mp4", nullptr), "cannot set up the MP4 muxer");
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
    if (buffer == nullptr) throw Failure("out of memory");
    ctx->pb = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Run::write, nullptr);
    if (ctx->pb == nullptr) {
      av_free(buffer);
      throw Failure("out of memory");
    }
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Times stay where the run puts them on the output clock (they are never negative); the
    // muxer would otherwise move each run to begin at 0.
    ctx->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
    st = avformat_new_stream(ctx, nullptr);
    if (st == nullptr) throw Failure("out of memory");
    const bool h265 = config.codec == VideoCodec::kH265;
    st->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
    AVCodecParameters *p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (h265) p->codec_tag = MKTAG('h', 'v', 'c', '1');
    p->width = width;
    p->height = height;
    p->video_delay = reorder_depth;
    const std::vector<uint8_t> extra = sets.annex_b();
    p->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p->extradata == nullptr) throw Failure("out of memory");
    std::memcpy(p->extradata, extra.data(), extra.size());
    p->extradata_size = static_cast<int>(extra.size());
    AVDictionary *opts = nullptr;
    // The moov without samples at once; each fragment's data offsets from its own moof (what
    // Media Source Extensions want); a fragment when told.
    av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
    // No edit list: a moov written before any sample cannot say where the first is shown.
    av_dict_set(&opts, "use_editlist", "0", 0);
    const int err = avformat_write_header(ctx, &opts);
    av_dict_free(&opts);
    check(err, "cannot write the MP4 init segment");
    avio_flush(ctx->pb);
  }

  std::vector<uint8_t> take_out() {
    if (write_failed) throw Failure("out of memory");
    std::vector<uint8_t> bytes;
    bytes.swap(out);
    return bytes;
  }
};

struct LiveFragmenter::State {
  Sink sink;
  CodecWatch codec;
  ParameterSets sets;
  PictureOrder order;
  hevc::PictureOrder hevc_order;
  StampClock clock;
  std::unique_ptr<Run> run;
  uint64_t runs = 0;
  uint64_t frames = 0;
  uint64_t dropped = 0;
  int64_t end_time = 0;
  bool resume_pending = false;  // an interruption: the next run begins at resume_at
  int64_t resume_at = 0;
  int64_t decoded = 0;
  int64_t last_order = 0;
  std::string last_mime;  // of the run before, when none is open
  int last_width = 0, last_height = 0;

  // Frames whose times have settled go out, each once the next one's decoding time is known:
  // a fragment's duration is then exact. (A guess that came out long would make the next
  // fragment begin before this one ended, which the MP4 muxer refuses; one that came out short
  // would leave holes in a player's buffer.) At the end of a run the last frame takes the
  // interval before it.
  void drain(bool ending = false) {
    FrameTimer::Frame f{};
    while (run->timer->next(f)) {
      auto [pkt, key] = std::move(run->waiting.front());
      run->waiting.pop_front();
      if (!run->based) {
        // The first frame's decoding time comes before its presentation time by the reordering
        // depth; the run begins late enough for it to stay at or past the run before.
        run->based = true;
        if (run->base + f.dts < end_time_floor()) run->base = end_time_floor() - f.dts;
      }
      pkt->pts = run->base + f.pts;
      pkt->dts = run->base + f.dts;
      if (run->held) {
        run->last_interval = pkt->dts - run->held->dts;
        emit(std::move(run->held), run->held_key, run->last_interval);
      }
      run->held = std::move(pkt);
      run->held_key = key;
    }
    if (ending && run->held) {
      emit(std::move(run->held), run->held_key,
           run->last_interval > 0 ? run->last_interval : kFallbackFrameInterval);
    }
  }

  void emit(Packet pkt, bool key, int64_t duration) {
    pkt->duration = std::max<int64_t>(1, duration);
    if (!run->started) {
      // The muxer counts decode times from its first frame unless told that the fragment begins
      // somewhere else: the run's place on the output clock.
      check(av_opt_set(run->ctx->priv_data, "movflags", "+frag_discont", 0), "cannot set up the MP4 fragments");
      run->started = true;
    }
    check(av_write_frame(run->ctx, pkt.get()), "writing an MP4 fragment failed");
    check(av_write_frame(run->ctx, nullptr), "writing an MP4 fragment failed");
    avio_flush(run->ctx->pb);
    LivePiece piece;
    piece.key = key;
    piece.pts = pkt->pts;
    piece.run = runs;
    piece.bytes = run->take_out();
    end_time = std::max(end_time, pkt->pts + pkt->duration);
    ++frames;
    sink(std::move(piece));
  }

  // Where a new run's first decoding time may be: past the frames given out.
  int64_t end_time_floor() const { return frames == 0 ? 0 : end_time; }

  void close_run() {
    if (!run) return;
    run->timer->finish();
    drain(true);
    last_mime = run->mime;
    last_width = run->width;
    last_height = run->height;
    run.reset();
  }

  void open_run(const Config &config, int64_t abs) {
    // A run that follows a change of configuration continues the clock at this frame's time.
    int64_t base = end_time;
    if (run) base = run->base + (abs - run->origin);
    if (resume_pending) base = std::max(resume_at, end_time);
    close_run();
    resume_pending = false;
    auto next = std::make_unique<Run>();
    next->config = config;
    next->origin = abs;
    next->base = base;
    int depth = 0;
    if (config.codec == VideoCodec::kH265) {
      const hevc::SpsInfo sps = hevc::parse_sps(sets.sps_nal(), sets.sps_nal_size());
      if (!sps.valid) return;
      next->width = sps.width;
      next->height = sps.height;
      depth = sps.max_num_reorder_pics;
    } else {
      const SpsInfo sps = parse_sps(sets.sps_nal(), sets.sps_nal_size());
      if (!sps.valid) return;
      next->width = sps.width;
      next->height = sps.height;
      depth = reorder_depth(sps);
    }
    next->mime = live_mime_type(config.codec, sets.sps_nal(), sets.sps_nal_size());
    next->timer = std::make_unique<FrameTimer>(depth);
    next->open(sets, depth);
    run = std::move(next);
    ++runs;
    LivePiece piece;
    piece.init = true;
    piece.key = true;
    piece.pts = base;
    piece.run = runs;
    piece.bytes = run->take_out();
    sink(std::move(piece));
  }

  void take(const StreamRecord &r) {
    if (r.is_marker || !r.is_video()) return;
    if (codec.pending) {
      codec.observe(r.payload, r.payload_length);
      sets.set_codec(codec.codec);
    }
    sets.observe(r.payload, r.payload_length);
    if (r.payload_length == 0) return;
    const int64_t abs = clock(r.time_stamp);
    PictureOrder::Picture picture;
    if (codec.codec == VideoCodec::kH264) {
      picture = order.next(r.payload, r.payload_length);
    } else {
      const hevc::PictureOrder::Picture p = hevc_order.next(r.payload, r.payload_length);
      picture.order = p.order;
      picture.valid = p.valid;
    }
    const bool key = is_random_access(codec.codec, r.payload, r.payload_length) && sets.known();
    if (key) {
      Config config{codec.codec, sets.annex_b()};
      if (!run || resume_pending || !(run->config == config)) open_run(config, abs);
    }
    if (!run) {
      ++dropped;
      return;
    }
    Packet pkt(av_packet_alloc());
    if (!pkt) throw Failure("out of memory");
    check(av_new_packet(pkt.get(), static_cast<int>(r.payload_length)), "out of memory");
    std::memcpy(pkt->data, r.payload, r.payload_length);
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = run->st->index;
    run->waiting.emplace_back(std::move(pkt), key);
    // A picture whose count cannot be read stays where it was decoded, behind the one before.
    const int64_t rank = picture.valid ? picture.order : last_order;
    last_order = rank;
    ++decoded;
    run->timer->add(abs - run->origin, rank, picture.valid && picture.idr);
    drain();
  }

  void interrupt(int64_t at) {
    close_run();
    resume_pending = true;
    resume_at = at;
    // A new connection: its stamps and order counts start afresh.
    clock = StampClock();
    order = PictureOrder();
    hevc_order = hevc::PictureOrder();
    codec = CodecWatch();
    sets = ParameterSets();
  }
};

LiveFragmenter::LiveFragmenter(Sink sink) : s_(std::make_unique<State>()) { s_->sink = std::move(sink); }
LiveFragmenter::~LiveFragmenter() = default;

void LiveFragmenter::take(const StreamRecord &r) { s_->take(r); }
void LiveFragmenter::interrupt(int64_t resume_at) { s_->interrupt(resume_at); }
void LiveFragmenter::finish() { s_->close_run(); }
int64_t LiveFragmenter::end_time() const { return s_->end_time; }
const std::string &LiveFragmenter::mime_type() const { return s_->run ? s_->run->mime : s_->last_mime; }
int LiveFragmenter::width() const { return s_->run ? s_->run->width : s_->last_width; }
int LiveFragmenter::height() const { return s_->run ? s_->run->height : s_->last_height; }
VideoCodec LiveFragmenter::codec() const { return s_->codec.codec; }
uint64_t LiveFragmenter::runs() const { return s_->runs; }
uint64_t LiveFragmenter::frames() const { return s_->frames; }
uint64_t LiveFragmenter::dropped_before_key() const { return s_->dropped; }

}  // namespace vxavi
