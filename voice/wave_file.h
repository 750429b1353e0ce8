#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace tarvelo::voice {

// A RIFF/WAVE file of signed 16-bit PCM.
struct WaveAudio {
  int channels = 1;
  int rate = 64000;
  std::vector<std::int16_t> samples;  // interleaved by channel
};

struct WaveFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes a RIFF/WAVE file with a PCM format chunk (sample width 2 bytes) and `data` (little-endian
// 16-bit samples, as recorded) as its data chunk. Throws WaveFileError when the file cannot be
// written.
void writeWave(const std::filesystem::path& path, int channels, int rate,
               std::span<const std::uint8_t> data);

// Reads a 16-bit PCM RIFF/WAVE file. Throws WaveFileError when it cannot be read or is of
// another kind.
WaveAudio readWave(const std::filesystem::path& path);

}  // namespace tarvelo::voice
