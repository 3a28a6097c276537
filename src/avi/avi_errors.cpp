/*
 * Keeps the writer's last error code for each thread and turns a code into its fixed text by
 * direct table lookup.
 */
#include "avi/avi_errors.h"

namespace vx::avi {

thread_local int32_t AVI_last_error = AVI_ERR_NONE;

// Entry order must match the AviError values, since the code is the index: 5 gives the
// index-writing text. A missing string would still compile and leave a null pointer at the end.
const char *const AVI_error_texts[kAviErrorCount] = {
    "VX_AVI - No Error",
    "VX_AVI - AVI file size limit reached",
    "VX_AVI - Error opening AVI file",
    "VX_AVI - Error reading from AVI file",
    "VX_AVI - Error writing to AVI file",
    "VX_AVI - Error writing index (file may still be useable)",
    "VX_AVI - Error closing AVI file",
    "VX_AVI - Operation (read/write) not permitted",
    "VX_AVI - Out of memory (malloc failed)",
    "VX_AVI - Not an AVI file",
    "VX_AVI - AVI file has no header list (corrupted?)",
    "VX_AVI - AVI file has no MOVI list (corrupted?)",
    "VX_AVI - AVI file has no video data",
    "VX_AVI - operation needs an index",
    "VX_AVI - Unknown Error",
};

const char *AVI_error_text(int32_t code) {
  // Checked before indexing because any int32_t can arrive: -1 and 15 both give entry 14.
  if (code < 0 || code >= kAviErrorCount) return AVI_error_texts[AVI_ERR_UNKNOWN];
  return AVI_error_texts[code];
}

}  // namespace vx::avi
