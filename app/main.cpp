// Tarvelo: drive the toy car from the console. Takes no arguments; runs from the working
// directory that holds Config.ini and the plug-in folders.
#include <clocale>
#include <cstdio>
#include <exception>

#include "app/startup.h"
#include "link/bluez_radio.h"
#include "plugins/interpreter.h"
#include "vision/camera.h"
#include "vision/preview.h"
#include "vision/wifi.h"
#include "voice/portaudio_microphone.h"

int main() {
  using namespace tarvelo;
  std::setlocale(LC_ALL, "");

  Interrupts interrupts;
  startInterruptThread(interrupts);
  RealClock clock(&interrupts);
  TerminalConsole console;
  link::BluezRadio radio;
  vision::OpenCvCameras cameras;
  vision::OpenCvPreview preview(console);
  vision::NetworkManagerWifi wifi;
  voice::PortAudioMicrophone microphone;
  try {
    plugins::startInterpreter();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvelo: %s\n", error.what());
    endProcess(1);
  }

  int status = runTarvelo(Devices{console, radio, cameras, preview, wifi, microphone}, clock,
                          standardControlTasks(), &interrupts);
  // Lingering plug-in threads must not keep the program alive; Ctrl-C ends it at once.
  if (interrupts.requested()) endProcess(status);
  plugins::endProgram(status);
}
