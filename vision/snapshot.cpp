/*
 * Stores a camera frame as an image file for a plug-in to read and hands back its path. Each call
 * for the same folder overwrites the previous picture.
 */
#include "vision/snapshot.h"

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace tarvelo::vision {

std::optional<std::string> save_frame(Console& console, const cv::Mat& image,
                                      std::string_view subpath) {
  std::filesystem::path directory = std::filesystem::current_path() / subpath;
  if (!std::filesystem::is_directory(directory)) std::filesystem::create_directories(directory);
  std::string path = (directory / kSnapshotName).string();
  bool written = false;
  // imwrite can fail by returning false or by throwing; both end in the same message and an empty
  // result.
  try {
    written = cv::imwrite(path, image);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    console.say("图片保存失败，本帧不做识别：" + path);
    return std::nullopt;
  }
  return path;
}

}  // namespace tarvelo::vision
