#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarvelo {

// Thrown out of a main-thread wait when the user interrupts the program. Not a std::exception,
// so no control task mistakes it for a failure of its own.
struct Interrupted {};

// The user's Ctrl-C. The program owns it (not the embedded interpreter): SIGINT is blocked in
// every thread and received by one thread of its own, which tells the main thread through here.
class Interrupts {
 public:
  // What an interrupt means depends on where the program is: during the scheduling part of
  // start-up it only cuts start-up short; once the loop runs it ends the program.
  enum class Phase { BeforeStartup, Startup, Running };

  void setPhase(Phase phase) { phase_ = phase; }
  // The flag that tells whether the car is moving: an interrupt then gives the main thread a
  // moment to stop it before the process ends.
  void watchMoving(const std::atomic<bool>* moving) { moving_ = moving; }
  bool moving() const {
    const std::atomic<bool>* moving = moving_;
    return moving != nullptr && *moving;
  }
  Phase phase() const { return phase_; }

  void request();
  bool requested() const { return requested_; }
  // Takes a request back (start-up has handled it).
  void clear() { requested_ = false; }

  // The main thread's timed waits: returns at the deadline, or throws Interrupted.
  void sleepUntil(std::chrono::steady_clock::time_point deadline);
  // Waits until the program is interrupted (nothing is left to run, as a user would find it).
  void waitForever();

  // Also called at every request: a clock of the program's own (the simulated world's virtual
  // time) wakes its main-thread waits here. Set before the interrupt thread starts.
  void alsoWake(std::function<void()> wake) { alsoWake_ = std::move(wake); }

 private:
  std::atomic<Phase> phase_ = Phase::BeforeStartup;
  std::atomic<const std::atomic<bool>*> moving_ = nullptr;
  std::atomic<bool> requested_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> alsoWake_;
};

// Blocks SIGINT in the calling thread, and so in every thread started from it afterwards: call
// it first thing in main, before any library starts a thread.
void blockInterruptSignal();

// Starts the thread that receives SIGINT. During start-up it only sets the request. Otherwise it
// ends the process at once with the interrupted status, after waking the main thread and, while
// the car moves, giving it up to stopGrace seconds to send the stop frame and end by itself.
void startInterruptThread(Interrupts& interrupts, double stopGrace = 1.0);

// Ends the process now, without waiting for any other thread (plug-in threads may linger).
[[noreturn]] void endProcess(int status);

// Something to do once as the process ends through endProcess, on whichever thread ends it,
// before the streams are flushed (the simulated world's summary of the car's run). Set before
// any thread may end the process, on a thing that lives until then.
void atProcessEnd(std::function<void()> action);

}  // namespace tarvelo
