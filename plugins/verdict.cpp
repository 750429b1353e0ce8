#include "plugins/verdict.h"

#include <pybind11/embed.h>

#include <stdexcept>

#include "app/settings.h"
#include "link/frames.h"
#include "plugins/interpreter.h"

namespace py = pybind11;

namespace tarvelo::plugins {

namespace {

py::str pythonText(std::string_view text) {
  // Text from this side is UTF-8; stray bytes survive as Python shows them (\udcNN).
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::string utf8(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

// Result lines are Python text, shown the way Python shows them: its own repr is the one exact
// source of which characters it escapes and how.
std::string pythonRepr(py::handle object) {
  return utf8(py::repr(object));
}

std::string pythonQuoted(std::string_view line) {
  startInterpreter();
  py::gil_scoped_acquire lock;
  return pythonRepr(pythonText(line));
}

double readConfidence(const Settings& settings, std::string_view section) {
  std::string text = settings.get(section, "confidence");
  std::optional<double> confidence = readDecimal(text);
  if (!confidence)
    throw std::runtime_error("confidence in section " + std::string(section) +
                             " is not a number: " + pythonQuoted(text));
  return *confidence;
}

Settings readConfig() {
  return readSettings("./Config.ini");
}

}  // namespace

std::string formatResultLines(const std::vector<std::string>& lines) {
  startInterpreter();
  py::gil_scoped_acquire lock;
  py::list list;
  for (const std::string& line : lines) list.append(pythonText(line));
  return pythonRepr(list);
}

BestClass bestClass(const std::vector<std::string>& lines) {
  BestClass best;
  for (const std::string& line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos)
      throw std::runtime_error("result line " + pythonQuoted(line) +
                               " does not hold exactly one colon between class name and "
                               "probability");
    std::optional<double> probability = readDecimal(std::string_view(line).substr(colon + 1));
    if (!probability)
      throw std::runtime_error("the probability in result line " + pythonQuoted(line) +
                               " is not a number");
    if (*probability > best.probability) best = BestClass{line.substr(0, colon), *probability};
  }
  return best;
}

std::optional<std::string> gate(const BestClass& best, double confidence) {
  if (best.probability < confidence) return std::nullopt;
  return best.name;
}

bool isOwner(const std::optional<std::string>& verdict, std::string_view master) {
  if (!verdict) return false;
  return lowerCaseKey(*verdict).find(lowerCaseKey(master)) != std::string::npos;
}

std::optional<Command> chooseCommand(std::string_view verdict, const CommandNames& names) {
  const std::pair<const std::string&, Command> order[] = {
      {names.forward, Command::Forward}, {names.backward, Command::Backward},
      {names.left, Command::Left},       {names.right, Command::Right},
      {names.stop, Command::Stop},       {names.exit, Command::Exit},
  };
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
  BestClass best = bestClass(lines);
  Settings settings = readConfig();
  CommandNames names;
  names.forward = settings.get(sectionName, "forward");
  names.backward = settings.get(sectionName, "backward");
  names.left = settings.get(sectionName, "left");
  names.right = settings.get(sectionName, "right");
  names.stop = settings.get(sectionName, "stop");
  names.exit = settings.get(sectionName, "exit");
  double confidence = readConfidence(settings, sectionName);

  std::optional<std::string> verdict = gate(best, confidence);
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

bool recognisesOwner(const std::vector<std::string>& lines) {
  BestClass best = bestClass(lines);
  Settings settings = readConfig();
  std::string master = settings.get("faceClassName", "master");
  double confidence = readConfidence(settings, "faceClassName");
  return isOwner(gate(best, confidence), master);
}

}  // namespace tarvelo::plugins
