#pragma once

#include <chrono>
#include <thread>

namespace tarvelo {

// Time as the system sees it, in seconds since the clock was made. The task loop, the Wi-Fi
// join's fixed waits and the recorder's limits all read one clock, so the simulated world can
// replace real time with virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
  // Blocks the calling thread until now() >= time. Any thread may call it.
  virtual void sleepUntil(double time) = 0;
  // A thread other than the main one that waits on this clock enrols before it starts (on the
  // starting thread) and leaves when it ends, so that virtual time only moves while every
  // enrolled thread is asleep.
  virtual void enrol() = 0;
  virtual void leave() = 0;

  void sleepFor(double seconds) { sleepUntil(now() + seconds); }
};

class Interrupts;

class RealClock final : public Clock {
 public:
  // With interrupts, the main thread's waits end early by throwing Interrupted.
  explicit RealClock(Interrupts* interrupts = nullptr) : interrupts_(interrupts) {}
  double now() override;
  void sleepUntil(double time) override;
  // Real time moves whoever sleeps: nothing to count, and nothing that costs.
  void enrol() override {}
  void leave() override {}

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  Interrupts* interrupts_;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace tarvelo
