// The camera probe and captures: on simulated cameras, and on OpenCV on this machine (which has
// no camera) with real video files.
#include "vision/camera_probe.h"
#include "vision/opencv_camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "frames.h"
#include "sim/cameras.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using testing::solidFrame;

// The clock is declared first because members are built in declaration order and the console and
// cameras are both initialised from it.
struct Probe : ::testing::Test {
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
  sim::SimulatedCameras cameras{clock};
};

TEST_F(Probe, FindsTheOnlyWorkingCameraAtIndexTwo) {
  cameras.attach(1, sim::SimulatedCamera{});  // opens, but never yields a frame
  cameras.attach(2, sim::filming({solidFrame(testing::kRed)}));

  // Index 0 has nothing attached, so the probe has to get past both a missing camera and one that
  // opens without giving a picture.
  EXPECT_EQ(vision::probeCamera(cameras, console), 2);

  EXPECT_THAT(console.texts(), ElementsAre("找到电脑摄像头, 摄像头编号是:", "2"));
  // Index 0 leaves no event. Camera 1 is released before index 2 is tried, and the camera found is
  // released too, so whoever uses it next has to open it again.
  EXPECT_THAT(cameras.eventTexts(), ElementsAre("open 1", "read failed 1", "release 1", "open 2",
                                                "read 2 #0", "release 2"));
  // Indices 0, 1 and 2 make three opens: the count includes the failed open that the events leave
  // out.
  EXPECT_EQ(cameras.indexOpens(), 3);
  EXPECT_EQ(cameras.rescans(), 1);
}

TEST_F(Probe, NoCameraAtAllTriesEveryIndexAndSaysSo) {
  EXPECT_EQ(vision::probeCamera(cameras, console), std::nullopt);

  EXPECT_THAT(console.texts(),
              ElementsAre("我尽力了，但找不到电脑摄像头", "请检查摄像头，然后再次启动本程序"));
  EXPECT_EQ(cameras.indexOpens(), vision::kCameraIndexCount);
}

TEST_F(Probe, ACameraThatDoesNotOpenIsPassedOver) {
  sim::SimulatedCamera broken = sim::filming({solidFrame(testing::kRed)});
  // The camera has a frame to give, so only the failed open can be why index 0 is passed over.
  broken.successfulOpens = 0;
  cameras.attach(0, broken);
  // The index must stay below vision::kCameraIndexCount, or the probe would not get as far as this
  // camera.
  cameras.attach(1999, sim::filming({solidFrame(testing::kBlue)}));

  EXPECT_EQ(vision::probeCamera(cameras, console), 1999);
  EXPECT_THAT(console.texts(), ElementsAre("找到电脑摄像头, 摄像头编号是:", "1999"));
}

// Goes by names such as /dev/video0 without opening anything, so a device that gives no picture
// counts as well.
bool machineHasVideoDevices() {
  for (const auto& entry : std::filesystem::directory_iterator("/dev"))
    if (entry.path().filename().string().starts_with("video")) return true;
  return false;
}

// OpenCV's back-ends write one or two warnings per index they try, and FFmpeg its own errors;
// the user sees only the system's lines.
TEST(OpenCvCameras, AProbeWithoutAnyCameraShowsOnlyTheSystemsMessages) {
  // With a real camera the probe could return an index, and the expectation of nullopt below would
  // not hold.
  if (machineHasVideoDevices()) GTEST_SKIP() << "this computer has a camera";
  sim::VirtualClock clock;
  sim::ScriptedConsole console(clock);
  vision::OpenCvCameras cameras;

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::optional<int> found = vision::probeCamera(cameras, console);
  // A failed open still returns a capture object, whose isOpened() is false. The output capture
  // spans this call as well, so the network path is held to the same silence as the probe.
  std::unique_ptr<vision::Capture> stream = cameras.open(std::string("http://127.0.0.1:9/video"));
  // Both captures end before the first expectation, so that a failure report reaches the terminal
  // and not the captured text.
  std::string printed = ::testing::internal::GetCapturedStdout();
  std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(found, std::nullopt);
  EXPECT_FALSE(stream->isOpened());
  EXPECT_THAT(console.texts(),
              ElementsAre("我尽力了，但找不到电脑摄像头", "请检查摄像头，然后再次启动本程序"));
  EXPECT_TRUE(printed.empty()) << printed.substr(0, 600);
  EXPECT_TRUE(errors.empty()) << errors.substr(0, 600);
}

TEST(OpenCvCameras, OpensAVideoFileBySourceTextAndFailsAtItsEnd) {
  testing::TemporaryWorkingDirectory directory;
  std::string path = (directory.path() / "three.avi").string();
  {
    // The inner block destroys the writer, which finishes the file before it is opened for
    // reading.
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, {64, 48});
    ASSERT_TRUE(writer.isOpened());
    for (const cv::Scalar& colour : {testing::kRed, testing::kGreen, testing::kBlue})
      writer.write(solidFrame(colour));
  }
  vision::OpenCvCameras cameras;

  std::unique_ptr<vision::Capture> capture = cameras.open(path);
  ASSERT_TRUE(capture->isOpened());
  std::vector<double> reds;
  cv::Mat frame;
  while (capture->read(frame)) reds.push_back(cv::mean(frame)[2]);
  capture->release();

  // The loop ends when the fourth read fails. Channel 2 is red in OpenCV's blue, green, red order,
  // so the red frame averages near 255 and the green one near 0; the wide limits allow for JPEG
  // loss.
  ASSERT_EQ(reds.size(), 3u);
  EXPECT_GT(reds[0], 200);
  EXPECT_LT(reds[1], 50);
  EXPECT_FALSE(capture->isOpened());
  EXPECT_FALSE(cameras.open(std::string("/nowhere/none.avi"))->isOpened());
}

