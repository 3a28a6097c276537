/*
 * Hands each published frame, by shared pointer, to the queue of every live subscriber, and bounds
 * a queue by emptying it and resuming at a key picture.
 */
#include "serve/frames.h"

#include <algorithm>

namespace vxavi::serve {

bool FrameQueue::pop(FramePtr &f) {
  std::lock_guard<std::mutex> lock(m_);
  if (q_.empty()) return false;
  f = std::move(q_.front());
  q_.pop_front();
  bytes_ -= f->bytes.size();
  return true;
}

uint64_t FrameQueue::dropped() const {
  std::lock_guard<std::mutex> lock(m_);
  return dropped_;
}

bool FrameQueue::offer(const FramePtr &f) {
  std::lock_guard<std::mutex> lock(m_);
  if (need_key_) {
    if (f->video && !f->key) {
      ++dropped_;
      return false;
    }
    if (f->video) need_key_ = false;
  }
  // A key picture that overflows the queue replaces what waited, even when it alone exceeds the
  // bound; other frames, audio included, are refused. With a bound of 100 and 90 bytes waiting, a
  // 20-byte key picture leaves a queue of 20.
  if (bytes_ + f->bytes.size() > max_bytes_) {
    dropped_ += q_.size() + 1;
    q_.clear();
    bytes_ = 0;
    need_key_ = !(f->video && f->key);
    if (need_key_) return false;
  }
  bytes_ += f->bytes.size();
  q_.push_back(f);
  return true;
}

std::shared_ptr<FrameQueue> FrameHub::subscribe(std::size_t max_bytes, std::function<void()> wake) {
  auto q = std::make_shared<FrameQueue>(max_bytes);
  q->wake_ = std::move(wake);
  std::lock_guard<std::mutex> lock(m_);
  subs_.push_back(q);
  return q;
}

void FrameHub::publish(const FramePtr &f) {
  std::vector<std::shared_ptr<FrameQueue>> live;
  {
    std::lock_guard<std::mutex> lock(m_);
    subs_.erase(std::remove_if(subs_.begin(), subs_.end(), [&](const std::weak_ptr<FrameQueue> &w) {
                  auto s = w.lock();
                  const bool gone = !s;  // (s is empty once moved)
                  if (s) live.push_back(std::move(s));
                  return gone;
                }),
                subs_.end());
  }
  // Runs after the hub's lock is released, so a wake may subscribe without deadlock.
  for (const auto &s : live)
    if (s->offer(f) && s->wake_) s->wake_();
}

}  // namespace vxavi::serve
