#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/clock.h"
#include "vision/camera.h"

namespace tarvelo::sim {

// A camera of the simulated world. It films a scene: a list of shots, from a video file, a
// folder of images (in file-name order) or frames made by the test. The scene is live: every
// successful read, by any capture on the camera, takes the next shot, so a capture opened later
// sees what comes later. After the last shot, reads fail, as at the end of a video file.
struct SimulatedCamera {
  std::vector<cv::Mat> shots;
  // Reads numbered here (counting every read of the camera from 0) succeed with an empty frame.
  std::set<int> emptyReads;
  // Opens that fail before the camera first opens, and opens that succeed before it stops
  // opening for good (-1: no limit).
  int failedOpensFirst = 0;
  int successfulOpens = -1;
  // A capture's reads fail after this many successful ones (-1: only at the end of the scene).
  int failAfter = -1;
  // Another program holds the camera: every open fails, and the camera says it is busy.
  bool busy = false;
};

// A camera filming these shots, with nothing else set.
inline SimulatedCamera filming(std::vector<cv::Mat> shots) {
  SimulatedCamera camera;
  camera.shots = std::move(shots);
  return camera;
}

// Shots read from a video file (every frame) or a folder of images.
std::vector<cv::Mat> loadShots(const std::filesystem::path& media);

// The simulated world's cameras: some indices and source texts have a camera, everything else
// fails to open. Every open and read is recorded with the clock's time.
class SimulatedCameras final : public vision::Cameras {
 public:
  struct Event {
    double time;
    std::string what;  // "open 2", "open failed rtsp://car", "read 2 #0", "read failed 2", ...
  };

  explicit SimulatedCameras(Clock& clock) : clock_(clock) {}

  SimulatedCamera& attach(int index, SimulatedCamera camera);
  SimulatedCamera& attach(const std::string& source, SimulatedCamera camera);

  std::unique_ptr<vision::Capture> open(int index) override;
  std::unique_ptr<vision::Capture> open(const std::string& source) override;
  void rescan() override { ++rescans_; }
  bool busy(int index) override;
  // Called at every read that takes a shot: something new from the world.
  void onShot(std::function<void()> listener) { onShot_ = std::move(listener); }

  const std::vector<Event>& events() const { return events_; }
  std::vector<std::string> eventTexts() const;
  // Opens of indices, whether they succeeded or not.
  int indexOpens() const { return indexOpens_; }
  int rescans() const { return rescans_; }
  // How many shots the camera has handed out so far.
  int shotsTaken(const std::string& name) const;

 private:
  struct Device {
    SimulatedCamera camera;
    std::string name;
    int reads = 0;  // every read, failed or not
    int nextShot = 0;
    int opens = 0;  // successful ones
    int failedOpens = 0;
  };
  class SimulatedCapture;

  std::unique_ptr<vision::Capture> openDevice(Device* device, const std::string& name);
  void record(std::string what);

  Clock& clock_;
  std::map<int, std::unique_ptr<Device>> byIndex_;
  std::map<std::string, std::unique_ptr<Device>> bySource_;
  std::vector<Event> events_;
  int indexOpens_ = 0;
  int rescans_ = 0;
  std::function<void()> onShot_;
};

}  // namespace tarvelo::sim
