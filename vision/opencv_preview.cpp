/*
 * Shows camera frames in a single OpenCV window, or does nothing at all when there is no display.
 * The window methods first pass through one cached check, so callers need no test of their own.
 */
#include "vision/opencv_preview.h"

#include <string>

#include <opencv2/highgui.hpp>

#include "vision/display.h"
#include "vision/opencv_camera.h"

namespace tarvelo::vision {

OpenCvPreview::OpenCvPreview(Console& console) : console_(console) {
  silenceOpenCv();
}

bool OpenCvPreview::available() {
  // The answer is kept for the object's life, so a display that appears later goes unnoticed.
  if (!displayChecked_) {
    displayChecked_ = true;
    hasDisplay_ = hasDisplay();
    if (!hasDisplay_) console_.say(kNoDisplayMessage);
  }
  return hasDisplay_;
}

bool OpenCvPreview::canOpenWindow() {
  // Asks afresh, leaving the cached answer and the one-time message untouched.
  return hasDisplay();
}

void OpenCvPreview::createWindow() {
  if (available()) cv::namedWindow(std::string(kPreviewTitle), cv::WINDOW_AUTOSIZE);
}

void OpenCvPreview::show(const cv::Mat& frame) {
  if (available()) cv::imshow(std::string(kPreviewTitle), frame);
}

void OpenCvPreview::waitKey(int milliseconds) {
  if (available()) cv::waitKey(milliseconds);
}

void OpenCvPreview::destroyAllWindows() {
  if (available()) cv::destroyAllWindows();
}

}  // namespace tarvelo::vision
