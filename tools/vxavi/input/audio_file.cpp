#include "input/audio_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <memory>

#include "cli/tool.h"

namespace vxavi {

std::vector<int16_t> read_audio_8k_mono(const std::string &path) {
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> in(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (in == nullptr) throw Failure("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) throw Failure("'" + path + "' has no audio");
  const auto frames = static_cast<std::size_t>(info.frames);
  const auto channels = static_cast<std::size_t>(info.channels);

  if (info.samplerate == kVoiceRate && channels == 1) {
    // Already voice rate: read the samples as they are, without a round trip through floats.
    std::vector<int16_t> samples(frames);
    samples.resize(static_cast<std::size_t>(sf_readf_short(in.get(), samples.data(), static_cast<sf_count_t>(frames))));
    return samples;
  }

  std::vector<float> interleaved(frames * channels);
  const auto got = static_cast<std::size_t>(sf_readf_float(in.get(), interleaved.data(), static_cast<sf_count_t>(frames)));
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
