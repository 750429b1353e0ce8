#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/interrupt.h"
#include "core/system.h"
#include "link/connection.h"

namespace tarvelo {

using ControlTask = std::function<Task(System&, link::Connection&)>;

// The control tasks start-up schedules besides the link manager. The entry points hand in the
// real ones; tests may hand in their own.
struct ControlTasks {
  ControlTask ownerWatch;
  ControlTask voiceControl;
  ControlTask gestureControl;
};

// The owner watch, voice control and gesture control.
ControlTasks standardControlTasks();

class RunWatch;

struct StartedRun {
  std::unique_ptr<link::Connection> connection;
  std::optional<std::string> mode;  // nothing when Ctrl-C cut start-up short before it was read
};

// Creates the Connection and schedules the link manager, the owner watch and the control mode's
// task, each watched by `watch` when given; prints "小车启动" last in every case. Throws
// SettingsError when the mode can't be read.
StartedRun controlCars(System& system, const ControlTasks& tasks, Interrupts* interrupts,
                       RunWatch* watch = nullptr);

// The whole program from its first line to its end on the given devices and clock. Returns the
// exit status. Before the car is asked for, what tarvelo-config --check finds in Config.ini and
// what the control mode's plug-in folders lack are said on the error stream. A run at a dead end
// (no task left that can move the car, RunWatch) ends with its line on the error stream and the
// car's link closed (kDeadEndStatus). With interrupts, a run with nothing left to do waits for
// the user's Ctrl-C, and Ctrl-C during a move pulse stops the car before the program ends. A
// Config.ini that start-up cannot read is followed on the error stream by a hint that names
// `program`'s --doctor.
int runTarvelo(Devices devices, Clock& clock, const ControlTasks& tasks,
               Interrupts* interrupts = nullptr, std::string_view program = "tarvelo");

// The line that follows a Config.ini start-up cannot read: no Config.ini here, or one that
// lacks what a run needs, and the commands that make or check a working directory.
std::string workingDirectoryHint(std::string_view program);

// Exit status of a program ended by Ctrl-C.
inline constexpr int kInterruptedStatus = 130;

}  // namespace tarvelo
