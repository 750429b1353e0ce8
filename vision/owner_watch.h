#pragma once

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"

namespace tarvelo::vision {

// The owner watch: once the link is ready, watches the camera (joining a network camera's Wi-Fi
// first) and runs the face plug-in on every frame until it recognises the car's owner; then
// lights the lamp, closes the camera and the windows, sets masterState and ends. It also ends
// when the probe finds no camera.
Task catch_video(System& system, link::Connection& connection);

}  // namespace tarvelo::vision
