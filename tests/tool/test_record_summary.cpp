// record's summary (tools/vxavi/reports/record_summary.h) from outcomes set here: what the stream
// carried and the file lacks is said in either form of the summary; a recording that reached no
// file fails and leaves no file; a stop signal is said with what was kept; the JSON is JSON.
// Each report runs in a child, whose standard output and error are files read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/byte_source.h"
#include "input/record_source.h"
#include "reports/record_summary.h"
#include "support/camera_stream.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string text_of(const std::string &path) {
  const Bytes b = vxtest::read_file(path);
  return std::string(b.begin(), b.end());
}

// A stream of 20 video packets and 20 audio packets, read to its end.
std::string stream_file() {
  Bytes s = vxtest::marker_record(true);
  for (uint32_t i = 0; i < 20; ++i) {
    vxtest::append(s, vxtest::video_packet(i * 3600, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}));
    vxtest::append(s, vxtest::audio_packet(1, Bytes(320, 0xd5)));
  }
  const std::string path = vxtest::temp_path("summary.stream");
  vxtest::write_file(path, s);
  return path;
}

struct Reported {
  int status = -1;  // the exit status report_record returned; 90 when it threw
  std::string out, err;
};

// report_record in a child for a file that holds frames video frames and chunks audio chunks of
// the stream's.
Reported report(bool json, uint64_t frames, uint64_t chunks, const std::string &library_output, int stopped_by,
                const std::string &avi) {
  Reported r;
  const std::string out = vxtest::temp_path("summary.out"), err = vxtest::temp_path("summary.err");
  const std::string in = stream_file();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    int code = 90;
    try {
      vxavi::ByteSource bytes(in);
      vxavi::RecordSource source(bytes);
      while (source.next_record()) {
      }
      vxavi::RecordOptions options;
      options.input = in;
      options.output = avi;
      options.json = json;
      std::vector<vxavi::ClosedFile> files(1);
      files[0].path = avi;
      files[0].stats.video_frames = 20;
      files[0].stats.first_time = 0;
      files[0].stats.last_time = 19 * 3600;
      files[0].stats.in_file.video_frames = frames;
      files[0].stats.in_file.audio_chunks = chunks;
      files[0].stats.in_file.audio_bytes = chunks * 640;
      const vxavi::RecordOutcome outcome{source, files, nullptr, nullptr, "H.264", library_output, false, stopped_by};
      code = vxavi::report_record(options, outcome);
    } catch (const vxavi::Failure &f) {
      std::fprintf(stderr, "FAILURE: %s\n", f.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = text_of(out);
  r.err = text_of(err);
  return r;
}

TEST(RecordSummary, WhatTheFileLacksIsSaidInEitherForm) {
  struct Case {
    const char *what;
    uint64_t frames, chunks;
    std::string library_output;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"everything", 20, 20, "", {}},
      {"frames and chunks missing", 17, 15, "",
       {"vxavi: warning: 3 of the 20 video frames are not in the file",
        "vxavi: warning: 5 of the 20 audio packets are not in the file"}},
      {"the library's overruns", 20, 20, "stream_demux.cpp:35 BUFFER OVERRUN\nstream_demux.cpp:35 BUFFER OVERRUN\n",
       {"BUFFER OVERRUN", "vxavi: warning: 2 buffer overruns: stream data was lost"}},
  };
  for (const bool json : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (json ? ", --json" : ""));
      const std::string avi = vxtest::temp_path("summary.avi");
      vxtest::write_file(avi, {1});
      const Reported r = report(json, c.frames, c.chunks, c.library_output, 0, avi);
      EXPECT_EQ(r.status, 0) << r.err;
      for (const std::string &w : c.warnings) EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
      if (c.warnings.empty()) {
        EXPECT_EQ(r.err, "");
      }
      if (json) {
        const std::string file = vxtest::temp_path("summary.json");
        vxtest::write_file(file, Bytes(r.out.begin(), r.out.end()));
        std::string fields;
        ASSERT_EQ(vxtest::run_command("python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
                                      "print(d[\"video\"][\"frames\"], d[\"overruns\"], d[\"files\"][0][\"frames\"])' '" +
                                          file + "'",
                                      &fields),
                  0)
            << r.out;
        const std::size_t overruns = c.library_output.empty() ? 0 : 2;
        EXPECT_EQ(fields, std::to_string(c.frames) + " " + std::to_string(overruns) + " " + std::to_string(c.frames) + "\n");
      } else {
        EXPECT_NE(r.out.find("video:      " + std::to_string(c.frames) + " frames"), std::string::npos) << r.out;
      }
      EXPECT_TRUE(vxtest::file_exists(avi));
    }
  }
}

// Nothing of the stream in the file: a failure that says so, and the file made goes; a stop signal
// is said with what was kept, in the exit status too.
TEST(RecordSummary, NothingRecordedFailsAndAStopIsSaid) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    const std::string avi = vxtest::temp_path("nothing.avi");
    vxtest::write_file(avi, {1});
    const Reported none = report(json, 0, 0, "", 0, avi);
    EXPECT_EQ(none.status, 90);
    EXPECT_NE(none.err.find("FAILURE: none of the 20 video frames and 20 audio packets of "), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("reached the file (0 buffer overruns in the library); nothing recorded"), std::string::npos)
        << none.err;
    EXPECT_FALSE(vxtest::file_exists(avi));

    const std::string kept = vxtest::temp_path("stopped.avi");
    vxtest::write_file(kept, {1});
    const Reported stopped = report(json, 20, 20, "", SIGINT, kept);
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_NE(stopped.err.find("vxavi: stopped by SIGINT: 20 video frames and "), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find(" bytes of input recorded into " + kept + ", closed\n"), std::string::npos) << stopped.err;
    EXPECT_TRUE(vxtest::file_exists(kept));
  }
}

}  // namespace
