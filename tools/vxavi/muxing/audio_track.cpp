#include "muxing/audio_track.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>

#include "cli/tool.h"

namespace vxavi {

namespace {
constexpr int kAudioRate = static_cast<int>(kExportAudioRate);
}

AudioTrack::AudioTrack(Muxer &mux, bool aac, bool live, AudioPlacer::Mode placement, bool pcm_input)
    : mux_(mux), aac_(aac), batch_frames_(live ? 1 : 8), pcm_input_(pcm_input), placer_(placement) {
  ResetAudioDecoders(&decoders_);
}

AudioTrack::~AudioTrack() {
  worker_.reset();  // before the encoder it uses
  avcodec_free_context(&enc_);
}

void AudioTrack::open() {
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

void AudioTrack::add(const StreamRecord &r, int64_t stamp, int64_t arrival) {
  if (pcm_input_) {
    std::vector<int16_t> pcm(r.payload_length / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(load_le16(r.payload + 2 * i));
    if (pcm.empty()) return;
    ++packets_["16-bit PCM chunks"];
    add_samples(stamp, arrival, pcm.data(), static_cast<int>(pcm.size()));
    return;
  }
  const AudioKindInfo &kind = audio_kind_info(r.payload_length, r.audio_coding);
  if (kind.kind == AUDIO_KIND_NONE) {
    ++unknown_;
    return;
  }
  int16_t pcm[kAudioPcmCapacity / 2];
  const int n = decode(kind, r.payload, r.payload_length, pcm);
  if (n <= 0) {
    ++undecodable_;
    return;
  }
  ++packets_[kind.name];
  add_samples(stamp, arrival, pcm, n);
}

void AudioTrack::add_samples(int64_t stamp, int64_t arrival, const int16_t *pcm, int n) {
  if (!placer_.started() && !first_.held) {
    // The first packet waits for the second, which tells whether the stamps say anything.
    first_ = {true, stamp, arrival, std::vector<int16_t>(pcm, pcm + n)};
    placer_.expect(stamp);
    return;
  }
  placer_.look_ahead(stamp);
  place_first();
  place(stamp, arrival, pcm, n);
}

void AudioTrack::finish() {
  place_first();
  if (!aac_) return;
  if (!fifo_.empty()) submit(fifo_.size());
  write(worker_->take(true));
}

void AudioTrack::write_ready() {
  if (worker_) write(worker_->take(false));
}

void AudioTrack::place(int64_t stamp, int64_t arrival, const int16_t *pcm, int n) {
  const AudioPlacer::Placement p = placer_.place(stamp, arrival, n);
  if (p.silence > 0) silence(p.silence);
  if (p.cut < n) put(pcm + p.cut, n - static_cast<int>(p.cut));
}

void AudioTrack::place_first() {
  if (!first_.held) return;
  first_.held = false;
  place(first_.stamp, first_.arrival, first_.pcm.data(), static_cast<int>(first_.pcm.size()));
  first_.pcm.clear();
}

// The recording's own conversion, on decoder states reset as a recording's are.
int AudioTrack::decode(const AudioKindInfo &kind, const uint8_t *payload, uint32_t length, int16_t *pcm) {
  uint8_t bytes[kAudioPcmCapacity];
  int32_t count = kAudioPcmCapacity;
  ConvertAudioPacket(&decoders_, payload, length, &count, bytes, kind.kind);
  for (int32_t i = 0; i < count / 2; ++i) pcm[i] = static_cast<int16_t>(load_le16(bytes + 2 * i));
  return count / 2;
}

void AudioTrack::silence(int64_t n) {
  static const int16_t zeros[1024] = {};
  while (n > 0) {
    const int chunk = static_cast<int>(std::min<int64_t>(n, 1024));
    put(zeros, chunk);
    n -= chunk;
  }
}

void AudioTrack::put(const int16_t *samples, int n) {
  if (n <= 0) return;
  if (pos_ < 0) pos_ = placer_.first();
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
  if (fifo_.size() >= batch)
    submit(fifo_.size() / static_cast<std::size_t>(enc_->frame_size) * static_cast<std::size_t>(enc_->frame_size));
  write_ready();
}

// The first n samples of the FIFO go to the encoder.
void AudioTrack::submit(std::size_t n) {
  std::vector<float> part(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
  fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
  const int64_t pts = submitted_ == 0 ? placer_.first() : submitted_;
  submitted_ = pts + static_cast<int64_t>(n);
  worker_->submit(std::move(part), pts);
}

void AudioTrack::write(std::vector<PacketPtr> packets) {
  for (PacketPtr &pkt : packets) {
    pkt->stream_index = st_->index;
    av_packet_rescale_ts(pkt.get(), enc_->time_base, st_->time_base);
    mux_.write(pkt.get());
  }
}

}  // namespace vxavi
