// serve's configuration: a full file read as written, and every kind of mistake named by its
// line and key.
#include <gtest/gtest.h>

#include <string>

#include "serve/config.h"

using vxavi::serve::ConfigError;
using vxavi::serve::parse_config;
using vxavi::serve::ServeConfig;
using vxavi::serve::Source;

// Hands TOML text written in the test straight to parse_config, with "serve.toml" as the name its
// messages start with. The first test takes a text that must be accepted and checks the values
// after conversion, durations in milliseconds and sizes in bytes, along with what a camera
// inherits or overrides. The second runs a table of faulty texts, each of which must throw a
// ConfigError whose message holds the expected part. The tests share no state.
TEST(ServeConfig, ReadsEveryKey) {
  // In TOML a key belongs to the last table header above it, so the storage-wide keys must come
  // before the first [camera.NAME]. door sets only its source and so shows the defaults, while
  // yard overrides them.
  const ServeConfig c = parse_config(R"(storage = "/srv/vx"
http = "0.0.0.0:8443"
http_token_file = "/etc/vxavi/token"
keep_free = "20G"
segment_time = "5m"
watchdog = 7
viewers = 4
pattern = "%Y/%m/%d/%H%M%S.avi"

[camera.door]
source = "tcp://192.168.1.20:5000"

[camera.yard]
source = "listen://0.0.0.0:6000"
segment_time = 90
keep = 100
keep_size = "1Gi"
keep_time = "30d"
audio = false
watchdog = "3s"
viewers = 12
pattern = "%H%M%S.avi"

[camera.file]
source = "-"
)",
                                     "serve.toml");
  EXPECT_EQ(c.storage, "/srv/vx");
  EXPECT_EQ(c.http, "0.0.0.0:8443");
  EXPECT_EQ(c.http_token_file, "/etc/vxavi/token");
  // G is decimal, 20 * 1000^3, while the Gi of yard's keep_size is binary, 1024^3 = 1073741824.
  EXPECT_EQ(c.keep_free, 20000000000u);
  // ASSERT rather than EXPECT: with fewer cameras the indexing below would run past the end.
  ASSERT_EQ(c.cameras.size(), 3u);
  // In the order of their names.
  ASSERT_EQ(c.cameras[0].name, "door");
  // Written last in the text, yet second here, since "file" sorts between "door" and "yard".
  ASSERT_EQ(c.cameras[1].name, "file");
  ASSERT_EQ(c.cameras[2].name, "yard");
  const auto &door = c.cameras[0];
  EXPECT_EQ(door.name, "door");
  EXPECT_EQ(door.source.kind, Source::Kind::Connect);
  EXPECT_EQ(door.source.host, "192.168.1.20");
  EXPECT_EQ(door.source.port, 5000);
  EXPECT_EQ(door.segment_ms, 5 * 60 * 1000);  // the storage-wide defaults
  // A bare number counts seconds: watchdog = 7 gives 7 * 1000.
  EXPECT_EQ(door.watchdog_ms, 7000);
  EXPECT_EQ(door.viewers, 4);
  EXPECT_EQ(door.pattern, "%Y/%m/%d/%H%M%S.avi");
  // The text sets audio only for yard, so this is the built-in default.
  EXPECT_TRUE(door.audio);
  const auto &yard = c.cameras[2];
  EXPECT_EQ(yard.source.kind, Source::Kind::Listen);
  EXPECT_EQ(yard.segment_ms, 90000);
  EXPECT_EQ(yard.keep.count, 100u);
  EXPECT_EQ(yard.keep.bytes, 1073741824u);
  // The product is 2592000000, more than a 32-bit int holds, so the multiplication has to start in
  // 64 bits.
  EXPECT_EQ(yard.keep.time_ms, int64_t{30} * 86400 * 1000);
  EXPECT_FALSE(yard.audio);
  EXPECT_EQ(yard.watchdog_ms, 3000);
  EXPECT_EQ(yard.viewers, 12);
  EXPECT_EQ(yard.pattern, "%H%M%S.avi");
  EXPECT_EQ(c.cameras[1].source.kind, Source::Kind::Stdin);
}

