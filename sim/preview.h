#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/clock.h"
#include "vision/preview.h"

namespace tarvelo::sim {

// A preview window that draws nothing and records what was asked of it, with the clock's time:
// "create", "show 640x480", "wait 1", "destroy".
class SimulatedPreview final : public vision::Preview {
 public:
  struct Event {
    double time;
    std::string what;
  };

  explicit SimulatedPreview(Clock& clock) : clock_(clock) {}

  void createWindow() override;
  void show(const cv::Mat& frame) override;
  void waitKey(int milliseconds) override;
  void destroyAllWindows() override;
  // A window that draws nothing can always open.
  bool canOpenWindow() override { return true; }

  bool windowOpen() const { return open_; }
  const cv::Mat& lastShown() const { return lastShown_; }
  const std::vector<Event>& events() const { return events_; }
  std::vector<std::string> eventTexts() const;

 private:
  void record(std::string what);

  Clock& clock_;
  bool open_ = false;
  cv::Mat lastShown_;
  std::vector<Event> events_;
};

}  // namespace tarvelo::sim
