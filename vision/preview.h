#pragma once

#include <string_view>

#include <opencv2/core/mat.hpp>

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
  virtual bool canOpenWindow() = 0;
};

}  // namespace tarvelo::vision
