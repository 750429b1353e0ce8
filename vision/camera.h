#pragma once

#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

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
  virtual void rescan() = 0;
  // Whether the camera with this number is there but held by another program, so that it does
  // not open here. Asks without taking the camera.
  virtual bool busy(int index) = 0;
};

}  // namespace tarvelo::vision
