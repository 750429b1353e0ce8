/*
 * Runs the checks of a working directory one after another, printing each result as it comes, and
 * sums them up in a closing line and an exit status. Each check function returns a Check whose
 * problems mark it as failed and whose kind decides whether it counts. Device calls that may hang
 * go through within() or under a watchdog, and the device checks draw on one running deadline, so
 * time that one leaves unused passes to the next. The settings come first because the mode and
 * visit_mode choose which later checks apply.
 */
#include "app/doctor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "core/config_check.h"
#include "core/detached_work.h"
#include "core/settings.h"
#include "core/watchdog.h"
#include "link/adapter_state.h"
#include "link/pairing.h"
#include "link/printable.h"
#include "link/radio.h"
#include "plugins/plugin_check.h"
#include "vision/camera_probe.h"
#include "vision/preview.h"
#include "vision/wifi.h"
#include "voice/microphone.h"

namespace tarvelo {
namespace {

// One line of the report, or one line per problem.
struct Check {
  // Only Needed checks count in the summary and the exit status. For the other two kinds print()
  // shows the detail alone, so a problem stored in one of them would not appear.
  enum class Kind { Needed, Information, Skipped };
  explicit Check(std::string checked, Kind checkKind = Kind::Needed, std::string text = {})
      : what(std::move(checked)), kind(checkKind), detail(std::move(text)) {}
  std::string what;
  Kind kind = Kind::Needed;
  std::vector<std::string> problems;
  std::string detail;  // after "ok", or the whole text of an information or skipped line
};

std::string seconds(double value) {
  char text[32];
  // %g drops trailing zeros: 5.0 becomes "5 s" and 0.25 becomes "0.25 s".
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

// Work that may hang in a device or a library, run on a thread of its own for at most `limit`
// seconds: its result, or nothing when time ran out. The work is then left behind (told to stop
// through `cancelled` where it can): it must own what it touches, beyond the devices, which
// live until the process ends. What it throws is passed on.
template <typename Result>
std::optional<Result> within(double limit,
                             std::function<Result(const std::atomic<bool>& cancelled)> work) {
  std::mutex mutex;
  std::condition_variable finished;
  // The notice takes and releases the mutex before it notifies, so the wake-up cannot fall between
  // the waiter's test of done() and the start of its wait.
  DetachedWork<Result> aside(std::move(work), [&] {
    { std::lock_guard lock(mutex); }
    finished.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // A negative limit, from a budget already overdrawn, counts as zero: done() is tested once and
    // nothing is waited for.
    finished.wait_for(lock, std::chrono::duration<double>(std::max(limit, 0.0)),
                      [&] { return aside.done(); });
  }
  return aside.finish();
}

std::optional<std::string> setting(std::string_view section, std::string_view key) {
  try {
    // Any failure gives the same answer as an absent value. The callers need to know only that the
    // setting is unknown, as configCheck reports the cause.
    return lookupSetting("./Config.ini", section, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Check configCheck(std::string_view program) {
  Check check("Config.ini (as tarvelo-config --check judges it)");
  const std::string path = "./Config.ini";
  // Returning here gives one line of advice; configProblems would go on to list each required
  // section of the absent file as missing.
  if (!settingsFileOpens(path)) {
    check.problems.push_back(
        "no Config.ini here: make a working directory with `tarvelo-config "
        "--init DIR` and run `" +
        std::string(program) + " --doctor` there");
    return check;
  }
  for (std::string problem : configProblems(path)) {
    // The printed line already starts with the file's name, so "./Config.ini: [camera] has no key
    // 'visit_mode'" loses its first part. The test is needed because a parse failure brings the
    // reader's own text, to which configProblems adds no path.
    if (problem.starts_with(path + ": ")) problem.erase(0, path.size() + 2);
    check.problems.push_back(problem + "; edit Config.ini");
  }
  return check;
}

std::string pluginWhat(const std::string& folder) {
  return folder + " plug-in (" + folder + "/run.py loaded without running it, its check())";
}

// The plug-in's check, and whether it was cut short by its time limit.
std::pair<Check, bool> pluginCheck(const std::string& folder, double limit) {
  Check check(pluginWhat(folder));
  bool cutShort = false;
  try {
    plugins::PluginFindings findings = plugins::checkPlugin(folder, limit);
    check.problems = std::move(findings.problems);
    for (const std::string& note : findings.notes)
      check.detail += (check.detail.empty() ? "" : "; ") + note;
    // Stays false when checkPlugin throws, so runDoctor still goes on to the next plug-in after
    // such a failure.
    cutShort = findings.cutShort;
  } catch (const std::exception& error) {
    check.problems.push_back(std::string("cannot be checked: ") + error.what());
  }
  return {std::move(check), cutShort};
}

// What a device's stack lists, asked within `limit` seconds: the list, or nothing once the
// check has its problem: the stack failed (its message, then `mend`), `who` did not answer in
// time, or the list is empty (`emptyProblem`).
template <typename Item>
std::optional<std::vector<Item>> listWithin(Check& check, double limit,
                                            std::function<std::vector<Item>()> ask,
                                            const std::string& mend, const std::string& who,
                                            const std::string& emptyProblem) {
  std::optional<std::vector<Item>> listed;
  try {
    listed = within<std::vector<Item>>(
        limit, [ask = std::move(ask)](const std::atomic<bool>&) { return ask(); });
  } catch (const std::exception& error) {
    check.problems.push_back(error.what() + mend);
    return std::nullopt;
  }
  if (!listed) {
    check.problems.push_back(who + " did not answer within " + seconds(limit));
    return std::nullopt;
  }
  // An empty list counts as a failure, so a caller that gets a list may take its front() without a
  // test.
  if (listed->empty()) {
    check.problems.push_back(emptyProblem);
    return std::nullopt;
  }
  return listed;
}

Check bluetoothCheck(link::Radio& radio, double limit) {
  Check check("Bluetooth adapter (present, not blocked by rfkill, powered)");
  std::optional<std::vector<link::Adapter>> adapters;
  try {
    adapters = within<std::vector<link::Adapter>>(
        limit, [&radio](const std::atomic<bool>&) { return radio.adapters(); });
  } catch (const std::exception& error) {
    check.problems.push_back(link::stackProblem(error.what()));
    return check;
  }
  if (!adapters) {
    check.problems.push_back("the Bluetooth stack did not answer within " + seconds(limit));
  } else if (std::optional<std::string> problem = link::adapterProblem(*adapters)) {
    check.problems.push_back(*problem);
  } else {
    // The result is dereferenced without a test, which relies on adapterProblem reporting
    // something whenever no adapter is usable.
    const link::Adapter& adapter = *link::usableAdapter(*adapters);
    check.detail = adapter.name + " (" + adapter.address + "), powered";
  }
  return check;
}

// The cars the system's Bluetooth service keeps a bond with: information, as a first run pairs
// by itself.
Check pairedCarsCheck(link::PairingService& pairing, double limit) {
  Check check("Paired cars (information only)", Check::Kind::Information);
  std::optional<std::vector<link::FoundDevice>> cars;
  try {
    cars = within<std::vector<link::FoundDevice>>(
        limit, [&pairing](const std::atomic<bool>&) { return pairing.pairedCars(); });
  } catch (const std::exception& error) {
    // Failures become detail text and not problems: the check is Information, so it must neither
    // fail the run of checks nor lose its message in print().
    check.detail = std::string("bluetoothd cannot be asked (") + error.what() +
                   "): a run links without pairing, and a car that asks for a PIN needs "
                   "bluetoothd (`sudo systemctl start bluetooth`)";
    return check;
  }
  if (!cars) {
    check.detail = "bluetoothd did not answer within " + seconds(limit);
  } else if (cars->empty()) {
    check.detail =
        "none paired yet: the first run pairs with the car (a PIN it asks for goes "
        "under [car] as pin = ... in Config.ini; without it 1234 and 0000 are tried)";
  } else {
    check.detail = "paired:";
    // The loop variable must stay a reference, as the separator is chosen by comparing its address
    // with that of the first element. The names are set by the devices, so their control
    // characters are escaped before they reach the terminal.
    for (const link::FoundDevice& car : *cars)
      check.detail += (&car == &cars->front() ? " " : ", ") + link::escapeControls(car.name) +
                      " (" + car.address + ")";
  }
  return check;
}

// What a walk of the camera numbers found, the way the program's probe walks them.
struct CameraFinding {
  std::optional<int> index;  // the first camera that gave a picture
  int width = 0;
  int height = 0;
  std::vector<int> busy;       // cameras held by another program, before that one
  std::vector<int> noPicture;  // cameras that opened but gave no picture, before that one
};

std::string numbers(const std::vector<int>& indices) {
  std::string text;
  for (int index : indices) text += (text.empty() ? "" : ", ") + std::to_string(index);
  return text;
}

Check cameraCheck(vision::Cameras& cameras, double limit) {
  Check check("Camera (visit_mode 0: the first camera that opens and gives a picture)");
  // How far the walk got, for a walk that runs out of time.
  struct Progress {
    std::atomic<int> trying = -1;
    std::atomic<bool> opened = false;  // some camera opened
  };
  // Kept apart from the finding, since a walk that runs out of time returns none. Shared ownership
  // keeps it alive for a walk that goes on after this function has returned, and its fields are
  // atomic because both threads use them.
  auto progress = std::make_shared<Progress>();
  std::optional<CameraFinding> finding;
  try {
    finding =
        within<CameraFinding>(limit, [&cameras, progress](const std::atomic<bool>& cancelled) {
          CameraFinding found;
          cameras.rescan();
          // cancelled is looked at between cameras only; an open or read that hangs is not
          // interrupted, just left behind by within().
          for (int index = 0; index < vision::kCameraIndexCount && !cancelled; ++index) {
            progress->trying = index;
            std::unique_ptr<vision::Capture> capture = cameras.open(index);
            if (capture->isOpened()) progress->opened = true;
            if (!capture->isOpened()) {
              capture->release();
              if (cameras.busy(index)) found.busy.push_back(index);
              continue;
            }
            cv::Mat frame;
            const bool read = capture->read(frame);
            // Released before the result is looked at, so the camera is let go whether or not it
            // gave a picture.
            capture->release();
            if (read) {
              found.index = index;
              found.width = frame.cols;
              found.height = frame.rows;
              return found;
            }
            found.noPicture.push_back(index);
          }
          return found;
        });
  } catch (const std::exception& error) {
    check.problems.push_back(std::string("the cameras cannot be asked: ") + error.what());
    return check;
  }
  // Out of time with no camera opened, the advice is to connect one. If some camera had opened,
  // the next branch names the one being tried: when 0 opens without a picture and 2 then hangs, it
  // names camera 2.
  if (!finding && !progress->opened) {
    check.problems.push_back("no camera found among the numbers 0 to " +
                             std::to_string(progress->trying.load()) + " tried within " +
                             seconds(limit) + ": connect one (`ls /dev/video*` lists them)");
    return check;
  }
  if (!finding) {
    check.problems.push_back("no picture within " + seconds(limit) + " (camera " +
                             std::to_string(progress->trying.load()) +
                             " was being tried): unplug the camera and plug it in again, or "
                             "close other programs that use it");
    return check;
  }
  // Busy or silent cameras are problems only when no camera gave a picture. With camera 0 busy and
  // camera 1 working the check passes, and the busy one is just noted in the detail.
  if (!finding->busy.empty() && !finding->index) {
    check.problems.push_back(
        "camera " + numbers(finding->busy) +
        " is busy: another program uses it; close that program (`fuser /dev/video" +
        std::to_string(finding->busy.front()) + "` names it)");
  }
  if (!finding->noPicture.empty() && !finding->index) {
    check.problems.push_back("camera " + numbers(finding->noPicture) +
                             " opens but gives no picture: unplug it and plug it in again");
  }
  if (finding->index) {
    check.detail = "camera " + std::to_string(*finding->index) + " gives pictures of " +
                   std::to_string(finding->width) + "x" + std::to_string(finding->height);
    if (!finding->busy.empty())
      check.detail += "; camera " + numbers(finding->busy) + " is busy (another program uses it)";
  } else if (check.problems.empty()) {
    // Reached when no number opened and none was busy, so neither text above applies.
    check.problems.push_back(
        "no camera found: connect one (`ls /dev/video*` lists them), or set visit_mode in "
        "Config.ini to a network camera's address");
  }
  return check;
}

Check networkCameraCheck(vision::WifiService& wifi, const vision::WifiServiceMissing& missing,
                         const std::string& source, double limit) {
  Check check("Network camera (visit_mode " + source +
              ": NetworkManager on the system bus with a Wi-Fi device)");
  // missing is copied into the work and wifi is only referred to: the work can outlast this call,
  // but the devices live until the process ends.
  std::optional<std::vector<std::string>> interfaces = listWithin<std::string>(
      check, limit, [&wifi, missing] { return vision::interfacesIfRunning(wifi, missing); },
      ": the program joins the camera's Wi-Fi through NetworkManager; install it (`sudo apt "
      "install network-manager`) and start it (`sudo systemctl start NetworkManager`)",
      "NetworkManager",
      "NetworkManager has no Wi-Fi device: plug in a Wi-Fi adapter (`nmcli device` lists the "
      "devices NetworkManager has), or set visit_mode to 0 for a camera of the computer");
  if (!interfaces) return check;
  check.detail = "Wi-Fi device " + interfaces->front() +
                 "; the stream itself opens only in a run, once the camera's Wi-Fi is joined";
  return check;
}

// The microphone as the recorder opens it, read on this thread (the simulated world's clock
// paces it), while a watchdog aborts the stream once the time is up.
Check microphoneCheck(voice::Microphone& microphone, double limit) {
  Check check("Microphone (the default input at 64000 Hz, mono, 16-bit, delivering audio)");
  constexpr double kListenSeconds = 0.25;
  const voice::StreamFormat format;  // the recorder's: 64000 Hz, mono, blocks of 1024 frames
  // Shared by this thread and the watchdog's callback under the mutex; stream is null while there
  // is nothing the callback may abort.
  struct Watch {
    std::mutex mutex;
    bool expired = false;
    voice::InputStream* stream = nullptr;
  } watch;
  std::unique_ptr<voice::InputStream> stream;  // outlives the watchdog, which may abort it
  Watchdog watchdog(limit, [&watch] {
    std::lock_guard lock(watch.mutex);
    watch.expired = true;
    if (watch.stream != nullptr) watch.stream->abort();
  });
  std::optional<std::string> failure;
  bool opened = false;
  int peak = 0;
  try {
    stream = microphone.open(format);
    opened = true;
    {
      // The time may run out while open() is still at work, when the callback finds no stream.
      // Whichever side takes the lock second does the abort: if expired is already set, this
      // thread must do it, or the reads below could block with no watchdog left to end them.
      std::lock_guard lock(watch.mutex);
      watch.stream = stream.get();
      if (watch.expired) stream->abort();
    }
    std::vector<std::int16_t> block(static_cast<std::size_t>(format.framesPerBlock) *
                                    format.channels);
    // Rounded up to whole blocks so that at least kListenSeconds is heard: 0.25 * 64000 / 1024 =
    // 15.625 gives 16 blocks, or 0.256 s.
    const int blocks =
        static_cast<int>(std::ceil(kListenSeconds * format.rate / format.framesPerBlock));
    for (int count = 0; count < blocks; ++count) {
      stream->read(block);
      // Taken as int because -32768 has no positive counterpart in 16 bits; here it gives a peak
      // of 32768, which is 0 dBFS below.
      for (std::int16_t sample : block) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
  } catch (const voice::MicrophoneError& error) {
    failure = error.what();
  }
  // The order matters: the watchdog is dismissed, the pointer is cleared under the lock, and only
  // then is the stream freed, so the callback cannot reach a stream that is gone.
  watchdog.dismiss();
  bool expired;
  {
    std::lock_guard lock(watch.mutex);
    watch.stream = nullptr;
    expired = watch.expired;
  }
  stream.reset();
  // Tested before failure, since an aborted read may also surface as a MicrophoneError and would
  // then be blamed on the input itself.
  if (expired) {
    check.problems.push_back("no audio within " + seconds(limit) +
                             ": unplug the microphone and plug it in again, or close other "
                             "programs that record from it");
  } else if (failure && !opened) {
    check.problems.push_back(
        *failure +
        ": the default input does not open at 64000 Hz mono 16-bit; connect a "
        "microphone and make it the default input (`arecord -l` lists the cards; pavucontrol "
        "or the desktop's sound settings choose the default)");
  } else if (failure) {
    // Silence still passes the check, as it is only a remark in the detail. This branch also keeps
    // a peak of 0 away from the logarithm below.
    check.problems.push_back(*failure + ": the default input opened but delivers no audio");
  } else if (peak == 0) {
    check.detail = "only silence in " + seconds(kListenSeconds) +
                   ": if you were speaking, check that it is not muted (alsamixer)";
  } else {
    char level[64];
    // Measured against the 16-bit full scale: a peak of 3277 gives 20 * log10(3277 / 32768), about
    // -20 dBFS.
    std::snprintf(level, sizeof level, "loudest sample %.0f dBFS in %g s",
                  20 * std::log10(peak / 32768.0), kListenSeconds);
    check.detail = level;
  }
  return check;
}

void print(Console& console, const Check& check) {
  switch (check.kind) {
    case Check::Kind::Information:
    case Check::Kind::Skipped:
      console.say(check.what + ": " + check.detail);
      return;
    case Check::Kind::Needed:
      break;
  }
  if (check.problems.empty()) {
    console.say(check.what + ": ok" + (check.detail.empty() ? "" : " (" + check.detail + ")"));
    return;
  }
  for (const std::string& problem : check.problems) console.say(check.what + ": " + problem);
}

std::string shortName(const Check& check) {
  // Keeps what stands before the first " (", so "Camera (visit_mode 0: ...)" becomes "Camera";
  // without one, find gives npos and the whole text stays.
  return check.what.substr(0, check.what.find(" ("));
}

}  // namespace

int runDoctor(Devices devices, Clock& clock, std::string_view program,
              const vision::WifiServiceMissing& wifiMissing, const DoctorShares& shares) {
  Console& console = devices.console;
  const double start = clock.now();
  std::optional<double> devicesStart;  // when the first device check began
  double deadline = 0;  // seconds after that by which the current device check must end
  // Call it once for each device check, as every call moves the deadline on. The count starts at
  // the first call, so slow plug-in checks take nothing from the devices. With shares of 5 and 10,
  // a first check that took 2 s leaves 15 - 2 = 13 s for the second.
  auto timeLeft = [&](double share) {
    if (!devicesStart) devicesStart = clock.now();
    deadline += share;
    return deadline - (clock.now() - *devicesStart);
  };

  const std::optional<std::string> mode = setting("controlMode", "mode");
  const std::optional<std::string> visitMode = setting("camera", "visit_mode");
  const bool speech = mode && *mode == "speech";
  // Any known mode other than "speech" counts as gesture mode, here and in the choice of plug-in
  // below.
  const std::string modeName = !mode ? "an unknown mode" : speech ? "speech mode" : "gesture mode";
  // With an error code, current_path gives an empty path where it would otherwise throw, for
  // instance when the directory has been removed.
  std::error_code error;
  console.say(std::string(program) + " " + std::string(projectVersion()) + " --doctor: " +
              "checking what a run from " + std::filesystem::current_path(error).string() +
              " needs, in " + modeName + " (Config.ini's controlMode)");

  std::vector<Check> checks;
  auto add = [&](Check check) {
    // Printed before the move, which takes the texts out of check.
    print(console, check);
    checks.push_back(std::move(check));
  };

  add(configCheck(program));

  std::vector<std::string> folders{"face"};
  if (mode) folders.push_back(speech ? "speech" : "gesture");
  bool cutShort = false;
  for (const std::string& folder : folders) {
    if (cutShort) {
      // Keeps the default kind, Needed, so a plug-in that was not checked counts as a failure in
      // the summary.
      Check skipped(pluginWhat(folder));
      skipped.problems.push_back(
          "not checked: the plug-in before it was cut short, which can leave a library it was "
          "loading half loaded; mend that one and run the doctor again");
      add(std::move(skipped));
      continue;
    }
    auto [check, timedOut] = pluginCheck(folder, shares.plugin);
    cutShort = timedOut;
    add(std::move(check));
  }
  if (!mode) {
    add(Check("gesture or speech plug-in", Check::Kind::Skipped,
              "not checked, as the control mode is not known (see Config.ini above)"));
  }

  add(bluetoothCheck(devices.radio, timeLeft(shares.bluetooth)));
  // checks.back() is the Bluetooth check just added, so nothing may be added in between. The
  // paired cars get a share of 0: they have only what the adapter check left.
  if (checks.back().problems.empty()) {
    add(pairedCarsCheck(devices.pairing, timeLeft(0)));
  } else {
    add(Check("Paired cars (information only)", Check::Kind::Information,
              "not asked, as no adapter is ready to pair through (see the line above)"));
  }

  if (!visitMode) {
    add(Check("Camera", Check::Kind::Skipped,
              "not checked, as visit_mode is not known (see Config.ini above)"));
    // Called for its effect on the deadline: the camera's share is added even when no camera is
    // checked, so it passes to the microphone.
    timeLeft(shares.camera);
  } else if (*visitMode == "0") {
    add(cameraCheck(devices.cameras, timeLeft(shares.camera)));
  } else {
    // Only the exact text "0" means a camera of the computer; every other value, "1" included, is
    // treated as a network camera.
    add(networkCameraCheck(devices.wifi, wifiMissing, *visitMode, timeLeft(shares.camera)));
  }

  if (speech) {
    add(microphoneCheck(devices.microphone, timeLeft(shares.microphone)));
  } else {
    add(Check(
        "Microphone", Check::Kind::Skipped,
        mode ? "not needed in gesture mode" : "not checked, as the control mode is not known"));
  }

  add(Check("Display (information only)", Check::Kind::Information,
            devices.preview.canOpenWindow()
                ? "the preview window can open"
                : "no display: the run goes on without the preview window (run it in a desktop "
                  "session to see the camera's picture)"));

  std::vector<std::string> failed;
  int passed = 0;
  for (const Check& check : checks) {
    // Information and Skipped lines stay out of both counts. In gesture mode the settings, two
    // plug-ins, Bluetooth and the camera count, so a failing camera alone gives "1 of 5 checks
    // found problems (Camera)".
    if (check.kind != Check::Kind::Needed) continue;
    if (check.problems.empty()) {
      ++passed;
    } else {
      failed.push_back(shortName(check));
    }
  }
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", clock.now() - start);
  if (failed.empty()) {
    console.say("Summary: all " + std::to_string(passed) + " checks ok: a run in " + modeName +
                " can start here (checked in " + took + ")");
    return 0;
  }
  std::string names;
  for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
  console.say("Summary: " + std::to_string(failed.size()) + " of " +
              std::to_string(failed.size() + passed) + " checks found problems (" + names +
              "); mend them and run `" + std::string(program) + " --doctor` again (checked in " +
              took + ")");
  return 1;
}

}  // namespace tarvelo
