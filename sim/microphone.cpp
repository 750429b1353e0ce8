/*
 * Plays prepared sounds as if they came from a microphone, paced by the given clock. Each open()
 * takes the next Sound from the queue, or a default one when it is empty, and either fails as the
 * Sound says or moves it into a SimulatedStream. The stream's read() sleeps until its block would
 * have been recorded, then fills it, and can stall or fail after a set number of blocks. A mutex
 * guards the queue and the open times; in a stream only the abort flag may be touched by another
 * thread during a read.
 */
#include "sim/microphone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "voice/wave_file.h"

namespace tarvelo::sim {

namespace {

class SimulatedStream final : public voice::InputStream {
 public:
  SimulatedStream(Clock& clock, const voice::StreamFormat& format, Sound sound)
      : clock_(clock), format_(format), sound_(std::move(sound)), openedAt_(clock.now()) {}

  void read(std::span<std::int16_t> block) override {
    const auto frames = static_cast<std::size_t>(format_.framesPerBlock);
    const double blockSeconds = static_cast<double>(frames) / format_.rate;
    if (block.size() != frames * format_.channels)
      throw voice::MicrophoneError("block size does not match the stream");
    throwIfAborted();
    // With a limit of 3, three blocks are delivered and every later read throws.
    if (sound_.blocksBeforeReadFailure && blocksRead_ >= *sound_.blocksBeforeReadFailure)
      throw voice::MicrophoneError(sound_.readFailure);
    // Equality makes the stall happen once, as blocksRead_ moves on afterwards. It is slept in
    // slices of one block so that an abort is noticed on the way.
    if (sound_.blocksBeforeStall && blocksRead_ == *sound_.blocksBeforeStall) {
      const double stallEnds = clock_.now() + sound_.stallSeconds;
      while (clock_.now() < stallEnds) {
        clock_.sleepUntil(std::min(stallEnds, clock_.now() + blockSeconds));
        throwIfAborted();
      }
      stalled_ = sound_.stallSeconds;
    }
    ++blocksRead_;
    // Counted from the opening, not from the last read, so a late reader catches up and delays do
    // not add up. With 1600 frames at 16000 Hz, the third block is due after 0.3 s, or 0.15 s at
    // speed 2.
    clock_.sleepUntil(openedAt_ + stalled_ +
                      static_cast<double>(blocksRead_) * blockSeconds / sound_.speed);
    // An abort may have come during the sleep; the block is then left unfilled.
    throwIfAborted();
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const std::size_t index = position_ + frame;
      // Past the last sample the rest value goes on for ever, so a sound's end does not end the
      // stream.
      const std::int16_t sample =
          index < sound_.samples.size() ? sound_.samples[index] : sound_.rest;
      for (int channel = 0; channel < format_.channels; ++channel)
        block[frame * format_.channels + channel] = sample;
    }
    position_ += frames;
  }

  void abort() override { aborted_ = true; }

 private:
  void throwIfAborted() const {
    if (aborted_) throw voice::MicrophoneError("the stream was aborted");
  }

  Clock& clock_;
  voice::StreamFormat format_;
  Sound sound_;
  double openedAt_;
  std::size_t blocksRead_ = 0;
  std::size_t position_ = 0;
  double stalled_ = 0;  // seconds by which a stall put off the blocks after it
  std::atomic<bool> aborted_ = false;
};

}  // namespace

Sound Sound::silence() {
  return Sound{};
}

Sound Sound::tone(double seconds, double frequency, std::int16_t amplitude) {
  Sound sound;
  const auto count = static_cast<std::size_t>(std::lround(seconds * sound.rate));
  sound.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    sound.samples[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) /
                                         sound.rate)));
  return sound;
}

Sound Sound::wave(const std::filesystem::path& file) {
  voice::WaveAudio audio = voice::readWave(file);
  if (audio.channels != 1) throw voice::WaveFileError(file.string() + ": not mono");
  Sound sound;
  sound.samples = std::move(audio.samples);
  sound.rate = audio.rate;
  return sound;
}

Sound Sound::failingToOpen(std::string description) {
  Sound sound;
  sound.openFailure = std::move(description);
  return sound;
}

// Changes a copy, as do the two methods below, so calls can be chained and the original Sound used
// again.
Sound Sound::failingAfter(std::size_t blocks, std::string description) const {
  Sound sound = *this;
  sound.blocksBeforeReadFailure = blocks;
  sound.readFailure = std::move(description);
  return sound;
}

Sound Sound::stallingAfter(std::size_t blocks, double seconds) const {
  Sound sound = *this;
  sound.blocksBeforeStall = blocks;
  sound.stallSeconds = seconds;
  return sound;
}

Sound Sound::faster(double speed) const {
  Sound sound = *this;
  sound.speed = speed;
  return sound;
}

void SimulatedMicrophone::queue(Sound sound) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(sound));
}

std::unique_ptr<voice::InputStream> SimulatedMicrophone::open(const voice::StreamFormat& format) {
  Sound sound;
  {
    // Released before the sleep of a failing open, so queue() and openTimes() are not held up by
    // it. A failed open has still used up its Sound and noted its time.
    std::lock_guard lock(mutex_);
    openTimes_.push_back(clock_.now());
    if (!queue_.empty()) {
      sound = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  if (sound.openFailure) {
    clock_.sleepFor(sound.openFailureDelay);
    throw voice::MicrophoneError(*sound.openFailure);
  }
  // Nothing is resampled, so the rates must be equal; this holds for the default Sound of an empty
  // queue too.
  if (sound.rate != format.rate)
    throw voice::MicrophoneError("the sound was made at " + std::to_string(sound.rate) +
                                 " Hz, the stream asks for " + std::to_string(format.rate));
  return std::make_unique<SimulatedStream>(clock_, format, std::move(sound));
}

std::vector<double> SimulatedMicrophone::openTimes() const {
  std::lock_guard lock(mutex_);
  return openTimes_;
}

}  // namespace tarvelo::sim
