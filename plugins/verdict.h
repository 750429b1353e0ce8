#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"

namespace tarvelo::plugins {

// The one line that shows a run's result lines: the list as Python displays a list of str
// ("['left:0.9\n', 'right:0.1']", "[]"), Chinese and other printable text as it is.
std::string formatResultLines(const std::vector<std::string>& lines);

struct BestClass {
  std::string name;  // exactly as in the line, untrimmed
  double probability = 0;
};

// A probability read as Python's float() reads a str: white space around it (str.isspace's,
// except U+001C..U+001F), an optional sign, decimal digits of any script with single
// underscores between them, an optional fraction and exponent, or "inf", "infinity" or "nan" in
// any letter case. Too large is infinity, too small zero. Nothing where float() raises
// ValueError, and for text that is not UTF-8.
std::optional<double> readProbability(std::string_view text);

// The first line with the greatest probability above 0; ("", 0) when there is none. Probabilities
// are read by readProbability; a NaN wins no comparison, so its line is never chosen. A line
// without exactly one colon, or whose probability is not a number, throws std::runtime_error
// naming the line: it ends the calling control task.
BestClass bestClass(const std::vector<std::string>& lines);

// The verdict: the best name when its probability reaches the confidence. A confidence is a
// settings value read by readDecimal, which refuses NaN: a "nan" threshold fails the cycle
// instead of letting everything through.
std::optional<std::string> gate(const BestClass& best, double confidence);

// The owner test: master occurs within the verdict, letter case ignored (Unicode's lower case).
bool isOwner(const std::optional<std::string>& verdict, std::string_view master);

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

// The owner watch's test of a face run's lines against master and confidence of
// faceClassName in ./Config.ini (read in that order).
bool recognisesOwner(const std::vector<std::string>& lines);

}  // namespace tarvelo::plugins