TEST(ServeConfig, MistakesNameTheLineAndTheKey) {
  const std::string head = "storage = \"/srv\"\n";
  struct Row {
    std::string text;
    // Rows that leave out the file and line check just the key and the reason.
    std::string expected;  // a part of the message
  };
  const Row rows[] = {
      {head + "sorage = 1\n[camera.a]\nsource = \"-\"\n", "serve.toml:2: sorage: unknown key"},
      {head + "[camera.a]\nsource = \"-\"\nsegment = \"2s\"\n", "serve.toml:4: camera.a.segment: unknown key"},
      {head + "[camera.a]\nsource = \"udp://1.2.3.4:5\"\n", "serve.toml:3: camera.a.source:"},
      {head + "[camera.a]\nsource = \"tcp://1.2.3.4\"\n", "serve.toml:3: camera.a.source: 'tcp://1.2.3.4' needs HOST:PORT"},
      {head + "[camera.a]\nsource = \"tcp://1.2.3.4:0\"\n", "needs HOST:PORT"},
      {head + "[camera.a]\nsource = \"tcp://h:70000\"\n", "needs HOST:PORT"},
      {head + "[camera.a]\nsource = 5\n", "serve.toml:3: camera.a.source: must be a string"},
      {head + "[camera.a]\nsource = \"-\"\nsegment_time = \"2x\"\n", "serve.toml:4: camera.a.segment_time: '2x' is no duration"},
      {head + "[camera.a]\nsource = \"-\"\nsegment_time = -3\n", "serve.toml:4: camera.a.segment_time: must be a positive"},
      {head + "[camera.a]\nsource = \"-\"\nkeep = -1\n", "serve.toml:4: camera.a.keep: must be a whole number"},
      {head + "[camera.a]\nsource = \"-\"\nkeep_size = \"lots\"\n", "serve.toml:4: camera.a.keep_size: 'lots' is no byte count"},
      {head + "[camera.a]\nsource = \"-\"\naudio = \"yes\"\n", "serve.toml:4: camera.a.audio: must be true or false"},
      {head + "keep_free = true\n[camera.a]\nsource = \"-\"\n", "serve.toml:2: keep_free: must be a byte count"},
      {head + "[camera.a]\n", "serve.toml:2: camera.a: has no source"},
      {head + "[camera.a]\nsource = \"-\"\nviewers = 0\n", "camera.a.viewers: must be 1 to 1000"},
      {head + "[camera.a]\nsource = \"-\"\nviewers = \"many\"\n", "serve.toml:4: camera.a.viewers: must be a whole number"},
      {head, "camera: no camera configured"},
      {"[camera.a]\nsource = \"-\"\n", "storage: missing"},
      {head + "camera = 3\n", "serve.toml:2: camera: must hold one table per camera"},
      {head + "[camera.a]\nsource = \"-\"\n[camera.a]\n", "serve.toml:4"},  // TOML itself: defined twice
      {head + "[camera.a\n", "serve.toml:2"},                               // a syntax error
      // Characters the TOML reader has no answer for (é, ж, 〇) are refused before it reads them.
      {head + "[camera.\"entr\u00e9e\"]\nsource = \"-\"\n", "serve.toml:2: the character U+00E9 cannot be read here"},
      {head + "# \u0436\n[camera.a]\nsource = \"-\"\n", "serve.toml:2: the character U+0436"},
      {head + "[camera.a]\nsource = \"-\"\npattern = \"\u3007/%H.avi\"\n", "serve.toml:4: the character U+3007"},
      {head + "[camera.\"a/b\"]\nsource = \"-\"\n", "camera.a/b: a camera name is"},
      {head + "[camera.\"..\"]\nsource = \"-\"\n", "a camera name is"},
      {head + "[camera.a]\nsource = \"-\"\npattern = \"../x/%H.avi\"\n", "camera.a.pattern: must stay inside"},
      {head + "[camera.a]\nsource = \"-\"\npattern = \"/x/%H.avi\"\n", "camera.a.pattern: must stay inside"},
      {head + "[camera.a]\nsource = \"-\"\npattern = \"%H.mp4\"\n", "camera.a.pattern: must end in .avi"},
      {head + "[camera.a]\nsource = \"-\"\npattern = \"%Q.avi\"\n", "camera.a.pattern: '%Q.avi' cannot be used"},
      {head + "[camera.a]\nsource = \"listen://0.0.0.0:7000\"\n[camera.b]\nsource = \"listen://0.0.0.0:7000\"\n",
       "camera.b.source: another camera listens on 0.0.0.0:7000"},
      {head + "[camera.a]\nsource = \"-\"\n[camera.b]\nsource = \"-\"\n", "only one camera can read standard input"},
      {head + "http = \"localhost\"\n[camera.a]\nsource = \"-\"\n", "http: 'localhost' is no ADDR:PORT"},
  };
  for (const Row &r : rows) {
    try {
      parse_config(r.text, "serve.toml");
      // Reached only when parse_config returns instead of throwing. The failure is recorded
      // without leaving the loop, so the remaining rows are still checked.
      ADD_FAILURE() << "accepted:\n" << r.text;
    } catch (const ConfigError &e) {
      EXPECT_NE(std::string(e.what()).find(r.expected), std::string::npos) << e.what() << "\nfor:\n" << r.text;
    }
  }
}
