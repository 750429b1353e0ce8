#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvelo {

// A deadline for work on the calling thread: a thread of its own that runs `onTimeUp` once
// `seconds` have passed, unless the watch is dismissed first. onTimeUp runs on the watchdog's
// thread and ends the work however the work can be ended (a stream aborted, an exception raised
// in Python); it must not wait for the calling thread.
class Watchdog {
 public:
  Watchdog(double seconds, std::function<void()> onTimeUp);
  // Dismisses the watch.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watch and waits for the watchdog's thread to end, so that onTimeUp is either done
  // or never runs. Harmless to call again.
  void dismiss();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool dismissed_ = false;
  std::thread watcher_;
};

}  // namespace tarvelo
