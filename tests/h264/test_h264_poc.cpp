// Picture order counts: libx264's streams with B-frames (order count type 0, also across the
// wrap of its low bits), open GOPs and without B-frames (type 2) against the display order
// ffmpeg gives their pictures in a container; type 1 on a stream written here field by field,
// across wraps of frame_num.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "h264/h264_poc.h"
#include "h264/h264_scan.h"
#include "support/bit_writer.h"
#include "support/media.h"
#include "support/test_files.h"

using Bytes = std::vector<uint8_t>;

namespace {

TEST(H264Poc, Libx264PicturesInTheOrderFfmpegShowsThem) {
#if defined(_WIN32)
  GTEST_SKIP() << "ffmpeg is a program of the build machine";
#endif
  if (!vxtest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char *what;
    const char *options;
    int poc_type;
    int depth;  // the VUI's max_num_reorder_frames
  };
  const Case cases[] = {
      {"no B-frames", "-bf 0", 2, 0},
      {"-bf 2", "-bf 2 -x264-params b-pyramid=none", 0, 1},
      {"-bf 3 b-pyramid", "-bf 3 -x264-params b-pyramid=normal", 0, 2},
      {"-bf 3 open GOP", "-bf 3 -g 24 -x264-params open-gop=1:b-pyramid=normal", 0, 2},
      {"-bf 2 two IDR periods", "-bf 2 -g 40 -keyint_min 40", 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mkv = vxtest::temp_path("poc.mkv");
    const std::string es = vxtest::temp_path("poc.h264");
    // 300 frames: the order counts (twice the frame number) pass the 256 of the low bits' range.
    ASSERT_EQ(vxtest::run_command(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=25 "
                                              "-frames:v 300 -c:v libx264 -preset fast ") +
                                  c.options + " -pix_fmt yuv420p '" + mkv + "'"),
              0);
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -i '" + mkv + "' -c:v copy -f h264 '" + es + "'"), 0);
    const std::vector<size_t> want = vxtest::display_ranks(mkv);
    const Bytes bytes = vxtest::read_file(es);
    const std::vector<vx::h264::Span> units = vx::h264::split_access_units(bytes.data(), bytes.size());
    ASSERT_EQ(units.size(), 300u);
    ASSERT_EQ(units.size(), want.size());
    vx::h264::PictureOrder order;
    // Display order: by IDR period, then by order count within it.
    std::vector<std::pair<int, int64_t>> keys;
    int period = -1;
    for (const vx::h264::Span &u : units) {
      const vx::h264::PictureOrder::Picture p = order.next(bytes.data() + u.begin, u.end - u.begin);
      ASSERT_TRUE(p.valid);
      if (p.idr) ++period;
      keys.emplace_back(period, p.order);
    }
    ASSERT_NE(order.sps(), nullptr);
    EXPECT_EQ(order.sps()->pic_order_cnt_type, c.poc_type);
    EXPECT_EQ(vx::h264::reorder_depth(*order.sps()), c.depth);
    std::vector<size_t> by_key(keys.size());
    std::iota(by_key.begin(), by_key.end(), 0);
    std::sort(by_key.begin(), by_key.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<size_t> got(keys.size());
    for (size_t r = 0; r < by_key.size(); ++r) got[by_key[r]] = r;
    EXPECT_EQ(got, want);
    // The depth holds: no picture has more pictures before it in decoding order that follow it
    // in display order.
    int deepest = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      int later = 0;
      for (size_t j = 0; j < i; ++j) later += got[j] > got[i] ? 1 : 0;
      deepest = std::max(deepest, later);
    }
    EXPECT_LE(deepest, vx::h264::reorder_depth(*order.sps()));
  }
}

Bytes nal(uint8_t header, const vxtest::BitWriter &w) {
  Bytes out = {0, 0, 0, 1, header};
  const Bytes payload = w.nal_payload();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Order count type 1: reference P pictures every other frame number step, non-reference B
// pictures between them (offset_for_non_ref_pic -2, one reference frame per cycle of +4), so the
// counts run 0, 4, 2, 8, 6, ...; frame_num (4 bits) wraps every 16 reference frames.
TEST(H264Poc, Type1CountsFollowTheCycleAcrossFrameNumberWraps) {
  vxtest::BitWriter sps;
  sps.u(8, 77);  // Main
  sps.u(8, 0);
  sps.u(8, 30);
  sps.ue(0);     // seq_parameter_set_id
  sps.ue(0);     // log2_max_frame_num_minus4: 16 frame numbers
  sps.ue(1);     // pic_order_cnt_type
  sps.u(1, 0);   // delta_pic_order_always_zero_flag
  sps.se(-2);    // offset_for_non_ref_pic
  sps.se(0);     // offset_for_top_to_bottom_field
  sps.ue(1);     // num_ref_frames_in_pic_order_cnt_cycle
  sps.se(4);     // offset_for_ref_frame[0]
  sps.ue(1);     // max_num_ref_frames
  sps.u(1, 0);   // gaps_in_frame_num_value_allowed_flag
  sps.ue(9);     // 160 wide
  sps.ue(5);     // 96 high
  sps.u(1, 1);   // frame_mbs_only_flag
  sps.u(1, 1);   // direct_8x8_inference_flag
  sps.u(1, 0);   // frame_cropping_flag
  sps.u(1, 0);   // vui_parameters_present_flag
  vxtest::BitWriter pps;
  pps.ue(0);
  pps.ue(0);
  pps.u(1, 0);  // entropy_coding_mode_flag
  pps.u(1, 0);  // bottom_field_pic_order_in_frame_present_flag
  pps.ue(0);    // num_slice_groups_minus1
  auto slice = [](bool idr, bool ref, int type, uint32_t frame_num) {
    vxtest::BitWriter s;
    s.ue(0);  // first_mb_in_slice
    s.ue(static_cast<uint64_t>(type));
    s.ue(0);  // pic_parameter_set_id
    s.u(4, frame_num);
    if (idr) s.ue(0);  // idr_pic_id
    s.se(0);           // delta_pic_order_cnt[0]
    return nal(static_cast<uint8_t>((ref ? 0x60 : 0x00) | (idr ? 5 : 1)), s);
  };
  vx::h264::PictureOrder order;
  Bytes first = nal(0x67, sps);
  const Bytes p = nal(0x68, pps);
  first.insert(first.end(), p.begin(), p.end());
  const Bytes idr = slice(true, true, 7, 0);
  first.insert(first.end(), idr.begin(), idr.end());
  vx::h264::PictureOrder::Picture pic = order.next(first.data(), first.size());
  ASSERT_TRUE(pic.valid);
  EXPECT_TRUE(pic.idr);
  EXPECT_EQ(pic.order, 0);
  ASSERT_NE(order.sps(), nullptr);
  EXPECT_EQ(order.sps()->pic_order_cnt_type, 1);
  EXPECT_EQ(vx::h264::reorder_depth(*order.sps()), 16);  // no VUI: the level's buffer, at most 16
  for (uint32_t k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    const Bytes pu = slice(false, true, 5, k % 16);
    pic = order.next(pu.data(), pu.size());
    ASSERT_TRUE(pic.valid);
    EXPECT_EQ(pic.order, 4 * static_cast<int64_t>(k));
    const Bytes b = slice(false, false, 6, (k + 1) % 16);
    pic = order.next(b.data(), b.size());
    ASSERT_TRUE(pic.valid);
    EXPECT_EQ(pic.order, 4 * static_cast<int64_t>(k) - 2);
  }
  // A slice whose PPS never came, or that is cut short, has no count.
  const Bytes cut(idr.begin(), idr.begin() + 5);
  EXPECT_FALSE(order.next(cut.data(), cut.size()).valid);
  vxtest::BitWriter other;
  other.ue(0);
  other.ue(0);
  other.ue(7);  // pic_parameter_set_id 7: unknown
  other.u(4, 1);
  other.se(0);
  const Bytes unknown = nal(0x61, other);
  EXPECT_FALSE(order.next(unknown.data(), unknown.size()).valid);
}

}  // namespace
