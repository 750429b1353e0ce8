/*
 * Decides from the environment whether a display exists, and lets the preview window's calls reach
 * OpenCV only if it does. The first window call settles the answer for that object.
 */
#include "vision/preview.h"

#include <cstdlib>
#include <string>

#include <opencv2/highgui.hpp>

#include "vision/camera.h"

namespace tarvelo::vision {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing: DISPLAY="" with
    // WAYLAND_DISPLAY="wayland-0" still gives true, through the second name.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

OpenCvPreview::OpenCvPreview(Console& console) : console_(console) {
  silenceOpenCv();
}

bool OpenCvPreview::available() {
  if (!displayChecked_) {
    displayChecked_ = true;
    hasDisplay_ = hasDisplay();
    if (!hasDisplay_) console_.say(kNoDisplayMessage);
  }
  return hasDisplay_;
}

void OpenCvPreview::createWindow() {
  if (available()) cv::namedWindow(std::string(kPreviewTitle), cv::WINDOW_AUTOSIZE);
}

void OpenCvPreview::show(const cv::Mat& frame) {
  if (available()) cv::imshow(std::string(kPreviewTitle), frame);
}

void OpenCvPreview::waitKey(int milliseconds) {
  // Without a display this returns at once, so it cannot serve as a delay.
  if (available()) cv::waitKey(milliseconds);
}

void OpenCvPreview::destroyAllWindows() {
  if (available()) cv::destroyAllWindows();
}

}  // namespace tarvelo::vision
