#pragma once

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"

namespace tarvelo::vision {

// Gesture control: once the link is ready and the owner recognised, runs the gesture plug-in on
// every camera frame and carries out the gesture's command; the exit gesture ends the program.
// It also ends when the probe finds no camera.
Task gestureControl(System& system, link::Connection& connection);

}  // namespace tarvelo::vision
