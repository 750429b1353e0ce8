#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/clock.h"

namespace tarvelo::sim {

// Virtual time: when every thread that waits on the clock is asleep, time jumps to the earliest
// wake-up. Minutes of pauses pass at once, and a run with the same inputs goes the same way
// every time. The main thread counts as enrolled from the start.
class VirtualClock final : public Clock {
 public:
  double now() override;
  void sleepUntil(double time) override;
  void enrol() override;
  void leave() override;

 private:
  void advanceIfAllAsleep();

  std::mutex mutex_;
  std::condition_variable woken_;
  double now_ = 0;
  int awake_ = 1;
  std::multiset<double> wakeups_;
};

}  // namespace tarvelo::sim
