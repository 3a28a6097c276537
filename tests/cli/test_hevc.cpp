// The tool on H.265 camera streams (ffmpeg's libx265): mkstream builds them, inspect reports
// codec, size and IRAP key frames, export writes HEVC to MP4 (hvc1) and Matroska at the stamps,
// record --split-size cuts at IRAP pictures with the VPS, SPS and PPS in front, and repair gives
// back the recording's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "h265/h265_scan.h"
#include "support/riff_reader.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

constexpr size_t kFrames = 120;

struct HevcMedia {
  std::string wav;
  // 1366x766 with B-frames and x265's open groups of pictures (a CRA picture every 2 s).
  std::string es;
  std::vector<vxtest::Bytes> units;
  std::vector<std::string> es_hashes;
  std::vector<bool> es_keys;  // ffprobe's key packets of the elementary stream
  std::string stream;         // mkstream's camera stream of it
  vxcli::TimedStream timed;   // the same pictures at irregular stamps
  std::string timed_stream;
  // Large pictures for the split: 1366x766 at a high rate, no B-frames, a CRA picture every 12
  // frames, the parameter sets at the start only (x265 repeats no headers).
  std::string big_es;
  std::vector<std::string> big_hashes;
  std::string big_stream;
};

std::vector<bool> es_key_flags(const std::string &es) {
  std::string out, err;
  vxtest::run_command("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + quote(es), &out, &err);
  std::vector<bool> keys;
  for (size_t p = 0; p < out.size(); p = out.find('\n', p) + 1) {
    keys.push_back(out[p] == 'K');
    if (out.find('\n', p) == std::string::npos) break;
  }
  return keys;
}

class CliHevc : public vxcli::SharedMediaTest<HevcMedia> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    auto m = std::make_unique<HevcMedia>();
    m->wav = vxtest::temp_path("hevc-tone.wav");
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=8000:d=5 " + quote(m->wav)), 0);
    m->es = vxtest::temp_path("cli.hevc");
    ASSERT_TRUE(vxtest::make_h265_stream(m->es, static_cast<int>(kFrames), 1366, 766, "yuv420p", "keyint=50:bframes=3"));
    m->units = vxtest::split_h265_access_units(vxtest::read_file(m->es));
    ASSERT_EQ(m->units.size(), kFrames);
    m->es_hashes = vxtest::frame_hashes(m->es);
    ASSERT_EQ(m->es_hashes.size(), kFrames);
    m->es_keys = es_key_flags(m->es);
    ASSERT_EQ(m->es_keys.size(), kFrames);
    m->stream = vxtest::temp_path("cli-hevc.stream");
    const vxcli::Run mk = vxavi("mkstream -y --video " + quote(m->es) + " --audio " + quote(m->wav) + " " + quote(m->stream));
    ASSERT_EQ(mk.status, 0) << mk.err;
    EXPECT_NE(mk.out.find(": 120 H.265 video frames (3 IRAP, 4.800 s at 25 fps)"), std::string::npos) << mk.out;

    const std::vector<int64_t> ticks = vxcli::irregular_ticks(kFrames);
    vxcli::AudioTrackSpec audio;
    audio.step = 3600;
    audio.payloads = vxcli::alaw_payloads(static_cast<size_t>(ticks.back() / audio.step + 1));
    m->timed = vxcli::build_timed_stream(m->units, ticks, 0xFFFFFFFFu - 90000, &audio);
    m->timed_stream = vxtest::temp_path("cli-hevc-timed.stream");
    vxtest::write_file(m->timed_stream, m->timed.bytes);

    m->big_es = vxtest::temp_path("cli-big.hevc");
    ASSERT_TRUE(vxtest::make_h265_stream(m->big_es, 140, 1366, 766, "yuv420p", "keyint=12:min-keyint=12:bframes=0:qp=4"));
    m->big_hashes = vxtest::frame_hashes(m->big_es);
    ASSERT_EQ(m->big_hashes.size(), 140u);
    m->big_stream = vxtest::temp_path("cli-big.stream");
    ASSERT_EQ(vxavi("mkstream -y --video " + quote(m->big_es) + " " + quote(m->big_stream)).status, 0);
    media = std::move(m);
  }
};

