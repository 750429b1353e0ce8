#pragma once

#include <string_view>

#include "core/clock.h"
#include "core/system.h"
#include "vision/wifi_probe.h"

namespace tarvelo {

// How long each check may take at most, in seconds. The device checks run one after another,
// each with a deadline at the sum of its own and every earlier device check's share, counted from
// the first: a check gets at least its share, plus whatever the checks before it left unused,
// and together they end within the sum of the shares, 5 s. Two waits no limit can cut short: the
// audio system's own open of the microphone, and plug-in code stuck in a call into a library.
struct DoctorShares {
  double bluetooth = 1.0;   // the adapters and their rfkill switches
  double camera = 2.5;      // finding the camera and its first picture, or asking NetworkManager
  double microphone = 1.5;  // opening the input and 0.25 s of audio
  // Each plug-in's load and check(): a safety net against a plug-in that hangs, well beyond the
  // second or two that importing OpenCV or PocketSphinx takes, even on a busy computer.
  double plugin = 20.0;
};

// Checks everything a run from the current working directory needs: Config.ini as
// tarvelo-config --check judges it, the plug-ins of the configured mode, the Bluetooth adapter,
// the camera (or for a network camera NetworkManager's Wi-Fi device), the microphone in speech
// mode, and the display (information only). One line per check on the console's standard
// output, each problem with how to mend it, then a summary. Changes nothing: no settings file
// is written, no plug-in's main() is called, no camera picture is saved.
//
// Returns the exit status: 0 when nothing the configured mode needs is missing, 1 otherwise.
// A device check that overruns its deadline is left behind on a thread of its own, so the
// caller ends the process (endProcess) rather than returning: the devices must outlive it.
// The checks' deadlines and the time the summary gives are read on `clock`. `program` names the
// program in the mends ("tarvelo", "tarvelo-sim"); `wifiMissing` says why
// the Wi-Fi service cannot be asked without starting it.
int runDoctor(Devices devices, Clock& clock, std::string_view program,
              const vision::WifiServiceMissing& wifiMissing = {}, const DoctorShares& shares = {});

}  // namespace tarvelo
