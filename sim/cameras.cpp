/*
 * Plays lists of shots as if they were live cameras, and logs opens, reads and releases with the
 * clock's time. attach() stores a Device under an index or a source text; open() looks it up, and
 * openDevice() decides whether the attempt succeeds, handing back a SimulatedCapture either way.
 * The place in the scene lives in the Device and so carries over from one capture to the next,
 * while the count of good reads belongs to the capture. Captures point into the SimulatedCameras,
 * which must outlive them.
 */
#include "sim/cameras.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace tarvelo::sim {

std::vector<cv::Mat> loadShots(const std::filesystem::path& media) {
  std::vector<cv::Mat> shots;
  if (std::filesystem::is_directory(media)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(media))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting is by text, so "10.png" comes before
    // "2.png" unless the numbers are padded.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      cv::Mat image = cv::imread(file.string(), cv::IMREAD_COLOR);
      if (image.empty()) throw std::runtime_error("not an image: " + file.string());
      shots.push_back(image);
    }
  } else {
    if (!std::filesystem::exists(media))
      throw std::runtime_error("no such file or folder: " + media.string());
    // A video file is FFmpeg's: the other back-ends would each try the name as a device too.
    cv::VideoCapture video(media.string(), cv::CAP_FFMPEG);
    // read() may reuse this buffer, and copying a cv::Mat shares its pixels, hence the clone for
    // each shot.
    cv::Mat frame;
    while (video.read(frame)) shots.push_back(frame.clone());
  }
  // Also reached when the video could not be opened, since its first read then fails.
  if (shots.empty()) throw std::runtime_error("no shots in " + media.string());
  return shots;
}

class SimulatedCameras::SimulatedCapture final : public vision::Capture {
 public:
  SimulatedCapture(SimulatedCameras& cameras, Device* device)
      : cameras_(cameras), device_(device) {}

  bool isOpened() const override { return device_ != nullptr && !released_; }

  bool read(cv::Mat& frame) override {
    frame.release();
    if (!isOpened()) return false;
    Device& device = *device_;
    int readNumber = device.reads++;
    const SimulatedCamera& camera = device.camera;
    // With failAfter 2, a capture's third read fails, but a newly opened capture gets two more.
    // Empty reads do not count.
    bool broken = camera.failAfter >= 0 && goodReads_ >= camera.failAfter;
    // An empty read uses up a read number but no shot, and is tested before the end of the scene,
    // so it can succeed even after the last shot.
    if (!broken && camera.emptyReads.contains(readNumber)) {
      cameras_.record("read empty " + device.name);
      return true;
    }
    if (broken || device.nextShot >= static_cast<int>(camera.shots.size())) {
      cameras_.record("read failed " + device.name);
      return false;
    }
    int shot = device.nextShot++;
    // A copy, so that a caller drawing on the frame does not change the scene.
    frame = camera.shots[shot].clone();
    ++goodReads_;
    cameras_.record("read " + device.name + " #" + std::to_string(shot));
    if (cameras_.onShot_) cameras_.onShot_();
    return true;
  }

  void release() override {
    // Tested before the flag is set, so a second release, or one after a failed open, records
    // nothing.
    if (isOpened()) cameras_.record("release " + device_->name);
    released_ = true;
  }

 private:
  SimulatedCameras& cameras_;
  Device* device_;
  bool released_ = false;
  int goodReads_ = 0;
};

SimulatedCamera& SimulatedCameras::attach(int index, SimulatedCamera camera) {
  auto& device = byIndex_[index];
  // Attaching again under the same index destroys the old Device and its counts, so no capture or
  // returned reference to it may still be in use.
  device = std::make_unique<Device>(Device{std::move(camera), std::to_string(index)});
  return device->camera;
}

SimulatedCamera& SimulatedCameras::attach(const std::string& source, SimulatedCamera camera) {
  auto& device = bySource_[source];
  device = std::make_unique<Device>(Device{std::move(camera), source});
  return device->camera;
}

std::unique_ptr<vision::Capture> SimulatedCameras::open(int index) {
  ++indexOpens_;
  auto found = byIndex_.find(index);
  return openDevice(found == byIndex_.end() ? nullptr : found->second.get(), std::to_string(index));
}

std::unique_ptr<vision::Capture> SimulatedCameras::open(const std::string& source) {
  auto found = bySource_.find(source);
  return openDevice(found == bySource_.end() ? nullptr : found->second.get(), source);
}

std::unique_ptr<vision::Capture> SimulatedCameras::openDevice(Device* device,
                                                              const std::string& name) {
  if (device == nullptr) return std::make_unique<SimulatedCapture>(*this, nullptr);
  const SimulatedCamera& camera = device->camera;
  // With failedOpensFirst 2, two attempts raise failedOpens to 2 and the third gets through. With
  // successfulOpens 1, opens is then 1 and every later attempt fails.
  bool opens = !camera.busy && device->failedOpens >= camera.failedOpensFirst &&
               (camera.successfulOpens < 0 || device->opens < camera.successfulOpens);
  if (!opens) {
    if (device->opens == 0) ++device->failedOpens;
    record("open failed " + name);
    return std::make_unique<SimulatedCapture>(*this, nullptr);
  }
  ++device->opens;
  record("open " + name);
  return std::make_unique<SimulatedCapture>(*this, device);
}

bool SimulatedCameras::busy(int index) {
  auto found = byIndex_.find(index);
  return found != byIndex_.end() && found->second->camera.busy;
}

void SimulatedCameras::record(std::string what) {
  events_.push_back(Event{clock_.now(), std::move(what)});
}

std::vector<std::string> SimulatedCameras::eventTexts() const {
  std::vector<std::string> texts;
  for (const auto& event : events_) texts.push_back(event.what);
  return texts;
}

int SimulatedCameras::shotsTaken(const std::string& name) const {
  // An index device is named by its number, so "2" finds index 2 before a source text "2".
  for (const auto& [index, device] : byIndex_)
    if (device->name == name) return device->nextShot;
  auto found = bySource_.find(name);
  return found == bySource_.end() ? 0 : found->second->nextShot;
}

}  // namespace tarvelo::sim