// One value of inspect's JSON report, by its path ("video.codec"), as Python prints it.
std::string json_value(const std::string &json, const std::string &path) {
  const std::string file = vxtest::temp_path("hevc-report.json");
  vxtest::write_file(file, vxtest::Bytes(json.begin(), json.end()));
  std::string keys;
  for (size_t p = 0; p <= path.size();) {
    const size_t dot = std::min(path.find('.', p), path.size());
    keys += "['" + path.substr(p, dot - p) + "']";
    p = dot + 1;
  }
  std::string out, err;
  vxtest::run_command("python3 -c \"import json, sys; print(json.load(open(sys.argv[1]))" + keys + ")\" " + quote(file),
                      &out, &err);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(CliHevc, InspectReportsCodecSizeAndIrapPictures) {
  const long keys = std::count(media->es_keys.begin(), media->es_keys.end(), true);
  ASSERT_EQ(keys, 3) << "x265 puts an IRAP picture at 0, 50 and 100";
  const vxcli::Run text = vxavi("inspect " + quote(media->stream));
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char *line : {"\n  codec: hevc\n", "\n  key_frames: 3\n", "\n  width: 1366\n", "\n  height: 766\n",
                           "\n  profile: Main\n", "\n  tier: Main\n", "\n  level: 4\n", "\n  chroma: 4:2:0\n",
                           "\n  bit_depth: 8\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  const vxcli::Run json = vxavi("inspect --json " + quote(media->stream));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json_value(json.out, "video.codec"), "hevc");
  EXPECT_EQ(json_value(json.out, "video.key_frames"), "3");
  EXPECT_EQ(json_value(json.out, "video.gop_frames.avg"), "40.0");
  EXPECT_EQ(json_value(json.out, "video.width"), "1366");
  // Printed as H.264's levels are: "4", not "4.000".
  EXPECT_EQ(json_value(json.out, "video.level"), "4");

  // The recording: its compressor code and the index's key frames, the elementary stream's.
  const std::string avi = vxtest::temp_path("cli-hevc.avi");
  ASSERT_EQ(vxavi("record -y -q " + quote(media->stream) + " " + quote(avi)).status, 0);
  const vxcli::Run a = vxavi("inspect --json " + quote(avi));
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(json_value(a.out, "header.compressor"), "H265");
  EXPECT_EQ(json_value(a.out, "header.width"), "1366");
  EXPECT_EQ(json_value(a.out, "video.key_frames"), "3");

  // A Main 10 stream says so.
  const std::string es10 = vxtest::temp_path("cli-main10.hevc");
  ASSERT_TRUE(vxtest::make_h265_stream(es10, 10, 320, 240, "yuv420p10le"));
  const std::string s10 = vxtest::temp_path("cli-main10.stream");
  ASSERT_EQ(vxavi("mkstream -y --video " + quote(es10) + " " + quote(s10)).status, 0);
  const vxcli::Run j10 = vxavi("inspect --json " + quote(s10));
  EXPECT_EQ(json_value(j10.out, "video.profile"), "Main 10");
  EXPECT_EQ(json_value(j10.out, "video.bit_depth"), "10");
}

// Both containers: codec hevc (hvc1 in MP4), one packet per frame, the stamps (given in decoding
// order) laid onto the pictures in display order, key packets on the IRAP pictures, every
// picture as encoded.
TEST_F(CliHevc, ExportKeepsTheStampsAndPictures) {
  for (const char *name : {"hevc.mp4", "hevc.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = vxtest::temp_path(name);
    const vxcli::Run r = vxavi("export -y " + quote(media->timed_stream) + " " + quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("120 frames, H.265 Main 1366x766"), std::string::npos) << r.out;
    std::string out, err;
    vxtest::run_command("ffprobe -v error -select_streams v -show_entries stream=codec_name,codec_tag_string,width,height "
                        "-of csv=p=0 " + quote(path), &out, &err);
    const bool mp4 = std::string(name).find(".mp4") != std::string::npos;
    EXPECT_EQ(out, std::string("hevc,") + (mp4 ? "hvc1" : "[0][0][0][0]") + ",1366,766\n");
    std::string warnings;
    const vxcli::ProbedPackets v = vxcli::probe_packets(path, "v", &warnings);
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(v.pts.size(), kFrames);
    std::vector<int64_t> shown = v.pts;
    std::sort(shown.begin(), shown.end());
    EXPECT_NE(shown, v.pts) << "B-frames: the packets' times are out of decoding order";
    for (size_t i = 0; i < kFrames; ++i) {
      EXPECT_EQ(shown[i], std::llround(static_cast<double>(media->timed.video[i]) * v.tb_den / (90000.0 * v.tb_num)))
          << "frame " << i;
      EXPECT_EQ(v.key[i], media->es_keys[i]) << "frame " << i;
    }
    EXPECT_EQ(vxtest::frame_hashes(path), media->es_hashes);
  }
}

// 4 MiB parts: each a complete AVI file that begins at an IRAP picture with the VPS, SPS and PPS
// in front (x265 sends them once, at the start), decodes on its own, and all together give
// every frame of the elementary stream in order.
TEST_F(CliHevc, SplitPartsBeginAtIrapPicturesAndDecodeAlone) {
  constexpr uint64_t kLimit = 4 * 1048576;
  ASSERT_GT(vxtest::read_file(media->big_stream).size(), 3 * kLimit) << "the test wants several parts";
  const std::string out = vxtest::temp_path("hevc-split.avi");
  const vxcli::Run r = vxavi("record -y --split-size 4Mi " + quote(media->big_stream) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = {out};
  for (int i = 1;; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d.avi", i);
    const std::string p = out.substr(0, out.size() - 4) + suffix;
    if (!vxtest::file_exists(p)) break;
    files.push_back(p);
  }
  ASSERT_GE(files.size(), 3u);
  std::vector<std::string> hashes;
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    const vxtest::Bytes bytes = vxtest::read_file(f);
    EXPECT_LE(bytes.size(), kLimit);
    const vxtest::AviFile avi = vxtest::parse_avi(bytes);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
    const auto first = std::find_if(avi.movi.begin(), avi.movi.end(), [](const vxtest::Chunk &c) { return c.tag == "00db"; });
    ASSERT_NE(first, avi.movi.end());
    const vxtest::Bytes unit(bytes.begin() + static_cast<long>(first->offset) + 8,
                             bytes.begin() + static_cast<long>(first->offset + 8 + first->size));
    EXPECT_TRUE(vx::h265::is_irap_access_unit(unit.data(), unit.size()));
    const vx::h265::ParameterSetSpans sets = vx::h265::find_parameter_sets(unit.data(), unit.size());
    EXPECT_TRUE(sets.vps.end > sets.vps.begin && sets.sps.end > sets.sps.begin && sets.pps.end > sets.pps.begin);
    EXPECT_EQ(vxcli::probe_warnings(f), "");
    const std::vector<std::string> h = vxtest::frame_hashes(f);
    hashes.insert(hashes.end(), h.begin(), h.end());
  }
  EXPECT_EQ(hashes, media->big_hashes);
}

// mkstream keeps every access unit as it is, one packet each; repair of a recording that was
// never closed gives back the header the recording would have written, H265 included.
TEST_F(CliHevc, MkstreamUnitsAndRepairedHeader) {
  const vxcli::Run inspect = vxavi("inspect --json " + quote(media->stream));
  EXPECT_EQ(json_value(inspect.out, "video.frames"), "120");
  const std::string avi = vxtest::temp_path("hevc-repair-source.avi");
  ASSERT_EQ(vxavi("record -y -q --no-fill-gaps " + quote(media->stream) + " " + quote(avi)).status, 0);
  const vxtest::Bytes closed = vxtest::read_file(avi);
  const vxtest::AviFile parsed = vxtest::parse_avi(closed);
  ASSERT_EQ(parsed.error, "");
  size_t video = 0;
  for (const vxtest::Chunk &c : parsed.movi) {
    if (c.tag != "00db") continue;
    ASSERT_LT(video, media->units.size());
    EXPECT_EQ(vxtest::Bytes(closed.begin() + static_cast<long>(c.offset) + 8, closed.begin() + static_cast<long>(c.offset + 8 + c.size)),
              media->units[video]) << "frame " << video;
    ++video;
  }
  EXPECT_EQ(video, kFrames);

  vxtest::Bytes open = closed;
  std::fill(open.begin(), open.begin() + 2048, 0);
  const std::string unclosed = vxtest::temp_path("hevc-unclosed.avi");
  vxtest::write_file(unclosed, open);
  const std::string fixed = vxtest::temp_path("hevc-fixed.avi");
  const vxcli::Run r = vxavi("repair -y " + quote(unclosed) + " " + quote(fixed));
  ASSERT_EQ(r.status, 0) << r.err;
  const vxtest::Bytes repaired = vxtest::read_file(fixed);
  ASSERT_GE(repaired.size(), 2048u);
  EXPECT_EQ(std::string(repaired.begin() + 112, repaired.begin() + 116), "H265");
  EXPECT_EQ(std::string(repaired.begin() + 196, repaired.begin() + 200), "H265");
  EXPECT_EQ(vxtest::frame_hashes(fixed), media->es_hashes);
}

}  // namespace

namespace {

// Gap filling is the same for H.265: an empty, non-key frame for every slot the camera skipped,
// and the pictures decode as the elementary stream's.
TEST_F(CliHevc, FillGapsGivesEmptyFramesBetweenTheStreamsPictures) {
  const std::string avi = vxtest::temp_path("hevc-filled.avi");
  const vxcli::Run r = vxavi("record -y " + quote(media->timed_stream) + " " + quote(avi));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("filled with 55 empty frames"), std::string::npos) << r.out;
  const vxtest::Bytes bytes = vxtest::read_file(avi);
  const vxtest::AviFile parsed = vxtest::parse_avi(bytes);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(std::string(bytes.begin() + 112, bytes.begin() + 116), "H265");
  size_t empty = 0, pictures = 0;
  for (const vxtest::IndexEntry &e : parsed.index) {
    if (e.tag != "00db") continue;
    if (e.size == 0) {
      ++empty;
      EXPECT_EQ(e.flags, 0u);
    } else {
      EXPECT_EQ(e.flags != 0, media->es_keys[pictures]) << "picture " << pictures;
      ++pictures;
    }
  }
  EXPECT_EQ(empty, 55u);
  EXPECT_EQ(pictures, kFrames);
  EXPECT_EQ(vxcli::probe_warnings(avi), "");
  EXPECT_EQ(vxtest::frame_hashes(avi), media->es_hashes);
}

}  // namespace

