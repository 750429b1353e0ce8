/*
 * Counts seconds on the steady clock from start_, so now() and sleepUntil() share one origin and
 * wall-clock changes do not disturb them.
 */
#include "app/clock.h"

#include <thread>

namespace tarvelo {

double RealClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RealClock::sleepUntil(double time) {
  auto wake = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(time));
  std::this_thread::sleep_until(wake);
}

}  // namespace tarvelo
