/*
 * Tests the options in a fixed order and returns the first problem: sizes, then what needs --s3,
 * then what needs --segment-time, and last the name pattern. check_record_options throws that same
 * result as a Failure.
 */
#include "cli/record_options.h"

#include "cli/tool.h"
#include "cli/wall_time.h"
#include "output/splitting_writer.h"
#include "output/splitting_writer.h"

namespace vxavi {

OptionProblem record_options_problem(const RecordOptions &o) {
  if (o.piece_size < 1 || o.piece_size > 0x7FFFFFFF)
    return {"--piece-size", "must be 1 to 2147483647: " + std::to_string(o.piece_size)};
  // 0 passes because it means no splitting; 1 to 65535 are refused.
  if (o.split_size != 0 && (o.split_size < 65536 || o.split_size > kLibraryLimit))
    return {"--split-size", "must be 65536 to 2000000000 bytes: " + std::to_string(o.split_size)};
  // An option counts as given when it differs from its default of false, zero or empty.
  if (o.s3.empty())
    for (const auto &[given, name] : {std::pair{o.keep_local, "--keep-local"}, std::pair{o.spool_max != 0, "--spool-max"},
                                      std::pair{o.s3_cache != 0, "--s3-cache"},
                                      std::pair{!o.s3_endpoint.empty(), "--s3-endpoint"}})
      if (given) return {name, "needs --s3 (it applies to segments stored in a bucket)"};
  if (o.segment_ms == 0) {
    // Tested ahead of the list, so --s3 with --keep but no --segment-time names --s3.
    if (!o.s3.empty()) return {"--s3", "needs --segment-time (the bucket stores segments)"};
    // Each names what was given, not the first of the list.
    for (const auto &[given, name] : {std::pair{!o.index.empty(), "--index"}, std::pair{o.keep_count != 0, "--keep"},
                                      std::pair{o.keep_bytes != 0, "--keep-size"}, std::pair{o.keep_ms != 0, "--keep-time"}})
      if (given) return {name, "needs --segment-time (it applies to the segments of a recording cut by the clock)"};
    return {};
  }
  // Reached only when cutting by the clock, since otherwise the output is a plain file name and
  // not a pattern.
  const std::string bad = check_name_pattern(o.output);
  if (!bad.empty()) return {"OUT", "the name pattern '" + o.output + "' cannot be used: " + bad};
  return {};
}

void check_record_options(const RecordOptions &o) {
  if (const OptionProblem p = record_options_problem(o)) throw Failure(p.option + ": " + p.message);
}

}  // namespace vxavi
