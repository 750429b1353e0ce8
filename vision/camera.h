#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <opencv2/core/mat.hpp>

#include "core/console.h"

namespace tarvelo::vision {

// An open (or failed) capture on a camera or a source text.
class Capture {
 public:
  virtual ~Capture() = default;
  virtual bool isOpened() const = 0;
  // The next frame. False when the read failed; a read that succeeds may still give an empty
  // frame.
  virtual bool read(cv::Mat& frame) = 0;
  virtual void release() = 0;
};

// The computer's cameras and whatever else a capture can be opened on.
class Cameras {
 public:
  virtual ~Cameras() = default;
  // A camera of the computer by its number (the probe's indices 0 to 1999).
  virtual std::unique_ptr<Capture> open(int index) = 0;
  // A source handed over unchanged: a stream address, a video file, a device path.
  virtual std::unique_ptr<Capture> open(const std::string& source) = 0;
  // Called before a probe walks the indices: cameras plugged in since the last probe count.
  virtual void rescan() {}
  // Whether the camera with this number is there but held by another program, so that it does
  // not open here. Asks without taking the camera.
  virtual bool busy(int /*index*/) { return false; }
};

// The numbers the probe tries, 0 to 1999.
inline constexpr int kCameraIndexCount = 2000;

// A camera index found by the probe, or the source text of visit_mode.
using CameraSource = std::variant<int, std::string>;

std::unique_ptr<Capture> openCamera(Cameras& cameras, const CameraSource& source);

// The source a camera cycle opens for a visit_mode value: "0" runs the probe (nothing when it
// finds no camera), any other text is the source itself.
std::optional<CameraSource> chooseSource(const std::string& visitMode, Cameras& cameras,
                                         Console& console);

// The camera probe: the first index whose capture opens and yields a frame, announced on the
// console; nothing, with the two messages, when no index does.
std::optional<int> probeCamera(Cameras& cameras, Console& console);

// The real cameras, through OpenCV's capture back-ends. OpenCV's own log lines are silenced:
// the console carries only the system's messages.
class OpenCvCameras final : public Cameras {
 public:
  OpenCvCameras();
  std::unique_ptr<Capture> open(int index) override;
  std::unique_ptr<Capture> open(const std::string& source) override;
  void rescan() override;
  // V4L2's answer for /dev/videoN: a request for no buffers, which the driver refuses with
  // EBUSY while another program streams from it, and which changes nothing otherwise.
  bool busy(int index) override;

 private:
  // For back-ends that number their cameras by place in a list: the first index that did not
  // open, since the last rescan.
  std::map<int, int> firstMissing_;
};

// Keeps OpenCV (and the FFmpeg library under it) from writing to the console. Called by the
// real devices before their first use; harmless to call again.
void silenceOpenCv();

}  // namespace tarvelo::vision
