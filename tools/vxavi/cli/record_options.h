// record's options checked against each other, once: main.cpp reports a problem as a usage
// error, run_record (for callers that fill the options themselves) as a failure, with the same
// words.
#pragma once

#include <string>

namespace vxavi {

struct RecordOptions;

struct OptionProblem {
  std::string option;   // the option at fault ("--keep", "OUT"); empty when there is none
  std::string message;  // what is wrong with it
  explicit operator bool() const { return !option.empty(); }
};

// The first problem with the options, or none.
OptionProblem record_options_problem(const RecordOptions &o);

// Throws Failure ("OPTION: MESSAGE") for a problem.
void check_record_options(const RecordOptions &o);

}  // namespace vxavi
