// The muxer stage on its own: a fragmented MP4 written to a callback (as a live viewer takes it)
// is a file ffprobe reads with every frame, its header handed on before any fragment, and each
// key frame opening a piece a viewer can join at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/parameter_sets.h"
#include "input/video_codec.h"
#include "muxing/muxer.h"
#include "muxing/video_track.h"
#include "support/annexb.h"
#include "support/media.h"
#include "support/test_files.h"

namespace {

// One callback's worth of output: what the muxer called it and where it starts in the bytes
// gathered so far. The offsets let the test cut the stream the way a joining viewer would receive
// it.
struct Piece {
  vxavi::MuxedBytes kind;
  std::size_t offset;
};

TEST(MuxerCallback, FragmentedMp4IsReadableAndJoinableAtKeyFrames) {
  const std::string es = vxtest::temp_path("muxer_callback.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 60));
  const std::vector<std::vector<uint8_t>> units = vxtest::split_access_units(vxtest::read_file(es));
  ASSERT_EQ(units.size(), 60u);

  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
  {
    vxavi::MuxerOptions options;
    options.container = vxavi::Container::FragmentedMp4;
    vxavi::Muxer mux(
        [&](const uint8_t *data, std::size_t size, vxavi::MuxedBytes kind) {
          // The offset is taken before the bytes are appended, so it points at the first byte of
          // this piece; after the insert it would point at the next one.
          pieces.push_back({kind, bytes.size()});
          bytes.insert(bytes.end(), data, data + size);
          return true;
        },
        "the viewer", options);
    vxavi::ParameterSets sets;
    // The format handed to the track carries the parameter sets, and the header goes out before
    // any frame, so they have to be read from the first access unit up front.
    sets.observe(units[0].data(), units[0].size());
    ASSERT_TRUE(sets.known());
    vxavi::ClipVideo format;
    format.width = 320;
    format.height = 240;
    format.parameter_sets = sets.annex_b();
    vxavi::VideoTrack video(mux, format, vxavi::FrameOrder::Decode);
    mux.write_header();
    for (std::size_t i = 0; i < units.size(); ++i) {
      const bool key = vxavi::is_random_access(vxavi::VideoCodec::kH264, units[i].data(), units[i].size());
      video.add(static_cast<int64_t>(i) * 3600, key, {true, static_cast<int64_t>(i), false}, units[i].data(), units[i].size());
    }
    // The track ends before the muxer does, and the checks below wait for both, as they need the
    // complete output.
    video.finish();
    mux.finish();
  }
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().kind, vxavi::MuxedBytes::Header);
  ASSERT_GE(bytes.size(), 8u);
  // An MP4 box starts with a four-byte size and then its four-letter type, hence bytes 4 to 7 here
  // and the same shift at each sync point below.
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  // A sync point for the fragment at each of the three key frames (0, 25, 50), each one a moof.
  std::vector<std::size_t> sync;
  for (const Piece &p : pieces)
    if (p.kind == vxavi::MuxedBytes::SyncPoint) sync.push_back(p.offset);
  ASSERT_EQ(sync.size(), 3u);
  for (std::size_t at : sync) EXPECT_EQ(std::string(bytes.begin() + at + 4, bytes.begin() + at + 8), "moof");

  const std::string mp4 = vxtest::temp_path("muxer_callback.mp4");
  vxtest::write_file(mp4, bytes);
  std::string out;
  ASSERT_EQ(vxtest::run_command("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets,codec_name "
                                "-of default=nw=1 '" + mp4 + "'", &out), 0);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("nb_read_packets=60"), std::string::npos) << out;
  // A viewer that joins at the second key frame: the header, then the fragments from there on.
  std::vector<uint8_t> joined(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sync[0]));
  // Everything in front of sync[0] is the header. Leaving out sync[0] up to sync[1] drops frames 0
  // to 24, so 60 - 25 = 35 pictures must decode, and -xerror fails the command if one of them
  // needs a dropped frame.
  joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sync[1]), bytes.end());
  const std::string late = vxtest::temp_path("muxer_callback_late.mp4");
  vxtest::write_file(late, joined);
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -xerror -i '" + late + "' -f framemd5 -", &out), 0);
  EXPECT_EQ(vxtest::framemd5_hashes(out).size(), 35u);
}

TEST(MuxerCallback, RefusesAWholeMp4AndReportsASinkThatFails) {
  vxavi::MuxerOptions whole;
  // The refusal comes from the constructor, before a header or frame is written.
  EXPECT_THROW(vxavi::Muxer([](const uint8_t *, std::size_t, vxavi::MuxedBytes) { return true; }, "x", whole),
               vxavi::Failure);
  vxavi::MuxerOptions mkv;
  mkv.container = vxavi::Container::Matroska;
  mkv.flush_each_packet = true;
  // A sink that returns false on every call, where the first test's returns true to go on.
  vxavi::Muxer mux([](const uint8_t *, std::size_t, vxavi::MuxedBytes) { return false; }, "the viewer", mkv);
  vxavi::ClipVideo format;
  format.width = 320;
  format.height = 240;
  format.parameter_sets = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80};
  vxavi::VideoTrack video(mux, format, vxavi::FrameOrder::Decode);
  // The steps share one lambda because the failure may surface at any of them. The muxer and track
  // are built outside it, so an exception from their constructors would fail the test.
  auto write_all = [&] {
    mux.write_header();
    const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    video.add(0, true, {}, idr, sizeof idr);
    video.add(3600, true, {true, 1, false}, idr, sizeof idr);
    video.finish();
    mux.finish();
  };
  EXPECT_THROW(write_all(), vxavi::Failure);
}

}  // namespace
