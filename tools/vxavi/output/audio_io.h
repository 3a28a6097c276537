// Audio files out: 16-bit 8000 Hz mono WAV (they are read with input/audio_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

// Writes a 16-bit PCM WAV file, 8000 Hz, mono. Throws Failure.
void write_wav_8k_mono(const std::string &path, const std::vector<int16_t> &samples, bool overwrite);

}  // namespace vxavi
