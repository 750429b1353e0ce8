/*
 * Sends the program a SIGINT at a chosen time, from a detached thread that waits on the wall clock
 * or on the virtual clock. That thread keeps a reference to the clock, which must therefore live
 * until the signal is sent.
 */
#include "sim/ctrl_c.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tarvelo::sim {

void pressCtrlC() {
  if (getpgrp() == getpid()) {
    kill(0, SIGINT);
  } else {
    kill(getpid(), SIGINT);
  }
}

void interruptInRealTime(RealClock& clock, double at) {
  std::thread([&clock, at] {
    // A time already past gives a wait of zero.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, at - clock.now())));
    std::fprintf(stderr, "tarvelo-sim: Ctrl-C at %.3f s\n", clock.now());
    pressCtrlC();
  }).detach();
}

void interruptInVirtualTime(VirtualClock& clock, double at) {
  // Requested before the thread starts, so it is in place when awaitInterrupt() runs.
  clock.interruptAt(at, kShortestHoldUp);
  std::thread([&clock, at] {
    double heldAt = clock.now();
    if (clock.awaitInterrupt() == VirtualClock::CtrlC::Reached) {
      std::fprintf(stderr, "tarvelo-sim: Ctrl-C at %.3f s\n", at);
    } else {
      heldAt = clock.now();
      std::fprintf(stderr,
                   "tarvelo-sim: Ctrl-C at %.3f s (virtual time held at %.3f s by a wait in real "
                   "time)\n",
                   at, heldAt);
    }
    pressCtrlC();
  }).detach();
}

}  // namespace tarvelo::sim
