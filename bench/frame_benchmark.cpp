// One 640x480 frame through the owner watch's work (show it with the 1 ms key wait, write the
// snapshot, run the face plug-in, print and judge its result), beside the JPEG encoding of the
// same frame alone. The owner watch runs for real on a simulated camera in virtual time, so its
// pauses cost nothing; the plug-in is a trivial one that writes a fixed result; the preview
// window is OpenCV's, on an X server of the benchmark's own (Xvfb).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/interpreter.h"
#include "plugins/runner.h"
#include "tests/support/working_directory.h"
#include "tests/vision/services.h"
#include "tests/vision/vision_world.h"
#include "vision/opencv_camera.h"
#include "vision/owner_watch.h"
#include "vision/snapshot.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr int kFrames = 100;

template <typename Work>
double millisecondsEach(int count, Work work) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) work();
  return Seconds(std::chrono::steady_clock::now() - start).count() * 1000 / count;
}

// A camera-like picture: smooth shading with sensor noise, which JPEG encodes at a realistic
// cost (a flat colour would be unrealistically cheap).
cv::Mat cameraLikeFrame() {
  cv::Mat frame(480, 640, CV_8UC3);
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x)
      frame.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 255 / 640), static_cast<uchar>(y * 255 / 480),
                    static_cast<uchar>((x + y) * 255 / 1120));
  cv::Mat noise(frame.size(), frame.type());
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
  frame += noise;
  return frame;
}

}  // namespace

int main() {
  using namespace tarvelo;
  vision::silenceOpenCv();
  std::unique_ptr<testing::VirtualDisplay> display;
  try {
    display = std::make_unique<testing::VirtualDisplay>();
  } catch (const std::exception&) {
    // Without Xvfb the preview is left out, as on a computer without a display.
  }
  testing::TemporaryWorkingDirectory directory("tarvelo-frame-benchmark");
  std::filesystem::copy(std::filesystem::path(TARVELO_SOURCE_DIR) / "bench/fixtures/trivial",
                        directory.path() / "face");
  directory.write("Config.ini",
                  "[camera]\nvisit_mode = 0\n"
                  "[faceClassName]\nmaster = owner\nconfidence = 0.6\n");
  plugins::startInterpreter();

  cv::Mat frame = cameraLikeFrame();
  std::vector<uchar> encoded;
  cv::imencode(".jpg", frame, encoded);
  double encoding = millisecondsEach(200, [&] { cv::imencode(".jpg", frame, encoded); });

  testing::VisionWorld world(nullptr, true);
  vision::Preview& preview = world.previewInUse();
  preview.createWindow();
  preview.show(frame);
  preview.waitKey(1);
  double showing = millisecondsEach(kFrames, [&] {
    preview.show(frame);
    preview.waitKey(1);
  });
  std::string snapshot;
  double saving = millisecondsEach(
      kFrames, [&] { snapshot = vision::save_frame(world.console, frame, "face").value_or(""); });
  plugins::performOperator(world.console, "run", "人脸识别", "face", snapshot);
  double recognising = millisecondsEach(kFrames, [&] {
    plugins::performOperator(world.console, "run", "人脸识别", "face", snapshot);
  });

  // The owner watch itself, frame after frame until the camera's shots run out (the first shot
  // goes to the probe).
  world.cameras.attach(0, sim::filming(std::vector<cv::Mat>(kFrames + 1, frame)));
  link::Connection connection{world.system};
  testing::readyLink(world, connection);
  world.loop.schedule(vision::catch_video(world.system, connection), "owner watch");
  world.loop.schedule(testing::stopAt(world.system, kFrames * 0.01 + 1), "deadline");
  auto start = std::chrono::steady_clock::now();
  world.loop.run();
  double watching = Seconds(std::chrono::steady_clock::now() - start).count() * 1000 /
                    (world.cameras.shotsTaken("0") - 1);

  std::printf("One 640x480 frame (means over %d frames; JPEG encoding over 200):\n", kFrames);
  std::printf("  JPEG encoding alone (cv::imencode)            %8.3f ms\n", encoding);
  if (display)
    std::printf("  preview: show and the 1 ms key wait (Xvfb)    %8.3f ms\n", showing);
  else
    std::printf("  preview: left out (no Xvfb, no display)\n");
  std::printf("  snapshot: save_frame (JPEG written to disk)   %8.3f ms\n", saving);
  std::printf("  face plug-in run, trivial plug-in             %8.3f ms\n", recognising);
  std::printf("  the owner watch's whole frame                 %8.3f ms\n", watching);
  std::printf("  ratio whole frame / JPEG encoding             %8.1f\n", watching / encoding);
  return 0;
}
