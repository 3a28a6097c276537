/*
 * Hands each published piece to the viewers' queues and keeps what a new viewer needs to begin at
 * once. publish updates the kept init segment and backlog under the hub's lock, then offers the
 * piece to each viewer under that viewer's own lock; pop takes pieces out again. join holds the
 * hub's lock while it copies the backlog and registers the viewer, so a piece reaches a newcomer
 * through the backlog or through publish, not through both.
 */
#include "output/live_hub.h"

#include <algorithm>

namespace vxavi {

bool LiveViewer::pop(LivePiecePtr &p) {
  std::lock_guard<std::mutex> lock(m_);
  if (q_.empty()) return false;
  p = std::move(q_.front());
  q_.pop_front();
  bytes_ -= p->bytes.size();
  if (p->init) delivered_run_ = p->run;
  return true;
}

uint64_t LiveViewer::skips() const {
  std::lock_guard<std::mutex> lock(m_);
  return skips_;
}

uint64_t LiveViewer::dropped() const {
  std::lock_guard<std::mutex> lock(m_);
  return dropped_;
}

std::size_t LiveViewer::queued_bytes() const {
  std::lock_guard<std::mutex> lock(m_);
  return bytes_;
}

// Runs under m_, taken by the callers. The bound is not tested here, which lets join queue a whole
// backlog.
void LiveViewer::push(const LivePiecePtr &p) {
  if (!start_.takes(*p)) {
    ++dropped_;
    return;
  }
  q_.push_back(p);
  bytes_ += p->bytes.size();
  if (p->init) queued_run_ = p->run;
}

// Under m_. init: the init segment of p's run.
void LiveViewer::offer(const LivePiecePtr &init, const LivePiecePtr &p) {
  if (p->init) {
    // Small, and what every later fragment needs: always queued.
    push(p);
    return;
  }
  if (queued_run_ != p->run && !init) {
    // Its init segment never came: nothing can decode it.
    ++dropped_;
    return;
  }
  if (need_key_) {
    if (!p->key) {
      ++dropped_;
      return;
    }
    need_key_ = false;
  }
  if (bytes_ + p->bytes.size() > max_bytes_) {
    // Too far behind: what waits goes, and the viewer goes on at the next key frame.
    for (const LivePiecePtr &q : q_) dropped_ += q->init ? 0 : 1;
    q_.clear();
    bytes_ = 0;
    // The cleared queue may have held an init segment. With run 1 taken and run 2 only queued,
    // this goes back to 1, so the next key frame of run 2 queues its init segment again.
    queued_run_ = delivered_run_;
    ++skips_;
    start_.restart();
    if (!p->key) {
      need_key_ = true;
      ++dropped_;
      return;
    }
  }
  if (queued_run_ != p->run) push(init);
  push(p);
}

std::shared_ptr<LiveViewer> LiveHub::join(std::size_t max_bytes, std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(m_);
  if (live_viewers() >= max_viewers_) return nullptr;
  auto v = std::make_shared<LiveViewer>();
  v->wake_ = std::move(wake);
  {
    std::lock_guard<std::mutex> vl(v->m_);
    // The backlog is shared with the hub and every other viewer; the bound is for what comes on
    // top of it.
    v->max_bytes_ = max_bytes + backlog_bytes_ + (init_ ? init_->bytes.size() : 0);
    if (init_ && !backlog_.empty()) {
      v->push(init_);
      for (const LivePiecePtr &p : backlog_) v->push(p);
    } else {
      v->need_key_ = true;
    }
  }
  viewers_.push_back(v);
  return v;
}

void LiveHub::publish(LivePiece &&piece) {
  auto p = std::make_shared<const LivePiece>(std::move(piece));
  std::vector<std::shared_ptr<LiveViewer>> targets;
  LivePiecePtr init;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (p->init) {
      init_ = p;
      backlog_.clear();
      backlog_bytes_ = 0;
    } else if (init_ && init_->run == p->run) {
      if (p->key) {
        backlog_.clear();
        backlog_bytes_ = 0;
      }
      // Once the bound has emptied the backlog, other frames stay out until the next key frame,
      // since a new viewer could not begin with them.
      if (p->key || !backlog_.empty()) {
        backlog_.push_back(p);
        backlog_bytes_ += p->bytes.size();
      }
      if (backlog_bytes_ > max_backlog_) {
        backlog_.clear();
        backlog_bytes_ = 0;
      }
    }
    init = init_;
    live_viewers();
    for (const std::weak_ptr<LiveViewer> &w : viewers_)
      if (auto v = w.lock()) targets.push_back(std::move(v));
  }
  // The hub's lock is free by now and targets keeps the viewers alive. wake_ runs outside both
  // locks, so it may call into the viewer.
  for (const std::shared_ptr<LiveViewer> &v : targets) {
    {
      std::lock_guard<std::mutex> vl(v->m_);
      v->offer(init && init->run == p->run ? init : nullptr, p);
    }
    if (v->wake_) v->wake_();
  }
}

std::size_t LiveHub::live_viewers() {
  viewers_.erase(std::remove_if(viewers_.begin(), viewers_.end(), [](const std::weak_ptr<LiveViewer> &w) { return w.expired(); }),
                 viewers_.end());
  return viewers_.size();
}

std::size_t LiveHub::viewers() {
  std::lock_guard<std::mutex> lock(m_);
  return live_viewers();
}

std::size_t LiveHub::backlog_bytes() {
  std::lock_guard<std::mutex> lock(m_);
  return backlog_bytes_;
}

bool LiveHub::ready() {
  std::lock_guard<std::mutex> lock(m_);
  return init_ && !backlog_.empty();
}

}  // namespace vxavi
