// Records one utterance from the default microphone through PortAudio, as voice control does,
// and saves it. Used by the tests of the real audio path, which give it an ALSA configuration of
// their own. Exit status: 0 saved, 3 nothing kept, 2 the device failed, 1 wrong use.
#include <cstdio>
#include <thread>

#include "core/clock.h"
#include "core/terminal_console.h"
#include "voice/portaudio_microphone.h"
#include "voice/record.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 1;
  }
  tarvelo::RealClock clock;
  tarvelo::TerminalConsole console;
  tarvelo::voice::PortAudioMicrophone microphone;
  tarvelo::voice::Recorder recorder(microphone, clock, console);
  recorder.start();
  while (recorder.state()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (recorder.failed()) return 2;
  return recorder.save(argv[1]) ? 0 : 3;
}