// A network camera keeps sending while the program thinks or waits between frames, and what is
// not read piles up in the socket: a read must give what the camera sees now, not the oldest
// frame queued.
TEST(OpenCvCameras, AStreamGivesItsNewestFrameNotTheOldestQueued) {
  int toServer[2], fromServer[2];
  ASSERT_EQ(pipe(toServer), 0);
  ASSERT_EQ(pipe(fromServer), 0);
  pid_t server = fork();
  if (server == 0) {
    dup2(toServer[0], 0);
    dup2(fromServer[1], 1);
    // The child drops the parent's ends. If it kept the write end of its own input, it could not
    // see end of file there.
    close(toServer[1]);
    close(fromServer[0]);
    execl(TARVELO_SYSTEM_PYTHON, TARVELO_SYSTEM_PYTHON,
          TARVELO_SOURCE_DIR "/tests/vision/fixtures/mjpeg_stream.py", nullptr);
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    _exit(127);
  }
  // With the parent's copy of the output's write end closed, nextLine gets end of file if the
  // server dies, instead of blocking.
  close(toServer[0]);
  close(fromServer[1]);
  FILE* said = fdopen(fromServer[0], "r");
  // Returns the line with its newline, or an empty string at end of file.
  auto nextLine = [&] {
    char line[64] = {};
    return fgets(line, sizeof line, said) ? std::string(line) : std::string();
  };
  std::string port = nextLine();
  ASSERT_FALSE(port.empty()) << "the stream did not start";
  vision::OpenCvCameras cameras;
  // The port line still ends in its newline, which substr cuts off: "8080\n" becomes "8080".
  std::unique_ptr<vision::Capture> stream =
      cameras.open("http://127.0.0.1:" + port.substr(0, port.size() - 1) + "/stream.mjpg");
  ASSERT_TRUE(stream->isOpened());

  // Means are in blue, green, red order: (0, 0, 255) is red and (255, 0, 0) is blue, while white,
  // with green at 255, is mixed.
  auto colourRead = [&] {
    cv::Mat frame;
    if (!stream->read(frame) || frame.empty()) return std::string("nothing");
    cv::Scalar mean = cv::mean(frame);
    if (mean[2] > 200 && mean[1] < 60) return std::string("red");
    if (mean[0] > 200 && mean[1] < 60) return std::string("blue");
    return std::string("mixed");
  };
  std::string first = colourRead();
  EXPECT_EQ(nextLine(), "sent red\n");
  // A second of red frames that nobody reads, then the camera turns blue.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(write(toServer[1], "blue\n", 5), 5);
  // Waiting for this line puts the next read after the blue frame was sent; without it, red could
  // rightly still be the newest.
  EXPECT_EQ(nextLine(), "sent blue\n");
  std::string second = colourRead();
  stream->release();
  close(toServer[1]);
  // Also closes fromServer[0], which the FILE took over in fdopen.
  fclose(said);
  kill(server, SIGTERM);
  // Reaps the killed server so that it does not stay behind as a zombie.
  waitpid(server, nullptr, 0);

  EXPECT_EQ(first, "red");
  EXPECT_EQ(second, "blue");
}

// What the simulated world's cameras play: a folder of pictures in file-name order, or every
// frame of a video file.
TEST(SimulatedCameras, LoadTheirShotsFromAFolderOrAVideoFile) {
  testing::TemporaryWorkingDirectory directory;
  std::filesystem::create_directories(directory.path() / "pictures");
  // 2.png is written before 1.png, so creation order would give blue first and only sorting by
  // name gives red first.
  cv::imwrite((directory.path() / "pictures" / "2.png").string(), solidFrame(testing::kBlue));
  cv::imwrite((directory.path() / "pictures" / "1.png").string(), solidFrame(testing::kRed));
  std::string video = (directory.path() / "two.avi").string();
  {
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, {64, 48});
    writer.write(solidFrame(testing::kGreen));
    writer.write(solidFrame(testing::kWhite));
  }

  std::vector<cv::Mat> pictures = sim::loadShots(directory.path() / "pictures");
  std::vector<cv::Mat> frames = sim::loadShots(video);

  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_GT(cv::mean(pictures[0])[2], 250);  // 1.png, red
  EXPECT_GT(cv::mean(pictures[1])[0], 250);  // 2.png, blue
  ASSERT_EQ(frames.size(), 2u);
  // PNG keeps colours exactly, but the video is lossy, so its limits are looser. Channel 0 is
  // blue: near 0 for green, near 255 for white.
  EXPECT_LT(cv::mean(frames[0])[0], 10);   // green
  EXPECT_GT(cv::mean(frames[1])[0], 240);  // white
  EXPECT_THROW(sim::loadShots(directory.path() / "nothing.avi"), std::runtime_error);
}

}  // namespace
}  // namespace tarvelo
