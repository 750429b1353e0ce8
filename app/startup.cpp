#include "app/startup.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dead_end.h"
#include "core/config_check.h"
#include "core/settings.h"
#include "link/frames.h"

namespace tarvelo {
namespace {

// Sub-steps of start-up that the user's Ctrl-C cuts short: what is scheduled stays scheduled.
bool interruptedDuringStartup(Interrupts* interrupts) {
  return interrupts != nullptr && interrupts->requested();
}

// The control mode from Config.ini. The read may block (a FIFO, a hung network file system):
// with interrupts it runs aside, so that Ctrl-C cuts start-up short at once all the same.
std::string readControlMode(Interrupts* interrupts) {
  auto read = [] { return lookupSetting("./Config.ini", "controlMode", "mode"); };
  if (interrupts == nullptr) return read();
  auto mode = std::make_shared<std::string>();
  interrupts->runInterruptibly([mode, read] { *mode = read(); });
  return *mode;
}

// Returns the control mode, or nothing when an interrupt cut start-up short before it was read.
std::optional<std::string> scheduleTasks(System& system, link::Connection& connection,
                                         const ControlTasks& tasks, Interrupts* interrupts,
                                         RunWatch* watch) {
  auto notice = [&](RunTask task) {
    return watch != nullptr ? watch->scheduled(task, system, connection) : TaskLoop::EndNotice{};
  };
  system.loop.schedule(connection.manager(), "link manager", notice(RunTask::LinkManager));
  if (interruptedDuringStartup(interrupts)) return std::nullopt;
  system.loop.schedule(tasks.ownerWatch(system, connection), "owner watch",
                       notice(RunTask::OwnerWatch));
  if (interruptedDuringStartup(interrupts)) return std::nullopt;
  std::string mode;
  try {
    mode = readControlMode(interrupts);
  } catch (const Interrupted&) {
    return std::nullopt;
  }
  if (interruptedDuringStartup(interrupts)) return std::nullopt;
  if (mode == "speech") {
    system.loop.schedule(tasks.voiceControl(system, connection), "voice control",
                         notice(RunTask::ControlMode));
  } else {
    system.loop.schedule(tasks.gestureControl(system, connection), "gesture control",
                         notice(RunTask::ControlMode));
  }
  return mode;
}

// What tarvelo-config --check finds in Config.ini for this run (the other control mode's
// section is not read), and what the control mode's plug-in folders lack, said once on the error
// stream before the car is asked for; the run goes on all the same, as Config.ini is read afresh
// at every use and may be mended meanwhile. A Config.ini that is a pipe is read once only, for
// the mode.
void checkBeforeTheCar(Console& console, const std::optional<std::string>& mode,
                       std::string_view program) {
  const std::string name(program);
  const std::string path = "./Config.ini";
  if (std::filesystem::is_regular_file(path)) {
    for (const ConfigProblem& problem : configProblemsBySection(path))
      if (problem.section.empty() || sectionReadInMode(problem.section, mode))
        console.err(name + ": " + problem.text +
                    "; edit Config.ini (the run reads it afresh at every use)\n");
  }
  std::vector<std::string> folders{"face"};
  if (mode) {
    if (*mode != "speech" && *mode != "gesture")
      console.err(name + ": " + path + ": [controlMode] mode '" + *mode +
                  "' is neither speech nor gesture (letter case counts): this run is in gesture "
                  "mode\n");
    folders.push_back(*mode == "speech" ? "speech" : "gesture");
  }
  for (const std::string& folder : folders)
    for (const std::string& problem : pluginFolderProblems(folder))
      console.err(name + ": " + problem + "\n");
}

// A run at a dead end: its line on the error stream, and the car's link closed, the car
// stopped first if a move pulse was cut short (best effort: the link may be what failed).
int endAtADeadEnd(System& system, link::Connection& connection, const DeadEnd& end,
                  const std::optional<std::string>& mode, std::string_view program) {
  system.console().err(deadEndLine(end, system.devices, mode, program));
  if (connection.client) {
    try {
      if (system.moveState) connection.stop();
    } catch (const std::exception&) {
      // Out of reach: closing the link is all that is left.
    }
    connection.client->close();
  }
  return kDeadEndStatus;
}

// Ctrl-C while the loop runs: a car in the middle of a move pulse is told to stop first, best
// effort (the interrupt thread ends the process anyway if the send stalls).
int endInterrupted(System& system, link::Connection& connection) {
  if (system.moveState && connection.client) {
    try {
      connection.stop();
    } catch (const std::exception&) {
      // The car is out of reach; nothing more can be done for it.
    }
  }
  return kInterruptedStatus;
}

}  // namespace

StartedRun controlCars(System& system, const ControlTasks& tasks, Interrupts* interrupts,
                       RunWatch* watch) {
  StartedRun started{std::make_unique<link::Connection>(system), std::nullopt};
  if (interrupts != nullptr) interrupts->setPhase(Interrupts::Phase::Startup);
  try {
    started.mode = scheduleTasks(system, *started.connection, tasks, interrupts, watch);
  } catch (...) {
    system.console().say("小车启动");
    throw;
  }
  if (interruptedDuringStartup(interrupts)) {
    system.console().say("");
    system.console().say("User stopped program.");
    interrupts->clear();
  }
  system.console().say("小车启动");
  return started;
}

std::string workingDirectoryHint(std::string_view program) {
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  const std::string name(program);
  if (!settingsFileOpens("./Config.ini"))
    return name + ": no Config.ini here (" + here + "): `tarvelo-config --init DIR` makes a " +
           "working directory, `" + name + " --doctor` checks one\n";
  return name + ": the Config.ini here (" + here + ") lacks what a run needs: `" + name +
         " --doctor` says what, `tarvelo-config --init DIR` makes a working directory\n";
}

int runTarvelo(Devices devices, Clock& clock, const ControlTasks& tasks, Interrupts* interrupts,
               std::string_view program) {
  Console& console = devices.console;
  TaskLoop loop(clock, [&console](const std::string& task, const std::string& description) {
    console.err(task + ": " + description + "\n");
  });
  console.say("开始启动小车：");
  System system{loop, devices};
  RunWatch watch;
  StartedRun started;
  try {
    started = controlCars(system, tasks, interrupts, &watch);
  } catch (const std::exception& error) {
    console.err(std::string("Config.ini: ") + error.what() + "\n");
    console.err(workingDirectoryHint(program));
    return 1;
  }
  link::Connection& connection = *started.connection;
  checkBeforeTheCar(console, started.mode, program);
  struct WatchMoving {
    Interrupts* interrupts;
    WatchMoving(Interrupts* watcher, const std::atomic<bool>& moving) : interrupts(watcher) {
      if (interrupts != nullptr) interrupts->watchMoving(&moving);
    }
    ~WatchMoving() {
      if (interrupts != nullptr) interrupts->watchMoving(nullptr);
    }
  } watchMoving(interrupts, system.moveState);
  if (interrupts != nullptr) interrupts->setPhase(Interrupts::Phase::Running);
  try {
    if (loop.run() == TaskLoop::Outcome::NothingLeft && interrupts != nullptr)
      interrupts->waitForever();
  } catch (const ProgramExit& exit) {
    return exit.status;
  } catch (const Interrupted&) {
    return endInterrupted(system, connection);
  }
  if (watch.deadEnd())
    return endAtADeadEnd(system, connection, *watch.deadEnd(), started.mode, program);
  return 0;
}

}  // namespace tarvelo
