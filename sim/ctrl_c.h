#pragma once

#include "core/clock.h"
#include "sim/virtual_clock.h"

namespace tarvelo::sim {

// The person's Ctrl-C, as a terminal delivers it: a SIGINT to the foreground process group when
// this program leads its own (plug-ins' children get it too), otherwise to this process alone,
// never to whatever started it. The program takes it as it takes a real one, wherever it is.
void pressCtrlC();

// --interrupt-at in real time: SECONDS after the start, by the wall clock.
void interruptInRealTime(RealClock& clock, double at);

// How long a hold-up of virtual time must last at least before it meets the Ctrl-C.
inline constexpr double kShortestHoldUp = 20;

// --interrupt-at in virtual time: when virtual time reaches SECONDS, or when something that
// takes real time holds virtual time still at T for SECONDS - T real seconds, and at least
// kShortestHoldUp.
void interruptInVirtualTime(VirtualClock& clock, double at);

}  // namespace tarvelo::sim
