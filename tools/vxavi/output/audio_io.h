// Audio files in and out: any format libsndfile reads, converted to 16-bit 8000 Hz mono.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

constexpr int kVoiceRate = 8000;

// Reads the file, mixes its channels down to mono and resamples it to 8000 Hz. Throws Failure.
std::vector<int16_t> read_audio_8k_mono(const std::string &path);

// Writes a 16-bit PCM WAV file, 8000 Hz, mono. Throws Failure.
void write_wav_8k_mono(const std::string &path, const std::vector<int16_t> &samples, bool overwrite);

}  // namespace vxavi
