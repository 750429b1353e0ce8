/*
 * Turns a visit_mode value into an open capture in two steps: chooseSource settles on an index or
 * a text, and openCamera then opens it anew, because the probe releases the camera it tested.
 */
#include "vision/camera_probe.h"

#include <opencv2/core/mat.hpp>

namespace tarvelo::vision {

std::unique_ptr<Capture> openCamera(Cameras& cameras, const CameraSource& source) {
  if (const int* index = std::get_if<int>(&source)) return cameras.open(*index);
  return cameras.open(std::get<std::string>(source));
}

std::optional<CameraSource> chooseSource(const std::string& visitMode, Cameras& cameras,
                                         Console& console) {
  if (visitMode != "0") return CameraSource(visitMode);
  std::optional<int> index = probeCamera(cameras, console);
  if (!index) return std::nullopt;
  return CameraSource(*index);
}

std::optional<int> probeCamera(Cameras& cameras, Console& console) {
  cameras.rescan();
  for (int index = 0; index < kCameraIndexCount; ++index) {
    std::unique_ptr<Capture> capture = cameras.open(index);
    cv::Mat frame;
    // Opening is not enough: an index that opens but fails its first read is released and passed
    // over. An empty frame still counts when read returns true.
    if (capture->isOpened() && capture->read(frame)) {
      console.say("找到电脑摄像头, 摄像头编号是:");
      console.say(std::to_string(index));
      capture->release();
      return index;
    }
    capture->release();
  }
  console.say("我尽力了，但找不到电脑摄像头");
  console.say("请检查摄像头，然后再次启动本程序");
  return std::nullopt;
}

}  // namespace tarvelo::vision
