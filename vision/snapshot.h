#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "core/console.h"

namespace tarvelo::vision {

// The snapshot's file name inside a plug-in's folder.
inline constexpr std::string_view kSnapshotName = "capturedImg.jpg";

// Writes the frame as a JPEG (the encoder's default settings) to capturedImg.jpg in the folder
// subpath ("face" or "gesture") of the working directory, creating the folder with its parents
// if it is missing (a failure there throws std::filesystem::filesystem_error), and returns the
// file's full path. When the image cannot be written the console says so and nothing is
// returned: the caller must not run the plug-in on whatever older file is there.
std::optional<std::string> save_frame(Console& console, const cv::Mat& image,
                                      std::string_view subpath);

}  // namespace tarvelo::vision
