#include "voice/portaudio_microphone.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <string>

namespace tarvelo::voice {

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

// ALSA and the JACK client library print dozens of lines while PortAudio probes for devices
// (missing cards, no JACK server). Both take a handler for those messages. libjack is not linked
// here: if PortAudio has loaded it, its handlers are set through the loaded library.
void silenceAudioLibraries() {
  snd_lib_error_set_handler(ignoreAlsaMessage);
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (jack == nullptr) return;
  using SetHandler = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetHandler>(dlsym(jack, name))) set(ignoreJackMessage);
  }
  dlclose(jack);
}

std::string describe(PaError error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr && host->errorText != nullptr && *host->errorText != '\0')
      text += std::string(" (") + host->errorText + ")";
  }
  return text;
}

// One initialisation of PortAudio, released with the stream.
class PortAudioSession {
 public:
  PortAudioSession() {
    silenceAudioLibraries();
    const PaError error = Pa_Initialize();
    if (error != paNoError) throw MicrophoneError(describe(error));
  }
  ~PortAudioSession() { Pa_Terminate(); }
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;
};

class PortAudioStream final : public InputStream {
 public:
  explicit PortAudioStream(const StreamFormat& format) : format_(format) {
    const bool noInput = Pa_GetDefaultInputDevice() == paNoDevice;
    PaError error = Pa_OpenDefaultStream(&stream_, format.channels, 0, paInt16, format.rate,
                                         format.framesPerBlock, nullptr, nullptr);
    if (error != paNoError) {
      stream_ = nullptr;
      throw MicrophoneError(noInput ? "no default input device (" + describe(error) + ")"
                                    : describe(error));
    }
    error = Pa_StartStream(stream_);
    if (error != paNoError) {
      Pa_CloseStream(stream_);
      throw MicrophoneError(describe(error));
    }
  }

  ~PortAudioStream() override {
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }

  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;

  void read(std::span<std::int16_t> block) override {
    const auto expected = static_cast<std::size_t>(format_.framesPerBlock) * format_.channels;
    if (block.size() != expected) throw MicrophoneError("block size does not match the stream");
    const PaError error = Pa_ReadStream(stream_, block.data(), format_.framesPerBlock);
    // An overflow means audio was lost before this block; the block itself is whole.
    if (error != paNoError && error != paInputOverflowed) throw MicrophoneError(describe(error));
    if (aborted_) throw MicrophoneError("the stream was aborted");
  }

  // PortAudio lets another thread abort a stream while a blocking read waits on it: the device
  // is dropped and the read returns.
  void abort() override {
    aborted_ = true;
    Pa_AbortStream(stream_);
  }

 private:
  PortAudioSession session_;  // declared first: initialised before the stream, released after
  StreamFormat format_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> aborted_ = false;
};

}  // namespace

std::unique_ptr<InputStream> PortAudioMicrophone::open(const StreamFormat& format) {
  return std::make_unique<PortAudioStream>(format);
}

}  // namespace tarvelo::voice
