// The live view's fan-out (tools/vxavi/output/live_hub.h): a viewer begins at the newest key
// frame with its init segment, a slow one is moved ahead to the next key frame without touching
// the others, the viewer limit holds, and a new init segment reaches every viewer before the
// fragments that need it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/export_module.h"
#include "output/live_channel.h"
#include "output/live_hub.h"
#include "input/video_codec.h"
#include "stream/stream_reader.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"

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
  // Appended piece by piece: GCC 12's -Wrestrict misjudges the chained temporaries at -O3.
  for (LivePiecePtr p; v.pop(p);) {
    if (!out.empty()) out.push_back(' ');
    if (p->init) out.push_back('I');
    out.append(std::to_string(p->init ? p->run : p->pts));
  }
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
  fast = hub.join(1000, [&] {
    const std::string got = drain(*fast);
    if (!fast_got.empty() && !got.empty()) fast_got.push_back(' ');
    fast_got.append(got);
  });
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
  for (int n = 0; n < 42; ++n) {
    all.push_back(' ');
    all.append(std::to_string(n));
  }
  EXPECT_EQ(fast_got, all);
  EXPECT_EQ(fast->skips(), 0u);
  EXPECT_EQ(fast->dropped(), 0u);
  // Memory: what a viewer holds stays within its bound.
  for (int n = 42; n < 1000; ++n) hub.publish(frame(1, n, 10));
  EXPECT_LE(slow->queued_bytes(), 1000u);
}

// Key frames of open groups: the two fragments behind each key frame (every 10th) are leading
// pictures that refer to the group before. A viewer that begins at a key frame (joining, or
// moved ahead past its bound) never gets that key frame's; one that had the group before gets
// every fragment.
TEST(LiveHub, AViewerThatBeginsAtAKeyFrameGetsNoPictureThatRefersToTheGroupBefore) {
  auto open_frame = [](int n) {
    LivePiece p = frame(1, n, 10);
    p.leading = n % 10 == 1 || n % 10 == 2;
    return p;
  };
  LiveHub hub(4);
  auto early = hub.join(1 << 20, nullptr);  // before the run: begins at its first key frame
  hub.publish(init(1));
  for (int n = 0; n < 12; ++n) hub.publish(open_frame(n));
  auto late = hub.join(1 << 20, nullptr);  // the backlog: from the key frame at 10
  auto slow = hub.join(500, nullptr);      // the backlog and 500 bytes more
  for (int n = 12; n < 24; ++n) hub.publish(open_frame(n));
  EXPECT_EQ(drain(*early), "I1 0 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23");
  EXPECT_EQ(early->dropped(), 2u);
  EXPECT_EQ(drain(*late), "I1 10 13 14 15 16 17 18 19 20 21 22 23");
  // Past its bound at 19: on at the key frame at 20, without 21 and 22.
  EXPECT_EQ(slow->skips(), 1u);
  EXPECT_EQ(drain(*slow), "I1 20 23");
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

// The live muxer as serve gets it, from the export module, into the hub: a viewer that joins in
// the middle of a group of pictures gets a stream ffprobe reads from its first frame, the key
// frame the group began with.
TEST(LiveHub, TheModulesMuxerFeedsViewersThatJoinLate) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("live_module.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 60));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), 60u);
  LiveHub hub(2);
  std::unique_ptr<vxavi::LiveMuxer> mux = vxavi::new_live_muxer([&](LivePiece &&p) { hub.publish(std::move(p)); });
  mux->interrupt(3600 * 90000);  // the first run at one hour on the output clock
  std::shared_ptr<LiveViewer> viewer;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const vxtest::Bytes packet = vxtest::video_packet(static_cast<uint32_t>(1000 + 3600 * i), units[i]);
    vxavi::StreamRecord r;
    ASSERT_EQ(vx::stream::cut_record(packet.data(), packet.size(), r), vx::stream::CutResult::Record);
    mux->take(r);
    if (i == 30) viewer = hub.join(1 << 20, nullptr);  // frame 30: the group began at 25
  }
  mux->finish();
  EXPECT_EQ(mux->mime_type(), "video/mp4; codecs=\"avc1.42C00D\"");
  vxtest::Bytes got;
  for (LivePiecePtr p; viewer->pop(p);) got.insert(got.end(), p->bytes.begin(), p->bytes.end());
  const std::string file = vxtest::temp_path("live_module.mp4");
  vxtest::write_file(file, got);
  std::string out;
  ASSERT_EQ(vxtest::run_command("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" + file + "'", &out), 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 35u);  // frames 25 to 59
  EXPECT_EQ(lines.front(), "3601.000000,K_");
  EXPECT_EQ(lines.back(), "3602.360000,__");
}

