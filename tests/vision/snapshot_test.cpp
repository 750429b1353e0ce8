// Snapshot files in the plug-in folders, with real JPEG encoding in a temporary working
// directory.
#include "vision/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "frames.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;

// Saves frames through `save_frame` into a temporary working directory and checks the returned
// path, the decoded image and the console output. The folder is passed as a relative name, so the
// expected paths are built from `directory`. `clock` is declared before `console` because members
// are constructed in that order.
struct Snapshot : ::testing::Test {
  testing::TemporaryWorkingDirectory directory;
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
};

TEST_F(Snapshot, WritesTheFrameAsJpegInThePluginFolderAndOverwritesItNextTime) {
  std::string expected = (directory.path() / "face" / "capturedImg.jpg").string();

  EXPECT_EQ(vision::save_frame(console, testing::solidFrame(testing::kRed), "face"), expected);
  // Decoded before the second save, which replaces the file at the same path.
  cv::Mat first = cv::imread(expected);
  // Colour and size both differ from the first frame, so a leftover file cannot pass.
  EXPECT_EQ(vision::save_frame(console, testing::solidFrame(testing::kBlue, 32, 24), "face"),
            expected);
  cv::Mat second = cv::imread(expected);

  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.size(), cv::Size(64, 48));
  // OpenCV orders channels blue, green, red, so index 2 is red; JPEG is lossy, hence a threshold
  // below 255.
  EXPECT_GT(cv::mean(first)[2], 240);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.size(), cv::Size(32, 24));
  EXPECT_GT(cv::mean(second)[0], 240);
  std::ifstream file(expected, std::ios::binary);
  EXPECT_EQ(file.get(), 0xFF);
  EXPECT_EQ(file.get(), 0xD8);  // a JPEG file's start
  EXPECT_THAT(console.texts(), ElementsAre());
}

// A plug-in must not judge the previous frame's file when this frame could not be written.
TEST_F(Snapshot, AFailedWriteIsReportedAndGivesNoPath) {
  // A directory occupying the image's own name makes the write fail although its parent folder
  // exists.
  std::filesystem::create_directories(directory.path() / "gesture" / "capturedImg.jpg");

  EXPECT_EQ(vision::save_frame(console, testing::solidFrame(testing::kRed), "gesture"),
            std::nullopt);

  EXPECT_THAT(console.texts(),
              ElementsAre("图片保存失败，本帧不做识别：" +
                          (directory.path() / "gesture" / "capturedImg.jpg").string()));
}

TEST_F(Snapshot, AFileWhereTheFolderShouldBeIsAnError) {
  directory.write("face", "not a folder");

  // Unlike a failed image write, which yields `nullopt`, a folder that cannot be created throws.
  EXPECT_THROW(vision::save_frame(console, testing::solidFrame(testing::kRed), "face"),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tarvelo
