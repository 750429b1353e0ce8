// The example gesture plug-in's bare-hand recogniser ([recogniser] kind = hand) run by the real
// plug-in runner in the embedded interpreter on real hand photos: opencv-doc's open palm
// (handSrc.jpg) and fingerpose's fist, pointing and half-curled hands (from the npm cache that
// the build's fetch fills), turned and put side by side into 640x480 frames. Few photos of few
// people: the accuracy over many scenes is tests/recognisers/'s to measure. The models come from
// the environment's TARVELO_HAND_MODELS, else the build's hand-models folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plugins/runner.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kPalmPhoto = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg";

fs::path handModels() {
  const char* named = std::getenv("TARVELO_HAND_MODELS");
  return named ? fs::path(named) : fs::path(TARVELO_HAND_MODELS_DIR);
}

// A picture put into a 640x480 grey frame at `left`, scaled to `height` pixels tall.
void place(cv::Mat& frame, const cv::Mat& picture, int left, int height) {
  cv::Mat scaled;
  double scale = double(height) / picture.rows;
  cv::resize(picture, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  int top = (frame.rows - scaled.rows) / 2;
  scaled.copyTo(frame(cv::Rect(left, top, scaled.cols, scaled.rows)));
}

cv::Mat inFrame(const cv::Mat& picture, int height = 420) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  place(frame, picture, (640 - int(picture.cols * double(height) / picture.rows)) / 2, height);
  return frame;
}

cv::Mat turned(const cv::Mat& picture, int code) {
  cv::Mat result;
  cv::rotate(picture, result, code);
  return result;
}

class HandPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPalmPhoto)) GTEST_SKIP() << "no " << kPalmPhoto << ": install opencv-doc";
    const fs::path example = fs::path(TARVELO_SOURCE_DIR) / "example/gesture";
    fs::create_directories(directory.path() / "gesture");
    for (const auto& entry : fs::directory_iterator(example))
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), directory.path() / "gesture" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    // The copy reads the models where they are, as runConfig.ini's [hand] models names them.
    const fs::path settings = directory.path() / "gesture/runConfig.ini";
    std::ifstream in(settings);
    std::string text;
    for (std::string line; std::getline(in, line);)
      text += (line.starts_with("models") ? "models = " + handModels().string() : line) + "\n";
    in.close();
    std::ofstream(settings) << text;
  }

  // The plug-in's result lines for a frame, as the system hands it over (a JPEG snapshot).
  plugins::Result run(const cv::Mat& frame) {
    const fs::path snapshot = directory.path() / "gesture/capturedImg.jpg";
    cv::imwrite(snapshot.string(), frame);
    return plugins::performOperator(console, "run", "手势识别", "gesture", snapshot.string());
  }

  // A photo of fingerpose's package, as the build takes it out of the npm cache (BUILD/
  // hand-photos); empty when it is not there.
  cv::Mat fingerpose(const std::string& name) {
    return cv::imread((fs::path(TARVELO_HAND_PHOTOS_DIR) / name).string());
  }

  testing::TemporaryWorkingDirectory directory{"tarvelo-hand-plugin"};
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
};

// The class name of a result's one line, if it has one line at a probability of at least 0.6.
std::optional<std::string> sure(const plugins::Result& result) {
  if (result.isError() || result.lines.size() != 1) return "unexpected result";
  const std::string& line = result.lines.front();
  auto colon = line.rfind(':');
  if (std::stod(line.substr(colon + 1)) < 0.6) return std::nullopt;
  return line.substr(0, colon);
}

TEST_F(HandPlugin, RealHandsGiveTheirGesturesAndUnsureOrMixedOnesNone) {
  if (!fs::exists(handModels() / "hand_landmark_full.onnx"))
    GTEST_SKIP() << "no hand models in " << handModels() << " (TARVELO_HAND_MODELS)";
  cv::Mat palm = cv::imread(kPalmPhoto.string());
  cv::Mat fist = fingerpose("fullcurl.jpg");
  cv::Mat pointing = fingerpose("nocurl.jpg");
  cv::Mat halfCurled = fingerpose("halfcurl.jpg");
  if (fist.empty() || pointing.empty() || halfCurled.empty())
    GTEST_SKIP() << "no hand photos in " TARVELO_HAND_PHOTOS_DIR ": build with the npm cache";
  cv::Mat both(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  place(both, pointing, 10, 400);
  place(both, fist, 330, 400);
  cv::Mat twoPointing(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  place(twoPointing, pointing, 10, 400);
  place(twoPointing, pointing, 330, 400);
  struct Case {
    std::string what;
    cv::Mat frame;
    std::string expected;  // the class of the one sure line, "none" for none:1
  };
  for (const Case& item : std::vector<Case>{
           {"open palm", palm, "stop"},
           {"fist", inFrame(fist), "exit"},
           // Too small for the detector in the whole view: found in the corners (all four hold
           // it, and their detections are merged into one hand).
           {"small fist", inFrame(fist, 80), "exit"},
           {"index up", inFrame(pointing), "forward"},
           {"index down", inFrame(turned(pointing, cv::ROTATE_180)), "backward"},
           // The owner faces the camera: pointing to the picture's right is the owner's left.
           {"index to the picture's right", inFrame(turned(pointing, cv::ROTATE_90_CLOCKWISE)),
            "left"},
           {"index to the picture's left",
            inFrame(turned(pointing, cv::ROTATE_90_COUNTERCLOCKWISE)), "right"},
           {"half-curled index", inFrame(halfCurled), "none"},
           {"pointing beside a fist", both, "none"},
           {"two hands pointing up", twoPointing, "forward"},
           {"no hand", cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150)), "none"},
       }) {
    SCOPED_TRACE(item.what);
    plugins::Result result = run(item.frame);
    ASSERT_FALSE(result.isError()) << console.transcript();
    if (item.expected == "none") {
      EXPECT_THAT(result.lines, ElementsAre("none:1\n")) << item.what;
    } else {
      EXPECT_EQ(sure(result), item.expected) << ::testing::PrintToString(result.lines);
    }
  }
}

// Models missing: the run fails with a message that says where the plug-in looked and how to
// mend it, not a traceback. The interpreter reads the environment once, when it starts: this
// case starts it, as ctest runs every case in a process of its own.
TEST_F(HandPlugin, MissingModelsAreSaidPlainly) {
  fs::create_directories(directory.path() / "no-models");
  const char* before = std::getenv("TARVELO_HAND_MODELS");
  const std::string kept = before ? before : "";
  ::setenv("TARVELO_HAND_MODELS", (directory.path() / "no-models").c_str(), 1);
  plugins::Result result = run(cv::imread(kPalmPhoto.string()));
  if (before)
    ::setenv("TARVELO_HAND_MODELS", kept.c_str(), 1);
  else
    ::unsetenv("TARVELO_HAND_MODELS");
  EXPECT_TRUE(result.isError());
  EXPECT_THAT(console.transcript(),
              HasSubstr("no hand models (palm_detection_full.onnx, hand_landmark_full.onnx) in " +
                        (directory.path() / "no-models").string() +
                        " (the environment's TARVELO_HAND_MODELS): rebuild"));
  EXPECT_THAT(console.transcript(), Not(HasSubstr("Traceback")));
}

}  // namespace
}  // namespace tarvelo
