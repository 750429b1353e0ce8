#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/clock.h"

namespace tarvelo {
class Interrupts;
}

namespace tarvelo::sim {

// Virtual time: when every thread that waits on the clock is asleep, time jumps to the earliest
// wake-up. Minutes of pauses pass at once, and a run with the same inputs goes the same way
// every time. The main thread counts as enrolled from the start.
//
// Two things stop virtual time from racing on for ever:
// - a run that has gone still: nothing new has come from the world for a stretch of virtual time
//   far longer than any pause of the program, so every task is only polling for something that
//   can no longer come (whenStill);
// - the person's Ctrl-C: time stands still at its moment (interruptAt).
class VirtualClock final : public Clock {
 public:
  // With interrupts, the main thread's waits end early by throwing Interrupted, as on the real
  // clock.
  explicit VirtualClock(Interrupts* interrupts = nullptr);

  double now() override;
  void sleepUntil(double time) override;
  void enrol() override;
  void leave() override;

  // Something new came from the world: a typed line, a camera picture, a recording.
  void news();
  // Once time would have to move more than `seconds` past the last news, it stops instead and
  // `action` runs, outside the clock's lock, on the thread that fell asleep last. The action is
  // expected to end the program; if it returns, that thread sleeps on with time stopped. Never
  // while a Ctrl-C is still to come: that is news yet to happen.
  void whenStill(double seconds, std::function<void()> action);

  // The person at the console presses Ctrl-C at virtual time `time`: time moves up to it and no
  // further, and waits that end at or after it are not ended by time.
  //
  // Virtual time stands still while the program is held up by something that takes real time (a
  // plug-in run, a console read, any blocking call). A hold-up at T < `time` that does not end
  // meets the Ctrl-C once it has lasted `time` - T real seconds, as the person's watch would run
  // on, but never before it has lasted `shortestHoldUp`: ordinary hold-ups (a plug-in run of a
  // second or two) never move the Ctrl-C, so a run goes the same way every time.
  void interruptAt(double time, double shortestHoldUp);
  enum class CtrlC { Reached, HeldUp };
  // Blocks the calling thread (one not enrolled) until the person's Ctrl-C is due: virtual time
  // reached it, or a hold-up met it. After a hold-up, time may move past the Ctrl-C's moment
  // again: the program lives on only if the Ctrl-C came during start-up, which then goes on.
  CtrlC awaitInterrupt();

 private:
  enum class Advance { Nothing, Moved, Still };
  Advance advanceIfAllAsleep();
  bool interrupted() const;
  void wakeForInterrupt();

  std::mutex mutex_;
  std::condition_variable woken_;
  double now_ = 0;
  // When now_ last changed, in real time: how long virtual time has been held up.
  std::chrono::steady_clock::time_point movedAt_ = std::chrono::steady_clock::now();
  int awake_ = 1;
  std::multiset<double> wakeups_;
  Interrupts* interrupts_;
  std::thread::id mainThread_ = std::this_thread::get_id();

  static constexpr double kNever = std::numeric_limits<double>::infinity();
  double interruptAt_ = kNever;
  double shortestHoldUp_ = 0;
  double lastNews_ = 0;
  double stillAfter_ = kNever;
  std::function<void()> onStill_;
  bool still_ = false;
};

}  // namespace tarvelo::sim
