// Standard output as every command ends with it: a summary that did not reach it (a full disk, a
// closed pipe, /dev/full) is a failure, whatever the command itself made of its work.
#pragma once

namespace vxavi {

// Flushes standard output. When that or any earlier write to it failed, says so on standard error
// ("vxavi: error: cannot write standard output: REASON") and returns 1; else status.
int finish_standard_output(int status);

}  // namespace vxavi
