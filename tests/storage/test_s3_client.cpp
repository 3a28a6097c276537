// The S3 client against the real server: objects stored in one request and in parts land with
// the bytes sent and the ETag the client checked, ranges come back as asked, listings page, and a
// refusal names the bucket and the server's answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>

#include "support/test_files.h"
#include "tests/storage/s3_server.h"

using namespace vxavi::s3;

namespace {

using vxs3test::random_bytes;

std::string write_temp(const std::string &name, const std::string &data) {
  const std::string path = vxtest::temp_path(name);
  vxs3test::write_bytes(path, data);
  return path;
}

}  // namespace

TEST(S3Location, ParsesBucketAndPrefix) {
  struct Case {
    const char *text;
    const char *bucket;
    const char *prefix;
  } cases[] = {
      {"s3://cams", "cams", ""},
      {"s3://cams/", "cams", ""},
      {"s3://cams/site-a/rec", "cams", "site-a/rec"},
      {"s3://cams/site-a/rec/", "cams", "site-a/rec"},
  };
  for (const Case &c : cases) {
    const Location l = parse_location(c.text);
    EXPECT_EQ(l.bucket, c.bucket) << c.text;
    EXPECT_EQ(l.prefix, c.prefix) << c.text;
  }
  for (const char *bad : {"s3://", "s3://ab", "s3://Upper/x", "s3://cams//x", "http://cams/x", "s3://-cams/x"})
    EXPECT_THROW(parse_location(bad), vxavi::Failure) << bad;
}

TEST(S3Client, SmallAndMultipartObjectsLandAsSent) {
  Client c(vxs3test::settings());
  const std::string bucket = vxs3test::fresh_bucket("client");
  // One PUT, one part boundary exactly, and parts with a short last one.
  struct Case {
    const char *key;
    std::size_t size;
  } cases[] = {{"a/empty.avi", 0}, {"a/small.avi", 1000}, {"a/two-parts.avi", 16u << 20}, {"b/three.avi", (17u << 20) + 5}};
  unsigned seed = 1;
  for (const Case &k : cases) {
    const std::string data = random_bytes(k.size, seed++);
    const std::string path = write_temp("s3obj.bin", data);
    const ObjectInfo o = upload_file(c, bucket, k.key, path);
    EXPECT_EQ(o.size, k.size) << k.key;
    EXPECT_EQ(c.get(bucket, k.key), data) << k.key;
    if (k.size > kMinPartSize) {
      EXPECT_NE(o.etag.find('-'), std::string::npos) << "stored in parts: " << k.key;
    }
    // The peer reads the same bytes.
    const std::string fetched = vxtest::temp_path("s3peer.bin");
    ASSERT_EQ(vxs3test::aws("s3 cp s3://" + bucket + "/" + k.key + " " + fetched + " --quiet"), 0);
    const std::vector<uint8_t> peer = vxtest::read_file(fetched);
    EXPECT_EQ(std::string(peer.begin(), peer.end()), data) << k.key;
  }
  const std::vector<ObjectInfo> all = c.list(bucket, "a/");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].key, "a/empty.avi");
  EXPECT_EQ(all[2].key, "a/two-parts.avi");
}

TEST(S3Client, RangesComeBackAsAsked) {
  Client c(vxs3test::settings());
  const std::string bucket = vxs3test::fresh_bucket("range");
  const std::string data = random_bytes(100000, 7);
  c.put_bytes(bucket, "r.bin", data);
  const uint64_t before = c.bytes_received();
  EXPECT_EQ(c.get_range(bucket, "r.bin", 0, 10), data.substr(0, 10));
  EXPECT_EQ(c.get_range(bucket, "r.bin", 99990, 100), data.substr(99990));  // cut at the end
  EXPECT_EQ(c.get_range(bucket, "r.bin", 5000, 2048), data.substr(5000, 2048));
  // What the server sent: the bytes asked for plus three replies' headers, not the object.
  const uint64_t got = c.bytes_received() - before;
  EXPECT_GE(got, 10u + 10u + 2048u);
  EXPECT_LT(got, 10u + 10u + 2048u + 3u * 1024u);
}

