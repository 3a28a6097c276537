// The upload journal and the uploader: a process killed after any step (forked children that end
// with _exit where the uploader says it took a step) leaves a journal from which a restart puts
// every segment in the bucket exactly once, removes the local copies only after that, and leaves
// no multipart upload behind; a journal cut short mid-record loses only that record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "output/segments.h"
#include "storage/uploader.h"
#include "support/test_files.h"
#include "tests/storage/s3_server.h"

using namespace vxavi::s3;

namespace {

using vxs3test::random_bytes;

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Two segments, the first stored in parts: what the tests queue.
struct Spool {
  std::string dir;
  std::vector<std::string> paths;
  std::vector<std::string> data;
  std::vector<std::string> lines;  // index lines with the files' identities, as a recorder writes them
  explicit Spool(const std::string &name) : dir(vxtest::temp_path(name)) {
    vxtest::run_command("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    data = {random_bytes((9u << 20) + 17, 11), random_bytes(300000, 12)};
    for (std::size_t i = 0; i < data.size(); ++i) {
      paths.push_back(dir + "/seg" + std::to_string(i) + ".avi");
      vxs3test::write_bytes(paths.back(), data[i]);
      struct stat st {};
      stat(paths.back().c_str(), &st);
      vxavi::SegmentEntry e;
      e.file = "seg" + std::to_string(i) + ".avi";
      e.bytes = data[i].size();
      e.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
      lines.push_back(vxavi::index_line(e));
    }
  }
  UploadJob job(std::size_t i) const {
    UploadJob j;
    j.path = paths[i];
    j.key = "cam/seg" + std::to_string(i) + ".avi";
    j.size = data[i].size();
    j.index_key = "cam/index/" + std::to_string(1000 + i) + ".json";
    j.index_line = lines[i];
    return j;
  }
};

UploaderOptions options(const std::string &bucket) {
  UploaderOptions o;
  o.bucket = bucket;
  o.backoff_min_ms = 10;
  o.backoff_max_ms = 50;
  o.warn = [](const std::string &) {};
  return o;
}

// Every step the uploader takes for the spool's two jobs, in order, in an undisturbed run.
std::vector<std::string> steps_of_a_whole_run() {
  const std::string bucket = vxs3test::fresh_bucket("steps");
  Spool s("journal-steps");
  UploadJournal j(s.dir + "/journal");
  j.add(s.job(0));
  j.add(s.job(1));
  std::vector<std::string> steps;
  UploaderOptions o = options(bucket);
  o.after_step = [&](const char *step, const UploadJob &) { steps.push_back(step); };
  Uploader u(j, vxs3test::settings(), o);
  EXPECT_TRUE(u.run_pending_once());
  return steps;
}

void expect_bucket_holds_spool_once(const std::string &bucket, const Spool &s) {
  Client c(vxs3test::settings());
  const std::vector<ObjectInfo> listed = c.list(bucket, "cam/");
  std::multiset<std::string> keys;
  for (const ObjectInfo &o : listed) keys.insert(o.key);
  EXPECT_EQ(keys, (std::multiset<std::string>{"cam/index/1000.json", "cam/index/1001.json", "cam/seg0.avi",
                                              "cam/seg1.avi"}));
  EXPECT_EQ(c.get(bucket, "cam/seg0.avi"), s.data[0]);
  EXPECT_EQ(c.get(bucket, "cam/seg1.avi"), s.data[1]);
  // No multipart upload left begun (awscli as the peer asks the server).
  std::string out;
  ASSERT_EQ(vxs3test::aws("s3api list-multipart-uploads --bucket " + bucket + " --output text", &out), 0);
  EXPECT_EQ(out.find("UPLOADS"), std::string::npos) << out;
}

}  // namespace

TEST(UploadJournal, RestartAfterAKillAtEveryStepStoresEachSegmentOnce) {
  const std::vector<std::string> steps = steps_of_a_whole_run();
  // multipart, stored, uploaded, stored, indexed, removed, done for each of the two
  ASSERT_GE(steps.size(), 12u);
  for (std::size_t kill_at = 0; kill_at < steps.size(); ++kill_at) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_at) + " (" + steps[kill_at] + ")");
    const std::string bucket = vxs3test::fresh_bucket("kill");
    Spool s("journal-kill");
    const std::string journal = s.dir + "/journal";
    {
      UploadJournal j(journal);
      j.add(s.job(0));
      j.add(s.job(1));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UploadJournal j(journal);
      std::size_t n = 0;
      UploaderOptions o = options(bucket);
      o.after_step = [&](const char *, const UploadJob &) {
        if (n++ == kill_at) _exit(9);  // as a kill -9: no destructor, nothing flushed
      };
      Uploader u(j, vxs3test::settings(), o);
      u.run_pending_once();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 9);
    // Nothing local goes before the bucket holds it.
    Client c(vxs3test::settings());
    for (std::size_t i = 0; i < s.paths.size(); ++i)
      if (!exists(s.paths[i])) {
        const std::optional<ObjectInfo> o = c.head(bucket, s.job(i).key);
        ASSERT_TRUE(o) << s.paths[i] << " removed before it was stored";
        EXPECT_EQ(o->size, s.data[i].size());
      }
    UploadJournal j(journal);
    Uploader u(j, vxs3test::settings(), options(bucket));
    ASSERT_TRUE(u.run_pending_once());
    EXPECT_TRUE(j.pending().empty());
    expect_bucket_holds_spool_once(bucket, s);
    for (const std::string &p : s.paths) EXPECT_FALSE(exists(p)) << p;
  }
}

