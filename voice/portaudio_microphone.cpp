#include "voice/portaudio_microphone.h"

#include <alsa/asoundlib.h>
#include <db.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

#include "voice/library_imports.h"

namespace tarvelo::voice {

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}
void ignoreBerkeleyDbError(const DB_ENV*, const char*, const char*) {}
void ignoreBerkeleyDbMessage(const DB_ENV*, const char*) {}

using CreateEnvironment = int (*)(DB_ENV**, u_int32_t);
std::atomic<CreateEnvironment> berkeleyDbCreateEnvironment = nullptr;

// libjack's own way to Berkeley DB's db_env_create: each environment it makes reports to
// handlers that drop what it would print.
int createQuietEnvironment(DB_ENV** environment, u_int32_t flags) {
  const int error = berkeleyDbCreateEnvironment.load()(environment, flags);
  if (error == 0) {
    (*environment)->set_errcall(*environment, ignoreBerkeleyDbError);
    (*environment)->set_msgcall(*environment, ignoreBerkeleyDbMessage);
  }
  return error;
}

// A stream that takes everything and keeps nothing, with no descriptor behind it.
std::FILE* discardingStream() {
  cookie_io_functions_t discard{};
  discard.write = [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); };
  return fopencookie(nullptr, "w", discard);
}

// What PortAudio and the libraries it loads print on the program's standard output and error
// while it looks for devices, opens a stream and terminates, each kept off the console in the
// library that prints, so that nothing else in the program changes. The program's descriptors
// are left alone: a line it prints meanwhile from another thread is neither held nor lost.
//  - ALSA (missing cards, a configuration in error) and the JACK client library (no server) take
//    a handler for their messages. libjack is not linked here: if PortAudio has loaded it, its
//    handlers are set through the loaded library.
//  - libjack keeps its metadata in a Berkeley DB environment under /dev/shm, and Berkeley DB
//    prints an environment's errors on stderr (a database that another process is still
//    making, or that another build or user left there) and its messages on stdout, unless the
//    environment has handlers. No handler of libjack's reaches that environment, and what
//    /dev/shm holds is not the program's to decide, so libjack's own call that makes it is
//    pointed at one that gives it handlers.
//  - PortAudio prints the host calls that fail on stderr, and does not export its setter for
//    that: its own reference to stderr is pointed at a stream that discards.
void silenceAudioLibraries() {
  snd_lib_error_set_handler(ignoreAlsaMessage);
  static std::FILE* portAudioStandardError = discardingStream();
  if (portAudioStandardError != nullptr)
    redirectImport("libportaudio.so.2", "stderr", &portAudioStandardError);
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (jack == nullptr) return;
  if (auto create = reinterpret_cast<CreateEnvironment>(dlsym(jack, "db_env_create"))) {
    berkeleyDbCreateEnvironment = create;
    redirectImport("libjack.so.0", "db_env_create",
                   reinterpret_cast<void*>(createQuietEnvironment));
  }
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
