/*
 * Turns each call on the preview into a text event stamped with the clock's time, while a flag
 * follows whether the window would be open.
 */
#include "sim/preview.h"

namespace tarvelo::sim {

void SimulatedPreview::createWindow() {
  open_ = true;
  record("create");
}

// Like OpenCV's imshow, showing a frame makes the window if there is none.
void SimulatedPreview::show(const cv::Mat& frame) {
  open_ = true;
  // The clone owns its pixels, so a caller that reuses its frame buffer cannot change what was
  // recorded.
  lastShown_ = frame.clone();
  record("show " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows));
}

void SimulatedPreview::waitKey(int milliseconds) {
  record("wait " + std::to_string(milliseconds));
}

void SimulatedPreview::destroyAllWindows() {
  open_ = false;
  record("destroy");
}

void SimulatedPreview::record(std::string what) {
  events_.push_back(Event{clock_.now(), std::move(what)});
}

std::vector<std::string> SimulatedPreview::eventTexts() const {
  std::vector<std::string> texts;
  for (const auto& event : events_) texts.push_back(event.what);
  return texts;
}

}  // namespace tarvelo::sim
