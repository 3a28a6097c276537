// serve with a bucket, as a user runs it against the real server: clip.mp4/.mkv and play.mp4 read
// the segments that left the spool from their objects (frame for frame what the camera sent), a
// span without recording is a 404 with a reason, and a bucket that does not answer is a 502 with
// a reason, never a file that looks whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/wall_time.h"
#include "input/byte_source.h"
#include "input/record_source.h"
#include "input/segment_index.h"
#include "storage/clip_fetch.h"
#include "storage/s3_client.h"
#include "support/test_files.h"
#include "tests/storage/s3_server.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = std::string(VX_SAMPLES_DIR) + "/camera-sample.stream";

std::string fresh_dir(const std::string &name) {
  const std::string d = vxtest::temp_path(name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// serve from a TOML configuration, its one camera "gate" reading the pipe the test writes to.
class ServeRun {
 public:
  ServeRun(const std::string &dir, const std::string &settings, const std::string &camera_settings = "") : dir_(dir) {
    std::string out;
    vxtest::run_command("/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                        "print(s.getsockname()[1])'",
                        &out);
    port_ = std::atoi(out.c_str());
    const std::string config = dir + "/serve.toml";
    std::ofstream(config) << "storage = \"" << dir << "/st\"\nhttp = \"127.0.0.1:" << port_ << "\"\n"
                          << settings << "\n[camera.gate]\nsource = \"-\"\n" << camera_settings << "\n";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], STDIN_FILENO);
      if (!freopen((dir + "/serve.log").c_str(), "w", stderr)) _exit(126);
      setenv("TZ", "UTC", 1);
      execl(VXAVI_PATH, VXAVI_PATH, "serve", config.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    in_ = fds[1];
  }
  ~ServeRun() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && in_ >= 0; }
  pid_t pid() const { return pid_; }

  // The camera stream file's records at the pace of their stamps, as a camera sends them (serve
  // times each segment by the arrival of its first frame).
  void send_paced(const std::string &file) const {
    vxavi::ByteSource bytes(file);
    vxavi::RecordSource records(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    bool first = true;
    uint32_t stamp0 = 0;
    while (records.next_record()) {
      const vxavi::StreamRecord &r = records.record();
      if (r.is_video()) {
        if (first) stamp0 = r.time_stamp;
        first = false;
        std::this_thread::sleep_until(t0 + std::chrono::microseconds((r.time_stamp - stamp0) * 100 / 9));
      }
      ASSERT_EQ(write(in_, r.bytes, r.size), static_cast<ssize_t>(r.size));
    }
  }
  // Ends the camera's stream; serve then closes its segment and exits; its exit status.
  int end_stream() {
    close(in_);
    in_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // As a crash: no segment closed, nothing flushed.
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  // Whether serve still runs (a wait on it fails the test when it ended).
  bool running() {
    int status = 0;
    if (ended_ || waitpid(pid_, &status, WNOHANG) == 0) return !ended_;
    ended_ = true;
    ADD_FAILURE() << "serve ended: status " << status << "\n" << log();
    return false;
  }

  // GET path into file; the HTTP status (0: no answer).
  int get(const std::string &path, const std::string &file) const {
    std::string code;
    vxtest::run_command("curl -s -o '" + file + "' -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port_) + path + "'",
                        &code);
    return std::atoi(code.c_str());
  }
  std::string get_text(const std::string &path, int *status = nullptr) const {
    const std::string file = dir_ + "/reply.txt";
    const int s = get(path, file);
    if (status != nullptr) *status = s;
    const std::vector<uint8_t> b = vxtest::read_file(file);
    return std::string(b.begin(), b.end());
  }
  double metric(const std::string &name) const {
    const std::string m = get_text("/metrics");
    const std::size_t at = m.find("\n" + name + "{");
    if (at == std::string::npos) return -1;
    return std::strtod(m.c_str() + m.find("} ", at) + 2, nullptr);
  }
  // The first fragments of a streamed MP4 (one per frame) into file.
  void read_fragments(const std::string &path, int fragments, const std::string &file) const {
    const std::string script =
        "import sys, urllib.request\n"
        "out = open(sys.argv[2], 'wb'); n = 0\n"
        "with urllib.request.urlopen(sys.argv[1], timeout=60) as r:\n"
        "    while n < int(sys.argv[3]):\n"
        "        head = r.read(8)\n"
        "        if len(head) < 8: break\n"
        "        body = r.read(int.from_bytes(head[:4], 'big') - 8)\n"
        "        out.write(head + body)\n"
        "        n += head[4:8] == b'mdat'\n";
    std::ofstream(dir_ + "/fragments.py") << script;
    vxtest::run_command("/usr/bin/python3 '" + dir_ + "/fragments.py' 'http://127.0.0.1:" + std::to_string(port_) + path +
                        "' '" + file + "' " + std::to_string(fragments));
  }
  std::string log() const {
    const std::vector<uint8_t> b = vxtest::read_file(dir_ + "/serve.log");
    return std::string(b.begin(), b.end());
  }
  std::string index() const { return dir_ + "/st/gate/index.jsonl"; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
};

// The decoded video frames' MD5s, in order.
std::vector<std::string> frame_hashes(const std::string &file) {
  std::string out;
  vxtest::run_command("ffmpeg -v error -i '" + file + "' -map 0:v -f framemd5 -", &out);
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty() && l[0] != '#') hashes.push_back(l.substr(l.rfind(',') + 2));
  return hashes;
}

// Whether every frame of part is one of whole's, in whole's order. (Not necessarily a run: where
// serve's segments overlap by a few milliseconds at a cut, the export of the span may leave out
// a frame there, from the disk as from the bucket.)
bool in_order_of(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
  if (part.empty()) return false;
  std::size_t at = 0;
  for (const std::string &h : part) {
    while (at < whole.size() && whole[at] != h) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

std::string text_of(const std::string &file) {
  const std::vector<uint8_t> b = vxtest::read_file(file);
  return std::string(b.begin(), b.end());
}

std::string at(int64_t ms) { return vxavi::format_iso8601_utc(ms); }

// The server stopped for a scope, started again at its end whatever happens in it.
struct ServerAway {
  bool stopped = vxs3test::stop_server();
  ~ServerAway() { vxs3test::start_server(); }
};

}  // namespace

TEST(ServeS3Clips, ClipAndPlayReadTheSegmentsOnlyInTheBucketFrameForFrame) {
  const std::string bucket = vxs3test::fresh_bucket("serveclip");
  const std::string d = fresh_dir("serve-s3-clip");
  // keep_local: the test takes segments off the disk itself, so that the same span is read once
  // from the disk alone and once from the disk and the bucket.
  ServeRun serve(d, "segment_time = \"1s\"\ns3 = \"s3://" + bucket + "/site\"\nkeep_local = true\n");
  ASSERT_TRUE(serve.started());
  serve.send_paced(kSample);
  // Three segments close and are stored (the fourth stays open while the camera is connected).
  for (int i = 0; i < 3000 && serve.running(); ++i) {
    if (serve.metric("vxavi_camera_s3_uploaded_total") >= 3 && serve.metric("vxavi_camera_s3_pending_segments") == 0) break;
    usleep(10000);
  }
  ASSERT_GE(serve.metric("vxavi_camera_s3_uploaded_total"), 3) << serve.log();
  std::vector<vxavi::SegmentEntry> segments = vxavi::read_index(serve.index());
  ASSERT_GE(segments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_FALSE(segments[i].object.empty());

  // Across three segments: from the middle of the first to the middle of the third, read once
  // from the disk alone.
  const std::string span = "?from=" + at(segments[0].start_ms + 400) + "&to=" + at(segments[2].start_ms + 600);
  // The pictures alone: one fragment per frame (with the audio, its fragments come between).
  const std::string play_from = "/cameras/gate/play.mp4?audio=0&from=" + at(segments[0].start_ms + 400);
  ASSERT_EQ(serve.get("/cameras/gate/clip.mkv" + span, d + "/local.mkv"), 200) << serve.log();
  const std::vector<std::string> local = frame_hashes(d + "/local.mkv");
  ASSERT_GE(local.size(), 50u) << text_of(serve.index());
  serve.read_fragments(play_from, 60, d + "/play-local.mp4");
  const std::vector<std::string> play_local = frame_hashes(d + "/play-local.mp4");
  ASSERT_GE(play_local.size(), 55u);
  // The first two leave the disk: only the bucket holds them now. The same span reads the same.
  for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(fs::remove(vxavi::index_target(serve.index(), segments[i].file)));
  for (const char *kind : {"mkv", "mp4"}) {
    SCOPED_TRACE(kind);
    const std::string file = d + "/mixed." + kind;
    ASSERT_EQ(serve.get("/cameras/gate/clip." + std::string(kind) + span, file), 200) << serve.log();
    EXPECT_EQ(frame_hashes(file), local);
  }
  // play.mp4 from the same time: the bucket's two segments, then the disk's, one fragment per
  // frame (the last one read may still wait for its picture).
  serve.read_fragments(play_from, 60, d + "/play.mp4");
  std::vector<std::string> play = frame_hashes(d + "/play.mp4");
  ASSERT_GE(play.size(), 55u) << serve.log();
  const std::size_t n = std::min(play.size(), play_local.size());
  EXPECT_EQ(std::vector<std::string>(play.begin(), play.begin() + static_cast<std::ptrdiff_t>(n)),
            std::vector<std::string>(play_local.begin(), play_local.begin() + static_cast<std::ptrdiff_t>(n)));
  EXPECT_EQ(play[0], local[0]);  // both from the key frame at or before the time asked for
  // And the camera's pictures, in its order.
  ASSERT_EQ(vxtest::run_command("TZ=UTC '" VXAVI_PATH "' export -q -y '" + kSample + "' '" + d + "/camera.mkv'"), 0);
  const std::vector<std::string> camera = frame_hashes(d + "/camera.mkv");
  EXPECT_TRUE(in_order_of(local, camera));
  EXPECT_TRUE(in_order_of(play, camera));

  // A span with nothing recorded: a 404 and a reason, no file.
  int status = 0;
  const int64_t later = segments.back().end_ms + 60000;
  std::string reply = serve.get_text("/cameras/gate/clip.mp4?from=" + at(later) + "&to=" + at(later + 5000), &status);
  EXPECT_EQ(status, 404);
  EXPECT_NE(reply.find("\"error\": "), std::string::npos) << reply;

  // The bucket away: the clip and play.mp4 from the bucket's segments are 502s with the reason.
  {
    ServerAway away;
    ASSERT_TRUE(away.stopped);
    reply = serve.get_text("/cameras/gate/clip.mp4" + span, &status);
    EXPECT_EQ(status, 502) << reply;
    EXPECT_NE(reply.find("\"error\": \"the clip's segments could not be read from the bucket: "), std::string::npos) << reply;
    EXPECT_NE(reply.find("s3://" + bucket + "/site/gate/"), std::string::npos) << reply;
    reply = serve.get_text("/cameras/gate/play.mp4?from=" + at(segments[0].start_ms + 400), &status);
    EXPECT_EQ(status, 502) << reply;
    EXPECT_NE(reply.find("\"error\": \"the recording from then on could not be read from the bucket: "), std::string::npos)
        << reply;
    // What is still on the disk plays without the bucket.
    reply = serve.get_text("/cameras/gate/clip.mp4?from=" + at(segments[2].start_ms + 100) + "&to=" +
                               at(segments[2].start_ms + 600),
                           &status);
    EXPECT_EQ(status, 200);
  }
  EXPECT_EQ(serve.end_stream(), 0) << serve.log();
}

TEST(ServeS3Spool, KeepFreeLeavesWhatWaitsForTheBucketAndSaysSo) {
  const std::string bucket = vxs3test::fresh_bucket("keepfree");
  const std::string d = fresh_dir("serve-s3-keepfree");
  // More free space than any disk has: keep_free wants every segment but the newest gone. The
  // local copies are kept once stored, so that what keep_free removes is its own doing.
  ServeRun serve(d, "segment_time = \"1s\"\nkeep_free = \"1000000G\"\ns3 = \"s3://" + bucket + "/site\"\nkeep_local = true\n");
  ASSERT_TRUE(serve.started());
  std::vector<vxavi::SegmentEntry> segments;
  {
    ServerAway away;
    ASSERT_TRUE(away.stopped);
    serve.send_paced(kSample);
    // The closed segments (three, unless the clock's cuts fell otherwise) all wait for the
    // bucket: none removed, those keep_free wanted gone (all but the newest) counted.
    auto closed = [&] { return vxavi::read_index(serve.index()).size(); };
    for (int i = 0; i < 3000 && serve.running(); ++i) {
      if (serve.metric("vxavi_camera_frames_written_total") >= 100 && closed() >= 2 &&
          serve.metric("vxavi_camera_keep_free_waiting_segments") == static_cast<double>(closed() - 1))
        break;
      usleep(10000);
    }
    segments = vxavi::read_index(serve.index());
    ASSERT_GE(segments.size(), 2u) << serve.log();
    EXPECT_EQ(serve.metric("vxavi_camera_s3_pending_segments"), static_cast<double>(segments.size())) << serve.log();
    EXPECT_EQ(serve.metric("vxavi_camera_keep_free_waiting_segments"), static_cast<double>(segments.size() - 1)) << serve.log();
    for (const vxavi::SegmentEntry &e : segments) EXPECT_TRUE(fs::exists(vxavi::index_target(serve.index(), e.file))) << e.file;
    EXPECT_NE(serve.log().find("old segment(s) are left on the disk although less than"), std::string::npos) << serve.log();
  }
  // The bucket back: once it holds them, keep_free may take them (at the next segment's close).
  for (int i = 0; i < 6000 && serve.running(); ++i) {
    if (serve.metric("vxavi_camera_s3_pending_segments") == 0) break;
    usleep(10000);
  }
  ASSERT_EQ(serve.metric("vxavi_camera_s3_pending_segments"), 0) << serve.log();
  EXPECT_EQ(serve.end_stream(), 0) << serve.log();
  for (const vxavi::SegmentEntry &e : segments) EXPECT_FALSE(fs::exists(vxavi::index_target(serve.index(), e.file))) << e.file;
  // Every segment is in the bucket, the last one too (stored before serve exited).
  vxavi::s3::Client c(vxs3test::settings());
  std::size_t objects = 0;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "site/gate/"))
    objects += o.key.find("/index/") == std::string::npos ? 1 : 0;
  EXPECT_EQ(objects, vxavi::read_index(serve.index()).size());
  EXPECT_GT(objects, segments.size());
}

TEST(ServeS3Spool, ASegmentRepairedAfterAKillReachesTheBucketOnce) {
  const std::string bucket = vxs3test::fresh_bucket("repaired");
  const std::string d = fresh_dir("serve-s3-repaired");
  // Segments are cut on the clock: an hour's rarely ends during the test (one that does closes a
  // segment before the kill, which goes to the bucket as any other).
  const std::string settings = "segment_time = \"1h\"\ns3 = \"s3://" + bucket + "/site\"\n";
  {
    // Killed in the middle of its segment, all of the camera's frames written to it.
    ServeRun serve(d, settings);
    ASSERT_TRUE(serve.started());
    serve.send_paced(kSample);
    for (int i = 0; i < 3000 && serve.running(); ++i) {
      if (serve.metric("vxavi_camera_frames_written_total") >= 100) break;
      usleep(10000);
    }
    ASSERT_EQ(serve.metric("vxavi_camera_frames_written_total"), 100) << serve.log();
    serve.kill9();
  }
  vxavi::s3::Client c(vxs3test::settings());
  // Restarted twice: the first run repairs the segment and stores it, the second finds nothing to do.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("restart " + std::to_string(run + 1));
    ServeRun serve(d, settings);
    ASSERT_TRUE(serve.started());
    for (int i = 0; i < 3000 && serve.running(); ++i) {
      if (serve.metric("vxavi_camera_s3_pending_segments") == 0) break;
      usleep(10000);
    }
    EXPECT_EQ(serve.end_stream(), 0) << serve.log();
    if (run == 0) {
      EXPECT_NE(serve.log().find("left unclosed, is listed in the index as"), std::string::npos) << serve.log();
    }
    // Every listed segment is in the bucket once, the repaired one among them, each with its
    // index object; nothing else is there, and the spool holds nothing.
    const std::vector<vxavi::SegmentEntry> listed = vxavi::read_index(serve.index());
    std::multiset<std::string> objects, index_objects;
    for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "site/gate/"))
      (o.key.find("/index/") == std::string::npos ? objects : index_objects).insert("s3://" + bucket + "/" + o.key);
    std::multiset<std::string> named;
    std::size_t repaired = 0;
    uint64_t frames = 0;
    for (const vxavi::SegmentEntry &e : listed) {
      named.insert(e.object);
      repaired += e.repaired;
      frames += e.frames;
      EXPECT_FALSE(fs::exists(vxavi::index_target(serve.index(), e.file))) << e.file;
      if (!e.repaired) continue;
      // What landed is the recording the kill left.
      const std::string fetched = d + "/fetched.avi";
      ASSERT_EQ(vxs3test::aws("s3 cp " + e.object + " " + fetched + " --quiet"), 0);
      EXPECT_EQ(frame_hashes(fetched).size(), e.frames);
    }
    EXPECT_EQ(repaired, 1u);
    EXPECT_EQ(objects, named);
    EXPECT_EQ(index_objects.size(), listed.size());
    EXPECT_EQ(frames, 100u);  // every frame the camera sent
  }
}

