#include "core/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/detached_work.h"
#include "core/terminal_console.h"

namespace tarvelo {
namespace {

// The handler's way to the interrupt thread, and the process it belongs to.
int interruptPipe[2] = {-1, -1};
pid_t interruptedProcess = 0;

extern "C" void onInterruptSignal(int) {
  int savedErrno = errno;
  if (getpid() == interruptedProcess) {
    char key = 1;
    [[maybe_unused]] ssize_t written = write(interruptPipe[1], &key, 1);
  } else {
    // A copy of the process forked without exec (a plug-in's os.fork or multiprocessing) has no
    // interrupt thread: Ctrl-C ends it as it ends any program.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
  errno = savedErrno;
}

void catchInterruptSignal() {
  if (pipe2(interruptPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make the interrupt pipe");
  // A burst of interrupts must never block the handler; one byte in the pipe is enough.
  fcntl(interruptPipe[1], F_SETFL, O_NONBLOCK);
  interruptedProcess = getpid();
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction handling {};
  handling.sa_handler = onInterruptSignal;
  sigemptyset(&handling.sa_mask);
  // Whatever thread the signal lands on goes on with the system call it was in.
  handling.sa_flags = SA_RESTART;
  sigaction(SIGINT, &handling, nullptr);
}

bool waitForInterruptSignal() {
  for (;;) {
    char key = 0;
    ssize_t count = read(interruptPipe[0], &key, 1);
    if (count == 1) return true;
    if (count < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

// Nothing of this object is touched once the lock is released: a woken waiter may end the
// program's part that owns it at once.
Interrupts::Phase Interrupts::request() {
  std::function<void()> wake;
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
    phase = phase_;
    wake = alsoWake_;
    changed_.notify_all();
  }
  if (wake) wake();
  return phase;
}

void Interrupts::sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_until(lock, deadline, [&] { return requested_.load(); })) throw Interrupted{};
}

void Interrupts::waitForever() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return requested_.load(); });
  throw Interrupted{};
}

void Interrupts::runInterruptibly(std::function<void()> work) {
  // The work may outlive this call, and these Interrupts: it reaches them only while waited for.
  DetachedWork<bool> aside(
      [work = std::move(work)](const std::atomic<bool>&) {
        work();
        return true;
      },
      [this] {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
      });
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aside.done() || requested_.load(); });
  }
  if (!aside.finish()) throw Interrupted{};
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
  std::fflush(stdout);
  std::fflush(stderr);
  restoreTerminal();
  _exit(status);
}

void startInterruptThread(Interrupts& interrupts, double stopGrace) {
  catchInterruptSignal();
  std::thread([&interrupts, stopGrace] {
    while (waitForInterruptSignal()) {
      bool moving = interrupts.moving();
      if (interrupts.request() == Interrupts::Phase::Startup) continue;
      if (moving) std::this_thread::sleep_for(std::chrono::duration<double>(stopGrace));
      endProcess(130);
    }
  }).detach();
}

}  // namespace tarvelo
