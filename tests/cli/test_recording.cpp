// record, split and repair, run as programs on streams built from ffmpeg's H.264 and a tone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli.h"
#include "h264/h264_scan.h"
#include "stream/stream_format.h"
#include "support/annexb.h"
#include "support/riff_reader.h"

using vxcli::quote;
using vxcli::vxavi;

namespace {

constexpr int kFrames = 100;  // 4 s at 25 frames per second

struct Media {
  std::string es_aud;     // H.264 with access unit delimiters, an IDR every 25 frames
  std::string es_plain;   // the same pictures without delimiters
  std::string es_long_gop;  // one IDR only
  std::string wav;        // 44.1 kHz stereo, 1 kHz tone, 4 s
  std::string stream;     // es_aud + wav as A-law
  std::string avi;        // stream recorded in one piece
  std::vector<std::string> es_hashes;
};

class CliRecording : public vxcli::SharedMediaTest<Media> {
 protected:
  static void SetUpTestSuite() {
    if (!vxcli::have_ffmpeg()) return;
    auto m = std::make_unique<Media>();
    m->es_aud = vxtest::temp_path("aud.h264");
    m->es_plain = vxtest::temp_path("plain.h264");
    m->es_long_gop = vxtest::temp_path("long.h264");
    m->wav = vxtest::temp_path("tone.wav");
    auto x264 = [](const std::string &params, const std::string &path) {
      std::string err;
      const int status = vxtest::run_command(
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(kFrames) +
              " -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p " + params + " -f h264 " + quote(path),
          nullptr, &err);
      ASSERT_EQ(status, 0) << err;
    };
    x264("-g 25 -x264-params aud=1", m->es_aud);
    x264("-g 25", m->es_plain);
    x264("-g 1000", m->es_long_gop);
    ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=1000:r=44100:d=4 -ac 2 " + quote(m->wav)), 0);
    m->stream = vxtest::temp_path("camera.stream");
    const vxcli::Run mk = vxavi("mkstream --video " + quote(m->es_aud) + " --audio " + quote(m->wav) +
                                " --audio-codec pcma " + quote(m->stream));
    ASSERT_EQ(mk.status, 0) << mk.err;
    m->avi = vxtest::temp_path("camera.avi");
    const vxcli::Run rec = vxavi("record " + quote(m->stream) + " " + quote(m->avi));
    ASSERT_EQ(rec.status, 0) << rec.err;
    m->es_hashes = vxtest::frame_hashes(m->es_aud);
    ASSERT_EQ(m->es_hashes.size(), static_cast<size_t>(kFrames));
    media = std::move(m);
  }
};

// The video chunks of a file, in order, by the tests' own RIFF reader.
std::vector<vxtest::Chunk> video_chunks(const vxtest::AviFile &avi) {
  std::vector<vxtest::Chunk> v;
  for (const vxtest::Chunk &c : avi.movi)
    if (c.tag == "00db") v.push_back(c);
  return v;
}

std::vector<uint8_t> chunk_data(const vxtest::AviFile &avi, const vxtest::Chunk &c) {
  return std::vector<uint8_t>(avi.bytes.begin() + c.offset + 8, avi.bytes.begin() + c.offset + 8 + c.size);
}

TEST_F(CliRecording, SummaryCountsWhatTheStreamCarries) {
  const vxcli::Run r = vxavi("record " + quote(media->stream) + " " + quote(vxtest::temp_path("summary.avi")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("video:      100 frames of H.264, 3.960 s from first to last, 25.000 fps measured"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("G.711 A-law (100 packets), 4.000 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("overruns:   0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VX_AVI - No Error"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(CliRecording, FileAndPipeInOddPiecesGiveTheSameFile) {
  const std::vector<uint8_t> reference = vxtest::read_file(media->avi);
  const vxtest::AviFile avi = vxtest::parse_avi(reference);
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
  EXPECT_EQ(video_chunks(avi).size(), static_cast<size_t>(kFrames));

  struct Case {
    bool pipe;  // standard input through cat, so that it is a real pipe
    int piece;
  };
  // The summary comes from the tool's own reading of the records, which must not depend on the
  // pieces either; only its input and output lines name the files.
  auto summary = [](const std::string &out) {
    std::string kept;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (out.compare(at, 7, "output:") != 0 && out.compare(at, 6, "input:") != 0) kept += out.substr(at, end - at + 1);
    }
    return kept;
  };
  std::string first_summary;
  for (const Case c : {Case{false, 7}, Case{true, 4093}, Case{true, 65521}, Case{false, 3000017}}) {
    SCOPED_TRACE((c.pipe ? "pipe, pieces of " : "file, pieces of ") + std::to_string(c.piece));
    const std::string out = vxtest::temp_path("pieces.avi");
    const std::string options = "record --piece-size " + std::to_string(c.piece);
    vxcli::Run r;
    if (c.pipe) {
      r.status = vxtest::run_command("cat " + quote(media->stream) + " | '" + VXAVI_PATH + "' " + options + " - " + quote(out),
                                     &r.out, &r.err);
    } else {
      r = vxavi(options + " " + quote(media->stream) + " " + quote(out));
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(vxtest::read_file(out) == reference) << "differs from the file recorded in one piece";
    EXPECT_NE(r.out.find("video:      " + std::to_string(kFrames) + " frames"), std::string::npos) << r.out;
    if (first_summary.empty()) first_summary = summary(r.out);
    EXPECT_EQ(summary(r.out), first_summary);
  }
}

TEST_F(CliRecording, StreamsWithAndWithoutDelimitersRecordTheElementaryStream) {
  for (const std::string &es : {media->es_aud, media->es_plain}) {
    SCOPED_TRACE(es);
    const std::string stream = vxtest::temp_path("video.stream");
    const std::string out = vxtest::temp_path("video.avi");
    ASSERT_EQ(vxavi("mkstream --video " + quote(es) + " " + quote(stream)).status, 0);
    ASSERT_EQ(vxavi("record " + quote(stream) + " " + quote(out)).status, 0);
    std::string warnings;
    EXPECT_EQ(vxcli::probe_frames(out, "v:0", &warnings), kFrames);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(vxtest::frame_hashes(out), media->es_hashes);
  }
}

TEST_F(CliRecording, EveryAudioCodecGivesAnAudioTrackOfTheWavsLength) {
  struct Case {
    const char *codec;
    int samples_per_packet;
  };
  for (const Case c : {Case{"pcma", 320}, Case{"pcmu", 320}, Case{"ima", 321}, Case{"g726", 480}}) {
    SCOPED_TRACE(c.codec);
    const std::string stream = vxtest::temp_path("audio.stream");
    const std::string out = vxtest::temp_path("audio.avi");
    ASSERT_EQ(vxavi("mkstream --video " + quote(media->es_aud) + " --audio " + quote(media->wav) + " --audio-codec " +
                    c.codec + " " + quote(stream)).status, 0);
    ASSERT_EQ(vxavi("record " + quote(stream) + " " + quote(out)).status, 0);
    const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(out));
    ASSERT_EQ(avi.error, "");
    // 4 s of 8000 Hz samples, the last packet filled up.
    const size_t packets = (32000 + c.samples_per_packet - 1) / c.samples_per_packet;
    size_t audio = 0;
    for (const vxtest::Chunk &ch : avi.movi) {
      if (ch.tag != "01wb") continue;
      ++audio;
      EXPECT_EQ(ch.size, 2u * c.samples_per_packet);
    }
    EXPECT_EQ(audio, packets);
    std::string out_text, err;
    ASSERT_EQ(vxtest::run_command("ffprobe -v warning -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                                  "-of default=nw=1 " + quote(out), &out_text, &err), 0);
    EXPECT_EQ(err, "");
    const auto keys = vxtest::ffprobe_keys(out_text);
    EXPECT_EQ(keys.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(keys.at("sample_rate"), "8000");
    EXPECT_EQ(keys.at("channels"), "1");
  }
}

TEST_F(CliRecording, BundledSampleRecordsIntoAPlayableFile) {
  const std::string out = vxtest::temp_path("sample.avi");
  const vxcli::Run r = vxavi("record " + quote(vxcli::sample_stream()) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string warnings;
  EXPECT_GT(vxcli::probe_frames(out, "v:0", &warnings), 0);
  EXPECT_EQ(warnings, "");
  EXPECT_GT(vxcli::probe_frames(out, "a:0", &warnings), 0);
  EXPECT_EQ(warnings, "");
  EXPECT_LT(vxtest::read_file(vxcli::sample_stream()).size(), 1000000u);
}

// The files of a split recording: OUT.avi, OUT-001.avi, ...
std::vector<std::string> split_files(const std::string &base) {
  std::vector<std::string> files = {base};
  for (int i = 1;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "-%03d.avi", i);
    const std::string p = base.substr(0, base.size() - 4) + name;
    if (!vxtest::file_exists(p)) break;
    files.push_back(p);
  }
  return files;
}

// Each file of a split recording is a complete AVI file, within the size (unless a group of
// pictures is longer: limit 0), and together they hold every frame in order; the tool's summary
// counts each file's frames as the file holds them. With expect_idr_starts each file decodes on
// its own to the elementary stream's pictures (es_hashes, or the fixture's).
void check_split(const std::string &base, uint64_t limit, bool expect_idr_starts, const std::string &summary,
                 size_t min_files = 3, const std::vector<std::string> *es_hashes = nullptr, long all_frames = kFrames) {
  const std::vector<std::string> files = split_files(base);
  ASSERT_GE(files.size(), min_files) << "the test wants a split into several files";
  std::vector<std::string> hashes;
  long frames = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::vector<uint8_t> bytes = vxtest::read_file(files[i]);
    if (limit > 0) {
      EXPECT_LE(bytes.size(), limit);
    }
    const vxtest::AviFile avi = vxtest::parse_avi(bytes);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(vxtest::check_index_matches_chunks(avi), "");
    const auto video = video_chunks(avi);
    ASSERT_FALSE(video.empty());
    frames += static_cast<long>(video.size());
    if (files.size() > 1) {
      EXPECT_NE(summary.find("file:       " + files[i] + ": " + std::to_string(video.size()) + " frames,"), std::string::npos)
          << summary;
    }
    if (expect_idr_starts) {
      EXPECT_TRUE(vxtest::is_idr_access_unit(chunk_data(avi, video.front()))) << "file does not begin at an IDR picture";
      std::string warnings;
      EXPECT_EQ(vxcli::probe_frames(files[i], "v:0", &warnings), static_cast<long>(video.size()));
      EXPECT_EQ(warnings, "");
      EXPECT_EQ(vxcli::probe_frames(files[i], "a:0", &warnings), static_cast<long>(avi.movi.size() - video.size()));
      EXPECT_EQ(warnings, "");
      const auto h = vxtest::frame_hashes(files[i]);
      hashes.insert(hashes.end(), h.begin(), h.end());
    }
  }
  EXPECT_EQ(frames, all_frames);
  if (expect_idr_starts) {
    EXPECT_EQ(hashes, es_hashes != nullptr ? *es_hashes : CliRecording::media->es_hashes);
  }
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(CliRecording, SplitFilesBeginAtIdrPicturesAndAddUp) {
  // A third of the whole recording holds a group of pictures (a quarter) but not two.
  const uint64_t limit = vxtest::read_file(media->avi).size() / 3;
  const std::string out = vxtest::temp_path("split.avi");
  const vxcli::Run r = vxavi("record --split-size " + std::to_string(limit) + " " + quote(media->stream) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  check_split(out, limit, true, r.out);
}

// A group of pictures longer than --split-size: the file grows past the size up to the next IDR
// picture instead of beginning the next file within the group, where it would not decode (1080p,
// GOP 50, 1 MiB gave 44 of 150 frames). One warning says so.
TEST_F(CliRecording, SplitFilesGrowPastTheSizeUpToTheNextIdrPicture) {
  const std::string hd = vxtest::temp_path("hd.h264");
  std::string err;
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 150 "
                                "-c:v libx264 -preset ultrafast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p "
                                "-f h264 " + quote(hd), nullptr, &err), 0) << err;
  const std::vector<std::string> hd_hashes = vxtest::frame_hashes(hd);
  ASSERT_EQ(hd_hashes.size(), 150u);
  const std::string wav6 = vxtest::temp_path("tone6.wav");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=1000:r=8000:d=6 " + quote(wav6)), 0);
  struct Case {
    const char *what;
    std::string es;
    std::string wav;
    const char *split;
    size_t files;  // one per group of pictures
    const std::vector<std::string> *hashes;
    long frames;
  };
  const Case cases[] = {
      {"1080p, GOP 50, 1 MiB", hd, wav6, "1M", 3, &hd_hashes, 150},
      {"one IDR picture only", media->es_long_gop, media->wav, "64Ki", 1, nullptr, kFrames},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = vxtest::temp_path("long.stream");
    ASSERT_EQ(vxavi("mkstream -y --video " + quote(c.es) + " --audio " + quote(c.wav) + " " + quote(stream)).status, 0);
    std::vector<std::string> hashes;
    if (c.hashes == nullptr) hashes = vxtest::frame_hashes(c.es);
    const std::string out = vxtest::temp_path("long.avi");
    const vxcli::Run r = vxavi(std::string("record --split-size ") + c.split + " " + quote(stream) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "longer than --split-size"), 1u) << r.err;
    EXPECT_EQ(split_files(out).size(), c.files);
    check_split(out, 0, true, r.out, c.files, c.hashes != nullptr ? c.hashes : &hashes, c.frames);
  }
}

TEST_F(CliRecording, WriteFailureIsReported) {
  // A file size limit with its signal ignored makes the writes fail short, as on a full disk.
  const std::string out = vxtest::temp_path("limited.avi");
  vxcli::Run r;
  r.status = vxtest::run_command("sh -c 'ulimit -f 100; trap \"\" XFSZ; exec \"$0\" \"$@\"' '" + std::string(VXAVI_PATH) +
                                     "' record " + quote(media->stream) + " " + quote(out),
                                 &r.out, &r.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("VX_AVI - Error writing to AVI file"), std::string::npos) << r.err;
}

// vxavi record reading standard input from a pipe that the test writes.
using PipedRecord = vxcli::Piped;

PipedRecord start_piped_record(const std::string &avi, const std::string &out = "", const std::string &err = "",
                               int stdout_fd = -1) {
  return vxcli::start_piped({"record", "--piece-size", "1000", "-", avi}, out, err, stdout_fd);
}

// Writes the first `bytes` of the stream in writes of `step` bytes with `pause` between them,
// then waits until the recording's file holds at least half of them (however long a loaded
// machine takes; a recording that ends first fails the wait with its exit status).
void feed_and_wait(const PipedRecord &p, const std::vector<uint8_t> &stream, size_t bytes, size_t step,
                   std::chrono::milliseconds pause, const std::string &avi) {
  for (size_t pos = 0; pos < bytes;) {
    const ssize_t n = write(p.pipe_in, stream.data() + pos, std::min(step, bytes - pos));
    ASSERT_GT(n, 0);
    pos += static_cast<size_t>(n);
    std::this_thread::sleep_for(pause);
  }
  ASSERT_TRUE(vxcli::wait_for(p.pid, [&] { return vxtest::read_file(avi).size() >= bytes / 2; }));
}

// The stream's parameter sets once only, in front of the first picture: every other SPS and
// PPS NAL unit of an Annex-B stream is dropped.
std::vector<uint8_t> parameter_sets_once(const std::vector<uint8_t> &es) {
  std::vector<vx::h264::NalUnit> units;
  vx::h264::NalScanner scan(es.data(), es.size());
  for (vx::h264::NalUnit u; scan.next(u);) units.push_back(u);
  std::vector<uint8_t> out;
  bool seen_slice = false;
  for (size_t k = 0; k < units.size(); ++k) {
    const size_t end = k + 1 < units.size() ? units[k + 1].start : es.size();
    seen_slice = seen_slice || vx::h264::is_slice_type(units[k].type);
    if ((units[k].type == vx::h264::kNalSps || units[k].type == vx::h264::kNalPps) && seen_slice) continue;
    out.insert(out.end(), es.begin() + static_cast<long>(units[k].start), es.begin() + static_cast<long>(end));
  }
  return out;
}

TEST_F(CliRecording, SplitFilesOfAStreamWithParameterSetsOnceBeginWithThem) {
  const std::vector<uint8_t> original = vxtest::read_file(media->es_aud);
  const std::vector<uint8_t> once = parameter_sets_once(original);
  ASSERT_LT(once.size(), original.size()) << "x264 repeats SPS and PPS at every IDR picture";
  const std::string es = vxtest::temp_path("once.h264");
  vxtest::write_file(es, once);
  const std::string stream = vxtest::temp_path("once.stream");
  ASSERT_EQ(vxavi("mkstream --video " + quote(es) + " --audio " + quote(media->wav) + " " + quote(stream)).status, 0);

  const uint64_t limit = vxtest::read_file(media->avi).size() / 3;
  const std::string out = vxtest::temp_path("once.avi");
  const vxcli::Run r = vxavi("record --split-size " + std::to_string(limit) + " " + quote(stream) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  // Each file decodes on its own, without warnings, to the pictures of the original stream.
  check_split(out, limit, true, r.out);

  // The parameter sets go where x264 puts them (behind the delimiter, 4-byte start codes), so
  // each file's first picture is the original stream's access unit, byte for byte; every other
  // picture is the stream's as it came.
  const auto original_units = vxtest::split_access_units(original);
  const auto once_units = vxtest::split_access_units(once);
  ASSERT_EQ(once_units.size(), static_cast<size_t>(kFrames));
  size_t frame = 0;
  for (int part = 0;; ++part) {
    char name[16];
    std::snprintf(name, sizeof name, "-%03d.avi", part);
    const std::string path = part == 0 ? out : out.substr(0, out.size() - 4) + name;
    if (!vxtest::file_exists(path)) break;
    SCOPED_TRACE(path);
    const vxtest::AviFile avi = vxtest::parse_avi(vxtest::read_file(path));
    const auto video = video_chunks(avi);
    for (size_t i = 0; i < video.size(); ++i, ++frame) {
      ASSERT_LT(frame, once_units.size());
      const bool begins_part = i == 0 && part > 0;
      EXPECT_TRUE(chunk_data(avi, video[i]) == (begins_part ? original_units[frame] : once_units[frame]))
          << "frame " << frame;
    }
  }
  EXPECT_EQ(frame, static_cast<size_t>(kFrames));
}

// A recording fed slowly through a pipe that stays open is stopped by a signal: the tool closes
// the file (a finished AVI that ffprobe plays without a warning, holding every frame the summary
// reports), says so, and exits with 128 + the signal number.
TEST_F(CliRecording, StopSignalClosesTheRecording) {
  const std::vector<uint8_t> stream = vxtest::read_file(media->stream);
  struct Case {
    int signal;
    const char *name;
    int status;
  };
  for (const Case c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}}) {
    SCOPED_TRACE(c.name);
    const std::string avi = vxtest::temp_path("stopped.avi");
    const std::string out = vxtest::temp_path("stopped.out");
    const std::string err = vxtest::temp_path("stopped.err");
    const PipedRecord p = start_piped_record(avi, out, err);
    ASSERT_GT(p.pid, 0);
    // A third of the stream, then the pipe stays open with nothing more to read: the tool waits
    // in a read when the signal comes.
    feed_and_wait(p, stream, stream.size() / 3, 997, std::chrono::milliseconds(1), avi);
    vxcli::wait_until_read(p.pipe_in);
    kill(p.pid, c.signal);
    int status = 0;
    waitpid(p.pid, &status, 0);
    close(p.pipe_in);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of closing the file";
    EXPECT_EQ(WEXITSTATUS(status), c.status);

    const auto summary = vxtest::read_file(out);
    const std::string text(summary.begin(), summary.end());
    const auto errors = vxtest::read_file(err);
    const std::string error_text(errors.begin(), errors.end());
    const auto at = text.find("video:      ");
    ASSERT_NE(at, std::string::npos) << text;
    const long reported = std::stol(text.substr(at + 12));
    EXPECT_GT(reported, 0);
    EXPECT_LT(reported, kFrames);
    EXPECT_NE(error_text.find(std::string("vxavi: stopped by ") + c.name + ": " + std::to_string(reported) +
                              " video frames"),
              std::string::npos)
        << error_text;

    const vxtest::AviFile parsed = vxtest::parse_avi(vxtest::read_file(avi));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(vxtest::check_index_matches_chunks(parsed), "");
    EXPECT_EQ(static_cast<long>(video_chunks(parsed).size()), reported);
    std::string warnings;
    EXPECT_EQ(vxcli::probe_frames(avi, "v:0", &warnings), reported);
    EXPECT_EQ(warnings, "");
    const auto hashes = vxtest::frame_hashes(avi);
    ASSERT_EQ(static_cast<long>(hashes.size()), reported);
    EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), media->es_hashes.begin()));
  }
}

// A second signal ends the tool at once, even while it is stuck after the first: here in writing
// its summary to a full pipe that nobody reads.
TEST_F(CliRecording, SecondStopSignalEndsAtOnce) {
  const std::vector<uint8_t> stream = vxtest::read_file(media->stream);
  const std::string avi = vxtest::temp_path("twice.avi");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<uint8_t> filler(4096, 'x');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);  // blocking again: the tool's write waits
  const PipedRecord p = start_piped_record(avi, "", vxtest::temp_path("twice.err"), out[1]);
  ASSERT_GT(p.pid, 0);
  feed_and_wait(p, stream, stream.size() / 3, 997, std::chrono::milliseconds(1), avi);
  kill(p.pid, SIGINT);
  // The file is closed (its index written; a checkpoint header has none) before the summary is
  // printed.
  auto closed = [&] { return vxtest::parse_avi(vxtest::read_file(avi)).has_idx1; };
  ASSERT_TRUE(vxcli::wait_for(p.pid, closed));
  // Then the summary's write waits on the full pipe: the second signal comes while it does.
  ASSERT_TRUE(vxcli::wait_until_blocked_writing(p.pid));
  kill(p.pid, SIGINT);
  // Were the second SIGINT not to end it, vxavi would wait on the full pipe for good: the wait
  // here has no deadline of its own (ctest's timeout ends such a run).
  int status = 0;
  waitpid(p.pid, &status, 0);
  close(p.pipe_in);
  close(out[0]);
  close(out[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const vxtest::AviFile parsed = vxtest::parse_avi(vxtest::read_file(avi));
  EXPECT_EQ(parsed.error, "");
}

TEST_F(CliRecording, JunkBetweenRecordsIsSkippedWithAWarning) {
  // 1234 bytes that are no record go between two records; the recording holds every frame, as
  // without them. In the second, the junk holds a packet start code whose length no packet has.
  const std::vector<uint8_t> stream = vxtest::read_file(media->stream);
  size_t at = 0;
  for (size_t seen = 0, i = 0; i + 4 <= stream.size(); ++i)
    if (vx::stream::is_packet(stream.data() + i) && ++seen == 10) {
      at = i;
      break;
    }
  ASSERT_GT(at, 0u);
  std::vector<uint8_t> plain;
  for (int i = 0; i < 617; ++i) plain.insert(plain.end(), {0x3f, 0x91});
  std::vector<uint8_t> fake = plain;
  const uint8_t header[28] = {0, 0, 1, 0xB7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F};
  std::copy(header, header + 28, fake.begin() + 600);
  const std::pair<const char *, const std::vector<uint8_t> *> junks[] = {{"junk", &plain},
                                                                         {"junk with a packet start code", &fake}};
  for (const auto &[what, junk_bytes] : junks) {
    const std::vector<uint8_t> &junk = *junk_bytes;
    std::vector<uint8_t> junky(stream.begin(), stream.begin() + static_cast<long>(at));
    junky.insert(junky.end(), junk.begin(), junk.end());
    junky.insert(junky.end(), stream.begin() + static_cast<long>(at), stream.end());
    const std::string in = vxtest::temp_path("junky.stream");
    vxtest::write_file(in, junky);
    for (const char *options : {"", "--piece-size 7", "--split-size 160Ki"}) {
      SCOPED_TRACE(std::string(what) + ", options: " + options);
      const std::string out = vxtest::temp_path("junky.avi");
      const vxcli::Run r = vxavi(std::string("record ") + options + " " + quote(in) + " " + quote(out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "vxavi: warning: skipped 1234 bytes that are not camera records at offset " + std::to_string(at) + "\n");
      EXPECT_NE(r.out.find("video:      100 frames"), std::string::npos) << r.out;
      if (options[0] == '\0') {
        EXPECT_TRUE(vxtest::read_file(out) == vxtest::read_file(media->avi));
      }
    }
  }
}

// Repair.

TEST_F(CliRecording, RepairOfAFinishedFileGivesTheSameFile) {
  const std::string out = vxtest::temp_path("refinished.avi");
  const vxcli::Run r = vxavi("repair " + quote(media->avi) + " " + quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  // The recording measured 25 frames per second, the rate repair assumes.
  EXPECT_TRUE(vxtest::read_file(out) == vxtest::read_file(media->avi));
}

// Checks a repaired file against the frames of the original that lay wholly before the cut.
void check_repaired(const std::string &fixed, size_t frames_expected, bool audio_expected) {
  std::string warnings;
  EXPECT_EQ(vxcli::probe_frames(fixed, "v:0", &warnings), static_cast<long>(frames_expected));
  EXPECT_EQ(warnings, "");
  if (audio_expected) {
    EXPECT_GT(vxcli::probe_frames(fixed, "a:0", &warnings), 0);
    EXPECT_EQ(warnings, "");
  }
  const auto hashes = vxtest::frame_hashes(fixed);
  ASSERT_EQ(hashes.size(), frames_expected);
  EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), CliRecording::media->es_hashes.begin()));
}

TEST_F(CliRecording, RepairOfATruncatedFileWithZeroHeaderKeepsTheWholeChunks) {
  const std::vector<uint8_t> original = vxtest::read_file(media->avi);
  const vxtest::AviFile avi = vxtest::parse_avi(original);
  ASSERT_EQ(avi.error, "");
  const auto video = video_chunks(avi);
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  struct Cut {
    const char *what;
    size_t at;
    size_t frames;
  };
  const Cut cuts[] = {
      {"inside the data of frame 41", video[40].offset + 8 + video[40].size / 2, 40},
      {"inside the header of frame 61", video[60].offset + 5, 60},
      {"just before frame 71", video[70].offset, 70},
      {"inside the index", original.size() - 100, kFrames},
  };
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> broken(original.begin(), original.begin() + static_cast<long>(c.at));
    std::fill(broken.begin(), broken.begin() + 2048, 0);
    const std::string in = vxtest::temp_path("broken.avi");
    const std::string out = vxtest::temp_path("fixed.avi");
    vxtest::write_file(in, broken);
    const vxcli::Run r = vxavi("repair " + quote(in) + " " + quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(c.frames) + " video frames"), std::string::npos) << r.out;
    check_repaired(out, c.frames, true);
  }
}

