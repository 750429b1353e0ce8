/*
 * Turns a recogniser's result lines into one action of the car. actOnResult picks the best class,
 * reads the names and the confidence from the settings, lets the gate decide, and hands the
 * command found by chooseCommand to movePulse or exitProgram. These are coroutines on one task
 * loop, so what they take by reference must outlive them.
 */
#include "drive/commands.h"

#include <stdexcept>
#include <utility>

#include "core/settings.h"
#include "link/frames.h"
#include "plugins/verdict.h"

namespace tarvelo::drive {

std::optional<Command> chooseCommand(std::string_view verdict, const CommandNames& names) {
  const std::pair<const std::string&, Command> order[] = {
      {names.forward, Command::Forward}, {names.backward, Command::Backward},
      {names.left, Command::Left},       {names.right, Command::Right},
      {names.stop, Command::Stop},       {names.exit, Command::Exit},
  };
  // The first match wins, not the longest: with forward "go" and stop "go stop", the verdict "go
  // stop" drives forward. An empty name is found in any verdict.
  for (const auto& [name, command] : order)
    if (verdict.find(name) != std::string_view::npos) return command;
  return std::nullopt;
}

std::string_view frameOf(Command command) {
  switch (command) {
    case Command::Forward:
      return link::qianjinStr;
    case Command::Backward:
      return link::houtuiStr;
    case Command::Left:
      return link::zuozhuanStr;
    case Command::Right:
      return link::youzhuanStr;
    case Command::Stop:
      return link::tingzhiStr;
    case Command::Exit:
      break;
  }
  throw std::logic_error("the exit command has no frame");
}

Task movePulse(System& system, link::Connection& connection, std::string_view frame) {
  std::string text(frame);
  system.moveState = true;
  connection.send(text);
  system.console().say("Sent: " + text);
  co_await system.loop.pause(1.0);
  // Reached only after the pause, so moveState stays true until the stop has been sent.
  connection.stop();
  system.moveState = false;
}

Task exitProgram(System& system, link::Connection& connection) {
  system.console().say("Disconnecting...");
  co_await connection.cleanup();
  system.console().say("True");
  system.console().say("程序结束,记得关闭小车哦~");
  system.loop.stop();
}

Task actOnResult(System& system, link::Connection& connection,
                 const std::vector<std::string>& lines, std::string_view section,
                 std::string_view verdictLabel) {
  std::string sectionName(section);
  std::string label(verdictLabel);
  plugins::BestClass best = plugins::bestClass(lines);
  // Read again for each result, so an edited file counts from the next one on. All seven keys are
  // looked up before the gate, so a look-up that throws ends the task even for a verdict that
  // would be None.
  Settings settings = readSettings("./Config.ini");
  CommandNames names;
  names.forward = settings.get(sectionName, "forward");
  names.backward = settings.get(sectionName, "backward");
  names.left = settings.get(sectionName, "left");
  names.right = settings.get(sectionName, "right");
  names.stop = settings.get(sectionName, "stop");
  names.exit = settings.get(sectionName, "exit");
  double confidence = plugins::readConfidence(settings, sectionName);

  std::optional<std::string> verdict = plugins::gate(best, confidence);
  system.console().say(label + verdict.value_or("None"));
  if (!verdict) co_return;
  std::optional<Command> command = chooseCommand(*verdict, names);
  if (!command) {
    system.console().say("未识别出有效指令");
    co_return;
  }
  if (*command == Command::Exit)
    co_await exitProgram(system, connection);
  else
    co_await movePulse(system, connection, frameOf(*command));
}

}  // namespace tarvelo::drive
