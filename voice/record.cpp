#include "voice/record.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "voice/wave_file.h"

namespace tarvelo::voice {

namespace {

// Watches the reads of one stream from its own thread: when block k has not come BLOCK_DEADLINE
// after its due time, start + k * blockSeconds, it aborts the stream. It looks half-way between
// two blocks' due times, start + (j + 1/2) * blockSeconds, so that it never wakes together with
// the reads, and a run in virtual time goes the same way every time.
class ReadWatchdog {
 public:
  ReadWatchdog(Clock& clock, InputStream& stream, double start, double blockSeconds)
      : clock_(clock), stream_(stream), start_(start), blockSeconds_(blockSeconds) {
    clock_.enrol();
    try {
      thread_ = std::thread([this] {
        watch();
        done_.store(true, std::memory_order_release);
        clock_.leave();
      });
    } catch (...) {
      clock_.leave();
      throw;
    }
  }
  // Stops the watch, which ends at its next look. The calling thread waits for that on the clock
  // without standing aside, so that virtual time goes no further than that look.
  ~ReadWatchdog() {
    stopping_.store(true, std::memory_order_seq_cst);
    while (!done_.load(std::memory_order_acquire)) {
      clock_.sleepUntil(nextLook_.load(std::memory_order_seq_cst));
      std::this_thread::yield();
    }
    thread_.join();
  }
  ReadWatchdog(const ReadWatchdog&) = delete;
  ReadWatchdog& operator=(const ReadWatchdog&) = delete;

  void blockCame() { blocks_.fetch_add(1, std::memory_order_release); }
  // Whether it aborted the stream.
  bool fired() const { return fired_.load(std::memory_order_acquire); }

 private:
  void watch() {
    for (std::size_t look = 0;; ++look) {
      const double time = start_ + (static_cast<double>(look) + 0.5) * blockSeconds_;
      nextLook_.store(time, std::memory_order_seq_cst);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      clock_.sleepUntil(time);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      const std::size_t blocks = blocks_.load(std::memory_order_acquire);
      const double due = start_ + static_cast<double>(blocks + 1) * blockSeconds_;
      if (clock_.now() >= due + BLOCK_DEADLINE) {
        fired_.store(true, std::memory_order_release);
        stream_.abort();
        return;
      }
    }
  }

  Clock& clock_;
  InputStream& stream_;
  const double start_;
  const double blockSeconds_;
  std::atomic<std::size_t> blocks_ = 0;
  std::atomic<double> nextLook_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> fired_ = false;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace

Recorder::Recorder(Microphone& microphone, Clock& clock, Console& console, int chunk, int channels,
                   int rate)
    : CHUNK(chunk),
      CHANNELS(channels),
      RATE(rate),
      microphone_(microphone),
      clock_(clock),
      console_(console) {}

Recorder::~Recorder() {
  waitForThread();
}

void Recorder::waitForThread() {
  if (!thread_.joinable()) return;
  // A recording that ended by itself is past its last wait on the clock.
  const bool endedByItself = !state() && !stopRequested_;
  if (endedByItself || finished_.load(std::memory_order_acquire)) {
    thread_.join();
    return;
  }
  stop();
  // The recording thread may be waiting on the clock for its next block. A virtual clock moves
  // only while every enrolled thread sleeps, so this thread stands aside while it waits.
  clock_.leave();
  thread_.join();
  clock_.enrol();
}

void Recorder::start() {
  if (thread_.joinable()) throw std::logic_error("a Recorder records only once");
  clock_.enrol();
  try {
    thread_ = std::thread([this] {
      try {
        record();
      } catch (const std::exception& error) {
        failed_ = true;
        finish(std::string("录音出错：") + error.what());
      }
      finished_.store(true, std::memory_order_release);
      clock_.leave();
    });
  } catch (...) {
    clock_.leave();
    throw;
  }
}

void Recorder::stop() {
  stopRequested_ = true;
  _running.store(false, std::memory_order_release);
}

bool Recorder::state() const {
  return _running.load(std::memory_order_acquire);
}

void Recorder::record() {
  std::unique_ptr<InputStream> stream;
  try {
    stream = microphone_.open(StreamFormat{RATE, CHANNELS, CHUNK});
  } catch (const std::exception& error) {
    failed_ = true;
    finish(std::string("录音设备打开失败：") + error.what());
    return;
  }

  const double startTime = clock_.now();
  const double blockSeconds = static_cast<double>(CHUNK) / RATE;
  std::optional<ReadWatchdog> watchdog(std::in_place, clock_, *stream, startTime, blockSeconds);
  double quietStart = 0;
  int previousPeak = 0;
  std::size_t blocksRead = 0;
  std::vector<std::int16_t> block(static_cast<std::size_t>(CHUNK) * CHANNELS);
  std::string message;
  while (_running.load(std::memory_order_relaxed)) {
    try {
      stream->read(block);
      if (watchdog->fired()) throw MicrophoneError("aborted");
    } catch (const std::exception& error) {
      failed_ = true;
      message = std::string("录音设备读取失败：") +
                (watchdog->fired() ? "no audio from the device for over 1 s" : error.what());
      break;
    }
    watchdog->blockCame();
    ++blocksRead;
    // The largest sample, signed: a block of only negative samples is quiet.
    const int peak = *std::ranges::max_element(block);
    const double now = clock_.now();
    // The total limit on the clock, and in samples for a device faster than real time.
    const double framesRead = static_cast<double>(blocksRead) * CHUNK;
    if (now - startTime > TIME_THRESHOLDTOTAL || framesRead > TIME_THRESHOLDTOTAL * RATE) {
      message = "当前录音超出时间总长限制后停止";
      break;
    }
    if (peak > VOICE_THRESHOLD && previousPeak > VOICE_THRESHOLD) {
      // Nothing goes ahead of the block at the onset of speech: after a quiet spell the block
      // before it is already kept, and before any speech it was a lone loud block, dropped like
      // all the others.
      flag = 1;
      keep(block);
    } else if (flag == 1) {
      flag = 2;
      quietStart = now;
      keep(block);
    } else if (flag == 2) {
      if (now - quietStart > TIME_THRESHOLD) {
        message = "当前录音声音小于阈值超出时间限制后停止";
        break;
      }
      keep(block);
    }
    previousPeak = peak;
  }
  if (!message.empty()) console_.say(message);
  watchdog.reset();  // before the stream it may abort goes
  stream.reset();
  _running.store(false, std::memory_order_release);
}

void Recorder::keep(const std::vector<std::int16_t>& block) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(block.size() * 2);
  for (std::int16_t sample : block) {
    const auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  _frames.push_back(std::move(bytes));
}

// The end of a recording that the recorder itself ends: the message, then the flag.
void Recorder::finish(std::string_view message) {
  console_.say(message);
  _running.store(false, std::memory_order_release);
}

bool Recorder::save(const std::string& filename) {
  if (thread_.joinable() && state())
    throw std::logic_error("a recording is saved once it has ended");
  // After stop() the thread may still judge one block.
  waitForThread();
  if (_frames.empty()) return false;
  std::string path = filename;
  if (!path.ends_with(".wav")) path += ".wav";
  std::vector<std::uint8_t> data;
  for (const auto& block : _frames) data.insert(data.end(), block.begin(), block.end());
  writeWave(path, CHANNELS, RATE, data);
  return true;
}

}  // namespace tarvelo::voice
