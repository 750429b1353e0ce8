#include "sim/virtual_clock.h"

#include <algorithm>

namespace tarvelo::sim {

double VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleepUntil(double time) {
  std::unique_lock lock(mutex_);
  if (time <= now_) return;
  auto wakeup = wakeups_.insert(time);
  --awake_;
  advanceIfAllAsleep();
  woken_.wait(lock, [&] { return now_ >= time; });
  wakeups_.erase(wakeup);
  ++awake_;
}

void VirtualClock::enrol() {
  std::lock_guard lock(mutex_);
  ++awake_;
}

void VirtualClock::leave() {
  std::lock_guard lock(mutex_);
  --awake_;
  advanceIfAllAsleep();
}

void VirtualClock::advanceIfAllAsleep() {
  if (awake_ > 0 || wakeups_.empty()) return;
  now_ = std::max(now_, *wakeups_.begin());
  woken_.notify_all();
}

}  // namespace tarvelo::sim
