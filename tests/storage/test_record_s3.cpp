// record --s3 and export s3:// as a user runs them, against the real server: the segments land
// once each under PREFIX/ with their index lines under PREFIX/index/ (awscli lists and fetches
// them, ffprobe reads them), the spool empties, a clip exported from the bucket alone is frame
// for frame the clip of the local recording and reads only its chunks, and wrong credentials
// stop the recording before it starts with the bucket and the server's answer named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cli/cli.h"
#include "storage/s3_client.h"
#include "support/test_files.h"
#include "tests/storage/s3_server.h"

namespace {

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran run(const std::string &args) {
  Ran r;
  r.status = vxtest::run_command("TZ=UTC '" VXAVI_PATH "' " + args, &r.out, &r.err);
  return r;
}

std::string fresh_dir(const std::string &name) {
  const std::string d = vxtest::temp_path(name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

const std::string kSample = std::string(VX_SAMPLES_DIR) + "/camera-sample.stream";

std::string framemd5(const std::string &file) {
  std::string out;
  vxtest::run_command("ffmpeg -v error -i '" + file + "' -f framemd5 -", &out);
  return out;
}

}  // namespace

TEST(RecordS3, SegmentsLandOnceAndTheSpoolEmpties) {
  const std::string bucket = vxs3test::fresh_bucket("rec");
  const std::string d = fresh_dir("rec-s3");
  const Ran r = run("record -q '" + kSample + "' '" + d + "/spool/%H%M%S.avi' --segment-time 1 --start-time " +
                    "2027-01-03T10:00:00Z --index '" + d + "/index.jsonl' --s3 s3://" + bucket + "/site-a --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"uploaded\": 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pending\": 0"), std::string::npos) << r.out;
  // The peer lists what landed: four segments and four index lines, each once, in time order.
  std::string listing;
  ASSERT_EQ(vxs3test::aws("s3 ls --recursive s3://" + bucket + "/site-a/", &listing), 0);
  std::vector<std::string> keys;
  std::istringstream lines(listing);
  for (std::string l; std::getline(lines, l);) keys.push_back(l.substr(l.rfind(' ') + 1));
  const std::string spool = "spool/";  // the name as the index gives it, below the prefix
  ASSERT_EQ(keys.size(), 8u) << listing;
  EXPECT_EQ(keys[0].substr(0, 34), "site-a/index/20270103T100000.000Z-") << keys[0];
  std::size_t segments = 0, index_lines = 0;
  for (const std::string &k : keys) {
    if (k.rfind("site-a/index/2027", 0) == 0) ++index_lines;
    else if (k.rfind("site-a/" + spool, 0) == 0) ++segments;
    else ADD_FAILURE() << "unexpected object " << k;
  }
  EXPECT_EQ(segments, 4u);
  EXPECT_EQ(index_lines, 4u);
  // Nothing left in the spool: the local copies went once the bucket held them.
  EXPECT_TRUE(std::filesystem::is_empty(d + "/spool"));
  // A fetched segment is a recording ffprobe reads: 25 frames of H.264 and the audio.
  const std::string fetched = d + "/fetched.avi";
  ASSERT_EQ(vxs3test::aws("s3 cp s3://" + bucket + "/site-a/" + spool + "100002.avi " + fetched + " --quiet"), 0);
  std::string probe;
  ASSERT_EQ(vxtest::run_command("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv "
                                "'" + fetched + "'",
                                &probe),
            0);
  EXPECT_NE(probe.find("h264,25"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pcm_s16le"), std::string::npos) << probe;
  // The index lines name the objects, and no secret is in them or in the summary.
  const std::vector<uint8_t> index = vxtest::read_file(d + "/index.jsonl");
  const std::string text(index.begin(), index.end());
  EXPECT_NE(text.find("\"object\": \"s3://" + bucket + "/site-a/" + spool + "100000.avi\""), std::string::npos) << text;
  const std::string secret = getenv("AWS_SECRET_ACCESS_KEY");
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(r.err.find(secret), std::string::npos);
}

TEST(RecordS3, AClipFromTheBucketAloneIsTheLocalClipAndReadsOnlyItsChunks) {
  const std::string bucket = vxs3test::fresh_bucket("clip");
  const std::string d = fresh_dir("clip-s3");
  ASSERT_EQ(run("record -q '" + kSample + "' '" + d + "/rec/%H%M%S.avi' --segment-time 1 --start-time " +
                "2027-01-03T10:00:00Z --index '" + d + "/index.jsonl' --s3 s3://" + bucket + "/cam --keep-local")
                .status,
            0);
  // Across three segments, from the middle of the first to the middle of the third.
  const std::string span = "--from 2027-01-03T10:00:00.4Z --to 2027-01-03T10:00:02.6Z";
  const Ran local = run("export '" + d + "/index.jsonl' " + span + " '" + d + "/local.mkv'");
  ASSERT_EQ(local.status, 0) << local.err;
  // A "machine" with only the endpoint and the credentials: another folder, no index.
  const std::string other = fresh_dir("clip-s3-other");
  const Ran remote = run("export s3://" + bucket + "/cam " + span + " '" + other + "/clip.mkv'");
  ASSERT_EQ(remote.status, 0) << remote.err;
  const std::string a = framemd5(d + "/local.mkv"), b = framemd5(other + "/clip.mkv");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  // What the server sent: no more than the three segments' headers, idx1 and the clip's chunks,
  // and less than the objects. The summary line says both.
  const std::size_t at = remote.err.find("3 segments, ");
  ASSERT_NE(at, std::string::npos) << remote.err;
  unsigned long long read = 0, whole = 0, requests = 0;
  ASSERT_EQ(std::sscanf(remote.err.c_str() + at, "3 segments, %llu bytes read of their %llu (%llu requests)", &read,
                        &whole, &requests),
            3);
  EXPECT_LT(read, whole);
  // The first page of the listing (the first segment's day), the listing of the span, then per
  // segment its line, header, idx1 and chunks.
  EXPECT_LE(requests, 2 + 3 * 4u);
}

TEST(RecordS3, WrongCredentialsStopBeforeRecordingAndNameTheBucket) {
  const std::string bucket = vxs3test::fresh_bucket("wrong");
  const std::string d = fresh_dir("wrong-s3");
  const std::string env = "AWS_SECRET_ACCESS_KEY=wrong-secret-123 ";
  Ran w;
  w.status = vxtest::run_command(env + "'" VXAVI_PATH "' record -q '" + kSample + "' '" + d +
                                     "/s/%H%M%S.avi' --segment-time 1 --index '" + d + "/index.jsonl' --s3 s3://" +
                                     bucket + "/x",
                                 &w.out, &w.err);
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("s3://" + bucket), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("403 SignatureDoesNotMatch"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find("wrong-secret-123"), std::string::npos) << w.err;
  EXPECT_FALSE(std::filesystem::exists(d + "/s"));  // nothing recorded, so nothing to lose
  // A bucket that is not there is named as such.
  const Ran missing = run("record -q '" + kSample + "' '" + d + "/s/%H%M%S.avi' --segment-time 1 --index '" + d +
                          "/index.jsonl' --s3 s3://no-such-bucket-" + bucket + "/x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("NoSuchBucket"), std::string::npos) << missing.err;
}

TEST(RecordS3, KilledAtRandomMomentsEverySegmentLandsOnce) {
  const std::string bucket = vxs3test::fresh_bucket("kill9");
  const std::string d = fresh_dir("kill9-s3");
  const std::string index = d + "/index.jsonl";
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 g(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto record_args = [&](int run_number) {
    // Each run an hour of its own, so that no two runs make the same names.
    char start[32];
    std::snprintf(start, sizeof start, "2027-01-03T%02d:00:00Z", run_number);
    return std::vector<std::string>{VXAVI_PATH, "record", "-q", kSample, d + "/spool/%H%M%S.avi", "--segment-time", "1",
                                    "--start-time", start, "--index", index, "--s3", "s3://" + bucket + "/r"};
  };
  int killed_while_running = 0;
  for (int run_number = 0; run_number < 20; ++run_number) {
    std::vector<std::string> args = record_args(run_number);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TZ", "UTC", 1);
      execv(VXAVI_PATH, argv.data());
      _exit(127);
    }
    // A moment while it records and uploads (a whole run takes some hundreds of ms here).
    usleep(std::uniform_int_distribution<useconds_t>(0, 300000)(g));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killed_while_running;
    else ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run_number;
  }
  EXPECT_GT(killed_while_running, 0);
  std::printf("%d of 20 runs killed before they finished\n", killed_while_running);
  // A last run, not killed, finishes what the others left in the journal.
  std::string cmd = "TZ=UTC";
  for (const std::string &a : record_args(20)) cmd += " '" + a + "'";
  ASSERT_EQ(vxtest::run_command(cmd), 0);

  // Every segment the index lists is in the bucket once, with its size; nothing else is.
  vxavi::s3::Client c(vxs3test::settings());
  std::map<std::string, uint64_t> objects;
  std::size_t index_objects = 0;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "r/")) {
    if (o.key.rfind("r/index/", 0) == 0) ++index_objects;
    else objects[o.key] = o.size;
  }
  std::ifstream in(index);
  std::size_t listed = 0;
  std::set<std::string> listed_keys;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("\"object\": \"s3://" + bucket + "/");
    if (at == std::string::npos) continue;
    const std::size_t from = at + 16 + bucket.size() + 1;
    const std::string key = line.substr(from, line.find('"', from) - from);
    EXPECT_TRUE(listed_keys.insert(key).second) << key << " listed twice";
    ++listed;
    const std::size_t b = line.find("\"bytes\": ");
    const uint64_t bytes = std::stoull(line.substr(b + 9));
    ASSERT_TRUE(objects.count(key)) << key << " is not in the bucket";
    EXPECT_EQ(objects[key], bytes) << key;
  }
  EXPECT_EQ(objects.size(), listed);
  EXPECT_EQ(index_objects, listed);
  EXPECT_GE(listed, 4u);
  // What is left in the spool is only the unclosed last segments of killed runs (never listed).
  for (const auto &f : std::filesystem::directory_iterator(d + "/spool")) {
    const std::string name = f.path().filename().string();
    for (const std::string &k : listed_keys) EXPECT_EQ(k.find("/" + name), std::string::npos) << name << " stayed";
  }
  std::string out;
  ASSERT_EQ(vxs3test::aws("s3api list-multipart-uploads --bucket " + bucket + " --output text", &out), 0);
  EXPECT_EQ(out.find("UPLOADS"), std::string::npos) << out;
}

TEST(RecordS3, KeepRulesRemoveOnlyTheRecordersOwnObjects) {
  const std::string bucket = vxs3test::fresh_bucket("keep");
  const std::string d = fresh_dir("keep-s3");
  // An object of someone else's under the same prefix, and one of a name the recorder might make.
  const std::string foreign = d + "/foreign.avi";
  vxtest::write_file(foreign, std::vector<uint8_t>(100, 1));
  ASSERT_EQ(vxs3test::aws("s3 cp " + foreign + " s3://" + bucket + "/k/foreign.avi --quiet"), 0);
  struct Case {
    const char *rule;
    std::size_t kept;
  } cases[] = {{"--keep 2", 2}, {"--keep-size 90000", 2}};
  int hour = 10;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.rule);
    const std::string prefix = "k/" + std::to_string(hour);
    const std::string index = d + "/index-" + std::to_string(hour) + ".jsonl";
    const Ran r = run("record -q '" + kSample + "' '" + d + "/spool/%H%M%S.avi' --segment-time 1 --start-time " +
                      "2027-01-03T" + std::to_string(hour++) + ":00:00Z --index '" + index + "' --s3 s3://" + bucket +
                      "/" + prefix + " " + k.rule + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    vxavi::s3::Client c(vxs3test::settings());
    std::size_t segments = 0, removal_marks = 0;
    for (const vxavi::s3::ObjectInfo &o : c.list(bucket, prefix + "/")) {
      if (o.key.find("/index/") == std::string::npos) ++segments;
      else if (o.key.find("-removed-") != std::string::npos) ++removal_marks;
    }
    EXPECT_EQ(segments, k.kept);
    EXPECT_EQ(removal_marks, 4 - k.kept);
    EXPECT_NE(r.out.find("\"objects_removed\": " + std::to_string(4 - k.kept)), std::string::npos) << r.out;
    // The index marks each removal; an export from the bucket finds the segments that are left.
    const std::vector<uint8_t> text = vxtest::read_file(index);
    std::size_t marks = 0;
    for (std::size_t p = 0; (p = std::string(text.begin(), text.end()).find("\"removed\": true", p)) != std::string::npos; ++p)
      ++marks;
    EXPECT_EQ(marks, 4 - k.kept);
    const Ran clip = run("export s3://" + bucket + "/" + prefix + " '" + d + "/left-" + std::to_string(hour) + ".mkv'");
    EXPECT_EQ(clip.status, 0) << clip.err;
    EXPECT_NE(clip.err.find(std::to_string(k.kept) + " segments"), std::string::npos) << clip.err;
  }
  vxavi::s3::Client c(vxs3test::settings());
  EXPECT_TRUE(c.head(bucket, "k/foreign.avi"));
  // An object deleted behind the recorder's back (its index line still there): the clip goes on
  // without it, and says so.
  std::string newest;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "k/11/"))
    if (o.key.find("/index/") == std::string::npos) newest = o.key;
  ASSERT_FALSE(newest.empty());
  c.delete_object(bucket, newest);
  const Ran clip = run("export s3://" + bucket + "/k/11 '" + d + "/without.mkv'");
  EXPECT_EQ(clip.status, 0) << clip.err;
  EXPECT_NE(clip.err.find("is gone from the bucket"), std::string::npos) << clip.err;
  EXPECT_NE(clip.err.find("1 segments"), std::string::npos) << clip.err;
}

