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

AudioTrack::AudioTrack(Muxer &mux, bool aac, bool live, AudioPlacer::Mode placement, bool pcm_input, AudioOutput output)
    : mux_(mux), aac_(aac), live_(live), out_(output), batch_frames_(live ? 1 : 8), pcm_input_(pcm_input), placer_(placement) {
  ResetAudioDecoders(&decoders_);
  if (!aac_ || out_.rate <= kAudioRate) out_.rate = kAudioRate;
  if (out_.rate % kAudioRate != 0 || out_.rate > 96000) throw Failure("no AAC rate " + std::to_string(out_.rate));
  ratio_ = out_.rate / kAudioRate;
  if (ratio_ > 1) {
    int error = 0;
    // The fastest of the band-limited converters: its filter holds back a few milliseconds.
    resampler_ = src_new(SRC_SINC_FASTEST, 1, &error);
    if (resampler_ == nullptr) throw Failure(std::string("cannot resample the audio: ") + src_strerror(error));
  }
}

AudioTrack::~AudioTrack() {
  worker_.reset();  // before the encoder it uses
  avcodec_free_context(&enc_);
  if (resampler_ != nullptr) src_delete(resampler_);
}

void AudioTrack::open() {
  st_ = mux_.new_stream();
  st_->time_base = AVRational{1, out_.rate};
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
  enc_->sample_rate = out_.rate;
  av_channel_layout_default(&enc_->ch_layout, 1);
  // Constant quality 1 (about 12 kbit/s for voice at 8 kHz): the rate-controlled mode spends
  // twice the time for nothing a listener hears.
  enc_->flags |= AV_CODEC_FLAG_QSCALE;
  enc_->global_quality = FF_QP2LAMBDA;
  // Resampled, the band above the decoders' is empty: no bits go there.
  if (ratio_ > 1) enc_->cutoff = kAudioRate / 2;
  enc_->time_base = AVRational{1, out_.rate};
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
  resample(true);
  if (!fifo_.empty()) submit(fifo_.size());
  write(worker_->take(true));
}

void AudioTrack::write_ready() {
  // Live, the frames submitted are encoded while the caller waits (a frame takes well under a
  // millisecond): their packets leave now, not with the next call.
  if (worker_) write(live_ ? worker_->take_encoded() : worker_->take(false));
}

int64_t AudioTrack::end_ticks() const {
  if (pos_ < 0) return -1;
  return pos_ * kTicksPerSecond / kAudioRate;
}

void AudioTrack::fill_to(int64_t stamp) {
  place_first();
  const int64_t target = ticks_to_samples(stamp);
  const int64_t from = placer_.started() ? placer_.end() : 0;
  if (target <= from) return;
  // A packet of silence, placed as a camera's would be (the first one begins the sample clock).
  const std::vector<int16_t> zeros(static_cast<std::size_t>(target - from), 0);
  const int64_t at = placer_.started() ? from * kTicksPerSecond / kAudioRate : 0;
  // Said to have come at its end: the packet after it, at about that time, agrees with it.
  place(at, stamp, zeros.data(), static_cast<int>(zeros.size()));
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
    pkt->pts = pkt->dts = pos_ + out_.offset;
    pkt->duration = n;
    pkt->stream_index = st_->index;
    av_packet_rescale_ts(pkt.get(), AVRational{1, kAudioRate}, st_->time_base);
    mux_.write(pkt.get());
    pos_ += n;
    return;
  }
  pos_ += n;
  if (ratio_ == 1) {
    for (int i = 0; i < n; ++i) fifo_.push_back(static_cast<float>(samples[i]) / 32768.0f);
  } else {
    for (int i = 0; i < n; ++i) in_.push_back(static_cast<float>(samples[i]) / 32768.0f);
    resample(false);
  }
  const auto batch = static_cast<std::size_t>(enc_->frame_size) * batch_frames_;
  if (fifo_.size() >= batch)
    submit(fifo_.size() / static_cast<std::size_t>(enc_->frame_size) * static_cast<std::size_t>(enc_->frame_size));
  write_ready();
}

// The decoded samples waiting go through the resampler into the FIFO (at the end, all it holds).
void AudioTrack::resample(bool end) {
  if (resampler_ == nullptr) return;
  std::size_t used = 0;
  for (;;) {
    float out[4096];
    SRC_DATA d{};
    d.data_in = in_.data() + used;
    d.input_frames = static_cast<long>(in_.size() - used);
    d.data_out = out;
    d.output_frames = static_cast<long>(std::size(out));
    d.src_ratio = ratio_;
    d.end_of_input = end ? 1 : 0;
    const int error = src_process(resampler_, &d);
    if (error != 0) throw Failure(std::string("cannot resample the audio: ") + src_strerror(error));
    used += static_cast<std::size_t>(d.input_frames_used);
    fifo_.insert(fifo_.end(), out, out + d.output_frames_gen);
    if (d.output_frames_gen == 0 && (end || used == in_.size())) break;
    if (!end && used == in_.size() && d.output_frames_gen < d.output_frames) break;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
}

// The first n samples of the FIFO go to the encoder.
void AudioTrack::submit(std::size_t n) {
  std::vector<float> part(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
  fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
  // The output's samples stand where the decoded ones do (the resampler keeps time).
  const int64_t pts = submitted_ == 0 ? placer_.first() * ratio_ + out_.offset : submitted_;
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
