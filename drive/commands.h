#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"

// What a recogniser's verdict does to the car: the command it names, the move pulse that
// carries it out (a frame, one second, the stop), and the exit.
namespace tarvelo::drive {

enum class Command { Forward, Backward, Left, Right, Stop, Exit };

// The configured class names of a control mode's section.
struct CommandNames {
  std::string forward, backward, left, right, stop, exit;
};

// The first command, in the order forward, backward, left, right, stop, exit, whose configured
// name occurs within the verdict (letter case matters); nothing when none does.
std::optional<Command> chooseCommand(std::string_view verdict, const CommandNames& names);

// The frame of a movement command (not of Exit).
std::string_view frameOf(Command command);

// Drives the car with frame for one second and stops it, with moveState set meanwhile. A failed
// send ends the calling task (and leaves moveState set).
Task movePulse(System& system, link::Connection& connection, std::string_view frame);

// Says goodbye to the car and stops the task loop. A failed send in the farewell ends the calling
// task before the end message, and the loop goes on.
Task exitProgram(System& system, link::Connection& connection);

// What voice and gesture control do with the lines of a run that did not fail: the best class,
// the seven keys of section in ./Config.ini (forward, backward, left, right, stop, exit,
// confidence), the gate, the verdict line (verdictLabel then the verdict, or None), and the
// command carried out. Callers look at system.loop.stopped() afterwards.
Task actOnResult(System& system, link::Connection& connection,
                 const std::vector<std::string>& lines, std::string_view section,
                 std::string_view verdictLabel);

}  // namespace tarvelo::drive
