/*
 * Turns a recognition run's text lines into a yes or no about the owner: the best-scored class is
 * picked, held against a confidence threshold, and its name searched for the configured master.
 * The lines are parsed before ./Config.ini is read, so a malformed line throws ahead of a settings
 * error. Showing lines, in formatResultLines and in error messages, goes through Python's repr,
 * and those paths start the interpreter and take its lock themselves.
 */
#include "plugins/verdict.h"

#include <pybind11/embed.h>

#include <stdexcept>

#include "core/python_number.h"
#include "core/settings.h"
#include "plugins/interpreter.h"

namespace py = pybind11;

namespace tarvelo::plugins {

namespace {

py::str pythonText(std::string_view text) {
  // Text from this side is UTF-8; stray bytes survive as Python shows them (\udcNN).
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  // The decoder returns a new reference; stealing it hands that one count to py::str, where
  // borrowing would leak it.
  return py::reinterpret_steal<py::str>(decoded);
}

std::string utf8(py::handle text) {
  Py_ssize_t size = 0;
  // The buffer belongs to the Python object, hence the copy below. Lone surrogates cannot be
  // encoded and would throw, but repr has already escaped them.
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

Settings readConfig() {
  // Resolved against the working directory, which performOperator moves to the plug-in's folder
  // during a run and then puts back.
  return readSettings("./Config.ini");
}

}  // namespace

double readConfidence(const Settings& settings, std::string_view section) {
  std::string text = settings.get(section, "confidence");
  std::optional<double> confidence = readDecimal(text);
  if (!confidence)
    throw SettingsError("confidence in section " + std::string(section) +
                        " is not a number: " + pythonQuoted(text));
  return *confidence;
}

std::string formatResultLines(const std::vector<std::string>& lines) {
  startInterpreter();
  py::gil_scoped_acquire lock;
  // Declared after the lock, so the list is released while the lock is still held.
  py::list list;
  for (const std::string& line : lines) list.append(pythonText(line));
  return pythonRepr(list);
}

BestClass bestClass(const std::vector<std::string>& lines) {
  BestClass best;
  for (const std::string& line : lines) {
    std::size_t colon = line.find(':');
    // "left:0.9" passes with colon at 4; "a:b:0.9" and "left" throw.
    if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos)
      throw std::runtime_error("result line " + pythonQuoted(line) +
                               " does not hold exactly one colon between class name and "
                               "probability");
    std::optional<double> probability = readPythonFloat(std::string_view(line).substr(colon + 1));
    if (!probability)
      throw std::runtime_error("the probability in result line " + pythonQuoted(line) +
                               " is not a number");
    // Strictly greater, so of a:0.4, b:0.9, c:0.9 the result stays b.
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

bool recognisesOwner(const std::vector<std::string>& lines) {
  BestClass best = bestClass(lines);
  Settings settings = readConfig();
  std::string master = settings.get("faceClassName", "master");
  double confidence = readConfidence(settings, "faceClassName");
  return isOwner(gate(best, confidence), master);
}

}  // namespace tarvelo::plugins
