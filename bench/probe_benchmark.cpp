// The camera probe over all 2000 indices on this computer (which has no camera), beside the same
// loop written as plain Python with cv2, and where the time of each goes: the cost of one index
// that has no camera in each of OpenCV's camera back-ends.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "core/console.h"
#include "vision/camera_probe.h"
#include "vision/opencv_camera.h"

namespace {

using Seconds = std::chrono::duration<double>;

class SilentConsole final : public tarvelo::Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  std::optional<std::string> readLine(std::string_view) override { return std::nullopt; }
  std::optional<std::string> readSecret(std::string_view) override { return std::nullopt; }
};

// Times with the steady clock, so a change of the system time during the work cannot bend the
// figure.
template <typename Work>
double secondsFor(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Returns the seconds the script prints on its first line, or -1 when the pipe does not open or
// nothing is printed. The script's error output is discarded, so a failed start shows only as that
// -1.
double pythonLoopSeconds() {
  std::string command = std::string(TARVELO_SYSTEM_PYTHON) + " " + TARVELO_SOURCE_DIR +
                        "/bench/probe_loop.py 2000 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char text[64] = {};
  bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::stod(text) : -1;
}

}  // namespace

int main() {
  tarvelo::vision::silenceOpenCv();
  SilentConsole console;

  std::printf("One index without a camera, per camera back-end (mean of 20 indices):\n");
  for (cv::VideoCaptureAPIs backend : cv::videoio_registry::getCameraBackends()) {
    // The registry can list a back-end that is not available on this machine; timing it would
    // measure nothing useful.
    if (!cv::videoio_registry::hasBackend(backend)) continue;
    cv::VideoCapture start(0, backend);  // the back-end's own start-up, paid once
    double seconds = secondsFor([&] {
      // Index 0 went to the start-up above, so the timed indices are 1 to 20. Each capture is a
      // temporary destroyed at once, so the figure covers opening and releasing.
      for (int index = 1; index <= 20; ++index) cv::VideoCapture(index, backend);
    });
    // Seconds for 20 indices become milliseconds for one: 0.05 s in all prints as 2.500 ms.
    std::printf("  %-10s %9.3f ms\n", cv::videoio_registry::getBackendName(backend).c_str(),
                seconds / 20 * 1000);
  }

  tarvelo::vision::OpenCvCameras cameras;
  tarvelo::vision::probeCamera(cameras, console);  // warm-up: back-end start-up
  constexpr int kPasses = 5;
  std::vector<double> passes;
  for (int pass = 0; pass < kPasses; ++pass)
    passes.push_back(secondsFor([&] { tarvelo::vision::probeCamera(cameras, console); }));
  double ours = 0;
  for (double seconds : passes) ours += seconds;
  ours /= kPasses;

  // Without a named back-end OpenCV tries the available ones in turn for each index. A read from a
  // capture that did not open returns false and leaves the frame empty, so the loop needs no
  // check. This is a single pass, not a mean.
  double anyBackend = secondsFor([] {
    for (int index = 0; index < tarvelo::vision::kCameraIndexCount; ++index) {
      cv::VideoCapture capture(index);
      cv::Mat frame;
      capture.read(frame);
    }
  });

  std::printf("\nThe probe over %d indices, no camera present:\n",
              tarvelo::vision::kCameraIndexCount);
  std::printf("  Tarvelo (C++)                      %9.3f s  (mean of %d passes)\n", ours, kPasses);
  std::printf("  C++, OpenCV's own back-end choice  %9.3f s\n", anyBackend);
  double python = pythonLoopSeconds();
  if (python < 0) {
    std::printf("  Python with cv2: could not run %s\n", TARVELO_SYSTEM_PYTHON);
    return 1;
  }
  std::printf("  Python with cv2 (%s)  %9.3f s\n", TARVELO_SYSTEM_PYTHON, python);
  // Above 1 means the Python loop is slower: 12 s against 0.5 s prints 24.0.
  std::printf("  ratio Python / Tarvelo             %9.1f\n", python / ours);
  return 0;
}
