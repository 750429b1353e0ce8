#pragma once

// What a plug-in run and the set-up check share: a plug-in's run.py executed as the module
// `run`, the way the runner loads it. The caller holds the interpreter lock.
#include <pybind11/embed.h>

#include <filesystem>

namespace tarvelo::plugins {

// Paths cross between the two sides as the operating system's bytes; Python sees them decoded
// the way os.fsdecode does, so that any name the file system holds survives the round trip.
inline pybind11::str pythonPath(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!text) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(text);
}

// What STREAM's METHOD ("read", "readlines") returns; the stream is closed however that ends.
inline pybind11::object readAndClose(pybind11::object stream, const char* method) {
  pybind11::object read;
  try {
    read = stream.attr(method)();
  } catch (...) {
    stream.attr("close")();
    throw;
  }
  stream.attr("close")();
  return read;
}

// Reads ENTRY_FILE as Python reads code (io.open_code) and executes it in MODULE's namespace,
// with MODULE's __file__ set. Python's errors pass on; MODULE keeps what ran before one.
inline void executeEntryFile(pybind11::object module, const std::filesystem::path& entryFile) {
  namespace py = pybind11;
  py::str file = pythonPath(entryFile);
  module.attr("__file__") = file;
  py::object source = readAndClose(py::module_::import("io").attr("open_code")(file), "read");
  py::module_ builtins = py::module_::import("builtins");
  builtins.attr("exec")(builtins.attr("compile")(source, file, "exec", 0, py::bool_(true)),
                        module.attr("__dict__"));
}

}  // namespace tarvelo::plugins
