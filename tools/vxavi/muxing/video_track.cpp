#include "muxing/video_track.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>

#include "cli/tool.h"
#include "timing/timeline.h"

namespace vxavi {

VideoTrack::VideoTrack(Muxer &mux, const ClipVideo &format, FrameOrder order, bool summarise)
    : mux_(mux), order_(order), summarise_(summarise), timer_(order == FrameOrder::Decode ? 0 : format.reorder_depth) {
  const bool h265 = format.codec == VideoCodec::kH265;
  st_ = mux_.new_stream();
  st_->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
  AVCodecParameters *p = st_->codecpar;
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  // hvc1: the sample entry that players outside ffmpeg (Apple's above all) want for HEVC.
  if (h265 && !mux_.matroska()) p->codec_tag = MKTAG('h', 'v', 'c', '1');
  p->width = format.width;
  p->height = format.height;
  p->video_delay = timer_.depth();
  // Annex-B parameter sets; the MP4 muxer turns them into its avcC (hvcC) box.
  const std::vector<uint8_t> &extra = format.parameter_sets;
  p->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (p->extradata == nullptr) throw Failure("out of memory");
  if (!extra.empty()) std::memcpy(p->extradata, extra.data(), extra.size());
  p->extradata_size = static_cast<int>(extra.size());
}

void VideoTrack::add(int64_t stamp, bool key, const DisplayKey &display, const uint8_t *data, std::size_t size) {
  PacketPtr pkt = packet_of(data, size);
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->stream_index = st_->index;
  waiting_.push_back(std::move(pkt));
  const int64_t order = display.valid ? display.order : last_order_;
  last_order_ = order;
  timer_.add(stamp, order, display.valid && display.restart);
  drain();
}

void VideoTrack::leave_out(int64_t stamp, const DisplayKey &display) {
  waiting_.push_back(nullptr);
  const int64_t order = display.valid ? display.order : last_order_;
  last_order_ = order;
  timer_.add(stamp, order, display.valid && display.restart);
  drain();
}

void VideoTrack::finish() {
  timer_.finish();
  drain();
  if (held_) write(std::move(held_), last_interval_ > 0 ? last_interval_ : kFallbackFrameInterval);
  if (summarise_) times_.finish();
}

// Writes the frames whose times are settled, in decoding order.
void VideoTrack::drain() {
  FrameTimer::Frame f{};
  while (timer_.next(f)) {
    PacketPtr pkt = std::move(waiting_.front());
    waiting_.pop_front();
    if (!pkt) continue;
    pkt->pts = f.pts;
    pkt->dts = f.dts;
    const int64_t interval = have_dts_ ? f.dts - last_dts_ : 0;
    last_dts_ = f.dts;
    have_dts_ = true;
    if (!mux_.fragmented()) {
      // The next frame's time is not known yet; the interval before stands in for the frame's
      // duration (only the last frame's is ever used).
      write(std::move(pkt), interval);
      continue;
    }
    // A fragment's last frame keeps the duration it is written with: one that came out longer
    // than the frame's interval would make the next fragment begin before this one ends, which
    // the muxer answers by dropping that frame's presentation time. So each frame waits for the
    // next one's decoding time.
    if (held_) write(std::move(held_), interval);
    held_ = std::move(pkt);
    last_interval_ = interval;
  }
}

void VideoTrack::write(PacketPtr pkt, int64_t duration) {
  const int64_t pts = pkt->pts, dts = pkt->dts;
  pkt->duration = duration;
  av_packet_rescale_ts(pkt.get(), AVRational{1, static_cast<int>(kTicksPerSecond)}, st_->time_base);
  mux_.write(pkt.get());
  ++written_;
  if (summarise_) times_.add(pts, dts);
}

}  // namespace vxavi
