// The AAC worker (tools/vxavi/muxing/aac_worker.h) on its own: frames handed in batches, the last
// one partial, come back as packets in order without a hole, every sample submitted inside them as
// libavcodec's AAC decoder reads them back; the caller's signal mask is its own again; a worker
// dropped unfinished ends cleanly.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "muxing/aac_worker.h"
#include "muxing/av_support.h"

namespace {

struct Codec {
  AVCodecContext *ctx = nullptr;
  ~Codec() { avcodec_free_context(&ctx); }
};

void open_encoder(Codec &c) {
  const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  ASSERT_NE(aac, nullptr);
  c.ctx = avcodec_alloc_context3(aac);
  c.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c.ctx->sample_rate = 8000;
  av_channel_layout_default(&c.ctx->ch_layout, 1);
  c.ctx->time_base = AVRational{1, 8000};
  ASSERT_EQ(avcodec_open2(c.ctx, aac, nullptr), 0);
  ASSERT_EQ(c.ctx->frame_size, 1024);
}

std::vector<float> tone(std::size_t n, std::size_t from) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(from + i) / 8000));
  return s;
}

TEST(AacWorker, BatchesComeBackAsPacketsInOrderHoldingEverySample) {
  Codec enc;
  open_encoder(enc);
  if (HasFatalFailure()) return;
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::vector<vxavi::PacketPtr> packets;
  const std::size_t total = 3 * 5 * 1024 + 300;
  {
    vxavi::AacWorker worker(enc.ctx);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
    std::size_t at = 0;
    for (int batch = 0; batch < 3; ++batch, at += 5 * 1024) {
      worker.submit(tone(5 * 1024, at), static_cast<int64_t>(at));
      for (vxavi::PacketPtr &p : worker.take_encoded()) packets.push_back(std::move(p));
    }
    // What take_encoded gave so far is most of it: the encoder holds only its look-ahead.
    EXPECT_GE(packets.size(), 13u);
    worker.submit(tone(300, at), static_cast<int64_t>(at));
    for (vxavi::PacketPtr &p : worker.take(true)) packets.push_back(std::move(p));
  }
  ASSERT_GE(packets.size(), 16u);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i]->pts, packets[i - 1]->pts + packets[i - 1]->duration) << i;
    EXPECT_GT(packets[i]->size, 0) << i;
  }
  EXPECT_GE(packets.back()->pts + packets.back()->duration, static_cast<int64_t>(total));

  // libavcodec's decoder: the samples from the first packet's time on, the priming left out.
  const AVCodec *aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
  Codec dec;
  dec.ctx = avcodec_alloc_context3(aac);
  dec.ctx->sample_rate = 8000;
  av_channel_layout_default(&dec.ctx->ch_layout, 1);
  dec.ctx->extradata = static_cast<uint8_t *>(av_mallocz(static_cast<std::size_t>(enc.ctx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(enc.ctx->extradata, enc.ctx->extradata + enc.ctx->extradata_size, dec.ctx->extradata);
  dec.ctx->extradata_size = enc.ctx->extradata_size;
  ASSERT_EQ(avcodec_open2(dec.ctx, aac, nullptr), 0);
  std::vector<float> decoded;
  AVFrame *frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(dec.ctx, frame) == 0) {
      const float *s = reinterpret_cast<const float *>(frame->extended_data[0]);
      decoded.insert(decoded.end(), s, s + frame->nb_samples);
    }
  };
  for (const vxavi::PacketPtr &p : packets) {
    ASSERT_EQ(avcodec_send_packet(dec.ctx, p.get()), 0);
    drain();
  }
  avcodec_send_packet(dec.ctx, nullptr);
  drain();
  av_frame_free(&frame);
  const auto priming = static_cast<std::size_t>(-packets.front()->pts);
  ASSERT_GE(decoded.size(), priming + total);
  // The tone where it was submitted, at its level, up to the partial frame's last sample.
  double energy = 0, expected = 0;
  for (std::size_t i = 1024; i < total; ++i) {
    energy += decoded[priming + i] * decoded[priming + i];
    expected += 0.09 * 0.5;
  }
  EXPECT_NEAR(energy / expected, 1.0, 0.2);
  double tail = 0;
  for (std::size_t i = total - 300; i < total; ++i) tail += decoded[priming + i] * decoded[priming + i];
  EXPECT_GT(tail / (300 * 0.045), 0.5) << "the partial frame's samples are in the packets";
}

TEST(AacWorker, AWorkerDroppedUnfinishedEndsCleanly) {
  Codec enc;
  open_encoder(enc);
  if (HasFatalFailure()) return;
  vxavi::AacWorker worker(enc.ctx);
  worker.submit(tone(4096, 0), 0);
  worker.submit(tone(4096, 4096), 4096);
}

}  // namespace