TEST(S3Client, ListingPagesPastAThousandKeys) {
  Client c(vxs3test::settings());
  const std::string bucket = vxs3test::fresh_bucket("list");
  // 1003 keys by awscli's own sync, so that the listing pages once; a few under another prefix.
  const std::string dir = vxtest::temp_path("s3list");
  ASSERT_EQ(vxtest::run_command("rm -rf '" + dir + "' && mkdir -p '" + dir + "/p' '" + dir + "/q' && cd '" + dir +
                                "/p' && seq -w 1 1003 | xargs touch && touch ../q/x"),
            0);
  ASSERT_EQ(vxs3test::aws("s3 sync " + dir + " s3://" + bucket + " --quiet"), 0);
  const std::vector<ObjectInfo> all = c.list(bucket, "p/");
  ASSERT_EQ(all.size(), 1003u);
  EXPECT_EQ(all.front().key, "p/0001");
  EXPECT_EQ(all.back().key, "p/1003");
  EXPECT_EQ(c.list(bucket, "q/").size(), 1u);
}

TEST(S3Client, WrongCredentialsNameTheBucketAndTheAnswer) {
  Settings s = vxs3test::settings();
  const std::string bucket = vxs3test::fresh_bucket("creds");
  s.secret_key = "not-the-secret-0123456789";
  Client c(s);
  try {
    c.check_bucket(bucket);
    FAIL() << "wrong credentials were taken";
  } catch (const S3Error &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("s3://" + bucket), std::string::npos) << m;
    EXPECT_NE(m.find("403"), std::string::npos) << m;
    EXPECT_NE(m.find("SignatureDoesNotMatch"), std::string::npos) << m;
    EXPECT_EQ(m.find(s.secret_key), std::string::npos) << m;
    EXPECT_EQ(m.find(vxs3test::settings().secret_key), std::string::npos) << m;
    EXPECT_FALSE(e.retryable);
  }
  // A bucket that does not exist says so.
  Client good(vxs3test::settings());
  try {
    good.check_bucket("no-such-bucket-here");
    FAIL();
  } catch (const S3Error &e) {
    EXPECT_EQ(e.code, "NoSuchBucket") << e.what();
  }
}

TEST(S3Settings, CredentialsFileProfile) {
  const std::string path = write_temp("s3creds.ini",
                                      "[default]\naws_access_key_id = AKDEF\naws_secret_access_key = sdef\n"
                                      "[cam]\naws_access_key_id=acct:user\naws_secret_access_key=s3cr3t\n");
  Settings s;
  ASSERT_TRUE(read_credentials_file(path, "cam", &s));
  EXPECT_EQ(s.access_key, "acct:user");
  EXPECT_EQ(s.secret_key, "s3cr3t");
  EXPECT_FALSE(read_credentials_file(path, "nobody", &s));
  EXPECT_FALSE(read_credentials_file(path + ".missing", "cam", &s));
  // The environment's keys win; without them the file's profile is taken.
  const std::string saved_key = getenv("AWS_ACCESS_KEY_ID"), saved_secret = getenv("AWS_SECRET_ACCESS_KEY");
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  setenv("AWS_SHARED_CREDENTIALS_FILE", path.c_str(), 1);
  setenv("AWS_PROFILE", "cam", 1);
  const Settings from_file = settings_from_environment("http://127.0.0.1:1");
  EXPECT_EQ(from_file.access_key, "acct:user");
  EXPECT_EQ(from_file.endpoint, "http://127.0.0.1:1");
  setenv("AWS_PROFILE", "nobody", 1);
  EXPECT_THROW(settings_from_environment(), vxavi::Failure);
  unsetenv("AWS_PROFILE");
  unsetenv("AWS_SHARED_CREDENTIALS_FILE");
  setenv("AWS_ACCESS_KEY_ID", saved_key.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", saved_secret.c_str(), 1);
}
