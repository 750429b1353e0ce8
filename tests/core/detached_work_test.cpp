#include "core/detached_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

template <typename Result>
void waitUntilDone(const DetachedWork<Result>& work) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!work.done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
}

TEST(DetachedWork, PassesOnWhatTheWorkReturnsOrThrows) {
  std::atomic<int> notified = 0;
  DetachedWork<int> answer([](const std::atomic<bool>&) { return 42; }, [&] { ++notified; });
  waitUntilDone(answer);
  EXPECT_EQ(answer.finish(), 42);
  EXPECT_EQ(notified, 1);

  DetachedWork<int> failure(
      [](const std::atomic<bool>&) -> int { throw std::runtime_error("unreadable"); }, [] {});
  waitUntilDone(failure);
  EXPECT_THROW(failure.finish(), std::runtime_error);
}

// A wait that ends first leaves the work running with what it owns, tells it to stop, and is
// never reached back into: notify, which may touch the waiting side, does not run.
TEST(DetachedWork, WorkLeftBehindIsToldToStopAndNeverNotifies) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto stopped = std::make_shared<std::promise<bool>>();
  std::future<bool> told = stopped->get_future();
  auto notified = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<std::promise<bool>> workAlive = stopped;
  {
    DetachedWork<int> work(
        [released, stopped](const std::atomic<bool>& cancelled) {
          released.wait();
          stopped->set_value(cancelled);
          return 1;
        },
        [notified] { *notified = true; });
    stopped.reset();
    EXPECT_FALSE(work.done());
    EXPECT_EQ(work.finish(), std::nullopt);
  }
  release.set_value();
  ASSERT_EQ(told.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(told.get());
  // The work's thread has ended once nothing holds what the work owned.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!workAlive.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(workAlive.expired());
  EXPECT_FALSE(*notified);
}

}  // namespace
}  // namespace tarvelo
