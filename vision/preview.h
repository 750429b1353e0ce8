#pragma once

#include <string_view>

#include <opencv2/core/mat.hpp>

#include "core/console.h"

namespace tarvelo::vision {

// The title of the one preview window.
inline constexpr std::string_view kPreviewTitle = "Eye of Tarvelo";

// The preview window in which the camera tasks show their frames.
class Preview {
 public:
  virtual ~Preview() = default;
  // Creates the window, sized to the frames shown in it, or finds it again if it exists.
  virtual void createWindow() = 0;
  virtual void show(const cv::Mat& frame) = 0;
  // Waits up to the given time for a key, which is ignored: the wait lets the window draw.
  virtual void waitKey(int milliseconds) = 0;
  virtual void destroyAllWindows() = 0;
  // Whether the window can open here, asked without opening it.
  virtual bool canOpenWindow() { return true; }
};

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

// Whether a window can be shown: a platform that Qt will try opens. Qt takes X11 (DISPLAY)
// unless QT_QPA_PLATFORM names other platforms; for "xcb" the X server must accept a connection
// from this process, for "wayland" the compositor's socket must accept one; "offscreen" and
// "minimal" need nothing, and platforms that need hardware (frame buffer, EGL) are not tried.
// Asked before Qt is touched.
bool hasDisplay();

}  // namespace tarvelo::vision