TEST(UploadJournal, ARecordCutShortIsDroppedAndTheRestReplays) {
  Spool s("journal-torn");
  const std::string journal = s.dir + "/journal";
  {
    UploadJournal j(journal);
    const UploadJob a = j.add(s.job(0));
    j.add(s.job(1));
    j.uploaded(a.id, "etag-a");
  }
  // A crash in the middle of the next append: half a record, no newline.
  { std::ofstream(journal, std::ios::app) << "0123abcd indexed\t"; }
  {
    UploadJournal j(journal);
    EXPECT_EQ(j.damaged_at_open(), 1u);
    const std::vector<UploadJob> p = j.pending();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].uploaded);
    EXPECT_EQ(p[0].etag, "etag-a");
    EXPECT_FALSE(p[0].indexed);
    EXPECT_EQ(p[1].path, s.paths[1]);
    j.indexed(p[0].id);  // goes after the last good record
  }
  {
    UploadJournal j(journal);
    EXPECT_EQ(j.damaged_at_open(), 0u);
    EXPECT_TRUE(j.pending()[0].indexed);
    // Names with tabs, newlines and backslashes come back as written.
    UploadJob odd = s.job(1);
    odd.index_line = "{\"a\":\t\"b\\\\c\"}\n";
    const uint64_t id = j.add(odd).id;
    UploadJournal again(journal);
    ASSERT_EQ(again.pending().size(), 3u);
    EXPECT_EQ(again.pending()[2].id, id);
    EXPECT_EQ(again.pending()[2].index_line, odd.index_line);
  }
  // A damaged byte inside a record fails its check: that record and what follows are dropped.
  std::vector<uint8_t> bytes = vxtest::read_file(journal);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t indexed_at = text.find("\tindexed") == std::string::npos ? text.find(" indexed") : text.find("\tindexed");
  ASSERT_NE(indexed_at, std::string::npos);
  bytes[indexed_at + 3] ^= 1;
  vxtest::write_file(journal, bytes);
  UploadJournal j(journal);
  EXPECT_EQ(j.damaged_at_open(), 1u);
  ASSERT_EQ(j.pending().size(), 2u);
  EXPECT_FALSE(j.pending()[0].indexed);
}

