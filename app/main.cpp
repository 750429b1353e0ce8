// Tarvelo: drive the toy car from the console. Without arguments it runs from the working
// directory that holds Config.ini and the plug-in folders; its options only inform (--help,
// --version) or check that directory and the devices (--doctor), and never start a run.
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/doctor.h"
#include "app/startup.h"
#include "core/terminal_console.h"
#include "link/bluez_pairing.h"
#include "link/bluez_radio.h"
#include "plugins/interpreter.h"
#include "vision/network_manager_wifi.h"
#include "vision/opencv_camera.h"
#include "vision/opencv_preview.h"
#include "vision/wifi_probe.h"
#include "voice/portaudio_microphone.h"

namespace {

constexpr std::string_view kSynopsis = "Usage: tarvelo [--doctor | --help | --version]\n";

constexpr std::string_view kUsage = R"(Usage: tarvelo
       tarvelo --doctor
       tarvelo --help | --version
Drives a toy robot car over Bluetooth from the current working directory, which holds
Config.ini and the plug-in folders face, gesture and speech (tarvelo-config --init DIR makes
one). Without options it runs: it asks for the car's Bluetooth name, watches the camera until
the face plug-in recognises the owner, then follows spoken commands or gesture cards.

  --doctor    checks what a run from here needs, changing nothing: Config.ini, the plug-ins
              of the control mode, the Bluetooth adapter, the camera (or NetworkManager for a
              network camera), the microphone in speech mode, and the display. One line per
              check, with how to mend each problem, then a summary. Exit status 0 when nothing
              the mode needs is missing, 1 otherwise. The device checks take at
              most 5 s together.
  --help      shows this text
  --version   shows the program's version

Exit status of a run: 0 after the exit command, 1 when Config.ini cannot be read at start-up,
4 when the run can go no further (no link to the car can be made, the owner can no longer be
recognised, or the car can no longer be driven: the last line on the error stream says why and
how to mend it), 130 after Ctrl-C; 2 for options it does not take.
)";

// How long the doctor waits for the system bus to say whether NetworkManager runs.
constexpr int kBusAnswerMilliseconds = 2000;

// The set-up check on the computer's own devices, which a thread of the check may outlive, so
// the process ends here.
[[noreturn]] void doctor() {
  using namespace tarvelo;
  TerminalConsole console;
  link::BluezRadio radio;
  link::BluezPairing pairing;
  vision::OpenCvCameras cameras;
  vision::OpenCvPreview preview(console);
  vision::NetworkManagerWifi wifi;
  voice::PortAudioMicrophone microphone;
  RealClock clock;
  int status =
      runDoctor(Devices{console, radio, pairing, cameras, preview, wifi, microphone}, clock,
                "tarvelo", [] { return vision::networkManagerMissing(kBusAnswerMilliseconds); });
  std::fflush(stdout);
  endProcess(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvelo;
  std::setlocale(LC_ALL, "");

  if (argc > 1) {
    const std::string option = argv[1];
    if (argc > 2) return usageError("tarvelo", "one option at most", kSynopsis);
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (option == "--version") return showVersion("tarvelo");
    if (option == "--doctor") doctor();
    return usageError("tarvelo",
                      option.starts_with("-") ? "unrecognized option '" + option + "'"
                                              : "takes no arguments, not '" + option + "'",
                      kSynopsis);
  }

  Interrupts interrupts;
  startInterruptThread(interrupts);
  RealClock clock(&interrupts);
  TerminalConsole console;
  link::BluezRadio radio;
  link::BluezPairing pairing;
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

  int status = runTarvelo(Devices{console, radio, pairing, cameras, preview, wifi, microphone},
                          clock, standardControlTasks(), &interrupts);
  // Lingering plug-in threads must not keep the program alive; Ctrl-C ends it at once.
  if (interrupts.requested()) endProcess(status);
  plugins::endProgram(status);
}
