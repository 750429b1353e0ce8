/*
 * Starts the reader thread only for a capture that opened; destruction goes through release, which
 * joins the thread first.
 */
#include "vision/live_capture.h"

#include <utility>

namespace tarvelo::vision {

LiveCapture::LiveCapture(cv::VideoCapture capture) : capture_(std::move(capture)) {
  opened_ = capture_.isOpened();
  if (opened_) reader_ = std::thread([this] { keepUp(); });
}

LiveCapture::~LiveCapture() {
  release();
}

}  // namespace tarvelo::vision
