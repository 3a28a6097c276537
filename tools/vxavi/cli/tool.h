// Shared pieces of the vxavi commands: the failure type, option records and the command entry
// points that main.cpp wires to the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "cli/clip_times.h"
#include "tool_surface.h"

namespace vxavi {

// A runtime failure with the message the user sees (exit status 1).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exit status of an export whose segments an object store did not give (no answer, or a
// refusal): a caller may try again later, where exit status 1 says the clip cannot be made.
constexpr int kExitStorageFailed = 3;

// Prints "vxavi: warning: ..." on standard error.
void warn(const std::string &message);

// A path's extension from its last dot, in lower case (".mp4"); empty without one.
std::string lower_extension(const std::string &path);

// Warns of the bytes a command's stream reader stepped over because they are no record: the first
// few runs by position, then the whole count.
void warn_skipped(const SkipTally &skipped);

// Audio packet counts by kind name, as the summaries show them: "G.711 A-law (12 packets), ...".
std::string audio_packets_text(const std::map<std::string, uint64_t> &packets);

struct SegmentEntry;

struct RecordOptions {
  std::string input;   // "-" for standard input
  std::string output;
  std::size_t piece_size = 65536;
  uint64_t split_size = 0;  // 0: one file, the library's own limit applies
  bool fill_gaps = true;    // empty frames for the frame slots the camera skipped
  bool quiet = false;       // errors only
  bool overwrite = false;
  // Cut by the wall clock: output is a name pattern then (%Y %m %d %H %M %S).
  int64_t segment_ms = 0;   // 0: not cut by the clock
  int64_t start_ms = -1;    // wall clock of the first frame; < 0: when it arrives
  std::string index;        // the segments' index (JSON lines); empty: none
  uint64_t keep_count = 0;  // removal rules for old segments (0: none)
  uint64_t keep_bytes = 0;
  int64_t keep_ms = 0;
  bool json = false;        // the summary as one JSON object
  // Object storage: each closed segment goes to s3://BUCKET/PREFIX (empty: none).
  std::string s3;
  std::string s3_endpoint;  // empty: AWS_ENDPOINT_URL
  bool keep_local = false;  // keep the local copy of a stored segment
  uint64_t spool_max = 0;   // bytes waiting for the bucket at most (0: no limit)
  uint64_t s3_cache = 0;    // bytes of stored segments' local copies kept (0: none, unless keep_local)
  // Set by run_record for --s3: told of a segment as it closes (may name its object; false
  // refuses it: the file goes and no line is written), then given it with its index line just
  // before the line is written.
  std::function<bool(SegmentEntry &entry, const std::string &path)> segment_closing;
  std::function<void(const SegmentEntry &entry, const std::string &path, const std::string &line)> segment_closed;
  // A live source (serve): every segment's first frame is put at the clock again (the stamps
  // time only the frames within a segment, so a camera clock that runs fast or slow never adds
  // up), and each record goes to the file as it arrives, none held back for a group, so that a
  // process killed loses at most the library's last second. No --split-size then.
  bool live = false;
};
// A file a recording closed (output/splitting_writer.h), and what is called with each, on the
// recording's thread, right after the file is closed and complete on disk (and a segment's index
// line written and the --keep rules applied): it may read, copy or upload the file; removing it
// is for the --keep rules. An exception it throws ends the recording as a write error does.
struct ClosedFile;
using ClosedHook = std::function<void(const ClosedFile &file)>;
int run_record(const RecordOptions &o, const ClosedHook &on_closed = {});

struct ExportOptions {
  std::string input;   // "-" for standard input
  std::string output;  // .mp4, .mkv, or "-": Matroska on standard output
  std::string audio;   // "aac", "pcm", "none"; empty: AAC in MP4, PCM in Matroska
  ClipBound from;      // where the clip starts (the key frame at or before it) and ends
  ClipBound to;
  std::string frame_order = "auto";      // "auto" (picture order counts), "stamps", "decode"
  std::string audio_placement = "auto";  // "auto", "stamps", "arrival"
  double fps = 0;      // an AVI input's frame rate; 0: the one in its header
  bool overwrite = false;
  bool quiet = false;
  bool json = false;   // the summary as one JSON object
  // The first frame's wall clock (--start-time; < 0: not known) and its offset from UTC in
  // minutes, at which HH:MM:SS of --from/--to is read.
  int64_t start_ms = -1;
  int start_offset_minutes = 0;
  std::string s3_endpoint;    // input s3://BUCKET/PREFIX: the S3 server (empty: AWS_ENDPOINT_URL)
};
int run_export(const ExportOptions &o);

struct InspectOptions {
  std::string input;
  bool json = false;
  std::string svg;  // empty: no timeline
  bool overwrite = false;  // of the SVG file
};
int run_inspect(const InspectOptions &o);

struct RepairOptions {
  std::string input;
  std::string output;
  double fps = 0;  // 0: from the recorded audio's length, else 25
  bool overwrite = false;
  std::string index;  // add the rebuilt file to this segment index
  // Where the summary goes; nullptr: nowhere (serve, whose standard output is its own and whose
  // cameras repair from their own threads).
  std::FILE *report = stdout;
  // With index, for a recording tiered to a bucket (as RecordOptions' hooks): told of the rebuilt
  // segment before its line is written (may name its object; false: it stays local only), then
  // with the line before it is appended (it is queued for the bucket there).
  std::function<bool(SegmentEntry &entry, const std::string &path)> segment_closing;
  std::function<void(const SegmentEntry &entry, const std::string &path, const std::string &line)> segment_closed;
};
int run_repair(const RepairOptions &o);

struct MkstreamOptions {
  std::string video;
  std::string audio;        // empty: video only
  std::string audio_codec = "pcma";
  double fps = 25.0;
  uint32_t start_time = 0;  // 90 kHz ticks of the first packet
  std::string output;       // "-" for standard output
  bool overwrite = false;
};
int run_mkstream(const MkstreamOptions &o);

struct VoiceOptions {
  std::string mode;          // encode/decode: a mode name or number; transcode: a selector
  int frame_samples = 0;     // 0: the mode's default
  std::string input;
  std::string output;
  bool overwrite = false;
};
int run_encode(const VoiceOptions &o);
int run_decode(const VoiceOptions &o);
int run_transcode(const VoiceOptions &o);

}  // namespace vxavi
