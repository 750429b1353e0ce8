#pragma once

// What the plug-in tests share: a temporary working directory with plug-in fixtures copied in,
// a look into the embedded interpreter, and /usr/bin/python3 as an oracle.

#include <spawn.h>
#include <sys/wait.h>

#include <pybind11/embed.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/interpreter.h"
#include "support/working_directory.h"

extern char** environ;

namespace tarvelo::testing {

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(TARVELO_SOURCE_DIR) / "tests/plugins/fixtures" / name;
}

// Copies a fixture folder in as a plug-in directory of the working directory.
inline void installPlugin(const std::filesystem::path& workingDirectory, std::string_view name,
                          std::string_view as) {
  std::filesystem::copy(fixture(name), workingDirectory / as,
                        std::filesystem::copy_options::recursive);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void writeFile(const std::filesystem::path& path, std::string_view text,
                      std::ios::openmode mode = std::ios::trunc) {
  std::ofstream file(path, std::ios::binary | mode);
  file << text;
}

// Runs a Python statement block in the embedded interpreter and gives back str() of the
// expression evaluated afterwards in the same namespace.
inline std::string pythonEval(const std::string& statements, const std::string& expression) {
  plugins::startInterpreter();
  namespace py = pybind11;
  py::gil_scoped_acquire lock;
  py::dict scope;
  py::exec(statements, scope);
  return py::str(py::eval(expression, scope)).cast<std::string>();
}

inline std::string searchPath() {
  return pythonEval("import sys", "repr(sys.path)");
}

// Runs /usr/bin/python3 with the arguments; returns its exit status.
inline int runSystemPython(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TARVELO_SYSTEM_PYTHON);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start the system python");
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What Python's configparser makes of the same change to a plug-in settings file: data_path set
// (percent signs doubled, as configparser needs them) and the whole file written back.
inline std::string configparserRewrite(const std::filesystem::path& original,
                                       const std::string& dataPath,
                                       const std::filesystem::path& scratch) {
  std::filesystem::copy_file(original, scratch, std::filesystem::copy_options::overwrite_existing);
  int status =
      runSystemPython({"-c",
                       "import configparser, sys\n"
                       "parser = configparser.ConfigParser()\n"
                       "parser.read(sys.argv[1], encoding='utf-8')\n"
                       "parser.set('config', 'data_path', sys.argv[2].replace('%', '%%'))\n"
                       "with open(sys.argv[1], 'w', encoding='utf-8') as file:\n"
                       "    parser.write(file)\n",
                       scratch.string(), dataPath});
  if (status != 0) throw std::runtime_error("configparser failed on " + original.string());
  return readFile(scratch);
}

}  // namespace tarvelo::testing
