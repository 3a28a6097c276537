// The live view's fan-out (tools/vxavi/output/live_hub.h): a viewer begins at the newest key
// frame with its init segment, a slow one is moved ahead to the next key frame without touching
// the others, the viewer limit holds, and a new init segment reaches every viewer before the
// fragments that need it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/live_hub.h"

using vxavi::LiveHub;
using vxavi::LivePiece;
using vxavi::LivePiecePtr;
using vxavi::LiveViewer;

namespace {

LivePiece init(uint64_t run) {
  LivePiece p;
  p.init = p.key = true;
  p.run = run;
  p.bytes.assign(10, 0);
  return p;
}

// Fragment n of a run, 100 bytes, key every gop frames.
LivePiece frame(uint64_t run, int n, int gop) {
  LivePiece p;
  p.run = run;
  p.key = n % gop == 0;
  p.pts = n;
  p.bytes.assign(100, 0);
  return p;
}

// What a viewer has queued: "I1" for run 1's init, "5" for fragment 5.
std::string drain(LiveViewer &v) {
  std::string out;
  for (LivePiecePtr p; v.pop(p);) out += (out.empty() ? "" : " ") + (p->init ? "I" + std::to_string(p->run) : std::to_string(p->pts));
  return out;
}

}  // namespace

TEST(LiveHub, AViewerBeginsAtTheNewestKeyFrame) {
  LiveHub hub(4);
  EXPECT_FALSE(hub.ready());
  auto early = hub.join(10000, nullptr);  // before anything: waits for a key frame
  hub.publish(frame(1, 0, 5));            // no init yet: nobody can use it
  hub.publish(init(1));
  for (int n = 0; n < 8; ++n) hub.publish(frame(1, n, 5));
  EXPECT_TRUE(hub.ready());
  auto late = hub.join(10000, nullptr);
  hub.publish(frame(1, 8, 5));
  EXPECT_EQ(drain(*early), "I1 0 1 2 3 4 5 6 7 8");
  EXPECT_EQ(drain(*late), "I1 5 6 7 8");
  EXPECT_EQ(hub.backlog_bytes(), 400u);
  // A new run (reconnect, new size): its init before its fragments, the backlog starts anew.
  hub.publish(init(2));
  hub.publish(frame(2, 100, 5));
  hub.publish(frame(2, 101, 5));
  EXPECT_EQ(drain(*late), "I2 100 101");
  auto third = hub.join(10000, nullptr);
  EXPECT_EQ(drain(*third), "I2 100 101");
}

TEST(LiveHub, ASlowViewerIsMovedAheadAndTheOthersLoseNothing) {
  // The fast viewer takes each piece as soon as it is told of it.
  std::string fast_got;
  std::shared_ptr<LiveViewer> fast;
  LiveHub hub(4);
  fast = hub.join(1000, [&] { fast_got += (fast_got.empty() ? "" : " ") + drain(*fast); });
  auto slow = hub.join(1000, nullptr);  // reads nothing at first
  hub.publish(init(1));
  // 100-byte fragments, a key frame every 10; the slow viewer's bound is 1000 bytes. At 9 its
  // queue would pass it: emptied, on at 10; at 17 again, on at 20. Its init segment was lost
  // with the queue before it was taken: it comes again.
  for (int n = 0; n < 22; ++n) hub.publish(frame(1, n, 10));
  EXPECT_EQ(slow->skips(), 2u);
  EXPECT_EQ(drain(*slow), "I1 20 21");
  EXPECT_EQ(slow->dropped(), 20u);
  // Once it has taken the init segment, a later skip needs none again.
  for (int n = 22; n < 42; ++n) hub.publish(frame(1, n, 10));
  EXPECT_EQ(slow->skips(), 3u);
  EXPECT_EQ(drain(*slow), "40 41");
  // The fast viewer lost nothing.
  std::string all = "I1";
  for (int n = 0; n < 42; ++n) all += " " + std::to_string(n);
  EXPECT_EQ(fast_got, all);
  EXPECT_EQ(fast->skips(), 0u);
  EXPECT_EQ(fast->dropped(), 0u);
  // Memory: what a viewer holds stays within its bound.
  for (int n = 42; n < 1000; ++n) hub.publish(frame(1, n, 10));
  EXPECT_LE(slow->queued_bytes(), 1000u);
}

TEST(LiveHub, TheViewerLimitHolds) {
  LiveHub hub(2);
  auto a = hub.join(1000, nullptr);
  auto b = hub.join(1000, nullptr);
  EXPECT_EQ(hub.join(1000, nullptr), nullptr);
  EXPECT_EQ(hub.viewers(), 2u);
  a.reset();  // a viewer that leaves makes room
  EXPECT_NE(hub.join(1000, nullptr), nullptr);
}
