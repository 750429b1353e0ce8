#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace tarvelo {

// A control task, or a step of one that can pause: a coroutine started lazily. Awaiting a Task
// runs it to its end (through any pauses) and rethrows what it threw.
class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr error;

    Task get_return_object() {
      return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct ResumeCaller {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
          return self.promise().continuation;
        }
        void await_resume() noexcept {}
      };
      return ResumeCaller{};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().continuation = caller;
    return handle_;
  }
  void await_resume() const {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

  std::coroutine_handle<promise_type> handle() const { return handle_; }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Thrown when something asks for the whole program to end now (a plug-in's exit request). The
// task wrapper lets it through, the loop's run() passes it on, and the entry point exits with it.
struct ProgramExit {
  int status = 0;
};

// The single-threaded scheduler of the control tasks. Tasks start in the order they were
// scheduled; a pause is the only point where another task may run; a paused task resumes no
// earlier than its pause length later, and only when the loop is free. Ties resume in the order
// the pauses were taken.
class TaskLoop {
 public:
  // Where a control task that ended with an error is described (standard error in the program).
  using ErrorReporter =
      std::function<void(const std::string& task, const std::string& description)>;
  // Told when a task has ended, after its error (if any) was reported: what it threw, or null
  // when it returned. Not told when the run ends with the task still waiting.
  using EndNotice = std::function<void(std::exception_ptr failure)>;

  TaskLoop(Clock& clock, ErrorReporter reportError);
  ~TaskLoop();
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  Clock& clock() { return clock_; }

  // The name is used only to describe the task if it fails.
  void schedule(Task task, std::string name = "control task", EndNotice ended = {});

  auto pause(double seconds) {
    struct Pause {
      TaskLoop& loop;
      double seconds;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) {
        loop.wakeAt(loop.clock_.now() + seconds, handle);
      }
      void await_resume() const noexcept {}
    };
    return Pause{*this, seconds};
  }

  // Called from inside a task: the run ends once the calling task's current step has ended.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  enum class Outcome { Stopped, NothingLeft };
  // Runs until a task stops the loop, or until no task is left to resume. Throws ProgramExit.
  Outcome run();

 private:
  struct Wakeup {
    double time;
    std::uint64_t order;
    std::coroutine_handle<> handle;
    bool operator>(const Wakeup& other) const {
      return time != other.time ? time > other.time : order > other.order;
    }
  };

  void wakeAt(double time, std::coroutine_handle<> handle);
  Task guarded(Task task, std::string name, EndNotice ended);
  void reapFinished();

  Clock& clock_;
  ErrorReporter reportError_;
  std::priority_queue<Wakeup, std::vector<Wakeup>, std::greater<>> wakeups_;
  std::vector<Task> tasks_;
  std::uint64_t nextOrder_ = 0;
  bool stopped_ = false;
};

}  // namespace tarvelo
