// vxavi: records camera streams into AVI files, repairs recordings that were never closed, builds
// camera streams, and encodes, decodes and transcodes voice frames, all with the VX_AVI library.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "output/output_guard.h"
#include "cli/record_options.h"
#include "cli/sizes.h"
#include "cli/standard_output.h"
#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/voice_modes.h"
#include "commands/serve_module.h"
#include "vx_avi/voice.h"

namespace vxavi {

namespace {

// Builds the text that --version prints: the tool's version, then the library's and the voice
// codec's in parentheses. The buffer has the size the voice API names for this text and starts
// zeroed.
std::string version_text() {
  char voice[VOICE_VERSION_TEXT_SIZE] = {};
  QV_VOICE_GetVersion(voice);
  return std::string("vxavi ") + VXAVI_VERSION + " (VX_AVI " + VXAVI_VERSION + ", " + voice + ")";
}

// --split-size: a byte count (its range is checked with the other options of record).
uint64_t parse_size(const std::string &text) {
  // An unreadable count is thrown as a CLI::ValidationError, which is a CLI::ParseError, so main's
  // first catch prints it and exits 2 as for any other usage error.
  const std::optional<uint64_t> bytes = parse_byte_count(text);
  if (!bytes) throw CLI::ValidationError("--split-size", "not a byte count: " + text + " (" + kSizeUnitsHelp + ")");
  return *bytes;
}

// --segment-time, --keep-time: "90", "90s", "15m", "1h".
int64_t parse_duration(const std::string &option, const std::string &text) {
  // The option's name is a parameter because --segment-time and --keep-time share this function,
  // and the error has to name the one that was mistyped.
  const std::optional<int64_t> ms = parse_duration_ms(text);
  if (!ms) throw CLI::ValidationError(option, "not a duration: " + text + " (a whole number of s, m, h or d: 90, 90s, 15m, 1h)");
  return *ms;
}

// Parses --start-time for record and export. Export passes offset_minutes because it reads bare
// times of day at that offset; record leaves it null and keeps the instant alone. The offset is
// stored before the check, but a bad text throws, so no caller goes on with it.
int64_t parse_start_time(const std::string &text, int *offset_minutes = nullptr) {
  int offset = 0;
  const std::optional<int64_t> ms = parse_iso8601_ms(text, offset);
  if (offset_minutes != nullptr) *offset_minutes = offset;
  if (!ms)
    throw CLI::ValidationError("--start-time", "not an ISO 8601 time with an offset: " + text +
                                                   " (for example 2026-12-26T10:00:01Z or 2026-12-26T11:00:01+01:00)");
  return *ms;
}

// Has no final period: set_notes adds it, and record and export first append their signal statuses
// (", 130 stopped by SIGINT, ...") to this text.
constexpr const char *kExitStatus = "Exit status: 0 success, 1 failure, 2 usage error";

// Every command's help ends alike: its notes, then the exit status.
void set_notes(CLI::App *command, const std::string &notes, const std::string &exit_status = kExitStatus) {
  // Notes "A." give "A.", a line break and the exit status with a period after it; empty notes
  // give the status line alone. Callers therefore pass an exit_status without a period of its own.
  command->footer((notes.empty() ? "" : notes + "\n") + exit_status + ".");
}

// Mode and selector names are checked while parsing, so that a wrong one is a usage error.
CLI::Validator mode_check(const ModeInfo &(*find)(const std::string &)) {
  // Wraps a lookup that throws Failure into a CLI11 validator, whose contract is an empty string
  // for a good value and the error message for a bad one. The entry found is dropped and the text
  // is left as typed, so the options keep the name or number and not the entry. The same wrapper
  // serves find_mode and find_selector.
  return CLI::Validator(
      [find](std::string &text) {
        try {
          find(text);
          return std::string();
        } catch (const Failure &e) {
          return std::string(e.what());
        }
      },
      "NAME|NUMBER");
}

}  // namespace

}  // namespace vxavi

