#include "core/task_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/interrupt.h"
#include "sim/virtual_clock.h"

namespace tarvelo {
namespace {

struct Trace {
  sim::VirtualClock clock;
  std::vector<std::string> events;
  std::vector<std::string> failures;

  void note(const std::string& what) {
    events.push_back(std::to_string(static_cast<int>(clock.now() * 1000)) + " " + what);
  }
};

TaskLoop makeLoop(Trace& trace) {
  return TaskLoop(trace.clock, [&trace](const std::string& task, const std::string& description) {
    trace.failures.push_back(task + ": " + description);
  });
}

Task pausing(TaskLoop& loop, Trace& trace, std::string name, std::vector<double> pauses) {
  trace.note(name + " starts");
  for (double seconds : pauses) {
    co_await loop.pause(seconds);
    trace.note(name + " resumes");
  }
}

Task nested(TaskLoop& loop, Trace& trace) {
  // Named first: GCC 12 cannot initialise a coroutine's parameters from a braced list inside a
  // co_await expression.
  std::vector<double> pauses = {0.5};
  co_await pausing(loop, trace, "inner", pauses);
  trace.note("outer after inner");
}

Task failing(TaskLoop& loop, Trace& trace) {
  trace.note("failing starts");
  co_await loop.pause(1);
  throw std::runtime_error("send failed");
}

Task stopping(TaskLoop& loop, Trace& trace, double after) {
  co_await loop.pause(after);
  trace.note("stop");
  loop.stop();
  trace.note("step goes on after stop");
}

// A task that holds the loop without pausing (a prompt, a plug-in run) delays everyone.
Task busy(TaskLoop& loop, Trace& trace, double holdSeconds) {
  co_await loop.pause(0.1);
  trace.note("busy holds");
  trace.clock.sleepFor(holdSeconds);
  trace.note("busy done");
}

TEST(TaskLoop, InterleavesTasksInScheduleOrderAndPauseTime) {
  Trace trace;
  TaskLoop loop = makeLoop(trace);
  loop.schedule(pausing(loop, trace, "a", {2, 1}));
  loop.schedule(pausing(loop, trace, "b", {0.5, 3}));
  loop.schedule(nested(loop, trace));
  loop.schedule(pausing(loop, trace, "c", {2}));  // same wake-up as a: a paused first
  EXPECT_EQ(loop.run(), TaskLoop::Outcome::NothingLeft);
  std::vector<std::string> expected = {
      "0 a starts",     "0 b starts",        "0 inner starts",        "0 c starts",
      "500 b resumes",  "500 inner resumes", "500 outer after inner", "2000 a resumes",
      "2000 c resumes", "3000 a resumes",    "3500 b resumes",
  };
  EXPECT_EQ(trace.events, expected);
  EXPECT_TRUE(trace.failures.empty());
}

TEST(TaskLoop, AFailingTaskEndsAloneWithItsDescription) {
  Trace trace;
  TaskLoop loop = makeLoop(trace);
  loop.schedule(failing(loop, trace), "link manager");
  loop.schedule(pausing(loop, trace, "other", {1, 1}));
  loop.run();
  EXPECT_EQ(trace.failures, std::vector<std::string>{"link manager: send failed"});
  EXPECT_EQ(trace.events.back(), "2000 other resumes");
}

// The end notice comes after the failure's own line, with what the task threw, or null when it
// returned; a task still waiting when the run stops is not told.
TEST(TaskLoop, AnEndedTaskIsToldHowItEnded) {
  Trace trace;
  TaskLoop loop = makeLoop(trace);
  auto notice = [&trace](std::string name) {
    return [&trace, name](std::exception_ptr failure) {
      trace.note(name + (failure ? " ended failing after " + std::to_string(trace.failures.size()) +
                                       " failure line"
                                 : " ended"));
    };
  };
  loop.schedule(failing(loop, trace), "link manager", notice("failing"));
  loop.schedule(pausing(loop, trace, "short", {0.5}), "owner watch", notice("short"));
  loop.schedule(pausing(loop, trace, "long", {10}), "gesture control", notice("long"));
  loop.schedule(stopping(loop, trace, 2));
  EXPECT_EQ(loop.run(), TaskLoop::Outcome::Stopped);
  std::vector<std::string> expected = {
      "0 failing starts", "0 short starts",
      "0 long starts",    "500 short resumes",
      "500 short ended",  "1000 failing ended failing after 1 failure line",
      "2000 stop",        "2000 step goes on after stop"};
  EXPECT_EQ(trace.events, expected);
}

TEST(TaskLoop, StopEndsTheRunAfterTheCurrentStepAndDropsWaitingTasks) {
  Trace trace;
  {
    TaskLoop loop = makeLoop(trace);
    loop.schedule(pausing(loop, trace, "waiting", {1, 5}));
    loop.schedule(stopping(loop, trace, 2));
    EXPECT_EQ(loop.run(), TaskLoop::Outcome::Stopped);
  }
  std::vector<std::string> expected = {"0 waiting starts", "1000 waiting resumes", "2000 stop",
                                       "2000 step goes on after stop"};
  EXPECT_EQ(trace.events, expected);
  EXPECT_DOUBLE_EQ(trace.clock.now(), 2);
}

TEST(TaskLoop, AResumeWaitsUntilTheLoopIsFree) {
  Trace trace;
  TaskLoop loop = makeLoop(trace);
  loop.schedule(busy(loop, trace, 10));
  loop.schedule(pausing(loop, trace, "poller", {1, 1}));
  loop.run();
  std::vector<std::string> expected = {"0 poller starts", "100 busy holds", "10100 busy done",
                                       "10100 poller resumes", "11100 poller resumes"};
  EXPECT_EQ(trace.events, expected);
}

Task exiting(TaskLoop& loop) {
  co_await loop.pause(1);
  throw ProgramExit{3};
}

TEST(TaskLoop, AnExitRequestLeavesTheRun) {
  Trace trace;
  TaskLoop loop = makeLoop(trace);
  loop.schedule(exiting(loop));
  loop.schedule(pausing(loop, trace, "other", {5}));
  try {
    loop.run();
    FAIL() << "the run should end with the exit request";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 3);
  }
  EXPECT_TRUE(trace.failures.empty());
}

TEST(TaskLoop, RealClockSleepsUntilTheWakeUp) {
  RealClock clock;
  std::vector<std::string> failures;
  TaskLoop loop(clock, [&](const std::string&, const std::string& d) { failures.push_back(d); });
  Trace trace;
  loop.schedule(pausing(loop, trace, "real", {0.05, 0.05}));
  loop.run();
  EXPECT_GE(clock.now(), 0.1);
}

Task polling(TaskLoop& loop, double seconds) {
  for (;;) co_await loop.pause(seconds);
}

Task newsAt(TaskLoop& loop, sim::VirtualClock& clock, std::vector<double> times) {
  double last = 0;
  for (double time : times) {
    co_await loop.pause(time - last);
    last = time;
    clock.news();
  }
}

// Polls alone would race on for ever; news from the world keeps the run going however long.
TEST(VirtualClock, AStillRunEndsOnlyOnceNothingNewCameForTheWholeStretch) {
  Trace trace;
  double stillAt = -1;
  trace.clock.whenStill(600, [&] {
    stillAt = trace.clock.now();
    throw ProgramExit{3};
  });
  TaskLoop loop = makeLoop(trace);
  std::vector<double> news = {500, 1000, 1500};
  loop.schedule(newsAt(loop, trace.clock, news));
  loop.schedule(polling(loop, 2.0));
  EXPECT_THROW(loop.run(), ProgramExit);
  // The last news at 1500 s; the poll at 2102 s would be past the stretch.
  EXPECT_DOUBLE_EQ(stillAt, 2100);
}

TEST(VirtualClock, TheCtrlCHoldsTimeAtItsMomentAndCutsTheMainThreadsWait) {
  Interrupts interrupts;
  sim::VirtualClock clock(&interrupts);
  clock.interruptAt(5, 60);
  sim::VirtualClock::CtrlC how{};
  double seen = -1;
  std::thread person([&] {
    how = clock.awaitInterrupt();
    seen = clock.now();
    interrupts.request();
  });
  clock.sleepUntil(3);
  EXPECT_DOUBLE_EQ(clock.now(), 3);
  // A wait that reaches the moment is ended by the Ctrl-C, not by time.
  EXPECT_THROW(clock.sleepUntil(5), Interrupted);
  person.join();
  EXPECT_EQ(how, sim::VirtualClock::CtrlC::Reached);
  EXPECT_DOUBLE_EQ(seen, 5);
  EXPECT_DOUBLE_EQ(clock.now(), 5);
}

// While the main thread is held up in real time (here: it just waits for the person), virtual
// time stands still, and the Ctrl-C comes once the hold-up has lasted the rest of the way to its
// moment and at least the shortest hold-up that counts.
TEST(VirtualClock, AHoldUpInRealTimeMeetsTheCtrlCOnceItHasLastedLongEnough) {
  sim::VirtualClock clock;
  struct Case {
    double heldAt, at, shortest, expected;
  };
  for (Case item : {Case{4, 4.3, 0.1, 0.3}, Case{5, 5.05, 0.3, 0.3}}) {
    clock.sleepUntil(item.heldAt);
    auto start = std::chrono::steady_clock::now();
    clock.interruptAt(item.at, item.shortest);
    sim::VirtualClock::CtrlC how{};
    double heldFor = 0;
    std::thread person([&] {
      how = clock.awaitInterrupt();
      heldFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    person.join();
    EXPECT_EQ(how, sim::VirtualClock::CtrlC::HeldUp);
    EXPECT_GE(heldFor, item.expected - 0.02);
    EXPECT_DOUBLE_EQ(clock.now(), item.heldAt);
  }
  // Start-up goes on after such a Ctrl-C, and time with it, past the Ctrl-C's moment.
  clock.sleepUntil(10);
  EXPECT_DOUBLE_EQ(clock.now(), 10);
}

}  // namespace
}  // namespace tarvelo
