/*
 * Resumes coroutines one at a time from a queue ordered by wake-up time. schedule() wraps a task
 * in guarded() and queues its first step, each pause queues a later one, and run() pops the
 * earliest, sleeps until it is due and resumes it. What guarded() lets through waits in the
 * wrapper's promise until reapFinished() rethrows it out of run().
 */
#include "core/task_loop.h"

#include "core/interrupt.h"

#include <algorithm>
#include <typeinfo>

namespace tarvelo {

TaskLoop::TaskLoop(Clock& clock, ErrorReporter reportError)
    : clock_(clock), reportError_(std::move(reportError)) {}

// Tasks still waiting are dropped: destroying their frames unwinds whatever they hold.
TaskLoop::~TaskLoop() = default;

void TaskLoop::schedule(Task task, std::string name, EndNotice ended) {
  tasks_.push_back(guarded(std::move(task), std::move(name), std::move(ended)));
  // The queued handle stays valid when tasks_ grows, because moving a Task moves its handle and
  // not the coroutine's frame.
  wakeAt(clock_.now(), tasks_.back().handle());
}

void TaskLoop::wakeAt(double time, std::coroutine_handle<> handle) {
  wakeups_.push(Wakeup{time, nextOrder_++, handle});
}

// The one place where a control task's failure is caught: it ends that task alone.
Task TaskLoop::guarded(Task task, std::string name, EndNotice ended) {
  std::exception_ptr failure;
  try {
    co_await task;
  } catch (const ProgramExit&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& error) {
    failure = std::current_exception();
    reportError_(name, error.what());
  } catch (...) {
    failure = std::current_exception();
    reportError_(name, "unknown error");
  }
  if (ended) ended(failure);
}

void TaskLoop::reapFinished() {
  for (auto& task : tasks_) {
    if (task.handle().done() && task.handle().promise().error) {
      // The promise is left with a null error, so a later pass does not throw the same one again.
      auto error = std::exchange(task.handle().promise().error, nullptr);
      std::rethrow_exception(error);
    }
  }
  std::erase_if(tasks_, [](const Task& task) { return task.handle().done(); });
}

TaskLoop::Outcome TaskLoop::run() {
  while (!stopped_) {
    if (wakeups_.empty()) return Outcome::NothingLeft;
    Wakeup next = wakeups_.top();
    wakeups_.pop();
    if (next.time > clock_.now()) clock_.sleepUntil(next.time);
    next.handle.resume();
    reapFinished();
  }
  return Outcome::Stopped;
}

}  // namespace tarvelo
