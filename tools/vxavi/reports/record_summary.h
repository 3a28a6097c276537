// What a recording made, said once: the summary on standard output (text, or one JSON object
// with --json) and the warnings on standard error, from the same counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/record_source.h"
#include "output/record_archive.h"
#include "output/splitting_writer.h"
#include "timing/gap_filler.h"

namespace vxavi {

struct RecordOptions;
struct RecordOutcome {
  const RecordSource &source;
  const std::vector<ClosedFile> &files;
  const SegmentRun *segments = nullptr;  // --segment-time
  const GapFiller *filler = nullptr;     // gap filling
  const char *codec = nullptr;           // the video's ("H.264"); null without video
  std::string library_output;            // the library's reports on standard output
  bool grew_past_size = false;
  int stopped_by = 0;                    // the stop signal, or 0
  const ArchiveReport *archive = nullptr;  // --s3
  bool drained = true;                   // everything queued reached the bucket
};

// Prints the summary and the warnings; returns the exit status (128 + the signal when stopped).
// When nothing reached any file the files made go again and this throws Failure, unless a stop
// signal came first.
int report_record(const RecordOptions &o, const RecordOutcome &r);

}  // namespace vxavi