TEST(RecordS3, WhileTheBucketIsAwayTheSpoolLimitRefusesNewSegmentsAndKeepsTheWaitingOnes) {
  const std::string bucket = vxs3test::fresh_bucket("spool");
  const std::string d = fresh_dir("spool-s3");
  ASSERT_TRUE(vxs3test::stop_server());
  // Segments of about 40 kB: two fit in the limit, the later two are refused.
  const std::string err = d + "/stderr.log";
  const std::string cmd = "TZ=UTC '" VXAVI_PATH "' record '" + kSample + "' '" + d +
                          "/spool/%H%M%S.avi' --segment-time 1 --start-time 2027-01-03T10:00:00Z --index '" + d +
                          "/index.jsonl' --s3 s3://" + bucket + "/s --spool-max 80000 --json >'" + d + "/out.json' 2>'" +
                          err + "'";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // It records, refuses and then waits for the bucket: wait for the second refusal (bounded; a
  // recorder that ended instead fails the test).
  auto refusals = [&] {
    const std::vector<uint8_t> b = vxtest::read_file(err);
    const std::string t(b.begin(), b.end());
    std::size_t n = 0;
    for (std::size_t p = 0; (p = t.find("is refused", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  int status = 0;
  for (int i = 0; i < 3000 && refusals() < 2; ++i) {
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "record ended while the bucket was away: " << status;
    usleep(10000);
  }
  ASSERT_EQ(refusals(), 2u);
  // The waiting segments are still there; the refused ones are not.
  std::size_t files = 0;
  for (const auto &f : std::filesystem::directory_iterator(d + "/spool")) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  ASSERT_TRUE(vxs3test::start_server());
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  vxavi::s3::Client c(vxs3test::settings());
  std::size_t segments = 0;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "s/spool/")) segments += o.size > 0 ? 1 : 0;
  EXPECT_EQ(segments, 2u);
  const std::vector<uint8_t> index = vxtest::read_file(d + "/index.jsonl");
  const std::string text(index.begin(), index.end());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(std::filesystem::is_empty(d + "/spool"));
}

namespace {
// A port free on loopback just now (serve binds it a moment later).
int free_port() {
  std::string out;
  vxtest::run_command("/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                      "print(s.getsockname()[1])'",
                      &out);
  return std::atoi(out.c_str());
}
double metric(const std::string &text, const std::string &name) {
  const std::size_t at = text.find("\n" + name + "{");
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + text.find("} ", at) + 2, nullptr);
}
}  // namespace

TEST(ServeS3, TheBucketsOutageShowsInMetricsAndTheSpoolDrainsAfterIt) {
  const std::string bucket = vxs3test::fresh_bucket("serve");
  const std::string d = fresh_dir("serve-s3");
  const int port = free_port();
  ASSERT_TRUE(vxs3test::stop_server());
  vxcli::Piped p = vxcli::start_piped({"serve", "--storage", d + "/st", "--camera", "gate=-", "--segment-time", "1",
                                       "--s3", "s3://" + bucket + "/site", "--http", "127.0.0.1:" + std::to_string(port)},
                                      "", d + "/serve.log", -1, {"TZ=UTC"});
  ASSERT_GT(p.pid, 0);
  const std::vector<uint8_t> stream = vxtest::read_file(kSample);
  ASSERT_EQ(write(p.pipe_in, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  auto metrics = [&] {
    std::string out;
    vxtest::run_command("curl -s http://127.0.0.1:" + std::to_string(port) + "/metrics", &out);
    return out;
  };
  // While the bucket is away: the closed segments wait and the metrics say so (bounded waits,
  // each failing when serve ended).
  std::string m;
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << "serve ended: " << status;
    m = metrics();
    if (metric(m, "vxavi_camera_s3_pending_segments") >= 3 && metric(m, "vxavi_camera_s3_unreachable") == 1) break;
    usleep(10000);
  }
  ASSERT_GE(metric(m, "vxavi_camera_s3_pending_segments"), 3) << m;
  EXPECT_EQ(metric(m, "vxavi_camera_s3_unreachable"), 1) << m;
  EXPECT_GT(metric(m, "vxavi_camera_s3_failures_total"), 0) << m;
  ASSERT_TRUE(vxs3test::start_server());
  for (int i = 0; i < 6000; ++i) {
    ASSERT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << "serve ended: " << status;
    m = metrics();
    if (metric(m, "vxavi_camera_s3_pending_segments") == 0 && metric(m, "vxavi_camera_s3_unreachable") == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(metric(m, "vxavi_camera_s3_pending_segments"), 0) << m;
  EXPECT_EQ(metric(m, "vxavi_camera_s3_outages_total"), 1) << m;
  EXPECT_GT(metric(m, "vxavi_camera_s3_outage_seconds_total"), 0) << m;
  std::string api;
  vxtest::run_command("curl -s http://127.0.0.1:" + std::to_string(port) + "/api/cameras", &api);
  EXPECT_NE(api.find("\"s3\": {"), std::string::npos) << api;
  EXPECT_EQ(api.find(getenv("AWS_SECRET_ACCESS_KEY")), std::string::npos);
  close(p.pipe_in);
  ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The camera's segments under PREFIX/NAME/, its lines under PREFIX/NAME/index/, each once;
  // nothing left in the spool.
  vxavi::s3::Client c(vxs3test::settings());
  std::size_t segments = 0, lines = 0;
  for (const vxavi::s3::ObjectInfo &o : c.list(bucket, "site/")) {
    if (o.key.rfind("site/gate/index/", 0) == 0) ++lines;
    else if (o.key.rfind("site/gate/", 0) == 0 && o.key.size() > 4 && o.key.substr(o.key.size() - 4) == ".avi") ++segments;
    else ADD_FAILURE() << o.key;
  }
  EXPECT_EQ(segments, 4u);
  EXPECT_EQ(lines, 4u);
  std::size_t left = 0;
  for (const auto &f : std::filesystem::recursive_directory_iterator(d + "/st"))
    left += f.path().extension() == ".avi" ? 1 : 0;
  EXPECT_EQ(left, 0u);
  const std::vector<uint8_t> log = vxtest::read_file(d + "/serve.log");
  EXPECT_EQ(std::string(log.begin(), log.end()).find(getenv("AWS_SECRET_ACCESS_KEY")), std::string::npos);
}

// HH:MM:SS of a clip from the bucket is read at the offset the recording's index wrote its times
// at (here +05:30), never in the exporting machine's zone: the same clip in three zones, and the
// clip of the local index. An ISO 8601 time needs no index line for it.
TEST(RecordS3, TimesOfDayFromTheBucketAreReadAtTheIndexsOffset) {
  const std::string bucket = vxs3test::fresh_bucket("zones");
  const std::string d = fresh_dir("zones-s3");
  auto in_zone = [](const std::string &tz, const std::string &args) {
    Ran r;
    r.status = vxtest::run_command("TZ=" + tz + " '" VXAVI_PATH "' " + args, &r.out, &r.err);
    return r;
  };
  ASSERT_EQ(in_zone("Asia/Kolkata", "record -q '" + kSample + "' '" + d + "/rec/%H%M%S.avi' --segment-time 1 --start-time " +
                                        "2027-01-03T10:00:00Z --index '" + d + "/index.jsonl' --s3 s3://" + bucket +
                                        "/cam --keep-local")
                .status,
            0);
  const std::vector<uint8_t> index = vxtest::read_file(d + "/index.jsonl");
  ASSERT_NE(std::string(index.begin(), index.end()).find("15:30:00.000+05:30"), std::string::npos);
  const std::string span = "--from 15:30:00.4 --to 15:30:02.6";
  const Ran local = in_zone("UTC", "export -y '" + d + "/index.jsonl' " + span + " '" + d + "/local.mkv'");
  ASSERT_EQ(local.status, 0) << local.err;
  const std::string want = framemd5(d + "/local.mkv");
  ASSERT_FALSE(want.empty());
  for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    const std::string clip = d + "/clip.mkv";
    const Ran r = in_zone(zone, "export -y s3://" + bucket + "/cam " + span + " '" + clip + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 segments, "), std::string::npos) << r.err;
    EXPECT_EQ(framemd5(clip), want);
  }
}

// An open-GOP stream with B-frames (x264: one IDR picture, then I pictures behind recovery
// points), recorded in segments cut at those: the clip from the bucket starts at the key frame at
// or before --from, keeps the pictures past --to that show before its last one, and is the local
// index's clip frame for frame, each decoded.
TEST(RecordS3, AClipOfAnOpenGopStreamFromTheBucketIsTheLocalClip) {
  const std::string bucket = vxs3test::fresh_bucket("opengop");
  const std::string d = fresh_dir("opengop-s3");
  ASSERT_EQ(vxtest::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 250 "
                                "-c:v libx264 -preset ultrafast -bf 3 -x264-params open_gop=1:keyint=50 -f h264 '" + d +
                                "/open.h264'"),
            0);
  ASSERT_EQ(run("mkstream -y --video '" + d + "/open.h264' '" + d + "/open.stream'").status, 0);
  ASSERT_EQ(run("record -q '" + d + "/open.stream' '" + d + "/rec/%H%M%S.avi' --segment-time 2 --start-time " +
                "2027-01-03T10:00:00Z --index '" + d + "/index.jsonl' --s3 s3://" + bucket + "/cam --keep-local")
                .status,
            0);
  const std::string span = "--from 2027-01-03T10:00:02.5Z --to 2027-01-03T10:00:09.0Z";
  const Ran local = run("export -y '" + d + "/index.jsonl' " + span + " '" + d + "/local.mkv'");
  ASSERT_EQ(local.status, 0) << local.err;
  const Ran remote = run("export -y s3://" + bucket + "/cam " + span + " '" + d + "/clip.mkv'");
  ASSERT_EQ(remote.status, 0) << remote.err;
  const std::string want = framemd5(d + "/local.mkv");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(framemd5(d + "/clip.mkv"), want);
  std::string counts;
  vxtest::run_command("ffprobe -v error -count_frames -count_packets -select_streams v -show_entries "
                      "stream=nb_read_frames,nb_read_packets -of csv=p=0 '" + d + "/clip.mkv'",
                      &counts);
  const std::size_t comma = counts.find(',');
  ASSERT_NE(comma, std::string::npos) << counts;
  EXPECT_EQ(std::stol(counts), std::stol(counts.substr(comma + 1))) << "frames decoded, packets";
  EXPECT_GE(std::stol(counts), 150);
}
