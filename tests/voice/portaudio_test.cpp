// The real audio path: PortAudio over ALSA, with no sound card. ALSA reads its configuration
// from ALSA_CONFIG_PATH, which must be set before PortAudio starts, so each recording runs in a
// process of its own (voice_portaudio_record) with a configuration written here.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/working_directory.h"
#include "voice/wave_file.h"

namespace tarvelo::voice {
namespace {

constexpr int kRate = 64000;
constexpr std::size_t kBlockBytes = 2048;  // 1024 frames of one 16-bit channel: 16 ms
constexpr auto kBlockTime = std::chrono::milliseconds(16);

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the recording program with the given ALSA configuration; its standard output and error
// go to `output`. Returns its exit status.
int record(const std::filesystem::path& alsaConfiguration, const std::filesystem::path& wave,
           const std::filesystem::path& output) {
  return run("ALSA_CONFIG_PATH='" + alsaConfiguration.string() + "' '" +
             std::string(TARVELO_RECORD_PROGRAM) + "' '" + wave.string() + "' > '" +
             output.string() + "' 2>&1");
}

// A spoken word as the microphone would give it: espeak-ng's voice, resampled by sox to 64000 Hz
// mono signed 16-bit, without dither so that its silences stay zero.
std::vector<std::int16_t> spokenWord(const std::filesystem::path& directory) {
  const auto spoken = directory / "spoken.wav";
  const auto resampled = directory / "word.wav";
  EXPECT_EQ(run("espeak-ng -w '" + spoken.string() + "' forward"), 0);
  EXPECT_EQ(run("sox '" + spoken.string() + "' -D -r 64000 -c 1 -b 16 -e signed-integer '" +
                resampled.string() + "'"),
            0);
  return readWave(resampled).samples;
}

// How the fed device misbehaves once the recorder reads: `blocksPerTick` blocks every 16 ms
// (faster than real time above 1), and nothing at all for `stallSeconds` after `stallAfter`
// blocks of the stream, without an error.
struct Delivery {
  int blocksPerTick = 1;
  std::size_t stallAfter = 0;
  double stallSeconds = 0;
  std::int16_t rest = 0;  // the sample of every block after the sound
};

// Feeds a FIFO as a sound card would deliver audio: one block every 16 ms, from a thread. It
// holds the FIFO open for reading and writing, without blocking, so that ALSA's open of it never
// waits. Until the recorder reads, the blocks are silence (what does not fit is dropped); once
// it reads, the lead-in and then the sound follow, none of it dropped, and then the rest.
class FifoFeeder {
 public:
  FifoFeeder(const std::filesystem::path& fifo, std::vector<std::int16_t> sound,
             Delivery delivery = {})
      : sound_(std::move(sound)), delivery_(delivery) {
    descriptor_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(descriptor_, 0);
    thread_ = std::thread([this] { feed(); });
  }
  ~FifoFeeder() {
    done_ = true;
    thread_.join();
    ::close(descriptor_);
  }

  // Sample index in the fed stream, from the first block the recorder read, where the sound
  // begins.
  std::size_t soundStart() const { return leadInBlocks * kBlockBytes / 2; }
  static constexpr std::size_t leadInBlocks = 20;

 private:
  int pending() const {
    int bytes = 0;
    ::ioctl(descriptor_, FIONREAD, &bytes);
    return bytes;
  }

