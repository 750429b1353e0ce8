#include "app/startup.h"

#include <filesystem>

#include "app/config_check.h"
#include "app/settings.h"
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

void scheduleTasks(System& system, link::Connection& connection, const ControlTasks& tasks,
                   Interrupts* interrupts) {
  system.loop.schedule(connection.manager(), "link manager");
  if (interruptedDuringStartup(interrupts)) return;
  system.loop.schedule(tasks.ownerWatch(system, connection), "owner watch");
  if (interruptedDuringStartup(interrupts)) return;
  std::string mode;
  try {
    mode = readControlMode(interrupts);
  } catch (const Interrupted&) {
    return;
  }
  if (interruptedDuringStartup(interrupts)) return;
  if (mode == "speech") {
    system.loop.schedule(tasks.voiceControl(system, connection), "voice control");
  } else {
    system.loop.schedule(tasks.gestureControl(system, connection), "gesture control");
  }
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

std::unique_ptr<link::Connection> controlCars(System& system, const ControlTasks& tasks,
                                              Interrupts* interrupts) {
  auto connection = std::make_unique<link::Connection>(system);
  if (interrupts != nullptr) interrupts->setPhase(Interrupts::Phase::Startup);
  try {
    scheduleTasks(system, *connection, tasks, interrupts);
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
  return connection;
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
  std::unique_ptr<link::Connection> connection;
  try {
    connection = controlCars(system, tasks, interrupts);
  } catch (const std::exception& error) {
    console.err(std::string("Config.ini: ") + error.what() + "\n");
    console.err(workingDirectoryHint(program));
    return 1;
  }
  struct WatchMoving {
    Interrupts* interrupts;
    WatchMoving(Interrupts* watcher, const std::atomic<bool>& moving) : interrupts(watcher) {
      if (interrupts != nullptr) interrupts->watchMoving(&moving);
    }
    ~WatchMoving() {
      if (interrupts != nullptr) interrupts->watchMoving(nullptr);
    }
  } watch(interrupts, system.moveState);
  if (interrupts != nullptr) interrupts->setPhase(Interrupts::Phase::Running);
  try {
    if (loop.run() == TaskLoop::Outcome::NothingLeft && interrupts != nullptr)
      interrupts->waitForever();
  } catch (const ProgramExit& exit) {
    return exit.status;
  } catch (const Interrupted&) {
    return endInterrupted(system, *connection);
  }
  return 0;
}

}  // namespace tarvelo
