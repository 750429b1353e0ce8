#pragma once

#include <string_view>

#include <opencv2/core/mat.hpp>

#include "core/console.h"
#include "vision/preview.h"

namespace tarvelo::vision {

// The real window, through OpenCV's GUI (Qt on Debian). Qt aborts the whole process when it
// cannot open its display, so the display is tried first (hasDisplay); without one the preview
// is left out, and the console says so once.
class OpenCvPreview final : public Preview {
 public:
  explicit OpenCvPreview(Console& console);
  void createWindow() override;
  void show(const cv::Mat& frame) override;
  void waitKey(int milliseconds) override;
  void destroyAllWindows() override;
  bool canOpenWindow() override;

 private:
  bool available();

  Console& console_;
  bool displayChecked_ = false;
  bool hasDisplay_ = false;
};

// The message shown once when there is no display for the preview window.
inline constexpr std::string_view kNoDisplayMessage = "没有可用的显示器，不显示摄像头画面窗口";

}  // namespace tarvelo::vision
