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

// The user's Ctrl-C. The program owns it (not the embedded interpreter): a SIGINT handler of its
// own only wakes the program's interrupt thread, which tells the main thread through here. No
// thread blocks SIGINT, so the processes that plug-ins start begin as any program's children do:
// SIGINT unblocked, and at its default once they exec.
class Interrupts {
 public:
  // What an interrupt means depends on where the program is: during the scheduling part of
  // start-up it only cuts start-up short; once the loop runs it ends the program.
  enum class Phase { BeforeStartup, Startup, Running };

  // Under the lock that request() holds, so that a request sees the phase the main thread is in
  // when it wakes.
  void setPhase(Phase phase) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
  }
  // The flag that tells whether the car is moving: an interrupt then gives the main thread a
  // moment to stop it before the process ends.
  void watchMoving(const std::atomic<bool>* moving) { moving_ = moving; }
  bool moving() const {
    const std::atomic<bool>* moving = moving_;
    return moving != nullptr && *moving;
  }

  // Returns the phase the request came in: the main thread, woken by it, may leave start-up
  // at once, so phase() read after it could already say Running.
  Phase request();
  bool requested() const { return requested_; }
  // Takes a request back (start-up has handled it).
  void clear() { requested_ = false; }

  // The main thread's timed waits: returns at the deadline, or throws Interrupted.
  void sleepUntil(std::chrono::steady_clock::time_point deadline);
  // Waits until the program is interrupted (nothing is left to run, as a user would find it).
  void waitForever();
  // Runs work on a thread of its own while the calling thread waits for it or for an interrupt,
  // whichever comes first, so that a read that blocks (a FIFO, a hung network file system) does
  // not hold an interrupt back. Passes on what work throws. An interrupt throws Interrupted and
  // leaves work behind, still running: it must own everything it touches.
  void runInterruptibly(std::function<void()> work);

  // Also called at every request: a clock of the program's own (the simulated world's virtual
  // time) wakes its main-thread waits here. Set before the interrupt thread starts.
  void alsoWake(std::function<void()> wake) { alsoWake_ = std::move(wake); }

 private:
  Phase phase_ = Phase::BeforeStartup;  // guarded by mutex_
  std::atomic<const std::atomic<bool>*> moving_ = nullptr;
  std::atomic<bool> requested_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> alsoWake_;
};

// Catches SIGINT and starts the thread that handles it; once per process, early in main. During
// start-up it only sets the request. Otherwise it ends the process at once with the interrupted
// status, after waking the main thread and, while the car moves, giving it up to stopGrace
// seconds to send the stop frame and end by itself. A process started with SIGINT ignored (in
// the background of a shell without job control) keeps ignoring it, as a Python program does.
void startInterruptThread(Interrupts& interrupts, double stopGrace = 1.0);

// Ends the process now, without waiting for any other thread (plug-in threads may linger), with
// the terminal as the program found it.
[[noreturn]] void endProcess(int status);

// Something to do once as the process ends through endProcess, on whichever thread ends it,
// before the streams are flushed (the simulated world's summary of the car's run). Set before
// any thread may end the process, on a thing that lives until then.
void atProcessEnd(std::function<void()> action);

}  // namespace tarvelo
