#pragma once

#include "voice/microphone.h"

namespace tarvelo::voice {

// The default input device through PortAudio, in blocking mode. PortAudio is initialised for each
// stream and released when it closes, so a microphone plugged in between two recordings is
// found. What PortAudio and the libraries it loads (ALSA, JACK and its Berkeley DB) would print
// on the program's standard output and error is kept off them, whatever /dev/shm holds: the user
// sees only the system's messages.
class PortAudioMicrophone final : public Microphone {
 public:
  std::unique_ptr<InputStream> open(const StreamFormat& format) override;
};

}  // namespace tarvelo::voice