// Runs in three stages. First every command's options are declared and bound to a local options
// struct; then the command line is parsed, and texts that need converting or checking against each
// other are handled; last the one chosen command runs. Errors of the second stage are usage errors
// (exit 2), a Failure or other standard exception of the third exits 1, and otherwise the
// command's own result passes through finish_standard_output to become the exit status.
int main(int argc, char **argv) {
  using namespace vxavi;
  CLI::App app{"vxavi: camera stream recording to AVI and voice coding with the VX_AVI library"};
  // Exactly one command must be given, which the dispatch at the end relies on: it tests the
  // commands in turn and returns at the first that was parsed.
  app.require_subcommand(1);
  // CLI11 reports --version, like --help, by throwing a ParseError whose exit code is 0; the catch
  // after the parsing keeps that 0.
  app.set_version_flag("--version", version_text());
  app.footer(std::string("Run 'vxavi COMMAND --help' for a command's options.\n") + kExitStatus +
             " (record: 130 or 143 when stopped by SIGINT or SIGTERM).");

  // CLI11 keeps references to the bound variables and writes them during app.parse, so this struct
  // and those below must live in main's scope until the parse is done. A field whose option is
  // absent keeps the struct's initial value.
  serve::ServeOptions srv;
  auto *serve_cmd = app.add_subcommand("serve", "Record many network cameras in one process, reconnecting each on its own, "
                                                "with status over HTTP");
  serve_cmd->add_option("CONFIG", srv.config, "TOML configuration (see the README: storage, http, keep_free, [camera.NAME])");
  serve_cmd->add_option("--storage", srv.storage, "folder of the cameras' files: DIR/NAME/%Y-%m-%d/%H%M%S.avi and DIR/NAME/index.jsonl");
  // A vector option in CLI11 takes as many values as follow it. With expected(1) each --camera
  // takes one, so in "--camera a=- site.toml" the second word is still CONFIG; TakeAll then
  // collects the values of repeated --camera options instead of refusing the repetition.
  serve_cmd->add_option("--camera", srv.cameras, "NAME=SOURCE: tcp://HOST:PORT (connect), listen://ADDR:PORT (the camera "
                                                 "connects), a camera stream file, or - (standard input); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Unlike record's, the durations and sizes of serve are not converted in main: run_serve_command
  // gets them as they were bound here, beside the CONFIG file's name.
  serve_cmd->add_option("--segment-time", srv.segment_time, "segment length (90s, 15m, 1h; default 15m)");
  serve_cmd->add_option("--pattern", srv.pattern, "file names below DIR/NAME (default %Y-%m-%d/%H%M%S.avi)");
  serve_cmd->add_option("--watchdog", srv.watchdog, "a connection without a whole video record this long is dead (default 10s)");
  serve_cmd->add_option("--viewers", srv.viewers, "live viewers of each camera at a time (default 8; more get 503)");
  serve_cmd->add_option("--keep-free", srv.keep_free, "bytes the storage's file system keeps free (the oldest segments go first)");
  serve_cmd->add_option("--http", srv.http, "ADDR:PORT of the status server (default 127.0.0.1:8080; beyond loopback "
                                            "only with --http-token-file)");
  serve_cmd->add_option("--s3", srv.s3, "store each camera's closed segments in s3://BUCKET/PREFIX (PREFIX/NAME/..., "
                                       "the index lines under PREFIX/NAME/index/), then remove the local files; the "
                                       "keep rules apply to the objects");
  serve_cmd->add_option("--s3-endpoint", srv.s3_endpoint, "the S3 server (default: AWS_ENDPOINT_URL, else AWS)");
  serve_cmd->add_option("--http-token-file", srv.http_token_file, "file holding the token every HTTP request must carry "
                                                                  "(Authorization: Bearer TOKEN)");
  serve_cmd->add_flag("--check", srv.check, "read and check the configuration, say what it records, and exit");
  set_notes(serve_cmd,
            "Each camera reconnects on its own with a backoff (1 s doubling to 30 s, with jitter); every outage\n"
            "is a line in its index. SIGINT or SIGTERM closes every segment and exits 0. A segment a killed run\n"
            "left unclosed is repaired into the index at the next start. GET /api/cameras and GET /metrics.");

  RecordOptions rec;
  // These options are taken as text first and converted after app.parse. An empty text stands for
  // an option that was not given, and the matching field of rec then keeps its default.
  std::string split_text, segment_text, start_text, keep_size_text, keep_time_text;
  auto *record = app.add_subcommand("record", "Record a camera stream file (or '-' for standard input) into an AVI file");
  record->add_option("IN", rec.input, "camera stream file, or - for standard input")->required();
  record->add_option("OUT", rec.output, "AVI file to write (a file: its header and index are written last); with "
                                         "--segment-time a name pattern such as %Y-%m-%d/cam-%H%M%S.avi")
      ->required()
      ->check(CLI::Validator(
          [](std::string &text) {
            // The validator runs during the parse, so a wrong OUT is refused with exit 2 before
            // run_record is called and before it could create a file.
            if (text == "-")
              return std::string("an AVI file cannot go to standard output: its header and index are "
                                 "written at the end, which needs a file that can be rewound; name a file");
            const std::string ext = lower_extension(text);
            // Containers that export writes are pointed out by name: for "a.mp4" the message says
            // "not mp4", as substr(1) drops the dot, and suggests the export command with the same
            // output name. Other extensions pass this check.
            if (ext == ".mp4" || ext == ".mkv")
              return "record writes AVI files, not " + ext.substr(1) + "; 'vxavi export IN " + text +
                     "' writes MP4 and Matroska";
            return std::string();
          },
          ""));
  record->add_option("--piece-size", rec.piece_size,
                     "the most bytes handed to the library per write call (1 to 2147483647): a file is read in "
                     "pieces of this size; from a pipe or standard input whatever has arrived goes on at once, "
                     "never waiting to fill a piece")
      ->capture_default_str();
  record->add_option("--split-size", split_text,
                     "start a new file (OUT-001.avi, OUT-002.avi, ...) before one would pass BYTES "
                     "(65536 to 2000000000; units " + std::string(kSizeUnitsHelp) + "); every new file begins at "
                     "a key frame with the stream's parameter sets (SPS and PPS; H.265 also VPS), so a file grows "
                     "past BYTES when a group of pictures is longer. To keep files under BYTES the current group "
                     "of pictures is held in memory until the next key frame: a kill loses it");
  record->add_option("--segment-time", segment_text,
                     "cut the recording by the wall clock into segments of DURATION (90, 90s, 15m, 1h): each "
                     "starts at the first key frame at or after a multiple of it since local midnight, named by "
                     "OUT's %Y %m %d %H %M %S (and %%) for its first frame; folders are made. Frames go into the "
                     "segment as they come");
  record->add_option("--start-time", start_text,
                     "wall clock of the first frame, ISO 8601 with an offset or Z (default: when it arrives); "
                     "later frames follow by their stamps");
  record->add_option("--index", rec.index, "append one JSON line per closed segment to FILE (file, start, end, "
                                           "frames, key_frames, audio_seconds, bytes, first_stamp, last_stamp)");
  // Counts from 1 to 1099511627776 (2 to the 40th) are taken. Zero is refused here, so --keep 0 is
  // a usage error and not a request to remove every segment.
  record->add_option("--keep", rec.keep_count, "after each segment, remove the oldest segments of this recording "
                                               "beyond the newest N")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  record->add_option("--keep-size", keep_size_text, "likewise while this recording's segments hold more than BYTES");
  record->add_option("--keep-time", keep_time_text, "likewise for segments that ended more than DURATION ago");
  record->add_option("--s3", rec.s3, "store each closed segment in the bucket at s3://BUCKET/PREFIX (under PREFIX/ + "
                                     "its name, its index line under PREFIX/index/), verified, then remove the local "
                                     "file; the --keep rules apply to the objects. Needs --segment-time and --index "
                                     "(the upload journal FILE.uploads lives beside it)");
  record->add_option("--s3-endpoint", rec.s3_endpoint, "the S3 server (default: AWS_ENDPOINT_URL, else AWS)");
  record->add_flag("--keep-local", rec.keep_local, "keep the local copy of each stored segment");
  // Declared in main's scope like the texts above, because app.parse writes to it much later;
  // moving it into an inner block would leave the option with a dangling reference.
  std::string spool_max_text;
  record->add_option("--spool-max", spool_max_text, "refuse new segments while more than BYTES wait for the bucket "
                                                   "(what waits is never deleted)");
  std::string s3_cache_text;
  record->add_option("--s3-cache", s3_cache_text, "keep the local copies of stored segments up to SIZE bytes in all "
                                                 "(the oldest go first; clips read them instead of the bucket)");
  record->add_flag("--json", rec.json, "print the summary as one JSON object");
  // The "!" makes --no-fill-gaps a negated name of the same flag: it stores false in rec.fill_gaps
  // where --fill-gaps stores true. With neither given, the field's initial value stands.
  record->add_flag("--fill-gaps,!--no-fill-gaps", rec.fill_gaps,
                   "an empty frame for every frame slot the camera skipped (an interval of 1.5 x the "
                   "usual one or more, up to 10 minutes; a longer jump is reported, not filled), so that the "
                   "video keeps step with the audio (default: on)");
  record->add_flag("-q,--quiet", rec.quiet, "print nothing but errors (no progress, summary or warnings)");
  add_overwrite_flag(*record, rec.overwrite);
  set_notes(record,
            "A summary goes to standard output; warnings and errors to standard error. Ctrl-C (SIGINT) or\n"
            "SIGTERM closes the recording, which stays playable; a second signal ends vxavi at once.\n"
            "Segments: the wall clock follows the stream's stamps from the first frame on, so a stream read\n"
            "faster than real time is named by its own time. Only segments this recording made (listed in\n"
            "its index or made by this run, and named by the pattern) are ever removed by --keep rules.",
            std::string(kExitStatus) + ", 130 stopped by SIGINT, 143 stopped by SIGTERM");

  ExportOptions ex;
  auto *exp = app.add_subcommand("export", "Export a camera stream to MP4 or Matroska with its own frame times");
  // CLI11 fills positionals in the order they are declared, so IN must stay ahead of OUT; the
  // named option declared between them does not disturb that order. The same holds for the two
  // positionals of the other commands.
  exp->add_option("IN", ex.input, "camera stream file, AVI recording, - for a camera stream on standard input, or the "
                                  "INDEX.jsonl of a recording cut by record --segment-time (a clip by wall-clock time "
                                  "from its segments), or s3://BUCKET/PREFIX where record --s3 stored them (the clip "
                                  "read by ranged GETs of only the chunks it needs)")
      ->required();
  exp->add_option("--s3-endpoint", ex.s3_endpoint, "the S3 server of an s3:// input, or of an index whose segments left the disk for a "
                                                      "bucket (default: AWS_ENDPOINT_URL)");
  exp->add_option("OUT", ex.output, "OUT.mp4, OUT.mkv, or - for Matroska on standard output")
      ->required()
      ->check(CLI::Validator(
          [](std::string &text) {
            const std::string ext = lower_extension(text);
            return text == "-" || ext == ".mp4" || ext == ".mkv" ? std::string()
                                                                : "OUT must end in .mp4 or .mkv, or be -";
          },
          "FILE"));
  exp->add_option("--audio", ex.audio, "audio in the output: aac, pcm (16-bit, Matroska only) or none "
                                       "(default: AAC in MP4, PCM in Matroska)")
      ->check(CLI::IsMember({"aac", "pcm", "none"}));
  // The bounds stay text during the parse because they come in several forms (seconds, a full
  // time, a time of day); parse_clip_bound sorts them out afterwards into ex.from and ex.to.
  std::string from_text, to_text;
  exp->add_option("--from", from_text, "where the clip starts: seconds from the stream's first frame, or a wall-clock "
                                          "time (ISO 8601 with an offset, or HH:MM:SS on the day of the stream's start or "
                                          "of the index's first segment, read at --start-time's offset or the index's, "
                                          "not in this machine's time zone) with --start-time or an index; for an index, "
                                          "seconds count from its first segment (of a bucket, the first it lists); the clip "
                                          "starts at the key frame at or before it (the summary says so; at an open "
                                          "group's, the leading pictures that refer to the group before are left out and "
                                          "counted); past the stream's end is an error");
  exp->add_option("--to", to_text, "where the clip ends, likewise; pictures just past it that show before its last "
                                   "one are kept, so that the clip ends in display order");
  std::string export_start_text;
  exp->add_option("--start-time", export_start_text, "wall clock of the stream's first frame, ISO 8601 with an offset or "
                                                    "Z: --from/--to may then be times, and the MP4 gets its creation_time");
  exp->add_flag("--json", ex.json, "print the summary as one JSON object");
  // The range keeps zero and negative rates out: the lowest rate, 0.001, means 1000 seconds per
  // frame, the highest one microsecond. Repair and mkstream use the same limits.
  exp->add_option("--fps", ex.fps, "frame rate of an AVI recording as input (default: the one in its header)")
      ->check(CLI::Range(0.001, 1000000.0));
  exp->add_option("--frame-order", ex.frame_order,
                  "display order of the pictures: auto (their picture order counts; the stamps, sorted, go to "
                  "the pictures in that order), stamps (each picture at its own stamp, taken as its presentation "
                  "time) or decode (as they arrive)")
      ->check(CLI::IsMember({"auto", "stamps", "decode"}))
      ->capture_default_str();
  exp->add_option("--audio-placement", ex.audio_placement,
                  "where audio packets go: auto (by their stamps, by arrival once those repeat or disagree with "
                  "the video's), stamps or arrival (one after the other from where the video was)")
      ->check(CLI::IsMember({"auto", "stamps", "arrival"}))
      ->capture_default_str();
  exp->add_flag("-q,--quiet", ex.quiet, "print nothing but errors (no progress, summary or warnings)");
  add_overwrite_flag(*exp, ex.overwrite);
  set_notes(exp, "Video frames keep their 90 kHz stamps (relative to the clip's first frame), shown in the order\n"
                 "of their picture order counts; audio is decoded and placed by its stamps (by its arrival when\n"
                 "they repeat or disagree with the video's). Ctrl-C (SIGINT) or SIGTERM finishes the file, which\n"
                 "stays playable; a second signal ends vxavi at once and removes it. OUT - writes Matroska as the\n"
                 "input arrives, for example\n"
                 "'camera | vxavi export - - | ffplay -'. The summary goes to standard output (standard error\n"
                 "when OUT is -).",
            std::string(kExitStatus) + ", 130 stopped by SIGINT, 143 stopped by SIGTERM");

  InspectOptions ins;
  auto *inspect = app.add_subcommand("inspect", "Show what a camera stream or an AVI recording holds");
  // ExistingFile alone would refuse "-", as no file of that name need exist, so the validator lets
  // it through first and hands any other text on. An empty string from either path means the value
  // is accepted.
  inspect->add_option("IN", ins.input, "camera stream or AVI file, or - for standard input")
      ->required()
      ->check(CLI::Validator([](std::string &text) { return text == "-" ? std::string() : CLI::ExistingFile(text); },
                             "FILE"));
  inspect->add_flag("--json", ins.json, "print the report as one JSON object (the same fields as the text)");
  inspect->add_option("--svg", ins.svg, "draw a camera stream as an SVG timeline into FILE (- for standard output; the report then goes to standard error)");
  add_overwrite_flag(*inspect, ins.overwrite);
  set_notes(inspect, "Stream gaps are intervals of 1.5 x the usual one or more (the median of the recent intervals),\n"
                     "as record fills them; a jump of more than 10 minutes is a discontinuity. IN - reads standard input.");

  RepairOptions rep;
  auto *repair = app.add_subcommand("repair", "Rebuild header and index of a recording that was never closed");
  // The input must exist and cannot be standard input: "-" would be looked up as a file name. The
  // same applies to mkstream's --video and --audio.
  repair->add_option("BROKEN", rep.input, "recording with a zero header (or a finished one)")
      ->required()->check(CLI::ExistingFile);
  repair->add_option("FIXED", rep.output, "AVI file to write")->required();
  repair->add_option("--fps", rep.fps, "frame rate of the rebuilt file (default: measured from the recorded "
                                      "audio's length, the nearest usual rate within 4%; 25 without audio)")
      ->check(CLI::Range(0.001, 1000000.0));
  repair->add_option("--index", rep.index, "add the rebuilt file to this segment index (of record --index), as "
                                          "the segment a killed recorder could not list");
  add_overwrite_flag(*repair, rep.overwrite);
  set_notes(repair, "Chunks are read from offset 2048 up to the index or a truncated last chunk; a damaged\n"
                    "chunk is skipped to the next whole video or audio chunk. Audio is declared as the\n"
                    "recording's PCM, 1 channel, 8000 Hz, 16 bits. Recovering nothing is a failure (exit 1).");

  MkstreamOptions mk;
  auto *mkstream = app.add_subcommand("mkstream", "Build a camera stream from an H.264 or H.265 file and an audio file");
  mkstream->add_option("--video", mk.video, "H.264 or H.265 Annex-B elementary stream (the codec is told from its NAL units)")->required()->check(CLI::ExistingFile);
  mkstream->add_option("--audio", mk.audio, "audio file (WAV or anything libsndfile reads), made 8 kHz mono")
      ->check(CLI::ExistingFile);
  // The pointer is kept because mk.audio_codec holds a default from the start, so its value cannot
  // tell whether the user gave the option; count() can, and the check after the parse uses it.
  auto *audio_codec = mkstream->add_option("--audio-codec", mk.audio_codec, "pcma, pcmu, g726 (16 kbit/s) or ima (with --audio)")
      ->check(CLI::IsMember({"pcma", "pcmu", "g726", "ima"}))
      ->capture_default_str();
  // The rate sets the distance of the 90 kHz stamps: 25 frames per second are 90000 / 25 = 3600
  // ticks apart.
  mkstream->add_option("--fps", mk.fps, "video frame rate for the 90 kHz time stamps")
      ->check(CLI::Range(0.001, 1000000.0))
      ->capture_default_str();
  mkstream->add_option("--start-time", mk.start_time, "time stamp of the first packet, 90 kHz ticks")
      ->capture_default_str();
  mkstream->add_option("OUT", mk.output, "camera stream file to write, or - for standard output")->required();
  add_overwrite_flag(*mkstream, mk.overwrite);
  set_notes(mkstream, "A B6 marker opens the stream and a C6 marker goes before every key frame (an IDR picture or an I picture "
                      "behind a recovery point; H.265: an IRAP picture).");

  // Each of the three voice commands has its own struct. All options are declared before it is
  // known which command runs, so a shared one would mix their bindings and initial values.
  VoiceOptions enc, dec, tra;
  const std::string modes = mode_list(codec_modes());
  auto *encode = app.add_subcommand("encode", "Encode an audio file into voice frames");
  encode->add_option("--mode", enc.mode, "codec mode, by name or number")->required()->check(mode_check(find_mode));
  // The default depends on the mode (160, or 161 for ima), so the help tells it in words instead
  // of printing the field's initial value as capture_default_str would.
  encode->add_option("--frame-samples", enc.frame_samples,
                     "samples per frame, 1 to 481 (default 160 = 20 ms; 161 for ima, whose frames "
                     "carry one sample more)")
      ->check(CLI::Range(1, VOICE_MAX_SAMPLES));
  encode->add_option("IN", enc.input, "audio file (any rate and channels; made 8 kHz mono)")->required();
  encode->add_option("OUT", enc.output, "voice frame file to write")->required();
  add_overwrite_flag(*encode, enc.overwrite);
  set_notes(encode, "Modes: " + modes + ".\nThe last frame is filled up with silence. G.711, G.726 and g726-16-alt "
                    "decoders take frames of 80 to 480 samples in steps of 80.");

  auto *decode = app.add_subcommand("decode", "Decode voice frames into a WAV file (8 kHz mono, 16 bits)");
  decode->add_option("--mode", dec.mode, "codec mode, by name or number")->required()->check(mode_check(find_mode));
  decode->add_option("IN", dec.input, "voice frame file")->required();
  decode->add_option("OUT", dec.output, "WAV file to write")->required();
  add_overwrite_flag(*decode, dec.overwrite);
  set_notes(decode, "Modes: " + modes + ".");

  auto *transcode = app.add_subcommand("transcode", "Transcode alternative voice frames into standard ones");
  // The selector goes into the same mode field that encode and decode use, but is checked with
  // find_selector: transcode takes another set of names and numbers, and a codec mode is not
  // necessarily one of them.
  transcode->add_option("--selector", tra.mode, "pcma, pcmu, dvi4, g726-16 or 97 to 100")
      ->required()
      ->check(mode_check(find_selector));
  transcode->add_option("IN", tra.input, "voice frame file")->required();
  transcode->add_option("OUT", tra.output, "voice frame file to write")->required();
  add_overwrite_flag(*transcode, tra.overwrite);
  set_notes(transcode, "Selectors: " + mode_list(transcode_selectors()) +
                           "; they read pcma-alt, pcmu-alt, dvi4-alt and g726-16-alt frames.");

  // A first word that is no option and no command is most likely a mistyped command.
  if (argc > 1 && argv[1][0] != '-') {
    // This runs before app.parse so that "vxavi recrod a.bin b.avi" gets one short line naming the
    // wrong word and exit 2. A first word that begins with "-" is left to the parser, as is an
    // empty command line.
    bool known = false;
    // The empty filter makes get_subcommands return every declared command; without an argument it
    // would return those already parsed, which are none at this point.
    for (const CLI::App *command : app.get_subcommands({}))
      if (command->get_name() == argv[1]) known = true;
    if (!known) {
      std::fprintf(stderr, "vxavi: unknown command '%s'; see vxavi --help\n", argv[1]);
      return 2;
    }
  }

  // The conversions and cross-checks stand in the same try as the parse, so that a ValidationError
  // thrown by any of them is reported and exits like an error of CLI11 itself.
  try {
    app.parse(argc, argv);
    if (!split_text.empty()) rec.split_size = parse_size(split_text);
    if (!segment_text.empty()) rec.segment_ms = parse_duration("--segment-time", segment_text);
    if (!start_text.empty()) rec.start_ms = parse_start_time(start_text);
    if (!keep_time_text.empty()) rec.keep_ms = parse_duration("--keep-time", keep_time_text);
    if (!keep_size_text.empty()) {
      const std::optional<uint64_t> bytes = parse_byte_count(keep_size_text);
      // Zero is refused as well as an unreadable text, because a limit of no bytes would leave
      // nothing to keep. --spool-max and --s3-cache follow the same rule.
      if (!bytes || *bytes == 0) throw CLI::ValidationError("--keep-size", "not a byte count: " + keep_size_text);
      rec.keep_bytes = *bytes;
    }
    if (!spool_max_text.empty()) {
      const std::optional<uint64_t> bytes = parse_byte_count(spool_max_text);
      if (!bytes || *bytes == 0) throw CLI::ValidationError("--spool-max", "not a byte count: " + spool_max_text);
      rec.spool_max = *bytes;
    }
    if (!s3_cache_text.empty()) {
      const std::optional<uint64_t> bytes = parse_byte_count(s3_cache_text);
      if (!bytes || *bytes == 0) throw CLI::ValidationError("--s3-cache", "not a byte count: " + s3_cache_text);
      rec.s3_cache = *bytes;
    }
    // Rules that join several options need the converted values, so this comes after the
    // conversions above. It is skipped for other commands, whose users never set rec and should
    // not see complaints about it.
    if (*record)
      if (const OptionProblem p = record_options_problem(rec)) throw CLI::ValidationError(p.option, p.message);
    // Parsed once here; times of day become times when the export knows the day (run_export).
    for (auto [text, bound, name] : {std::tuple{&from_text, &ex.from, "--from"}, std::tuple{&to_text, &ex.to, "--to"}}) {
      // parse_clip_bound throws Failure, which the catch after the parsing does not take, as it
      // handles CLI::ParseError alone. Rethrowing it as a ValidationError with the option's name
      // makes a bad --from or --to exit 2.
      try {
        *bound = parse_clip_bound(name, *text);
      } catch (const Failure &e) {
        throw CLI::ValidationError(name, e.what());
      }
    }
    // The offset is kept beside the instant because a bound such as 10:15:00 names no zone, and
    // export reads it at the offset given here.
    if (!export_start_text.empty()) ex.start_ms = parse_start_time(export_start_text, &ex.start_offset_minutes);
    if (audio_codec->count() > 0 && mk.audio.empty())
      throw CLI::ValidationError("--audio-codec", "--audio-codec needs --audio: there is no audio to code");
    // Two bounds can be compared here when both are seconds: --from 30 --to 10 is refused, --from
    // 10 --to 10 passes. Times of day need the day of the stream or index, which is not known
    // until the export runs.
    if (ex.from.kind == ClipBound::Kind::Seconds && ex.to.kind == ClipBound::Kind::Seconds && ex.from.seconds > ex.to.seconds)
      throw CLI::ValidationError("--from", "--from is after --to");
    // An output of "-" is Matroska, which carries PCM, so the check is for names ending in .mp4
    // alone. It needs both --audio and OUT, which no single option's validator sees.
    if (ex.audio == "pcm" && ex.output != "-" && lower_extension(ex.output) == ".mp4")
      throw CLI::ValidationError("--audio", "MP4 files carry AAC audio; use --audio aac or none, or a .mkv file");
  } catch (const CLI::ParseError &e) {
    // Help and version exit 0; every other parse error is a usage error.
    const int code = app.exit(e);
    // app.exit has printed the message or the help by now. CLI11 has a separate nonzero code for
    // each kind of error; they are folded into the 2 that the help promises.
    return code == 0 ? 0 : 2;
  }

  // A try of its own separates failures of the work (exit 1) from usage errors (exit 2). An App
  // converts to true when its command was parsed, so one of these lines is taken.
  try {
    // Every command's standard output is checked once it is done.
    if (*serve_cmd) return finish_standard_output(run_serve_command(srv));
    if (*record) return finish_standard_output(run_record(rec));
    if (*exp) return finish_standard_output(run_export(ex));
    if (*inspect) return finish_standard_output(run_inspect(ins));
    if (*repair) return finish_standard_output(run_repair(rep));
    if (*mkstream) return finish_standard_output(run_mkstream(mk));
    if (*encode) return finish_standard_output(run_encode(enc));
    if (*decode) return finish_standard_output(run_decode(dec));
    if (*transcode) return finish_standard_output(run_transcode(tra));
  } catch (const Failure &e) {
    // Standard output is buffered, so what the command printed is flushed first; otherwise the
    // error could appear ahead of it when both streams go to one terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    // Catches what the standard library throws, such as std::bad_alloc from a growing buffer, so
    // that it ends in the same form of message and exit 1 instead of std::terminate.
    std::fflush(stdout);
    std::fprintf(stderr, "vxavi: error: %s\n", e.what());
    return 1;
  }
  // require_subcommand(1) makes the parse throw when no command is given, so this return is a
  // fallback for a command declared above but missing from the dispatch.
  return 2;
}
