#include "sim/virtual_clock.h"

#include <algorithm>

#include "core/interrupt.h"

namespace tarvelo::sim {

VirtualClock::VirtualClock(Interrupts* interrupts) : interrupts_(interrupts) {
  if (interrupts_ != nullptr) interrupts_->alsoWake([this] { wakeForInterrupt(); });
}

double VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

bool VirtualClock::interrupted() const {
  return interrupts_ != nullptr && interrupts_->requested() &&
         std::this_thread::get_id() == mainThread_;
}

void VirtualClock::wakeForInterrupt() {
  // Taken and let go so that a main thread about to wait either saw the request or is waiting.
  { std::lock_guard lock(mutex_); }
  woken_.notify_all();
}

void VirtualClock::sleepUntil(double time) {
  std::unique_lock lock(mutex_);
  if (interrupted()) throw Interrupted{};
  if (time <= now_) return;
  auto wakeup = wakeups_.insert(time);
  --awake_;
  auto wakeUp = [&] {
    wakeups_.erase(wakeup);
    ++awake_;
  };
  try {
    if (advanceIfAllAsleep() == Advance::Still) {
      lock.unlock();
      onStill_();
      lock.lock();
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    wakeUp();
    throw;
  }
  // A wait that reaches the person's Ctrl-C is not ended by time: the Ctrl-C ends it.
  woken_.wait(lock, [&] { return (now_ >= time && time < interruptAt_) || interrupted(); });
  wakeUp();
  if (interrupted()) throw Interrupted{};
}

void VirtualClock::enrol() {
  std::lock_guard lock(mutex_);
  ++awake_;
}

void VirtualClock::leave() {
  std::unique_lock lock(mutex_);
  --awake_;
  if (advanceIfAllAsleep() == Advance::Still) {
    lock.unlock();
    onStill_();
  }
}

void VirtualClock::news() {
  std::lock_guard lock(mutex_);
  lastNews_ = now_;
}

void VirtualClock::whenStill(double seconds, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  stillAfter_ = seconds;
  onStill_ = std::move(action);
}

void VirtualClock::interruptAt(double time, double shortestHoldUp) {
  std::lock_guard lock(mutex_);
  interruptAt_ = time;
  shortestHoldUp_ = shortestHoldUp;
}

VirtualClock::CtrlC VirtualClock::awaitInterrupt() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (now_ >= interruptAt_) return CtrlC::Reached;
    if (interruptAt_ == kNever) {
      woken_.wait(lock);
      continue;
    }
    auto due = movedAt_ +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(interruptAt_ - now_, shortestHoldUp_)));
    if (std::chrono::steady_clock::now() >= due) {
      // The Ctrl-C cut a wait in real time; whatever the program does after it may take time
      // past the Ctrl-C's moment.
      interruptAt_ = kNever;
      woken_.notify_all();
      return CtrlC::HeldUp;
    }
    // Woken at every move of time too, since the real deadline moves with it.
    woken_.wait_until(lock, due);
  }
}

VirtualClock::Advance VirtualClock::advanceIfAllAsleep() {
  if (awake_ > 0 || wakeups_.empty() || still_) return Advance::Nothing;
  double next = *wakeups_.begin();
  if (next >= interruptAt_) {
    // Time goes up to the Ctrl-C and stops there.
    if (now_ >= interruptAt_) return Advance::Nothing;
    next = interruptAt_;
  } else if (interruptAt_ == kNever && next > lastNews_ + stillAfter_) {
    still_ = true;
    return Advance::Still;
  }
  if (next > now_) {
    now_ = next;
    movedAt_ = std::chrono::steady_clock::now();
  }
  woken_.notify_all();
  return Advance::Moved;
}

}  // namespace tarvelo::sim
