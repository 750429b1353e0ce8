/*
 * Runs a callback from a second thread unless dismiss() sets a flag, guarded by the mutex, before
 * the wait runs out.
 */
#include "core/watchdog.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvelo {

Watchdog::Watchdog(double seconds, std::function<void()> onTimeUp) {
  watcher_ = std::thread([this, seconds, onTimeUp = std::move(onTimeUp)] {
    {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                            [this] { return dismissed_; }))
        return;
    }
    // The lock is released by now, so dismiss() can set the flag and wait in join() meanwhile.
    onTimeUp();
  });
}

Watchdog::~Watchdog() {
  dismiss();
}

void Watchdog::dismiss() {
  {
    std::lock_guard lock(mutex_);
    dismissed_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace tarvelo
