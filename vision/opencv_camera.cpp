#include "vision/opencv_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "vision/live_capture.h"

namespace tarvelo::vision {
namespace {

// A source read at its own pace: a video file, a picture sequence, a pipeline.
class OpenCvCapture final : public Capture {
 public:
  explicit OpenCvCapture(cv::VideoCapture capture) : capture_(std::move(capture)) {}
  bool isOpened() const override { return capture_.isOpened(); }
  bool read(cv::Mat& frame) override { return capture_.read(frame); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

// Network streams are live; files and pipelines are read at their own pace.
bool isLiveStream(const std::string& source) {
  for (const char* scheme : {"http://", "https://", "rtsp://", "rtsps://", "rtmp://", "rtp://",
                             "udp://", "tcp://", "srt://"}) {
    const std::string_view prefix(scheme);
    if (source.size() > prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), source.begin(),
                   [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); }))
      return true;
  }
  return false;
}

// Camera back-ends that number their cameras by place in a list of the cameras they detect, so
// that when index N is missing no higher index exists either: libdc1394's FireWire/IIDC cameras
// and libgphoto2's still cameras. (V4L2 numbers by device node, /dev/videoN, with gaps; uEye by
// camera IDs that the user assigns.)
bool numbersByListPlace(cv::VideoCaptureAPIs backend) {
  return backend == cv::CAP_FIREWIRE || backend == cv::CAP_GPHOTO2;
}

// The back-ends tried for a camera index, and in which order. OpenCV's own choice for an index
// (CAP_ANY) tries GStreamer, V4L2, FireWire, uEye and gPhoto2 in turn, and a probe of 2000
// indices with it takes tens of seconds on a computer without any camera. Nearly all of that is
// gPhoto2: for every index it runs its whole detection of USB still cameras again (about 0.15 s
// each time), while V4L2, GStreamer and FireWire give up on a missing camera in microseconds.
// So:
// - V4L2 first: index N is the device node /dev/videoN, where every webcam, built-in camera and
//   capture card of a Linux computer appears, and V4L2 is its direct driver interface.
// - GStreamer next, as a fallback on the same node (its camera source is v4l2src on
//   /dev/videoN), for a device whose pixel format OpenCV's own V4L2 code does not convert.
// - FireWire (libdc1394) and gPhoto2 then, since their cameras are no V4L2 devices; they number
//   cameras by place in the list of what they detect, so within one probe each is asked only
//   until its first missing index: once per probe on a computer without such cameras.
// - Any other camera back-end after them, at every index.
// With an explicit back-end OpenCV does not read the hundreds of the index as a back-end
// number, as it does with CAP_ANY (there 200 means V4L2's camera 0 and 1700 gPhoto2's): index N
// stays camera N of each back-end, so /dev/video150 can be found as well.
std::vector<cv::VideoCaptureAPIs> cameraBackends() {
  std::vector<cv::VideoCaptureAPIs> backends;
  for (cv::VideoCaptureAPIs backend : cv::videoio_registry::getCameraBackends())
    if (cv::videoio_registry::hasBackend(backend)) backends.push_back(backend);
  auto rank = [](cv::VideoCaptureAPIs backend) {
    if (backend == cv::CAP_V4L2) return 0;
    if (backend == cv::CAP_GSTREAMER) return 1;
    return 2;
  };
  std::stable_sort(backends.begin(), backends.end(),
                   [&](auto first, auto second) { return rank(first) < rank(second); });
  return backends;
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
    // Webcams are live; a still camera (gPhoto2) would take a picture at every grab.
    if (capture.isOpened() && (backend == cv::CAP_V4L2 || backend == cv::CAP_GSTREAMER))
      return std::make_unique<LiveCapture>(std::move(capture));
    if (capture.isOpened()) return std::make_unique<OpenCvCapture>(std::move(capture));
    if (listed) firstMissing_[backend] = index;
  }
  return std::make_unique<OpenCvCapture>(cv::VideoCapture());
}

std::unique_ptr<Capture> OpenCvCameras::open(const std::string& source) {
  cv::VideoCapture capture(source);
  if (capture.isOpened() && isLiveStream(source))
    return std::make_unique<LiveCapture>(std::move(capture));
  return std::make_unique<OpenCvCapture>(std::move(capture));
}

void OpenCvCameras::rescan() {
  firstMissing_.clear();
}

bool OpenCvCameras::busy(int index) {
  const std::string node = "/dev/video" + std::to_string(index);
  const int device = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) return errno == EBUSY;
  v4l2_requestbuffers request{};
  request.count = 0;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  const bool refused = ::ioctl(device, VIDIOC_REQBUFS, &request) < 0 && errno == EBUSY;
  ::close(device);
  return refused;
}

}  // namespace tarvelo::vision
