#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

namespace tarvelo::voice {

// A failure of the input device: it cannot be opened, or a read failed. The description is the
// audio system's own.
struct MicrophoneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What an input stream delivers: signed 16-bit little-endian samples, interleaved by channel.
struct StreamFormat {
  int rate = 64000;
  int channels = 1;
  int framesPerBlock = 1024;
};

// One open input stream; closing it is destroying it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Blocks until the next block (framesPerBlock * channels samples) has been recorded and fills
  // `block` with it. Throws MicrophoneError.
  virtual void read(std::span<std::int16_t> block) = 0;
  // Makes a read under way on another thread, and every later one, end soon with
  // MicrophoneError: the way out of a read that a stalled device never ends. Any thread may call
  // it while the stream exists.
  virtual void abort() = 0;
};

// The computer's default microphone.
class Microphone {
 public:
  virtual ~Microphone() = default;
  // Opens and starts an input stream on the default input device. Throws MicrophoneError.
  virtual std::unique_ptr<InputStream> open(const StreamFormat& format) = 0;
};

}  // namespace tarvelo::voice
