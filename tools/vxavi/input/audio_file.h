// Audio files in: any format libsndfile reads, converted to the voice rate's 16-bit mono.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxavi {

constexpr int kVoiceRate = 8000;

// Reads the file, mixes its channels down to mono and resamples it to 8000 Hz. Throws Failure.
std::vector<int16_t> read_audio_8k_mono(const std::string &path);

}  // namespace vxavi