TEST(UploadJournal, CompactionKeepsWhatIsPending) {
  Spool s("journal-compact");
  const std::string journal = s.dir + "/journal";
  uint64_t last = 0;
  {
    UploadJournal j(journal);
    for (int i = 0; i < 200; ++i) {
      const UploadJob a = j.add(s.job(0));
      j.done(a.id);
      j.compact_if_worth_it();
    }
    last = j.add(s.job(1)).id;
    j.multipart_started(last, "upload-1");
  }
  std::ifstream in(journal);
  std::size_t lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_LT(lines, 200u);  // compacted along the way
  UploadJournal j(journal);
  ASSERT_EQ(j.pending().size(), 1u);
  EXPECT_EQ(j.pending()[0].id, last);
  EXPECT_EQ(j.pending()[0].upload_id, "upload-1");
  EXPECT_GT(j.add(s.job(0)).id, last);  // ids go on rising after a compaction
}

TEST(Uploader, AnOutageIsRetriedAndTheSpoolDrainsAfterIt) {
  const std::string bucket = vxs3test::fresh_bucket("outage");
  Spool s("uploader-outage");
  UploadJournal j(s.dir + "/journal");
  std::vector<std::string> warnings;
  std::mutex m;
  UploaderOptions o = options(bucket);
  o.warn = [&](const std::string &w) {
    std::lock_guard<std::mutex> lock(m);
    warnings.push_back(w);
  };
  ASSERT_TRUE(vxs3test::stop_server());
  Uploader u(j, vxs3test::settings(), o);
  u.start();
  u.enqueue(s.job(0));
  u.enqueue(s.job(1));
  // Wait for the first failed try (bounded), then bring the server back.
  for (int i = 0; i < 2000 && u.stats().failures == 0; ++i) usleep(5000);
  const UploaderStats during = u.stats();
  EXPECT_TRUE(during.failing);
  EXPECT_EQ(during.pending, 2u);
  EXPECT_EQ(during.pending_bytes, s.data[0].size() + s.data[1].size());
  EXPECT_TRUE(exists(s.paths[0]) && exists(s.paths[1]));
  ASSERT_TRUE(vxs3test::start_server());
  EXPECT_TRUE(u.drain({}));
  const UploaderStats after = u.stats();
  EXPECT_FALSE(after.failing);
  EXPECT_EQ(after.outages, 1u);
  EXPECT_EQ(after.uploaded, 2u);
  u.stop();
  expect_bucket_holds_spool_once(bucket, s);
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("no answer"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("wait in the spool"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("takes uploads again"), std::string::npos) << warnings[1];
}

TEST(Uploader, RemovesTheStoredFileByItsIdentityNeverAnotherAtItsName) {
  // The line's name below the index's folder (removed as retention removes a listed file), and
  // the file's own folder (no index known).
  for (const bool below_index : {true, false}) {
    SCOPED_TRACE(below_index ? "below the index's folder" : "by its own folder");
    const std::string bucket = vxs3test::fresh_bucket("identity");
    Spool s("uploader-identity");
    UploadJournal j(s.dir + "/journal");
    j.add(s.job(0));
    j.add(s.job(1));
    std::vector<std::string> warnings;
    UploaderOptions o = options(bucket);
    if (below_index) o.index = s.dir + "/index.jsonl";
    o.warn = [&](const std::string &w) { warnings.push_back(w); };
    // Once the second is stored, another file takes its name (of the same size: only its
    // identity tells it apart).
    const std::string other = random_bytes(s.data[1].size(), 99);
    o.after_step = [&](const char *step, const UploadJob &job) {
      if (std::string(step) != "indexed" || job.path != s.paths[1]) return;
      vxs3test::write_bytes(s.dir + "/other", other);
      ASSERT_EQ(rename((s.dir + "/other").c_str(), s.paths[1].c_str()), 0);
    };
    Uploader u(j, vxs3test::settings(), o);
    ASSERT_TRUE(u.run_pending_once());
    EXPECT_FALSE(exists(s.paths[0]));  // the file stored goes
    const std::vector<uint8_t> kept = vxtest::read_file(s.paths[1]);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), other);  // the one that took its name stays
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the file there now is left alone"), std::string::npos) << warnings[0];
    expect_bucket_holds_spool_once(bucket, s);
  }
}
