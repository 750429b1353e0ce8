/*
 * Converts between 16-bit PCM samples and RIFF/WAVE files. Writing builds the 44-byte header in
 * memory, then puts it and the samples in the file; reading loads the whole file and walks its
 * chunks until it meets the data chunk. Both directions share one pair of byte helpers, so the
 * layout on disk does not depend on the host's byte order. Failures found here carry the path in
 * their text.
 */
#include "voice/wave_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvelo::voice {

namespace {

constexpr int bytesPerSample = 2;

// Lowest byte first: 64000 (0xFA00) in 4 bytes becomes 00 FA 00 00.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t getLittleEndian(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  // The caller must have checked the range. Going through unsigned char keeps a byte of 0x80 or
  // more from sign-extending over the higher bits.
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

std::string describe(const std::filesystem::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

}  // namespace

void writeWave(const std::filesystem::path& path, int channels, int rate,
               std::span<const std::uint8_t> data) {
  const auto dataSize = static_cast<std::uint32_t>(data.size());
  std::string header;
  header += "RIFF";
  // Counts what follows this field: 36 more header bytes and the data, so 2048 bytes of samples
  // give 2084.
  putLittleEndian(header, 36 + dataSize, 4);
  header += "WAVEfmt ";
  putLittleEndian(header, 16, 4);  // the PCM format chunk's size
  putLittleEndian(header, 1, 2);   // PCM
  putLittleEndian(header, channels, 2);
  putLittleEndian(header, rate, 4);
  putLittleEndian(header, rate * channels * bytesPerSample, 4);  // byte rate
  putLittleEndian(header, channels * bytesPerSample, 2);         // block alignment
  putLittleEndian(header, 8 * bytesPerSample, 2);                // bits per sample
  header += "data";
  putLittleEndian(header, dataSize, 4);

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw WaveFileError(describe(path, std::strerror(errno)));
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a late write error shows in the check below; the destructor
  // would swallow it.
  file.close();
  if (!file) throw WaveFileError(describe(path, "write failed"));
}

WaveAudio readWave(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw WaveFileError(describe(path, "cannot open"));
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw WaveFileError(describe(path, "not a RIFF/WAVE file"));

  WaveAudio audio;
  bool formatSeen = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = getLittleEndian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    // Checked before the body is touched, since the reads below index it without checks of their
    // own.
    if (body + size > bytes.size()) throw WaveFileError(describe(path, "truncated chunk " + id));
    if (id == "fmt ") {
      // The last field read, bits per sample, ends at byte 16; longer format chunks are accepted
      // and their extra bytes skipped.
      if (size < 16) throw WaveFileError(describe(path, "short format chunk"));
      const auto format = getLittleEndian(bytes, body, 2);
      const auto bits = getLittleEndian(bytes, body + 14, 2);
      if (format != 1 || bits != 16) throw WaveFileError(describe(path, "not 16-bit PCM"));
      audio.channels = static_cast<int>(getLittleEndian(bytes, body + 2, 2));
      audio.rate = static_cast<int>(getLittleEndian(bytes, body + 4, 4));
      formatSeen = true;
    } else if (id == "data") {
      if (!formatSeen) throw WaveFileError(describe(path, "data before the format chunk"));
      // The division drops an odd last byte: 5 bytes give 2 samples.
      audio.samples.resize(size / bytesPerSample);
      for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = static_cast<std::int16_t>(getLittleEndian(bytes, body + 2 * i, 2));
      return audio;
    }
    // Unknown chunks are passed over here too: a 5-byte body at 20 puts the next chunk at 26.
    at = body + size + (size & 1);  // chunks are padded to an even size
  }
  throw WaveFileError(describe(path, "no data chunk"));
}

}  // namespace tarvelo::voice
