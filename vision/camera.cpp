#include "vision/camera.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

namespace tarvelo::vision {
namespace {

class OpenCvCapture final : public Capture {
 public:
  explicit OpenCvCapture(cv::VideoCapture capture) : capture_(std::move(capture)) {}
  bool isOpened() const override { return capture_.isOpened(); }
  bool read(cv::Mat& frame) override { return capture_.read(frame); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

// Camera back-ends that number their cameras by place in a list of the cameras they detect, so
// that when index N is missing no higher index exists either: libdc1394's FireWire/IIDC cameras
// and libgphoto2's still cameras. (V4L2 numbers by device node, /dev/videoN, with gaps; uEye by
// camera IDs that the user assigns.)
bool numbersByListPlace(cv::VideoCaptureAPIs backend) {
  return backend == cv::CAP_FIREWIRE || backend == cv::CAP_GPHOTO2;
}

// The back-ends tried for a camera index, in OpenCV's order of preference, with one left out.
// OpenCV's own choice for an index (CAP_ANY) tries GStreamer first, then V4L2, FireWire, uEye and
// gPhoto2, and that costs about 0.1 s per index whatever is plugged in: GStreamer builds and
// tears down a v4l2src pipeline, and gPhoto2 runs its whole USB camera detection again for every
// index. Over 2000 indices that is tens of seconds with no camera at all. So:
// - GStreamer's camera source is v4l2src on /dev/videoN, exactly the device that the V4L2
//   back-end opens for index N, so with V4L2 present GStreamer adds no camera and is skipped.
//   V4L2 itself fails in microseconds on a missing device node.
// - FireWire and gPhoto2 stay (a FireWire camera or a still camera on USB is not a V4L2 device),
//   but since they number cameras by list place, each is asked only up to its first missing
//   index in a probe: once per probe on a computer without such cameras.
// Unlike CAP_ANY, an explicit back-end does not read the hundreds of the index as a back-end
// number, so index N is /dev/videoN for every N up to 1999.
std::vector<cv::VideoCaptureAPIs> cameraBackends() {
  std::vector<cv::VideoCaptureAPIs> available;
  for (cv::VideoCaptureAPIs backend : cv::videoio_registry::getCameraBackends())
    if (cv::videoio_registry::hasBackend(backend)) available.push_back(backend);
  bool hasV4l2 = std::find(available.begin(), available.end(), cv::CAP_V4L2) != available.end();
  std::vector<cv::VideoCaptureAPIs> chosen;
  for (cv::VideoCaptureAPIs backend : available)
    if (!(hasV4l2 && backend == cv::CAP_GSTREAMER)) chosen.push_back(backend);
  return chosen;
}

}  // namespace

void silenceOpenCv() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // FFmpeg writes its own errors ("Connection refused" for an unreachable stream) unless OpenCV
  // is told a log level for it before its first use of FFmpeg; -8 is FFmpeg's "quiet".
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);
}

OpenCvCameras::OpenCvCameras() {
  silenceOpenCv();
}

std::unique_ptr<Capture> OpenCvCameras::open(int index) {
  static const std::vector<cv::VideoCaptureAPIs> backends = cameraBackends();
  for (cv::VideoCaptureAPIs backend : backends) {
    bool listed = numbersByListPlace(backend);
    auto missing = firstMissing_.find(backend);
    if (listed && missing != firstMissing_.end() && index >= missing->second) continue;
    cv::VideoCapture capture(index, backend);
    if (capture.isOpened()) return std::make_unique<OpenCvCapture>(std::move(capture));
    if (listed && (missing == firstMissing_.end() || index < missing->second))
      firstMissing_[backend] = index;
  }
  return std::make_unique<OpenCvCapture>(cv::VideoCapture());
}

std::unique_ptr<Capture> OpenCvCameras::open(const std::string& source) {
  return std::make_unique<OpenCvCapture>(cv::VideoCapture(source));
}

void OpenCvCameras::rescan() {
  firstMissing_.clear();
}

std::unique_ptr<Capture> openCamera(Cameras& cameras, const CameraSource& source) {
  if (const int* index = std::get_if<int>(&source)) return cameras.open(*index);
  return cameras.open(std::get<std::string>(source));
}

std::optional<CameraSource> chooseSource(const std::string& visitMode, Cameras& cameras,
                                         Console& console) {
  if (visitMode != "0") return CameraSource(visitMode);
  std::optional<int> index = probeCamera(cameras, console);
  if (!index) return std::nullopt;
  return CameraSource(*index);
}

std::optional<int> probeCamera(Cameras& cameras, Console& console) {
  cameras.rescan();
  for (int index = 0; index < kCameraIndexCount; ++index) {
    std::unique_ptr<Capture> capture = cameras.open(index);
    cv::Mat frame;
    if (capture->isOpened() && capture->read(frame)) {
      console.say("找到电脑摄像头, 摄像头编号是:");
      console.say(std::to_string(index));
      capture->release();
      return index;
    }
    capture->release();
  }
  console.say("我尽力了，但找不到电脑摄像头");
  console.say("请检查摄像头，然后再次启动本程序");
  return std::nullopt;
}

}  // namespace tarvelo::vision
