#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/console.h"
#include "vision/camera.h"

namespace tarvelo::vision {

// The numbers the probe tries, 0 to 1999.
inline constexpr int kCameraIndexCount = 2000;

// A camera index found by the probe, or the source text of visit_mode.
using CameraSource = std::variant<int, std::string>;

std::unique_ptr<Capture> openCamera(Cameras& cameras, const CameraSource& source);

// The source a camera cycle opens for a visit_mode value: "0" runs the probe (nothing when it
// finds no camera), any other text is the source itself.
std::optional<CameraSource> chooseSource(const std::string& visitMode, Cameras& cameras,
                                         Console& console);

// The camera probe: the first index whose capture opens and yields a frame, announced on the
// console; nothing, with the two messages, when no index does.
std::optional<int> probeCamera(Cameras& cameras, Console& console);

}  // namespace tarvelo::vision
