/*
 * Decides when a run has lost a task it still needs, and words the line that ends it. scheduled()
 * marks a task as running and gives the loop a notice; when the task ends, the notice clears the
 * mark and weighs the remaining tasks against the state of the link and the owner. The first dead
 * end found is stored and stops the loop, and deadEndLine later turns it into advice by rethrowing
 * the stored failure.
 */
#include "app/dead_end.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config_check.h"
#include "core/console.h"
#include "core/settings.h"
#include "link/adapter_state.h"
#include "link/connection.h"
#include "link/radio.h"

namespace tarvelo {
namespace {

// The value indexes running_, which has three slots, so another enumerator needs a larger array.
constexpr std::size_t slotOf(RunTask task) {
  return static_cast<std::size_t>(task);
}

std::string whatCannotGoOn(RunTask missing) {
  switch (missing) {
    case RunTask::LinkManager:
      return "no link to the car can be made";
    case RunTask::OwnerWatch:
      return "the owner can no longer be recognised";
    case RunTask::ControlMode:
      break;
  }
  return "the car can no longer be driven";
}

// What Config.ini's check finds in the sections the run reads, or the failure's own words
// when it finds nothing (the file was mended meanwhile, or it is a pipe, which is read once).
std::string settingsMend(const std::exception& error, const std::optional<std::string>& mode,
                         std::string_view program) {
  const std::string path = "./Config.ini";
  std::string found;
  if (std::filesystem::is_regular_file(path)) {
    for (const ConfigProblem& problem : configProblemsBySection(path))
      if (problem.section.empty() || sectionReadInMode(problem.section, mode))
        found += (found.empty() ? "" : "; ") + problem.text;
  }
  if (found.empty()) found = path + ": " + error.what();
  return found + ": mend it and run " + std::string(program) + " again";
}

std::string mend(const DeadEnd& end, const Devices& devices, const std::optional<std::string>& mode,
                 std::string_view program) {
  const std::string name(program);
  // The end of the control mode's own task leaves a dead end at once unless the loop has stopped,
  // so another task can find it missing only if it was never scheduled.
  if (end.missing == RunTask::ControlMode && end.ended != RunTask::ControlMode)
    return "start-up was cut short (Ctrl-C) before the control mode's task began: run " + name +
           " again";
  // Must come before the rethrow below, as std::rethrow_exception may not be given a null pointer.
  if (!end.failure) {
    return "no camera gives a picture: connect one (`ls /dev/video*` lists them), close the "
           "program that holds it, or set visit_mode in Config.ini to a network camera's "
           "address; `" +
           name + " --doctor` checks the camera";
  }
  // An exception_ptr does not show its type, so the failure is thrown again and sorted by handler.
  // The std::exception handler has to stay last, since it would take a SettingsError as well.
  try {
    std::rethrow_exception(end.failure);
  } catch (const EndOfInput&) {
    if (end.ended == RunTask::LinkManager)
      return "the input ended at the prompt for the car's name (智能小车蓝牙编号：): run " + name +
             " again and type the car's Bluetooth name, or its address, there";
    return "the input ended at a prompt for the network camera's Wi-Fi: run " + name +
           " again and answer it";
  } catch (const SettingsError& error) {
    return settingsMend(error, mode, program);
  } catch (const link::RadioError&) {
    if (end.ended != RunTask::LinkManager)
      return "the link to the car is lost: switch the car on, or bring it nearer, and run " + name +
             " again";
    // The adapter is asked now, while the line is being written, so the answer shows its present
    // state and not the one at the failure.
    if (std::optional<std::string> problem = link::radioProblem(devices.radio))
      return *problem + "; then run " + name + " again";
    return "the Bluetooth stack failed (the line above says how): `" + name +
           " --doctor` checks the adapter";
  } catch (const std::exception&) {
    // Anything else: the task's own line above says what failed; the doctor checks the rest.
  }
  return "`" + name + " --doctor` checks what a run needs (the line above says what failed)";
}

}  // namespace

TaskLoop::EndNotice RunWatch::scheduled(RunTask task, System& system,
                                        const link::Connection& connection) {
  // Marked on scheduling, so a task that has yet to take its first turn already counts as running.
  running_[slotOf(task)] = true;
  // The notice refers to this watch, the system and the connection without owning them, so all
  // three must outlive the scheduled tasks.
  return [this, task, &system, &connection](std::exception_ptr failure) {
    ended(task, failure, system, connection);
  };
}

void RunWatch::ended(RunTask task, std::exception_ptr failure, System& system,
                     const link::Connection& connection) {
  running_[slotOf(task)] = false;
  // The exit command's end, or a dead end already found.
  if (system.loop.stopped() || deadEnd_) return;
  // The order decides which task is named when several are gone. If the owner watch fails before
  // the owner is recognised while the link manager still runs, the second test names OwnerWatch;
  // if it ends after masterState is set and the control mode runs, nothing is missing and the run
  // goes on.
  std::optional<RunTask> missing;
  if (!connection.ready() && !running_[slotOf(RunTask::LinkManager)]) {
    missing = RunTask::LinkManager;
  } else if (!system.masterState && !running_[slotOf(RunTask::OwnerWatch)]) {
    missing = RunTask::OwnerWatch;
  } else if (!running_[slotOf(RunTask::ControlMode)]) {
    missing = RunTask::ControlMode;
  }
  if (!missing) return;
  deadEnd_ = DeadEnd{*missing, task, failure};
  system.loop.stop();
}

std::string deadEndLine(const DeadEnd& end, const Devices& devices,
                        const std::optional<std::string>& mode, std::string_view program) {
  return std::string(program) + ": " + whatCannotGoOn(end.missing) +
         ", so the run ends: " + mend(end, devices, mode, program) + "\n";
}

}  // namespace tarvelo