  void feed() {
    std::string stream(leadInBlocks * kBlockBytes, '\0');
    for (std::int16_t sample : sound_) {
      stream += static_cast<char>(static_cast<std::uint16_t>(sample) & 0xff);
      stream += static_cast<char>(static_cast<std::uint16_t>(sample) >> 8);
    }
    const std::string silence(kBlockBytes, '\0');
    std::string rest;
    for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
      rest += static_cast<char>(static_cast<std::uint16_t>(delivery_.rest) & 0xff);
      rest += static_cast<char>(static_cast<std::uint16_t>(delivery_.rest) >> 8);
    }
    bool reading = false;
    bool stalled = false;
    int pendingBefore = 0;
    std::size_t position = 0;
    auto next = std::chrono::steady_clock::now();
    while (!done_) {
      if (!reading) {
        // Bytes left the FIFO since the last block: the recorder has begun to read. What it
        // reads first is whatever silence had piled up, then the stream from its start.
        const int now = pending();
        reading = now < pendingBefore;
        if (!reading) {
          if (::write(descriptor_, silence.data(), silence.size()) > 0)
            pendingBefore = now + 2048;
          else
            pendingBefore = now;
        }
      }
      for (int k = 0; reading && k < delivery_.blocksPerTick; ++k) {
        if (!stalled && delivery_.stallSeconds > 0 &&
            position >= (leadInBlocks + delivery_.stallAfter) * kBlockBytes) {
          stalled = true;
          std::this_thread::sleep_for(std::chrono::duration<double>(delivery_.stallSeconds));
          next = std::chrono::steady_clock::now();
        }
        const char* block = position < stream.size() ? stream.data() + position : rest.data();
        if (::write(descriptor_, block, kBlockBytes) == static_cast<ssize_t>(kBlockBytes))
          position += kBlockBytes;
      }
      next += kBlockTime;
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<std::int16_t> sound_;
  Delivery delivery_;
  int descriptor_ = -1;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// The default capture device reads raw audio from the FIFO `microphone` of the directory; its
// output goes nowhere. Returns the FIFO.
std::filesystem::path fifoMicrophone(testing::TemporaryWorkingDirectory& directory) {
  const auto fifo = directory.path() / "microphone";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  directory.write("asound.conf",
                  "pcm.!default {\n"
                  "  type file\n"
                  "  slave.pcm \"nowhere\"\n"
                  "  file \"/dev/null\"\n"
                  "  infile \"" +
                      fifo.string() +
                      "\"\n"
                      "  format \"raw\"\n"
                      "}\n"
                      "pcm.nowhere {\n"
                      "  type null\n"
                      "}\n");
  return fifo;
}

TEST(PortAudioMicrophone, RecordsASpokenWordFromTheDefaultDevice) {
  testing::TemporaryWorkingDirectory directory("tarvelo-portaudio");
  const auto fifo = fifoMicrophone(directory);
  const std::vector<std::int16_t> word = spokenWord(directory.path());
  ASSERT_GT(word.size(), 10000u);

  int status;
  {
    FifoFeeder feeder(fifo, word);
    status = record(directory.path() / "asound.conf", directory.path() / "recordVoice",
                    directory.path() / "output.txt");
  }
  // Only the recorder's own message reaches the user: no chatter from ALSA or JACK.
  EXPECT_EQ(fileText(directory.path() / "output.txt"), "当前录音声音小于阈值超出时间限制后停止\n");
  ASSERT_EQ(status, 0);

  const WaveAudio recorded = readWave(directory.path() / "recordVoice.wav");
  EXPECT_EQ(recorded.channels, 1);
  EXPECT_EQ(recorded.rate, kRate);

  // The recording is the word exactly, sample for sample, from its second block of sound, and
  // then the quiet that ended it.
  const auto loud = [](std::int16_t sample) { return sample > 0; };
  const auto firstSound =
      static_cast<std::size_t>(std::find_if(word.begin(), word.end(), loud) - word.begin());
  const auto endOfSound =
      word.size() -
      static_cast<std::size_t>(std::find_if(word.rbegin(), word.rend(), loud) - word.rbegin());
  ASSERT_GE(recorded.samples.size(), word.size());
  const auto start = std::search(word.begin(), word.end(), recorded.samples.begin(),
                                 recorded.samples.begin() + 1024);
  ASSERT_NE(start, word.end()) << "the recording's first block is not part of the word";
  const auto offset = static_cast<std::size_t>(start - word.begin());
  EXPECT_LE(offset, firstSound + 2 * 1024);
  ASSERT_TRUE(std::equal(word.begin() + static_cast<std::ptrdiff_t>(offset), word.end(),
                         recorded.samples.begin()));
  EXPECT_TRUE(
      std::all_of(recorded.samples.begin() + static_cast<std::ptrdiff_t>(word.size() - offset),
                  recorded.samples.end(), [](std::int16_t sample) { return sample == 0; }));
  ASSERT_GT(endOfSound, offset);

  // About two seconds of quiet after the word, timed in real time.
  const double quietSeconds =
      static_cast<double>(recorded.samples.size() - (endOfSound - offset)) / kRate;
  EXPECT_GT(quietSeconds, 1.5);
  EXPECT_LT(quietSeconds, 3.0);
}

// A device that delivers twenty blocks at a time: the recording ends with the total limit once
// five seconds of audio have been read, however little time has passed.
TEST(PortAudioMicrophone, ADeviceFasterThanRealTimeGivesAtMostFiveSecondsOfAudio) {
  testing::TemporaryWorkingDirectory directory("tarvelo-portaudio");
  const auto fifo = fifoMicrophone(directory);
  int status;
  const auto start = std::chrono::steady_clock::now();
  {
    FifoFeeder feeder(fifo, {}, Delivery{.blocksPerTick = 20, .rest = 3000});
    status = record(directory.path() / "asound.conf", directory.path() / "recordVoice",
                    directory.path() / "output.txt");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(fileText(directory.path() / "output.txt"), "当前录音超出时间总长限制后停止\n");
  ASSERT_EQ(status, 0);
  // All of it but the silence before the sound: the lead-in, and what piled up before the
  // recorder read (at most a FIFO's 64 KiB). The recorder reads whole blocks, so the five
  // seconds end at the last whole block within them.
  const auto samples = readWave(directory.path() / "recordVoice.wav").samples.size();
  constexpr std::size_t kBlockSamples = kBlockBytes / 2;
  EXPECT_LE(samples, static_cast<std::size_t>(5 * kRate));
  EXPECT_GE(samples, 5 * kRate / kBlockSamples * kBlockSamples -
                         (FifoFeeder::leadInBlocks + 33) * kBlockSamples);
}

// A device that stops sending for three seconds without an error: the stream is aborted a
// second after the missing block was due and the recording fails as a failed read.
TEST(PortAudioMicrophone, AStalledDeviceFailsTheRecording) {
  testing::TemporaryWorkingDirectory directory("tarvelo-portaudio");
  const auto fifo = fifoMicrophone(directory);
  int status;
  {
    FifoFeeder feeder(fifo, {}, Delivery{.stallAfter = 30, .stallSeconds = 3, .rest = 3000});
    status = record(directory.path() / "asound.conf", directory.path() / "recordVoice",
                    directory.path() / "output.txt");
  }
  // Not a word from PortAudio about the calls that fail on the aborted stream.
  EXPECT_EQ(fileText(directory.path() / "output.txt"),
            "录音设备读取失败：no audio from the device for over 1 s\n");
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "recordVoice.wav"));
}

// What ALSA's configuration names as the default device, and the one line the recorder prints
// for it.
struct MissingDeviceCase {
  const char* name;
  const char* alsaConfiguration;
  const char* output;
};

class PortAudioMissingDevice : public ::testing::TestWithParam<MissingDeviceCase> {};

// Whatever the audio libraries find wrong as PortAudio looks for devices, ALSA and PortAudio
// itself among them, the user sees only the recorder's line, and at once.
TEST_P(PortAudioMissingDevice, ReportsItAtOnceInTheRecordersLineAlone) {
  testing::TemporaryWorkingDirectory directory("tarvelo-portaudio");
  directory.write("asound.conf", GetParam().alsaConfiguration);
  const int status = record(directory.path() / "asound.conf", directory.path() / "recordVoice",
                            directory.path() / "output.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(fileText(directory.path() / "output.txt"), GetParam().output);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "recordVoice.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, PortAudioMissingDevice,
    ::testing::Values(
        // ALSA and JACK complain while PortAudio looks for devices, and no input device is found.
        MissingDeviceCase{"ACardTheMachineLacks",
                          "pcm.!default {\n  type hw\n  card \"TarveloNoSuchCard\"\n}\n",
                          "录音设备打开失败：no default input device (Device unavailable)\n"},
        // ALSA cannot read its configuration, and PortAudio prints each call that failed.
        MissingDeviceCase{"AConfigurationThatDoesNotParse", "pcm.!default {\n  type hw\n  card",
                          "录音设备打开失败：Unanticipated host error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What /dev/shm holds where the JACK client library, which PortAudio starts as it looks for
// devices, keeps its metadata: a Berkeley DB environment in jack_db-UID. Each case runs in a
// mount namespace of its own on an empty tmpfs, so the machine's /dev/shm is never touched.
// `preparation` is shell code run there first; `record N` runs the recorder with the
// configuration of a card the machine lacks, its output in out/outputN.txt and its status in
// out/statusN, as the user that RUNAS names (the test's own by default).
struct SharedMemoryCase {
  const char* name;
  const char* preparation;
  int starts = 1;  // recorders started at once after the preparation
};

class PortAudioSharedMemory : public ::testing::TestWithParam<SharedMemoryCase> {};

// The start of each case's script, run in its namespace from the test's folder.
constexpr const char* kSharedMemoryScript = R"(set -e
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
RUNAS=
record() {
  local status=0
  ALSA_CONFIG_PATH="$CONFIG" $RUNAS "$RECORDER" out/recordVoice$1 > out/output$1.txt 2>&1 ||
    status=$?
  echo $status > out/status$1
}
)";

bool privateMountsWork() {
  return ::geteuid() == 0 && run("unshare --mount --propagation private true 2>/dev/null") == 0;
}

TEST_P(PortAudioSharedMemory, LeavesTheRecordersLineAlone) {
  if (!privateMountsWork())
    GTEST_SKIP() << "needs root and `unshare --mount` to give each case an empty /dev/shm of its "
                    "own";
  testing::TemporaryWorkingDirectory directory("tarvelo-portaudio");
  directory.write("asound.conf", "pcm.!default {\n  type hw\n  card \"TarveloNoSuchCard\"\n}\n");
  const auto out = directory.path() / "out";
  std::filesystem::create_directory(out);
  // Another user's recorder writes here too.
  std::filesystem::permissions(out, std::filesystem::perms::all);
  const SharedMemoryCase& state = GetParam();
  directory.write("case.sh", std::string(kSharedMemoryScript) + state.preparation +
                                 "\nfor i in $(seq 1 $STARTS); do record $i & done\nwait\n");
  ASSERT_EQ(run("cd '" + directory.path().string() + "' && CONFIG='" +
                (directory.path() / "asound.conf").string() + "' RECORDER='" +
                TARVELO_RECORD_PROGRAM + "' STARTS=" + std::to_string(state.starts) +
                " unshare --mount --propagation private sh case.sh"),
            0);
  for (int i = 1; i <= state.starts; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(fileText(out / ("output" + n + ".txt")),
              "录音设备打开失败：no default input device (Device unavailable)\n")
        << "recorder " << n;
    EXPECT_EQ(fileText(out / ("status" + n)), "2\n") << "recorder " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, PortAudioSharedMemory,
    ::testing::Values(
        SharedMemoryCase{"Missing", ""},
        // An earlier start made the environment and left it.
        SharedMemoryCase{"LeftByAnEarlierStart", "record 0"},
        // Another user's folder in the place of this user's: the recorder runs as user 12345,
        // the folder is user 23456's and closed to others.
        SharedMemoryCase{"MadeByAnotherUser",
                         "mkdir -m 700 /dev/shm/jack_db-12345\n"
                         "chown 23456:23456 /dev/shm/jack_db-12345\n"
                         "RUNAS='setpriv --reuid=12345 --regid=12345 --clear-groups'"},
        // An environment another build of Berkeley DB made: its region file's header keeps the
        // build's signature after the magic number, the panic flag, three version numbers and
        // the environment's id.
        SharedMemoryCase{"LeftByAnotherBuild",
                         "record 0\n"
                         "printf '\\021\\042\\063\\104' |\n"
                         "  dd of=/dev/shm/jack_db-$(id -u)/__db.001 bs=1 seek=24 conv=notrunc "
                         "2>/dev/null"},
        SharedMemoryCase{"Corrupt",
                         "mkdir -m 770 /dev/shm/jack_db-$(id -u)\n"
                         "for f in __db.001 __db.002 __db.003 metadata.db; do\n"
                         "  head -c 65536 /dev/zero | tr '\\0' '\\377' > "
                         "/dev/shm/jack_db-$(id -u)/$f\n"
                         "done"},
        // Another start is making the environment: its region file has its size and not yet
        // its header, as a start that joins it at that moment finds it.
        SharedMemoryCase{"BeingMadeByAnotherStart",
                         "mkdir -m 770 /dev/shm/jack_db-$(id -u)\n"
                         "head -c 8192 /dev/zero > /dev/shm/jack_db-$(id -u)/__db.001"},
        // Several programs start PortAudio at once, the first of them making the environment
        // while the others open it.
        SharedMemoryCase{"MadeConcurrently", "", 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelo::voice
