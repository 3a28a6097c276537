/*
 * Encodes float samples to AAC on a thread of its own. submit() queues jobs, run() takes them in
 * order, cuts them into encoder frames, and collect() moves the finished packets to packets_, from
 * which take() and take_encoded() hand them out. One mutex guards the queue, the packets and the
 * flags, but encoding runs outside it, so callers can queue more meanwhile. A failure on the
 * thread is kept as text in error_ and thrown as Failure in the caller's thread.
 */
#include "muxing/aac_worker.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <signal.h>

#include <algorithm>
#include <cstring>

#include "cli/tool.h"

namespace vxavi {

void AacWorker::submit(std::vector<float> samples, int64_t pts) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back({std::move(samples), pts});
  wake_.notify_one();
}

std::vector<PacketPtr> AacWorker::take(bool wait) {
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

std::vector<PacketPtr> AacWorker::take_encoded() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough, since the last job may still be in the encoder, hence busy_.
  // finished_ ends the wait after a failure, when jobs still queued will not be encoded.
  done_.wait(lock, [this] { return (jobs_.empty() && !busy_) || finished_; });
  if (!error_.empty()) throw Failure(error_);
  std::vector<PacketPtr> out;
  out.swap(packets_);
  return out;
}

std::thread AacWorker::start_thread() {
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // A new thread inherits its creator's signal mask, so the block must come before the thread is
  // made and the old mask is restored after.
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  std::thread t([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return t;
}

void AacWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void AacWorker::run() {
  AVFrame *frame = av_frame_alloc();
  std::string error = frame == nullptr ? "out of memory" : "";
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
      // Only ending_ can wake it with no jobs, so whatever was queued before the end is encoded
      // first.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so that no waiter sees an empty queue and an idle
      // thread in between.
      busy_ = true;
    }
    const auto frame_size = static_cast<std::size_t>(enc_->frame_size);
    for (std::size_t at = 0; error.empty() && at < job.samples.size(); at += frame_size) {
      const std::size_t n = std::min(frame_size, job.samples.size() - at);
      av_frame_unref(frame);
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = enc_->sample_rate;
      frame->nb_samples = static_cast<int>(n);
      if (av_channel_layout_copy(&frame->ch_layout, &enc_->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
        error = "out of memory";
        break;
      }
      std::memcpy(frame->data[0], job.samples.data() + at, n * sizeof(float));
      // With frames of 1024, a job of 2500 samples at pts 0 gives frames at 0, 1024 and 2048, the
      // last of 452 samples.
      frame->pts = job.pts + static_cast<int64_t>(at);
      const int err = avcodec_send_frame(enc_, frame);
      if (err < 0) error = "AAC encoding failed: " + av_error(err);
      else error = collect();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    if (!error.empty()) {
      // Who waits for the encoded frames hears of the failure.
      error_ = error;
      finished_ = true;
    }
    done_.notify_all();
    if (!error.empty()) break;
  }
  if (error.empty()) {
    // A null frame starts draining: collect() then receives what the encoder still held.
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

std::string AacWorker::collect() {
  for (;;) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return "out of memory";
    const int err = avcodec_receive_packet(enc_, pkt.get());
    // EAGAIN means the encoder wants more input, EOF that it is drained; neither is a failure.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return "";
    if (err < 0) return "AAC encoding failed: " + av_error(err);
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(pkt));
  }
}

}  // namespace vxavi
