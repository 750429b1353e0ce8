#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/system.h"
#include "core/task_loop.h"

namespace tarvelo {

namespace link {
class Connection;
}

// The tasks a run needs, by what each does for the car.
enum class RunTask { LinkManager, OwnerWatch, ControlMode };

// Where a run can go no further: the task it can no longer do without, and the task whose end
// showed it, with what that one threw (null when it ended by itself: a camera probe that found
// no camera is the only way the owner watch and gesture control do so before their work is done).
struct DeadEnd {
  RunTask missing;
  RunTask ended;
  std::exception_ptr failure;
};

// Watches the tasks a run needs as they end. Each is needed until its work is done: the link
// manager until the link is ready, the owner watch until the owner is recognised, the control
// mode's task for the whole run, as it alone moves the car. When a task ends and one that is
// still needed is gone, the run is at a dead end: the watch stops the loop (after the ended
// task's own error line) and keeps why. A task whose end leaves the others their work changes
// nothing.
class RunWatch {
 public:
  // What start-up hands the loop with each task it schedules.
  TaskLoop::EndNotice scheduled(RunTask task, System& system, const link::Connection& connection);
  const std::optional<DeadEnd>& deadEnd() const { return deadEnd_; }

 private:
  void ended(RunTask task, std::exception_ptr failure, System& system,
             const link::Connection& connection);

  std::array<bool, 3> running_{};
  std::optional<DeadEnd> deadEnd_;
};

// The line for the error stream that ends a run at a dead end: what cannot go on and how to mend
// it, as `program --doctor` would mend it: the adapter's state told apart (missing, blocked by
// rfkill or a switch, powered off), a settings problem by Config.ini's section and key (of the
// sections a run in `mode` reads), the end of input at a prompt; otherwise the doctor.
std::string deadEndLine(const DeadEnd& end, const Devices& devices,
                        const std::optional<std::string>& mode, std::string_view program);

// Exit status of a run that ended at a dead end.
inline constexpr int kDeadEndStatus = 4;

}  // namespace tarvelo
