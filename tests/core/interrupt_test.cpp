#include "core/interrupt.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/clock.h"
#include "sim/virtual_clock.h"

namespace tarvelo {
namespace {

TEST(Interrupts, WakeTheMainThreadOutOfARealPause) {
  Interrupts interrupts;
  RealClock clock(&interrupts);
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupts.request();
  });
  EXPECT_THROW(clock.sleepUntil(clock.now() + 600), Interrupted);
  user.join();
  EXPECT_LT(clock.now(), 600);
}

TEST(Interrupts, LeaveOtherThreadsWaitsAlone) {
  Interrupts interrupts;
  RealClock clock(&interrupts);
  interrupts.request();
  bool slept = false;
  std::thread other([&] {
    clock.sleepFor(0.01);
    slept = true;
  });
  other.join();
  EXPECT_TRUE(slept);
  EXPECT_THROW(clock.sleepFor(0.01), Interrupted);
}

TEST(Interrupts, RunWorkAsideAndPassOnItsFailure) {
  Interrupts interrupts;
  int result = 0;
  interrupts.runInterruptibly([&] { result = 42; });
  EXPECT_EQ(result, 42);
  EXPECT_THROW(interrupts.runInterruptibly([] { throw std::runtime_error("unreadable"); }),
               std::runtime_error);
  EXPECT_FALSE(interrupts.requested());
}

// Work that blocks (a read from a FIFO nobody writes to) does not hold an interrupt back: the
// wait ends at once and the work, left behind, finishes alone when it can, even after the
// interrupts it was run with are gone.
TEST(Interrupts, CutAWaitForBlockedWorkShort) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  auto interrupts = std::make_unique<Interrupts>();
  Interrupts* user = interrupts.get();
  std::thread person([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    user->request();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    release.set_value();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(interrupts->runInterruptibly([released, finished] {
    released.wait();
    finished->set_value();
  }),
               Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  interrupts.reset();
  person.join();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A thread enrolled on the virtual clock keeps time still until it sleeps too, so what it does
// between its wake-ups happens at exactly the virtual times it asked for.
TEST(VirtualClock, MovesOnlyWhenEveryEnrolledThreadSleeps) {
  sim::VirtualClock clock;
  std::vector<double> ticks;
  clock.enrol();
  std::thread worker([&] {
    for (int tick = 1; tick <= 5; ++tick) {
      clock.sleepUntil(tick * 0.3);
      ticks.push_back(clock.now());
    }
    clock.leave();
  });
  clock.sleepUntil(1.0);
  // By 1.0 the worker has seen 0.3, 0.6 and 0.9 and sleeps towards 1.2.
  EXPECT_EQ(ticks.size(), 3u);
  clock.sleepUntil(2.0);
  worker.join();
  EXPECT_EQ(ticks, (std::vector<double>{0.3, 0.6, 0.3 * 3, 1.2, 0.3 * 5}));
  EXPECT_DOUBLE_EQ(clock.now(), 2.0);
}

}  // namespace
}  // namespace tarvelo
