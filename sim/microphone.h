#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "voice/microphone.h"

namespace tarvelo::sim {

// What the microphone hears during one recording: `samples` once, then `rest` for ever. It may
// instead fail to open, fail to read after some blocks, stall (send nothing, without an error)
// for a while after some blocks, or deliver its blocks faster than real time.
struct Sound {
  std::vector<std::int16_t> samples;
  std::int16_t rest = 0;
  int rate = 64000;  // the stream must be opened at this rate
  std::optional<std::string> openFailure;
  double openFailureDelay = 0.1;  // seconds the device takes to report that it cannot open
  std::optional<std::size_t> blocksBeforeReadFailure;
  std::string readFailure;
  std::optional<std::size_t> blocksBeforeStall;
  double stallSeconds = 0;
  double speed = 1;  // how many times faster than real time blocks arrive

  static Sound silence();
  // A sine at `frequency` for `seconds`, then silence.
  static Sound tone(double seconds, double frequency, std::int16_t amplitude = 8000);
  // A mono 16-bit WAV file, then silence.
  static Sound wave(const std::filesystem::path& file);
  static Sound failingToOpen(std::string description);
  // This sound, with the read after `blocks` good blocks failing.
  Sound failingAfter(std::size_t blocks, std::string description) const;
  // This sound, with the read after `blocks` good blocks sending nothing for `seconds` (unless
  // the stream is aborted), and the sound going on after that.
  Sound stallingAfter(std::size_t blocks, double seconds) const;
  // This sound, its blocks arriving `speed` times faster than real time.
  Sound faster(double speed) const;
};

// A microphone that plays queued sounds, one for each opened stream (silence when none is
// queued), paced by the clock: block k of a stream opened at time t arrives at
// t + k * framesPerBlock / rate, as from a real device (later by a stall, earlier by a speed).
// A stall waits on the clock in steps of one block, so an abort ends it within a block.
class SimulatedMicrophone final : public voice::Microphone {
 public:
  explicit SimulatedMicrophone(Clock& clock) : clock_(clock) {}

  void queue(Sound sound);
  std::unique_ptr<voice::InputStream> open(const voice::StreamFormat& format) override;

  // The times at which streams were opened (or failed to open), in order.
  std::vector<double> openTimes() const;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<Sound> queue_;
  std::vector<double> openTimes_;
};

// The microphone of the world: it plays the --mic recordings, one per opened stream, then
// silence, or (--mic-fail) fails to open. Each recording it starts is news to the clock.
class WorldMicrophone final : public voice::Microphone {
 public:
  WorldMicrophone(voice::Microphone& microphone, std::size_t recordings, bool failsAfter,
                  std::function<void()> news)
      : microphone_(microphone),
        recordings_(recordings),
        failsAfter_(failsAfter),
        news_(std::move(news)) {}
  std::unique_ptr<voice::InputStream> open(const voice::StreamFormat& format) override {
    bool recording = opens_++ < recordings_;
    if (!recording && failsAfter_)
      throw voice::MicrophoneError("no default input device (Invalid device)");
    if (recording) news_();
    return microphone_.open(format);
  }

 private:
  voice::Microphone& microphone_;
  std::size_t recordings_;
  bool failsAfter_;
  std::function<void()> news_;
  std::atomic<std::size_t> opens_ = 0;
};

}  // namespace tarvelo::sim
