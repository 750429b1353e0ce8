#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/interrupt.h"
#include "app/system.h"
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

// Creates the Connection and schedules the link manager, the owner watch and the control mode's
// task; prints "小车启动" last in every case. Throws SettingsError when the mode can't be read.
std::unique_ptr<link::Connection> controlCars(System& system, const ControlTasks& tasks,
                                              Interrupts* interrupts);

// The whole program from its first line to its end on the given devices and clock. Returns the
// exit status. With interrupts, a run with nothing left to do waits for the user's Ctrl-C, and
// Ctrl-C during a move pulse stops the car before the program ends. A Config.ini that start-up
// cannot read is followed on the error stream by a hint that names `program`'s --doctor.
int runTarvelo(Devices devices, Clock& clock, const ControlTasks& tasks,
               Interrupts* interrupts = nullptr, std::string_view program = "tarvelo");

// The line that follows a Config.ini start-up cannot read: no Config.ini here, or one that
// lacks what a run needs, and the commands that make or check a working directory.
std::string workingDirectoryHint(std::string_view program);

// Exit status of a program ended by Ctrl-C.
inline constexpr int kInterruptedStatus = 130;

}  // namespace tarvelo
