#pragma once

#include "voice/microphone.h"

namespace tarvelo::voice {

// The default input device through PortAudio, in blocking mode. PortAudio is initialised for each
// stream and released when it closes, so a microphone plugged in between two recordings is
// found. The audio libraries' own start-up chatter (ALSA, and JACK when PortAudio has loaded it)
// is silenced: the user sees only the system's messages.
class PortAudioMicrophone final : public Microphone {
 public:
  std::unique_ptr<InputStream> open(const StreamFormat& format) override;
};

}  // namespace tarvelo::voice
