#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tarvelo {

// Work on a thread of its own that the calling thread waits for, and may stop waiting for (a
// deadline passed, an interrupt came) and leave behind, still running: the work must own all it
// touches beyond what lives until the process ends, and is told to stop through `cancelled`
// where it can. `notify` runs on the work's thread once the work has ended, unless it was left
// behind first, so it may reach what the waiting side owns: the lock and condition variable of
// its wait, whose condition asks done().
template <typename Result>
class DetachedWork {
 public:
  DetachedWork(std::function<Result(const std::atomic<bool>& cancelled)> work,
               std::function<void()> notify)
      : shared_(std::make_shared<Shared>()) {
    std::thread([shared = shared_, work = std::move(work), notify = std::move(notify)] {
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(work(shared->cancelled));
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(shared->mutex);
      if (shared->abandoned) return;
      shared->result = std::move(result);
      shared->failure = failure;
      // Set before notify takes the wait's lock: a wait that found it unset is asleep by then.
      shared->done = true;
      notify();
    }).detach();
  }

  // Whether the work has ended; takes no lock, so a wait's condition may ask it under its own.
  bool done() const { return shared_->done; }

  // Once the caller has stopped waiting, holding no lock that notify takes: what the work
  // returned, or what it threw, thrown again; nothing when it has not ended, and it is then left
  // behind and told to stop.
  std::optional<Result> finish() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->done) {
      shared_->abandoned = true;
      shared_->cancelled = true;
      return std::nullopt;
    }
    if (shared_->failure) std::rethrow_exception(shared_->failure);
    return std::move(shared_->result);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::atomic<bool> done = false;
    bool abandoned = false;
    std::optional<Result> result;
    std::exception_ptr failure;
    std::atomic<bool> cancelled = false;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvelo
