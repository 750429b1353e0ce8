#pragma once

#include <opencv2/core.hpp>

namespace tarvelo::testing {

// A frame of one colour (blue, green, red), as a camera facing a coloured card films it.
inline cv::Mat solidFrame(cv::Scalar colour, int width = 64, int height = 48) {
  return cv::Mat(height, width, CV_8UC3, colour);
}

inline const cv::Scalar kRed{0, 0, 255};
inline const cv::Scalar kGreen{0, 255, 0};
inline const cv::Scalar kBlue{255, 0, 0};
inline const cv::Scalar kYellow{0, 255, 255};
inline const cv::Scalar kMagenta{255, 0, 255};
inline const cv::Scalar kCyan{255, 255, 0};
inline const cv::Scalar kWhite{255, 255, 255};
inline const cv::Scalar kBlack{0, 0, 0};

}  // namespace tarvelo::testing
