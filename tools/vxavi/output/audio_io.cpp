/*
 * Writes the samples through libsndfile, to standard output for "-" and otherwise to a file that
 * create_output makes first and libsndfile then opens by its open_path.
 */
#include "output/audio_io.h"

#include <sndfile.h>

#include "cli/tool.h"
#include "input/audio_file.h"
#include "output/output_guard.h"

namespace vxavi {

namespace {

struct SndFile {
  SNDFILE *f = nullptr;
  ~SndFile() {
    if (f != nullptr) sf_close(f);
  }
};

}  // namespace

void write_wav_8k_mono(const std::string &path, const std::vector<int16_t> &samples, bool overwrite) {
  CreatedOutput created;
  if (path != "-") created = create_output(path, overwrite);
  SF_INFO info{};
  info.samplerate = kVoiceRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndFile out;
  out.f = sf_open(path == "-" ? "-" : created.open_path.c_str(), SFM_WRITE, &info);
  if (out.f == nullptr) throw Failure("cannot create '" + path + "': " + sf_strerror(nullptr));
  const auto n = static_cast<sf_count_t>(samples.size());
  if (sf_writef_short(out.f, samples.data(), n) != n) throw Failure("cannot write '" + path + "': " + sf_strerror(out.f));
  // Closed here because the destructor cannot report a failure. The handle is set to null on both
  // paths, or the destructor would close it a second time.
  if (sf_close(out.f) != 0) {
    out.f = nullptr;
    throw Failure("cannot finish '" + path + "'");
  }
  out.f = nullptr;
}

}  // namespace vxavi
