#pragma once

#include <atomic>

#include "core/console.h"
#include "core/task_loop.h"

namespace tarvelo {

namespace link {
class Radio;
class PairingService;
}  // namespace link
namespace vision {
class Cameras;
class Preview;
class WifiService;
}  // namespace vision
namespace voice {
class Microphone;
}

// Everything outside the program that it touches. The entry point wires the real ones, the
// simulated world its own; nothing else chooses.
struct Devices {
  Console& console;
  link::Radio& radio;
  link::PairingService& pairing;
  vision::Cameras& cameras;
  vision::Preview& preview;
  vision::WifiService& wifi;
  voice::Microphone& microphone;
};

// What the control tasks share: the loop (and with it the clock), the devices, and the two
// process-wide flags. Touched only on the main thread.
struct System {
  TaskLoop& loop;
  Devices devices;
  bool masterState = false;  // the owner has been recognised; never cleared
  // A move pulse is under way. Atomic only because the interrupt thread reads it to decide
  // whether the car must be stopped before the program ends.
  std::atomic<bool> moveState = false;

  Clock& clock() { return loop.clock(); }
  Console& console() { return devices.console; }
};

}  // namespace tarvelo