// A camera's channel: no muxer until the first viewer, who still begins at the newest key frame;
// a reconnect begins a run of its own at the wall clock of its first frame.
TEST(LiveChannel, TheFirstViewerBeginsAtTheNewestKeyFrameAndAReconnectIsANewRun) {
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string es = vxtest::temp_path("live_channel.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 60));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), 60u);
  vxavi::LiveChannel channel(vxavi::LiveChannel::Limits{});
  const int64_t t0 = 1767434400000;  // 2026-01-03T10:00:00Z
  auto feed = [&](std::size_t from, std::size_t to, uint64_t connection, int64_t at_ms) {
    for (std::size_t i = from; i < to; ++i) {
      auto packet = std::make_shared<const vxtest::Bytes>(vxtest::video_packet(static_cast<uint32_t>(3600 * i), units[i]));
      channel.take(packet, connection, at_ms + 40 * static_cast<int64_t>(i - from),
                   vxavi::is_random_access(vxavi::VideoCodec::kH264, units[i].data(), units[i].size()));
    }
  };
  feed(0, 35, 1, t0);
  EXPECT_FALSE(channel.muxing());
  std::shared_ptr<LiveViewer> viewer = channel.join(nullptr);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(channel.muxing());
  EXPECT_EQ(channel.mime_type(), "video/mp4; codecs=\"avc1.42C00D\"");
  std::vector<LivePiecePtr> got;
  for (LivePiecePtr p; viewer->pop(p);) got.push_back(p);
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(got[0]->init);
  EXPECT_EQ(got[0]->mime, "video/mp4; codecs=\"avc1.42C00D\"");
  EXPECT_TRUE(got[1]->key);
  // The run is anchored at the arrival of its first frame: the key frame at 25, 1 s in.
  EXPECT_EQ(got[0]->pts, vxavi::live_ticks(t0 + 1000));
  feed(35, 50, 1, t0 + 35 * 40);
  // The camera comes back 10 s later, its stamps from 0 again.
  feed(0, 20, 2, t0 + 12000);
  std::vector<LivePiecePtr> inits;
  for (LivePiecePtr p; viewer->pop(p);) {
    if (p->init) inits.push_back(p);
    EXPECT_LE(p->made_ms, t0 + 12000 + 19 * 40);
  }
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0]->pts, vxavi::live_ticks(t0 + 12000));
  EXPECT_EQ(inits[0]->run, 2u);
}

// What a channel keeps for a recording's view to go on from: the records after the last frame
// of the segment closed last, without the audio that went into that segment after its last
// frame, then every record as it comes; nothing (so a view goes on at a key frame instead) for a
// segment that is not the newest, or past the bound. The segment's last frame may come to the
// channel after the writer closed it.
TEST(LiveChannel, KeepsTheRecordsSinceTheNewestClosedSegmentForAViewToGoOnFrom) {
  vxavi::LiveChannel::Limits limits;
  limits.recent_bytes = 4000;
  vxavi::LiveChannel channel(limits, [](vxavi::LivePieceSink) -> std::unique_ptr<vxavi::LiveMuxer> { return nullptr; });
  const vxtest::Bytes picture(100, 0x41), sound(160, 0xD5);
  auto video = [&](uint32_t stamp) { return std::make_shared<const vxtest::Bytes>(vxtest::video_packet(stamp, picture)); };
  auto audio = [&](uint32_t stamp) {
    return std::make_shared<const vxtest::Bytes>(vxtest::packet(vxtest::kKindAudio, 1, stamp, sound));
  };
  auto stamp_of = [](const vxavi::LiveChannel::Record &r) { return vxavi::load_le32(r.packet->data() + vxavi::kPacketTimeStampOffset); };
  // Frames 0..9 with their audio; the segment closes with frame 4 as its last.
  for (uint32_t i = 0; i < 10; ++i) {
    channel.take(video(3600 * i), 1, 1000 + 40 * i, i % 5 == 0);
    channel.take(audio(3600 * i), 1, 1000 + 40 * i, false);
  }
  vxavi::SegmentEntry e;
  e.file = "a.avi";
  e.last_stamp = 3600 * 4;
  channel.segment_closed(e);
  std::vector<vxavi::LiveChannel::Record> kept;
  uint64_t connection = 0;
  std::vector<uint32_t> followed;
  auto follow = channel.follow_after("a.avi", kept, &connection, [&](const vxavi::LiveChannel::Record &r) { followed.push_back(stamp_of(r)); });
  ASSERT_NE(follow, nullptr);
  EXPECT_EQ(connection, 1u);
  ASSERT_EQ(kept.size(), 10u);  // frames 5..9 and their audio; frame 4's audio was the segment's
  EXPECT_EQ(stamp_of(kept.front()), 3600u * 5);
  EXPECT_EQ(kept.front().packet->at(vx::stream::kPacketKindOffset), vxavi::kPacketKindVideo);
  channel.take(video(3600 * 10), 1, 1400, false);
  EXPECT_EQ(followed, std::vector<uint32_t>{3600u * 10});
  follow.reset();
  channel.take(video(3600 * 11), 1, 1440, false);
  EXPECT_EQ(followed.size(), 1u);
  // Another segment's name, or one closed before: nothing.
  EXPECT_EQ(channel.follow_after("b.avi", kept, &connection, nullptr), nullptr);
  // The writer ahead of the channel: the segment's last frame comes after it was closed.
  e.file = "b.avi";
  e.last_stamp = 3600 * 13;
  channel.segment_closed(e);
  EXPECT_EQ(channel.follow_after("b.avi", kept, &connection, nullptr), nullptr);
  channel.take(video(3600 * 12), 1, 1480, false);
  channel.take(video(3600 * 13), 1, 1520, false);
  channel.take(audio(3600 * 13), 1, 1520, false);
  channel.take(video(3600 * 14), 1, 1560, false);
  follow = channel.follow_after("b.avi", kept, &connection, nullptr);
  ASSERT_NE(follow, nullptr);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(stamp_of(kept.front()), 3600u * 14);
  follow.reset();
  // More than the bound keeps since the segment closed: nothing.
  for (uint32_t i = 15; i < 60; ++i) channel.take(video(3600 * i), 1, 1000 + 40 * i, false);
  EXPECT_EQ(channel.follow_after("b.avi", kept, &connection, nullptr), nullptr);
}