namespace {
// Of segments oldest first, how many of the newest a cache of bytes keeps.
std::size_t newest_within(const std::vector<vxavi::SegmentEntry> &segments, uint64_t bytes) {
  std::size_t n = 0;
  uint64_t total = 0;
  for (auto it = segments.rbegin(); it != segments.rend() && total + it->bytes <= bytes; ++it, ++n) total += it->bytes;
  return n;
}
}  // namespace

TEST(ServeS3Spool, TheLocalCacheKeepsTheNewestStoredSegmentsAndClipsReadThem) {
  const std::string bucket = vxs3test::fresh_bucket("cache");
  const std::string d = fresh_dir("serve-s3-cache");
  constexpr uint64_t kCache = 80000;  // about two of the sample's segments
  ServeRun serve(d, "segment_time = \"1s\"\ns3 = \"s3://" + bucket + "/site\"\ncache_size = \"80000\"\n");
  ASSERT_TRUE(serve.started());
  serve.send_paced(kSample);
  EXPECT_EQ(serve.end_stream(), 0) << serve.log();
  const std::vector<vxavi::SegmentEntry> segments = vxavi::read_index(serve.index());
  ASSERT_GE(segments.size(), 3u);  // four, unless the clock's cuts fell otherwise
  const std::size_t kept = newest_within(segments, kCache);
  ASSERT_GE(kept, 1u);
  uint64_t on_disk = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool there = fs::exists(vxavi::index_target(serve.index(), segments[i].file));
    EXPECT_EQ(there, i + kept >= segments.size()) << segments[i].file;
    on_disk += there ? segments[i].bytes : 0;
    EXPECT_FALSE(segments[i].object.empty());
  }
  EXPECT_LE(on_disk, kCache);
  vxavi::s3::Client c(vxs3test::settings());
  std::size_t objects = 0;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "site/gate/")) objects += o.key.find("/index/") == std::string::npos;
  EXPECT_EQ(objects, segments.size());
  // With the bucket away, a clip of the newest segment comes from its local copy; one of the
  // oldest cannot be had.
  ServeRun again(d, "segment_time = \"1s\"\ns3 = \"s3://" + bucket + "/site\"\ncache_size = \"80000\"\n");
  ASSERT_TRUE(again.started());
  for (int i = 0; i < 3000 && again.running() && again.metric("vxavi_camera_s3_pending_segments") != 0; ++i) usleep(10000);
  {
    ServerAway away;
    ASSERT_TRUE(away.stopped);
    const vxavi::SegmentEntry &newest = segments.back();
    int status = 0;
    std::string reply = again.get_text("/cameras/gate/clip.mp4?from=" + at(newest.start_ms + 100) + "&to=" + at(newest.start_ms + 500), &status);
    EXPECT_EQ(status, 200);
    const vxavi::SegmentEntry &oldest = segments.front();
    reply = again.get_text("/cameras/gate/clip.mp4?from=" + at(oldest.start_ms + 100) + "&to=" + at(oldest.start_ms + 500), &status);
    EXPECT_EQ(status, 502) << reply;
  }
  EXPECT_EQ(again.end_stream(), 0) << again.log();
  // record takes the same bound: --s3-cache.
  const std::string r = fresh_dir("record-s3-cache");
  ASSERT_EQ(vxtest::run_command("TZ=UTC '" VXAVI_PATH "' record -q '" + kSample + "' '" + r + "/spool/%H%M%S.avi' --segment-time 1 "
                                "--start-time 2027-01-03T10:00:00Z --index '" + r + "/index.jsonl' --s3 s3://" + bucket +
                                "/rec --s3-cache 80000"),
            0);
  const std::vector<vxavi::SegmentEntry> recorded = vxavi::read_index(r + "/index.jsonl");
  ASSERT_EQ(recorded.size(), 4u);
  std::size_t files = 0;
  for (const auto &f : fs::directory_iterator(r + "/spool")) files += f.is_regular_file();
  EXPECT_EQ(files, newest_within(recorded, kCache));
  EXPECT_TRUE(fs::exists(vxavi::index_target(r + "/index.jsonl", recorded.back().file)));
}

