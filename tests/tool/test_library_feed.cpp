// The library feed (tools/vxavi/output/library_feed.h) into the library's writer through the
// splitting writer and the library file: whatever pieces the input comes in, and whatever junk lies
// between its records (bytes that are no record, a packet header that claims more than the longest
// record), every whole record reaches the file and the library is never handed junk that would
// fill its buffer. ffprobe counts and ffmpeg decodes what reached the file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/stdout_capture.h"
#include "cli/tool.h"
#include "input/byte_source.h"
#include "input/record_source.h"
#include "output/library_feed.h"
#include "output/splitting_writer.h"
#include "support/annexb.h"
#include "support/camera_stream.h"
#include "support/media.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Source {
  Bytes clean, junky;
  uint64_t frames = 0, audio = 0;
};

// 75 pictures at 25 fps with a G.711 packet after each; the junky copy has, every few records,
// bytes that are no record, start codes of no record, and a packet header that claims 3 MiB.
// (A packet header cut short is not among them: the next record's bytes complete it, as the
// stream's format has it, and that record is lost with it.)
Source make_source() {
  Source s;
  const std::string es = vxtest::temp_path("feed.h264");
  EXPECT_TRUE(vxtest::make_h264_stream(es, 75, 160, 120));
  const std::vector<Bytes> units = vxtest::split_access_units(vxtest::read_file(es));
  s.clean = vxtest::marker_record(false);
  s.junky = s.clean;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Bytes records;
    if (vxtest::is_idr_access_unit(units[i])) vxtest::append(records, vxtest::marker_record(true));
    vxtest::append(records, vxtest::video_packet(static_cast<uint32_t>(i * 3600), units[i]));
    vxtest::append(records, vxtest::audio_packet(1, vxtest::pseudo_random_bytes(320, static_cast<uint32_t>(i))));
    vxtest::append(s.clean, records);
    vxtest::append(s.junky, records);
    if (i % 7 == 3) vxtest::append(s.junky, vxtest::pseudo_random_bytes(100 + i, static_cast<uint32_t>(1000 + i)));
    if (i % 11 == 5) vxtest::append(s.junky, {0, 0, 1, 0xE0, 0, 0, 1, 0xBA, 0, 0});
    if (i % 13 == 6) {
      Bytes huge = vxtest::packet(vxtest::kKindVideo, 0, 0, Bytes(64, 0x11), 3 << 20);
      vxtest::append(s.junky, huge);
    }
    ++s.frames;
    ++s.audio;
  }
  return s;
}

struct Fed {
  std::string avi;
  std::string library_output;  // what the library said on standard output
  uint64_t skipped = 0;
};

Fed feed(const Bytes &stream, std::size_t piece, bool by_record, const std::string &name) {
  Fed f;
  const std::string in = vxtest::temp_path(name + ".stream");
  vxtest::write_file(in, stream);
  f.avi = vxtest::temp_path(name + ".avi");
  vxavi::RecordOptions o;
  o.input = in;
  o.output = f.avi;
  o.fill_gaps = false;
  vxavi::ByteSource bytes(in, piece);
  vxavi::RecordSource source(bytes);
  vxavi::StdoutCapture capture;
  {
    vxavi::SplittingWriter writer(o);
    vxavi::LibraryFeed library(writer, nullptr, by_record);
    library.run(source, [] {});
    writer.finish();
  }
  f.library_output = capture.finish();
  f.skipped = source.skips().bytes;
  return f;
}

std::map<std::string, std::string> counted(const std::string &avi) {
  std::string out;
  vxtest::run_command("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of default=nw=1 '" + avi +
                          "'",
                      &out);
  std::map<std::string, std::string> n;
  std::string type;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.rfind("codec_type=", 0) == 0) type = line.substr(11);
    if (line.rfind("nb_read_packets=", 0) == 0) n[type] = line.substr(16);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return n;
}

TEST(LibraryFeed, EveryWholeRecordReachesTheFileWhateverThePiecesAndTheJunk) {
  ASSERT_TRUE(vxtest::have_program("ffprobe"));
  const Source s = make_source();
  const Fed reference = feed(s.clean, 1 << 20, false, "reference");
  const std::vector<std::string> pictures = vxtest::frame_hashes(reference.avi);
  ASSERT_EQ(pictures.size(), s.frames);
  const Bytes reference_bytes = vxtest::read_file(reference.avi);
  for (const bool by_record : {false, true}) {
    for (const bool junk : {false, true}) {
      for (const std::size_t piece : {std::size_t{5}, std::size_t{333}, std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(testing::Message() << (by_record ? "whole records" : "bytes as they came") << (junk ? ", junk" : "")
                                        << ", pieces of " << piece);
        const Fed f = feed(junk ? s.junky : s.clean, piece, by_record, "fed");
        EXPECT_EQ(f.library_output, "");
        EXPECT_EQ(f.skipped > 0, junk);
        const auto n = counted(f.avi);
        EXPECT_EQ(n.count("video") ? n.at("video") : "", std::to_string(s.frames));
        EXPECT_EQ(n.count("audio") ? n.at("audio") : "", std::to_string(s.audio));
        // The library was handed the same records whatever the pieces: the same file.
        EXPECT_EQ(vxtest::read_file(f.avi) == reference_bytes, true);
      }
    }
  }
}

}  // namespace
