#pragma once

#include <map>
#include <memory>
#include <string>

#include "vision/camera.h"

namespace tarvelo::vision {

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