TEST(ClipFetch, ASegmentsChunksComeInBoundedPiecesAndDecodeAsTheFile) {
  const std::string bucket = vxs3test::fresh_bucket("pieces");
  const std::string d = fresh_dir("clip-pieces");
  ASSERT_EQ(vxtest::run_command("TZ=UTC '" VXAVI_PATH "' record -q '" + kSample + "' '" + d + "/rec/%H%M%S.avi' --segment-time 1 "
                                "--start-time 2027-01-03T10:00:00Z --index '" + d + "/index.jsonl' --s3 s3://" + bucket +
                                "/cam --keep-local"),
            0);
  const std::vector<vxavi::SegmentEntry> listed = vxavi::read_index(d + "/index.jsonl");
  ASSERT_EQ(listed.size(), 4u);
  const vxavi::SegmentEntry &e = listed[1];
  // From its start, and from a time in it (the frames before stand in as empty ones): in pieces
  // of 1000 bytes, the frames from the key frame on are those of the file.
  vxavi::s3::Client c(vxs3test::settings());
  const std::string whole = d + "/whole.avi", later = d + "/later.avi";
  vxavi::s3::fetch_segment_copy(c, e.object, e, -1, -1, whole, 1000);
  EXPECT_GE(c.requests(), 2 + e.bytes * 9 / 10 / 1000);
  const std::vector<std::string> file = frame_hashes(vxavi::index_target(d + "/index.jsonl", e.file));
  ASSERT_EQ(file.size(), 25u);
  EXPECT_EQ(frame_hashes(whole), file);
  vxavi::s3::fetch_segment_copy(c, e.object, e, e.start_ms + 500, -1, later, 1000);
  EXPECT_EQ(frame_hashes(later), file);  // one key frame per segment: it begins there
  EXPECT_LT(fs::file_size(later), e.bytes);
}
