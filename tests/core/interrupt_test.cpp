#include "app/interrupt.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/clock.h"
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
