/*
 * Turns Ctrl-C into a flag that ends main-thread waits, then ends the process. SIGINT stays
 * blocked so that one detached thread can take it with sigwait; that thread sets the flag and,
 * outside start-up, calls endProcess.
 */
#include "app/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace tarvelo {

void Interrupts::request() {
  {
    // Held so that a wait cannot miss the notification between testing the flag and going to
    // sleep.
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
  if (alsoWake_) alsoWake_();
}

void Interrupts::sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A request already pending throws at once, even when the deadline has passed.
  if (changed_.wait_until(lock, deadline, [&] { return requested_.load(); })) throw Interrupted{};
}

void Interrupts::waitForever() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return requested_.load(); });
  throw Interrupted{};
}

void blockInterruptSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

namespace {
std::function<void()> processEndAction;
std::once_flag processEnding;
}  // namespace

void atProcessEnd(std::function<void()> action) {
  processEndAction = std::move(action);
}

void endProcess(int status) {
  // A second thread that ends the process meanwhile waits here until the action is done.
  std::call_once(processEnding, [] {
    if (processEndAction) processEndAction();
  });
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void startInterruptThread(Interrupts& interrupts, double stopGrace) {
  std::thread([&interrupts, stopGrace] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      // Read before the request: the woken main thread may unwind and reset the watched flag.
      bool moving = interrupts.moving();
      interrupts.request();
      if (interrupts.phase() == Interrupts::Phase::Startup) continue;
      if (moving) std::this_thread::sleep_for(std::chrono::duration<double>(stopGrace));
      // 130 is 128 plus SIGINT's number, 2.
      endProcess(130);
    }
  }).detach();
}

}  // namespace tarvelo
