#include "input/audio_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <memory>

#include "cli/tool.h"

namespace vxavi {

namespace {

// Every frame there is, read in blocks to the end: the header's count is no bound on memory (on
// a pipe it is unknown, and read as the largest count there is).
template <class T, class Read>
std::vector<T> read_to_end(SNDFILE *f, std::size_t channels, Read read) {
  constexpr sf_count_t kBlock = 65536;
  std::vector<T> out;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(kBlock) * channels);
    const sf_count_t n = read(f, out.data() + at, kBlock);
    out.resize(at + static_cast<std::size_t>(n > 0 ? n : 0) * channels);
    if (n <= 0) return out;
  }
}

}  // namespace

std::vector<int16_t> read_audio_8k_mono(const std::string &path) {
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> in(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (in == nullptr) throw Failure("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) throw Failure("'" + path + "' has no audio");
  const auto channels = static_cast<std::size_t>(info.channels);

  if (info.samplerate == kVoiceRate && channels == 1) {
    // Already voice rate: read the samples as they are, without a round trip through floats.
    return read_to_end<int16_t>(in.get(), 1, sf_readf_short);
  }

  const std::vector<float> interleaved = read_to_end<float>(in.get(), channels, sf_readf_float);
  const std::size_t got = interleaved.size() / channels;
  std::vector<float> mono(got);
  for (std::size_t i = 0; i < got; ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    mono[i] = sum / static_cast<float>(channels);
  }

  std::vector<float> converted;
  if (info.samplerate == kVoiceRate) {
    converted = std::move(mono);
  } else {
    const double ratio = static_cast<double>(kVoiceRate) / info.samplerate;
    // Checked before the room for the result is made: a rate of a few Hz would ask for thousands
    // of samples for each one read.
    if (src_is_valid_ratio(ratio) == 0)
      throw Failure("'" + path + "' is sampled at " + std::to_string(info.samplerate) +
                    " Hz, too far from 8000 Hz to convert");
    converted.resize(static_cast<std::size_t>(static_cast<double>(got) * ratio) + 16);
    SRC_DATA src{};
    src.data_in = mono.data();
    src.input_frames = static_cast<long>(got);
    src.data_out = converted.data();
    src.output_frames = static_cast<long>(converted.size());
    src.src_ratio = ratio;
    const int error = src_simple(&src, SRC_SINC_MEDIUM_QUALITY, 1);
    if (error != 0) throw Failure("cannot resample '" + path + "': " + src_strerror(error));
    converted.resize(static_cast<std::size_t>(src.output_frames_gen));
  }
  std::vector<int16_t> samples(converted.size());
  src_float_to_short_array(converted.data(), samples.data(), static_cast<int>(converted.size()));
  return samples;
}

}  // namespace vxavi
