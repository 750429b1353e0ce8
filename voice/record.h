#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "voice/microphone.h"

namespace tarvelo::voice {

// A block counts as loud when its peak sample is greater than this.
inline constexpr int VOICE_THRESHOLD = 0;
// Seconds of quiet after speaking that end a recording.
inline constexpr double TIME_THRESHOLD = 2;
// Seconds after which a recording ends whatever is heard. The seconds are counted on the clock
// and in audio read (blocks times their length), so that a device that delivers faster than
// real time cannot fill memory and disk: the kept audio never exceeds this length.
inline constexpr double TIME_THRESHOLDTOTAL = 5;
// Seconds a block may come after its due time (when its last frame has been recorded, counted
// from the stream's start) before the device counts as stalled: the stream is then aborted and
// the recording fails as a failed read.
inline constexpr double BLOCK_DEADLINE = 1;

enum class SampleFormat { SignedInt16 };

// Records one spoken command from the default microphone on a thread of its own. Blocks are kept
// from the onset of speech until a limit ends the recording: TIME_THRESHOLD of quiet after
// speaking, or TIME_THRESHOLDTOTAL in all. A Recorder records once. While it reads, a watchdog
// thread, waiting on the same clock, aborts a stream whose next block is BLOCK_DEADLINE overdue.
//
// Sharing: the recording thread writes _frames, flag and the failure; the caller reads them only
// after state() has returned false. _running is cleared (release) after the last of those
// writes, and state() reads it (acquire), so no lock is needed. Only stop() clears it early;
// save() then waits for the thread first. Messages are printed on the recording thread before
// _running is cleared, while the caller is only polling state().
class Recorder {
 public:
  Recorder(Microphone& microphone, Clock& clock, Console& console, int chunk = 1024,
           int channels = 1, int rate = 64000);
  // Stops a recording still under way and waits for its thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const int CHUNK;
  const SampleFormat FORMAT = SampleFormat::SignedInt16;
  const int CHANNELS;
  const int RATE;
  std::atomic<bool> _running{true};
  std::vector<std::vector<std::uint8_t>> _frames;  // kept blocks, little-endian samples
  int flag = 0;  // 0 nothing heard yet, 1 speaking, 2 quiet after speaking

  // Starts the recording thread and returns at once.
  void start();
  // Ends the recording after the block being read; save() waits for that block.
  void stop();
  // True while the recording is under way.
  bool state() const;
  // Once state() is false: whether the input device failed to open or to read (the recorder has
  // printed why).
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Once state() is false: writes the kept audio as a WAV file, ".wav" appended to the name when
  // missing. False, and no file written, when nothing was kept. Throws WaveFileError when the
  // file cannot be written.
  bool save(const std::string& filename);

 private:
  void record();
  void keep(const std::vector<std::int16_t>& block);
  void finish(std::string_view message);
  void waitForThread();

  Microphone& microphone_;
  Clock& clock_;
  Console& console_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
  bool stopRequested_ = false;         // stop() was called; only the owner's thread touches it
  std::atomic<bool> finished_{false};  // the thread has nothing left to do but end
};

}  // namespace tarvelo::voice
