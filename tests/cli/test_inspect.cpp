// inspect, run as a program on streams and AVI files whose contents the test knows; the JSON
// report must carry the text report's numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <cstring>

#include "cli.h"
#include "stream/stream_format.h"
#include "support/test_files.h"
#include "timed_stream.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

using Fields = std::map<std::string, std::string>;

// The text report as path=value: "key: value" lines nest by two spaces of indentation, lists
// of objects are "- k=v k=v" lines (numbered from 0), lists of values stay one value.
Fields text_fields(const std::string &text) {
  Fields f;
  std::vector<std::string> path;
  std::map<std::string, int> items;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const size_t depth = indent / 2;
    std::string body = line.substr(indent);
    auto joined = [&](size_t n) {
      std::string s;
      for (size_t i = 0; i < n && i < path.size(); ++i) s += (i ? "." : "") + path[i];
      return s;
    };
    if (body.rfind("- ", 0) == 0) {
      const std::string list = joined(depth);
      const int index = items[list]++;
      std::istringstream parts(body.substr(2));
      std::string kv;
      while (parts >> kv) {
        const size_t eq = kv.find('=');
        f[list + "." + std::to_string(index) + "." + kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      continue;
    }
    const size_t colon = body.find(": ");
    path.resize(depth);
    if (colon == std::string::npos) {  // "key:" opens a nested object or a list of objects
      path.push_back(body.substr(0, body.size() - 1));
      continue;
    }
    path.push_back(body.substr(0, colon));
    std::string value = body.substr(colon + 2);
    if (value == "none") value = "";
    f[joined(depth + 1)] = value;
  }
  return f;
}

// The JSON report flattened the same way by Python's json module.
Fields json_fields(const std::string &json, bool *parsed) {
  const std::string file = vxtest::temp_path("report.json");
  vxtest::write_file(file, vxtest::Bytes(json.begin(), json.end()));
  const char *script =
      "import json, sys\n"
      "def walk(p, v, out):\n"
      "    if isinstance(v, dict):\n"
      "        for k, x in v.items(): walk(p + [k], x, out)\n"
      "    elif isinstance(v, list):\n"
      "        if any(isinstance(x, dict) for x in v):\n"
      "            for i, x in enumerate(v): walk(p + [str(i)], x, out)\n"
      "        else: out.append(('.'.join(p), ', '.join(fmt(x) for x in v)))\n"
      "    else: out.append(('.'.join(p), fmt(v)))\n"
      "def fmt(x):\n"
      "    if isinstance(x, bool): return 'true' if x else 'false'\n"
      "    return str(x)\n"
      "out = []\n"
      "walk([], json.load(open(sys.argv[1]), parse_float=str), out)\n"
      "for k, v in out: print(k + '\\t' + v)\n";
  const std::string py = vxtest::temp_path("flatten.py");
  vxtest::write_file(py, vxtest::Bytes(script, script + std::strlen(script)));
  std::string out, err;
  *parsed = vxtest::run_command("python3 " + quote(py) + " " + quote(file), &out, &err) == 0;
  Fields f;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) f[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return f;
}

class CliInspect : public testing::Test {
 protected:
  void SetUp() override {
    if (!vxcli::have_ffmpeg() || !vxtest::have_program("python3")) GTEST_SKIP() << "ffmpeg or python3 not installed";
  }
};

struct InspectCase {
  std::string name;
  std::string file;
  Fields expected;
};

// A stream of the sample's records with bytes that are no record put in after the 50th record;
// with fake_packet, they hold a packet start code with a length no record can have.
std::string sample_with_junk(size_t junk_bytes, uint64_t *junk_at, bool fake_packet = false) {
  const vxtest::Bytes sample = vxtest::read_file(vxcli::sample_stream());
  size_t p = 0;
  for (int records = 0; records < 50; ++records) {
    const uint8_t *record = sample.data() + p;
    p += vx::stream::is_marker_record(record) ? vx::stream::kMarkerRecordSize
                                              : vx::stream::kPacketHeaderSize + vx::stream::packet_payload_length(record);
  }
  *junk_at = p;
  vxtest::Bytes out(sample.begin(), sample.begin() + static_cast<long>(p));
  vxtest::Bytes junk = vxtest::pseudo_random_bytes(junk_bytes, 3);
  for (size_t i = 0; i + 2 < junk.size(); ++i)
    if (junk[i] == 0 && junk[i + 1] == 0) junk[i + 1] = 0x55;  // no start code by chance
  if (fake_packet) {
    const vxtest::Bytes header = vxtest::packet(0, 0, 0, {}, 0x7FFFFFF0);
    std::copy(header.begin(), header.begin() + vx::stream::kPacketHeaderSize, junk.begin() + 100);
  }
  vxtest::append(out, junk);
  out.insert(out.end(), sample.begin() + static_cast<long>(p), sample.end());
  const std::string path = vxtest::temp_path(fake_packet ? "junk-fake.stream" : "junk.stream");
  vxtest::write_file(path, out);
  return path;
}

TEST_F(CliInspect, ReportsWhatTheFilesHold) {
  std::vector<InspectCase> cases;
  const std::string sample = vxcli::sample_stream();
  cases.push_back({"clean stream", sample,
                   {{"type", "camera stream"}, {"records.markers_b6", "1"}, {"records.markers_c6", "4"},
                    {"records.packets", "200"}, {"records.packets_by_kind.0", "100"}, {"records.packets_by_kind.8", "100"},
                    {"not_records.bytes", "0"}, {"video.frames", "100"}, {"video.key_frames", "4"},
                    {"video.gop_frames.min", "25.000"}, {"video.gop_frames.max", "25.000"}, {"video.width", "320"},
                    {"video.height", "240"}, {"video.duration_s", "3.960"}, {"video.rate_fps.avg", "25.000"},
                    {"video.gaps", ""}, {"audio.kinds.G.711 A-law", "100"}, {"audio.duration_s", "4.000"},
                    {"audio.minus_video_s", "0.000"}}});
  uint64_t junk_at = 0;
  const std::string junk = sample_with_junk(500, &junk_at);
  cases.push_back({"junk between records", junk,
                   {{"not_records.bytes", "500"}, {"not_records.spans", "1"},
                    {"not_records.at.0.offset", std::to_string(junk_at)}, {"not_records.at.0.bytes", "500"},
                    {"records.packets", "200"}, {"video.frames", "100"}}});
  // As record does, inspect looks past a start code whose packet would not fit the recording's
  // buffer: the records behind it are found.
  const std::string fake = sample_with_junk(500, &junk_at, true);
  cases.push_back({"junk with a packet start code of no record's length", fake,
                   {{"not_records.bytes", "500"}, {"not_records.spans", "1"},
                    {"not_records.at.0.offset", std::to_string(junk_at)}, {"not_records.at.0.bytes", "500"},
                    {"records.packets", "200"}, {"video.frames", "100"}, {"not_records.incomplete_at_end", "0"}}});

  // Gaps, a wrap, no audio: frames at irregular stamps around 2^32.
  const std::string es = vxtest::temp_path("inspect.h264");
  ASSERT_TRUE(vxtest::make_h264_stream(es, 120));
  const std::vector<vxtest::Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  const vxcli::TimedStream irregular = vxcli::build_timed_stream(units, vxcli::irregular_ticks(120), 0xFFFFFFFFu - 90000);
  const std::string gaps = vxtest::temp_path("gaps.stream");
  vxtest::write_file(gaps, irregular.bytes);
  cases.push_back({"gaps, wrap, no audio", gaps,
                   {{"video.frames", "120"}, {"video.key_frames", "5"}, {"video.median_interval_ticks", "3600"},
                    {"video.gaps.0.at_s", "0.800"}, {"video.gaps.0.length_s", "0.160"},
                    {"video.gaps.1.at_s", "1.720"}, {"video.gaps.2.at_s", "2.640"}, {"video.gaps.2.length_s", "2.000"},
                    {"video.stamp_wraps", "1"}, {"video.stamps_backwards", "0"},
                    {"video.first_stamp", std::to_string(0xFFFFFFFFu - 90000)}, {"video.duration_s", "6.960"},
                    {"video.rate_fps.min", "0.500"}, {"video.rate_fps.max", "30.000"}, {"audio.packets", "0"}}});
  // A stamp that goes back.
  std::vector<int64_t> back_ticks;
  for (int i = 0; i < 30; ++i) back_ticks.push_back(i == 10 ? 8 * 3600 : i * 3600);
  const std::string back = vxtest::temp_path("backwards.stream");
  const vxcli::TimedStream back_stream = vxcli::build_timed_stream(units, back_ticks, 5000);
  vxtest::write_file(back, back_stream.bytes);
  cases.push_back({"stamp back", back,
                   {{"video.stamps_backwards", "1"}, {"video.stamps_backwards_at", std::to_string(back_stream.video_offsets[10])},
                    {"video.stamp_wraps", "0"}, {"video.frames", "30"}}});

  // G.711 packets of other lengths hold one sample per byte: 40 mu-law packets of 161 bytes are
  // 6,440 samples (0.805 s), not 40 of the usual 320.
  std::vector<int64_t> regular_ticks;
  for (int i = 0; i < 30; ++i) regular_ticks.push_back(i * 3600);
  vxcli::AudioTrackSpec odd;
  odd.coding = 2;
  odd.step = 1811;
  for (int i = 0; i < 40; ++i) odd.payloads.push_back(vxtest::pseudo_random_bytes(161, 100 + static_cast<uint32_t>(i)));
  const std::string odd_path = vxtest::temp_path("inspect-g711-161.stream");
  vxtest::write_file(odd_path, vxcli::build_timed_stream(units, regular_ticks, 5000, &odd).bytes);
  cases.push_back({"G.711 of 161 bytes", odd_path, {{"audio.packets", "40"}, {"audio.duration_s", "0.805"}}});

  // Every audio kind.
  const std::string wav = vxtest::temp_path("inspect.wav");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=500:r=8000:d=4 " + quote(wav)), 0);
  struct Kind {
    const char *codec, *name;
    const char *packets;
  };
  for (const Kind &k : {Kind{"pcma", "G.711 A-law", "100"}, Kind{"pcmu", "G.711 mu-law", "100"},
                        Kind{"g726", "G.726 16 kbit/s", "67"}, Kind{"ima", "IMA ADPCM", "100"}}) {
    const std::string path = vxtest::temp_path(std::string("inspect-") + k.codec + ".stream");
    const vxcli::Run mk = vxavi("mkstream --video " + quote(es) + " --audio " + quote(wav) + " --audio-codec " + k.codec +
                                " " + quote(path));
    ASSERT_EQ(mk.status, 0) << mk.err;
    cases.push_back({std::string("audio ") + k.codec, path,
                     {{std::string("audio.kinds.") + k.name, k.packets}, {"audio.packets", k.packets}}});
  }

  // A finished recording and the same file as a process that died would leave it.
  const std::string avi = vxtest::temp_path("inspect.avi");
  ASSERT_EQ(vxavi("record " + quote(sample) + " " + quote(avi)).status, 0);
  cases.push_back({"finished AVI", avi,
                   {{"type", "AVI"}, {"closed", "true"}, {"header.rate_fps", "25.000"}, {"header.streams", "2"},
                    {"audio_format.format_tag", "1"}, {"audio_format.sample_rate", "8000"}, {"audio_format.bits", "16"},
                    {"index.entries", "200"}, {"index.consistent", "true"}, {"video.frames", "100"},
                    {"video.key_frames", "4"}, {"audio.chunks", "100"}, {"audio.duration_s", "4.000"}}});
  vxtest::Bytes open = vxtest::read_file(avi);
  std::fill(open.begin(), open.begin() + 2048, 0);
  for (size_t p = open.size() - 8; p > 2048; --p)
    if (open[p] == 'i' && open[p + 1] == 'd' && open[p + 2] == 'x' && open[p + 3] == '1') {
      open.resize(p);
      break;
    }
  const std::string unclosed = vxtest::temp_path("unclosed.avi");
  vxtest::write_file(unclosed, open);
  cases.push_back({"unclosed AVI", unclosed,
                   {{"type", "AVI"}, {"closed", "false"}, {"repair", "vxavi repair '" + unclosed + "' FIXED.avi"},
                    {"index.consistent", "false"}, {"video.frames", "100"}, {"audio.duration_s", "4.000"}}});

  for (const InspectCase &c : cases) {
    SCOPED_TRACE(c.name);
    const vxcli::Run text = vxavi("inspect " + quote(c.file));
    ASSERT_EQ(text.status, 0) << text.err;
    const vxcli::Run json = vxavi("inspect --json " + quote(c.file));
    ASSERT_EQ(json.status, 0) << json.err;
    const Fields t = text_fields(text.out);
    bool parsed = false;
    const Fields j = json_fields(json.out, &parsed);
    ASSERT_TRUE(parsed) << json.out;
    for (const auto &[key, want] : c.expected) {
      const auto it = t.find(key);
      ASSERT_NE(it, t.end()) << key << " missing in\n" << text.out;
      EXPECT_EQ(it->second, want) << key;
    }
    // The JSON holds the text report's fields with the same values, and nothing else.
    EXPECT_EQ(j, t) << text.out << json.out;
  }
}

TEST_F(CliInspect, SvgHasATickPerKeyFrameAndRefusals) {
  const std::string svg = vxtest::temp_path("sample.svg");
  const vxcli::Run r = vxavi("inspect --svg " + quote(svg) + " " + quote(vxcli::sample_stream()));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> bytes = vxtest::read_file(svg);
  const std::string text(bytes.begin(), bytes.end());
  size_t ticks = 0;
  for (size_t p = text.find("class=\"key\""); p != std::string::npos; p = text.find("class=\"key\"", p + 1)) ++ticks;
  EXPECT_EQ(ticks, 4u);
  EXPECT_EQ(text.rfind("<svg", 200) != std::string::npos, true);
  // xmllint-free well-formedness check by Python's XML parser.
  EXPECT_EQ(vxtest::run_command("python3 -c \"import sys, xml.dom.minidom as m; m.parse(sys.argv[1])\" " + quote(svg)), 0);

  const std::string garbage = vxtest::temp_path("inspect-garbage.bin");
  vxtest::write_file(garbage, vxtest::pseudo_random_bytes(3000, 11));
  const vxcli::Run g = vxavi("inspect " + quote(garbage));
  EXPECT_EQ(g.status, 1);
  EXPECT_NE(g.err.find("no camera stream records"), std::string::npos) << g.err;
  const vxcli::Run absent = vxavi("inspect " + quote(vxtest::temp_path("absent.stream")));
  EXPECT_EQ(absent.status, 2);
}

// The stream's audio packets restamped 0, as cameras that leave audio stamps unused send them.
vxtest::Bytes audio_stamped_zero(vxtest::Bytes stream) {
  for (size_t p = 0; p + vx::stream::kPacketHeaderSize <= stream.size();) {
    uint8_t *r = stream.data() + p;
    if (vx::stream::is_marker_record(r)) {
      p += vx::stream::kMarkerRecordSize;
      continue;
    }
    if (vx::stream::is_audio_kind(vx::stream::packet_kind(r)))
      std::fill(r + vx::stream::kPacketTimeStampOffset, r + vx::stream::kPacketTimeStampOffset + 4, 0);
    p += vx::stream::kPacketHeaderSize + vx::stream::packet_payload_length(r);
  }
  return stream;
}

// The cases inspect used to get wrong, each with what it must say now.
TEST_F(CliInspect, CasesOnceMisreadAreRight) {
  std::vector<InspectCase> cases;
  auto x264 = [](const std::string &name, const std::string &options) {
    const std::string es = vxtest::temp_path(name + ".h264");
    std::string err;
    EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 "
                                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + options + " -f h264 " + quote(es),
                                  nullptr, &err), 0) << err;
    return es;
  };
  auto stream_of = [](const std::string &es, const std::string &options = "") {
    const std::string path = vxtest::temp_path("case.stream");
    const vxcli::Run mk = vxavi("mkstream -y --video " + quote(es) + " " + options + " " + quote(path));
    EXPECT_EQ(mk.status, 0) << mk.err;
    return path;
  };
  auto record = [](const std::string &stream) {
    const std::string avi = vxtest::temp_path("case.avi");
    const vxcli::Run r = vxavi("record " + quote(stream) + " " + quote(avi));
    EXPECT_EQ(r.status, 0) << r.err;
    return avi;
  };

  // Open groups of pictures: after the first IDR picture every key frame is an I picture with a
  // recovery point, which the recording flags as a key frame too; so does inspect, in the stream
  // and in its recording.
  const std::string open_gop = stream_of(x264("open-gop", "-bf 2 -x264-params open-gop=1:keyint=25:min-keyint=25:scenecut=0"));
  cases.push_back({"open GOP stream", open_gop, {{"video.key_frames", "4"}, {"video.frames", "100"}}});
  cases.push_back({"open GOP recording", record(open_gop), {{"video.key_frames", "4"}, {"video.frames", "100"}}});

  // The level as the standard names it, a whole level without decimals (as H.265's prints).
  cases.push_back({"level 3.1", stream_of(x264("level31", "-level 3.1")), {{"video.level", "3.1"}}});
  cases.push_back({"level 4", stream_of(x264("level4", "-level 4")), {{"video.level", "4"}}});

  // Audio stamped 0 beside video that wraps once: the wraps and the first and last stamp are the
  // video's; the audio's are shown apart.
  const std::string wav = vxtest::temp_path("case.wav");
  EXPECT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=500:r=8000:d=4 " + quote(wav)), 0);
  const std::string es = x264("plain", "-bf 0 -g 25");
  const std::string near_wrap =
      stream_of(es, "--audio " + quote(wav) + " --start-time " + std::to_string(0xFFFFFFFFu - 100000u));
  const std::string zero_audio = vxtest::temp_path("zero-audio.stream");
  vxtest::write_file(zero_audio, audio_stamped_zero(vxtest::read_file(near_wrap)));
  const uint32_t last = 0xFFFFFFFFu - 100000u + 99 * 3600;
  cases.push_back({"audio stamped 0", zero_audio,
                   {{"video.stamp_wraps", "1"}, {"video.stamps_backwards", "0"},
                    {"video.first_stamp", std::to_string(0xFFFFFFFFu - 100000u)}, {"video.last_stamp", std::to_string(last)},
                    {"video.duration_s", "3.960"}, {"audio.first_stamp", "0"}, {"audio.last_stamp", "0"},
                    {"audio.packets", "100"}}});

  // A recording whose audio chunks are all empty: the writer declares no audio stream and gives
  // those chunks no index entry. They are chunks all the same, and the index is right.
  vxtest::Bytes empty_audio = vxtest::read_file(stream_of(es, "--audio " + quote(wav)));
  for (size_t p = 0; p + vx::stream::kPacketHeaderSize <= empty_audio.size();) {
    uint8_t *r = empty_audio.data() + p;
    if (vx::stream::is_marker_record(r)) {
      p += vx::stream::kMarkerRecordSize;
      continue;
    }
    const uint32_t n = vx::stream::packet_payload_length(r);
    if (vx::stream::is_audio_kind(vx::stream::packet_kind(r))) {
      std::fill(r + vx::stream::kPacketPayloadLengthOffset, r + vx::stream::kPacketPayloadLengthOffset + 4, 0);
      empty_audio.erase(empty_audio.begin() + static_cast<long>(p + vx::stream::kPacketHeaderSize),
                        empty_audio.begin() + static_cast<long>(p + vx::stream::kPacketHeaderSize + n));
      p += vx::stream::kPacketHeaderSize;
    } else {
      p += vx::stream::kPacketHeaderSize + n;
    }
  }
  const std::string empty_stream = vxtest::temp_path("empty-audio.stream");
  vxtest::write_file(empty_stream, empty_audio);
  cases.push_back({"empty audio chunks", record(empty_stream),
                   {{"index.consistent", "true"}, {"index.entries", "100"}, {"index.empty_chunks_without_entry", "100"},
                    {"audio.chunks", "100"}, {"audio.bytes", "0"}, {"video.frames", "100"}}});

  for (const InspectCase &c : cases) {
    SCOPED_TRACE(c.name);
    const vxcli::Run text = vxavi("inspect " + quote(c.file));
    ASSERT_EQ(text.status, 0) << text.err;
    const Fields t = text_fields(text.out);
    for (const auto &[key, want] : c.expected) {
      const auto it = t.find(key);
      ASSERT_NE(it, t.end()) << key << " missing in\n" << text.out;
      EXPECT_EQ(it->second, want) << key;
    }
    // The same report from standard input, a pipe, but for the name.
    vxcli::Run piped;
    piped.status = vxtest::run_command("cat " + quote(c.file) + " | '" + std::string(VXAVI_PATH) + "' inspect -", &piped.out,
                                       &piped.err);
    ASSERT_EQ(piped.status, 0) << piped.err;
    Fields p = text_fields(piped.out);
    EXPECT_EQ(p["file"], "-");
    p["file"] = t.at("file");
    EXPECT_EQ(p, t);
  }
}

}  // namespace
