#pragma once

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"

namespace tarvelo::voice {

// Voice control: once the link is ready and the owner recognised, records one spoken command
// after another (speech/recordVoice.wav under the working directory), has the speech plug-in
// classify each and carries out its command; the exit word ends the program.
Task voiceControl(System& system, link::Connection& connection);

}  // namespace tarvelo::voice
