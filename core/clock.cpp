/*
 * Counts seconds from the clock's construction and turns such a time back into a steady-clock
 * instant to sleep until.
 */
#include "core/clock.h"

#include "core/interrupt.h"

namespace tarvelo {

double RealClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RealClock::sleepUntil(double time) {
  auto wake = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(time));
  // Only the constructing thread takes the interruptible wait; others sleep plainly.
  if (interrupts_ != nullptr && std::this_thread::get_id() == mainThread_) {
    interrupts_->sleepUntil(wake);
  } else {
    std::this_thread::sleep_until(wake);
  }
}

}  // namespace tarvelo