TEST_F(CliRecording, RepairOfARecordingKilledMidWay) {
  // A recording fed slowly through a pipe is killed before it can close: its file has no index,
  // and its header is the last checkpoint, which describes the chunks before it.
  const std::vector<uint8_t> stream = vxtest::read_file(media->stream);
  const std::string broken = vxtest::temp_path("killed.avi");
  const PipedRecord p = start_piped_record(broken);
  ASSERT_GT(p.pid, 0);
  // Half the stream, then wait until the recording has written a good part of it.
  const size_t half = stream.size() / 2;
  feed_and_wait(p, stream, half, 4096, std::chrono::milliseconds(0), broken);
  kill(p.pid, SIGKILL);
  int status = 0;
  waitpid(p.pid, &status, 0);
  close(p.pipe_in);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::vector<uint8_t> bytes = vxtest::read_file(broken);
  ASSERT_GT(bytes.size(), half / 2);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  const size_t described = vxtest::le32(bytes, 4) + size_t{8};
  ASSERT_LE(described, bytes.size());
  const vxtest::AviFile checkpoint = vxtest::parse_avi(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(described)));
  EXPECT_EQ(checkpoint.error, "");
  EXPECT_FALSE(checkpoint.has_idx1);

  const std::string fixed = vxtest::temp_path("revived.avi");
  const vxcli::Run r = vxavi("repair " + quote(broken) + " " + quote(fixed));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find(" video frames");
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t reported = std::stoul(r.out.substr(r.out.rfind(' ', at - 1) + 1));
  EXPECT_GT(reported, 0u);
  EXPECT_LT(reported, static_cast<size_t>(kFrames));
  check_repaired(fixed, reported, true);

  // inspect tells the killed file from a closed one by its header (a checkpoint tells no index)
  // and counts the chunks behind the last checkpoint too, as repair finds them.
  const vxcli::Run seen = vxavi("inspect --json " + quote(broken));
  ASSERT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("\"closed\": false"), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("\"repair\": "), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("\"video\": {\"frames\": " + std::to_string(reported) + ","), std::string::npos) << seen.out;
}

}  // namespace
