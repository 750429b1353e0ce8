#pragma once

#include <string>
#include <vector>

namespace tarvelo::plugins {

// What stands in the way of running the plug-in in `folder` (a folder of the working directory:
// "face", "speech", "gesture"), found without running it: the folder, run.py and runConfig.ini
// with the [config] entries the runner needs; then run.py loaded in the embedded interpreter as
// the runner loads it (a fresh module `run`, with the plug-in folder as the working directory and
// at the end of the module search path), but without calling main(); then the plug-in's own
// check(), when run.py defines one: a function without arguments returning a list of texts, each
// a problem the plug-in sees, worded for the user; a text that begins with "note: " is
// information instead (how to enrol, say), not a problem.
//
// Writes nothing: runConfig.ini is only read, and Python writes no bytecode caches meanwhile.
// The working directory and the search path are restored on every way out.
//
// Bounded: Python code of the plug-in still running timeLimit seconds after the load began is
// interrupted (TimeoutError raised in it), which ends it unless it waits in a call into a
// library that never returns. The limit is a safety net against a plug-in that hangs, not a
// speed target: loading the libraries a plug-in imports takes seconds on a busy computer.
struct PluginFindings {
  std::vector<std::string> problems;  // one text per problem; none when the plug-in is ready
  std::vector<std::string> notes;     // check()'s information, without the "note: "
  // The time limit cut the plug-in's code short: a module it was importing may be left half
  // loaded in the interpreter, where later plug-ins would find it broken.
  bool cutShort = false;
};

PluginFindings checkPlugin(const std::string& folder, double timeLimit);

}  // namespace tarvelo::plugins
