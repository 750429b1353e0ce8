// The owner watch in the simulated world, in virtual time, with the colour plug-in deciding from
// the snapshots' content in the real embedded interpreter.
#include "vision/owner_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "colour_plugin.h"
#include "frames.h"
#include "link/frames.h"
#include "support/working_directory.h"
#include "vision_world.h"

namespace tarvelo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::solidFrame;

// The tests compare these texts with whole console lines or prompts, so a change of even one
// character in the program's wording has to be repeated here.
constexpr const char* kOpening =
    "正在打开摄像头获取视频，请稍等，如果长时间没有反应，请检查摄像头是否连接好";
constexpr const char* kNotOpen = "不能打开摄像头，请检查摄像头是否连接";
constexpr const char* kNamePrompt = "摄像头wifi名称：";
constexpr const char* kPasswordPrompt = "摄像头wifi密码：";
constexpr const char* kChoicePrompt =
    "继续通过本程序连接还是在windows WIFI中操作连接：0：本程序；1：windows：";
constexpr const char* kByHandPrompt =
    "请到windows WIFI控制中进行操作，操作成功后返回此处按任意键继续：";
// Serves both as visit_mode in Config.ini and as the key the simulated camera is attached under.
// The two must be identical, and the camera events repeat it after "open ".
constexpr const char* kStream = "rtsp://192.168.4.1:554/stream";

// Member order matters: the connection is built from world.system, so it must come after the world
// and is destroyed before it. The folder comes first and so outlives both.
struct OwnerWatch : ::testing::Test {
  testing::TemporaryWorkingDirectory directory;
  testing::VisionWorld world;
  link::Connection connection{world.system};

  // Starts every test with the computer's own camera. A test for a network camera calls configure
  // again before run(), because the watch starts only there.
  void SetUp() override {
    // The owner's name in capitals: the plug-in's class "Owner_Tom" holds it in other letter
    // case, with more text around it.
    configure("0");
    // With the threshold of 0.6, only red counts as the owner (0.93). Yellow ranks the owner first
    // but reaches just 0.55, and blue gives 0.12. Green is left out on purpose, so that it
    // produces an error result.
    testing::installColourPlugin(directory.path(), "face",
                                 {{"blue", "stranger:0.88 | Owner_Tom:0.12"},
                                  {"red", "stranger:0.07 | Owner_Tom:0.93"},
                                  {"yellow", "Owner_Tom:0.55 | stranger:0.45"}});
  }

  // A visit_mode of "0" makes the watch look for a computer camera, while a stream address makes
  // it join the Wi-Fi and open that address.
  void configure(const std::string& visitMode) {
    directory.write("Config.ini", "[camera]\nvisit_mode = " + visitMode +
                                      "\n[faceClassName]\nmaster = OWNER\nconfidence = 0.6\n");
  }

  // Runs the watch beside a deadline task on the same loop, so a watch that would retry forever
  // still ends. The limit is in virtual seconds; whatever a test attaches, types or configures has
  // to be in place before the call, unless it schedules a task for it.
  TaskLoop::Outcome run(double until = 600) {
    world.loop.schedule(vision::catch_video(world.system, connection), "owner watch");
    world.loop.schedule(testing::stopAt(world.system, until), "deadline");
    return world.loop.run();
  }

  // Matches the whole line, not a part of it, and keeps repeats in printing order. The size
  // therefore counts how often the text was printed, and an empty result means never.
  std::vector<double> timesOf(const std::string& text) const {
    std::vector<double> times;
    for (const auto& line : world.console.lines())
      if (line.text == text) times.push_back(line.time);
    return times;
  }

  // Gives the first match only: with "open 2" occurring twice, it is the probe's opening that is
  // timed. The -1 for no match equals no expected time, so a missing event fails the comparison.
  double timeOfEvent(const std::string& what) const {
    for (const auto& event : world.cameras.events())
      if (event.what == what) return event.time;
    return -1;
  }
};

TEST_F(OwnerWatch, WatchesFramesUntilTheOwnerThenLightsTheLampAndClosesEverything) {
  sim::VirtualCar& car = testing::readyLink(world, connection);
  // Index 2 is the only camera. Its first shot goes to the probe; then a stranger, a colour the
  // plug-in has no class for (an error result), an empty read, and the owner.
  sim::SimulatedCamera camera =
      sim::filming({solidFrame(testing::kBlack), solidFrame(testing::kBlue),
                    solidFrame(testing::kGreen), solidFrame(testing::kRed)});
  // Reads are counted from 0 across both openings: 0 is the probe's black, 1 blue, 2 green, 3 the
  // empty one. The empty read uses up no frame, so red still arrives afterwards as #3.
  camera.emptyReads = {3};
  world.cameras.attach(2, camera);

  run();

  EXPECT_TRUE(world.system.masterState);
  // Black is missing because the probe's shot is never judged, and the empty read leaves no trace
  // here either.
  EXPECT_THAT(testing::coloursSeen(directory.path(), "face"), ElementsAre("blue", "green", "red"));
  // Filtering to the listed texts keeps other output from disturbing the order check.
  // "masterSate:False" comes three times, once for each frame judged (blue, green, red) and not
  // for the empty read. Green has no verdict line after it.
  EXPECT_THAT(testing::linesAmong(world.console.texts(),
                                  {kOpening, "找到电脑摄像头, 摄像头编号是:", "2", "等待小车主人",
                                   "masterSate:False", "未捕捉到视频图像",
                                   "['stranger:0.88\\n', 'Owner_Tom:0.12\\n']",
                                   "['stranger:0.07\\n', 'Owner_Tom:0.93\\n']", "主人，你好！",
                                   "小车亮灯", "摄像头关闭", "退出拍摄程序"}),
              ElementsAre(kOpening, "找到电脑摄像头, 摄像头编号是:", "2", "等待小车主人",
                          "masterSate:False", "['stranger:0.88\\n', 'Owner_Tom:0.12\\n']",
                          "masterSate:False", "未捕捉到视频图像", "masterSate:False",
                          "['stranger:0.07\\n', 'Owner_Tom:0.93\\n']", "主人，你好！", "小车亮灯",
                          "摄像头关闭", "退出拍摄程序"));
  EXPECT_EQ(world.console.texts().back(), "退出拍摄程序");
  // The probe's capture is released, then the found index opened once more; a stranger is
  // followed by a 0.01 s pause, an error result by none, an empty read by 0.01 s.
  EXPECT_THAT(world.cameras.eventTexts(),
              ElementsAre("open 2", "read 2 #0", "release 2", "open 2", "read 2 #1", "read 2 #2",
                          "read empty 2", "read 2 #3", "release 2"));
  // The times add up from the pauses: blue at 0, plus 0.01 gives green at 0.01, plus nothing gives
  // the empty read at 0.01, plus 0.01 gives red at 0.02.
  EXPECT_DOUBLE_EQ(timeOfEvent("read 2 #1"), 0.0);
  EXPECT_DOUBLE_EQ(timeOfEvent("read 2 #2"), 0.01);
  EXPECT_DOUBLE_EQ(timeOfEvent("read empty 2"), 0.01);
  EXPECT_DOUBLE_EQ(timeOfEvent("read 2 #3"), 0.02);
  // Stops the test here if nothing was received, as the next lines index the first element.
  // Exactly one frame also shows that the lamp command is not repeated.
  ASSERT_EQ(car.received().size(), 1u);
  EXPECT_EQ(car.received()[0].frame, link::liangdengStr);
  // Same instant as the read of the red frame: judging and sending take no virtual time.
  EXPECT_DOUBLE_EQ(car.received()[0].time, 0.02);
  // Three shows for blue, green and red; neither the probe's shot nor the empty read reaches the
  // preview.
  EXPECT_THAT(world.preview.eventTexts(),
              ElementsAre("create", "show 64x48", "wait 1", "show 64x48", "wait 1", "show 64x48",
                          "wait 1", "destroy"));
  // A computer's own camera needs no Wi-Fi.
  EXPECT_THAT(world.console.prompts(), IsEmpty());
  EXPECT_THAT(world.wifi.requests(), IsEmpty());
}

// Yellow names the owner as the most likely class, yet 0.55 is under the configured 0.6, so rank
// alone must not be enough.
TEST_F(OwnerWatch, ABelowConfidenceVerdictIsNotTheOwner) {
  testing::readyLink(world, connection);
  world.cameras.attach(0, sim::filming({solidFrame(testing::kBlack), solidFrame(testing::kYellow),
                                        solidFrame(testing::kRed)}));

  run();

  EXPECT_THAT(testing::coloursSeen(directory.path(), "face"), ElementsAre("yellow", "red"));
  // The watch pauses 0.01 s after yellow, just as it does after a stranger.
  EXPECT_DOUBLE_EQ(timeOfEvent("read 0 #2"), 0.01);
  // Two frames were judged but only red is greeted; a second greeting would mean that yellow had
  // been accepted.
  EXPECT_EQ(timesOf("主人，你好！").size(), 1u);
}

// The link is checked at 0, 3, 6 and 9, so a link that is ready at 7 is noticed at 9. Even the
// probe's opening, the first "open 0", has to wait for it.
TEST_F(OwnerWatch, WaitsForTheReadyLinkCheckingEveryThreeSeconds) {
  world.cameras.attach(0, sim::filming({solidFrame(testing::kBlack), solidFrame(testing::kRed)}));
  // The lambda takes references as parameters instead of capturing them. Parameters are kept in
  // the coroutine's frame, whereas captures would live in the temporary lambda, which is gone
  // before the task resumes.
  world.loop.schedule(
      [](testing::VisionWorld& world, link::Connection& connection) -> Task {
        co_await world.loop.pause(7);
        testing::readyLink(world, connection);
      }(world, connection),
      "link");

  run();

  EXPECT_DOUBLE_EQ(timeOfEvent("open 0"), 9.0);
  EXPECT_TRUE(world.system.masterState);
}

// The plug-in must not judge an older snapshot: a frame that could not be written is dropped.
// What keeps it from being written does not pass within a frame, so the next frame is read 3 s
// later, as after a failed read: the other tasks run meanwhile and the message does not flood.
TEST_F(OwnerWatch, AFrameWhoseSnapshotCannotBeWrittenIsNotJudgedAndTheNextWaits) {
  testing::readyLink(world, connection);
  // A folder with the snapshot's own name makes writing the file fail, while the "face" folder
  // around it stays usable.
  std::filesystem::create_directories(directory.path() / "face" / "capturedImg.jpg");
  world.cameras.attach(0, sim::filming({solidFrame(testing::kBlack), solidFrame(testing::kRed),
                                        solidFrame(testing::kRed), solidFrame(testing::kRed)}));

  EXPECT_EQ(run(10), TaskLoop::Outcome::Stopped);

  std::string failure =
      "图片保存失败，本帧不做识别：" + (directory.path() / "face" / "capturedImg.jpg").string();
  // The probe takes the black frame, which leaves three red ones to fail at 0, 3 and 6. Red would
  // be accepted as the owner if it were judged, so a wrongly judged frame would show up below as
  // well.
  EXPECT_EQ(timesOf(failure), (std::vector<double>{0, 3, 6}));
  EXPECT_THAT(world.console.texts(), Not(Contains("开始执行：人脸识别")));
  EXPECT_THAT(testing::coloursSeen(directory.path(), "face"), IsEmpty());
  EXPECT_FALSE(world.system.masterState);
}

TEST_F(OwnerWatch, NoCameraAtAllEndsTheTask) {
  testing::readyLink(world, connection);

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  // Compares the complete output, so a waiting message or a closing message after the failed
  // search would fail the test.
  EXPECT_THAT(world.console.texts(), ElementsAre(kOpening, "我尽力了，但找不到电脑摄像头",
                                                 "请检查摄像头，然后再次启动本程序"));
  EXPECT_FALSE(world.system.masterState);
  EXPECT_EQ(world.console.errors(), "");
}

// A network camera is not probed: the single red frame is the first one read and is judged
// straight away.
TEST_F(OwnerWatch, ANetworkCameraJoinsItsWifiFirstKeepingThePasswordOffTheScreen) {
  configure(kStream);
  testing::readyLink(world, connection);
  world.wifi.addNetwork("CarCam", "pa55 word");
  world.cameras.attach(kStream, sim::filming({solidFrame(testing::kRed)}));
  // Answers are queued before the run and are taken in the order of the prompts.
  world.console.type("CarCam");
  world.console.type("pa55 word");

  run();

  EXPECT_THAT(world.console.prompts(), ElementsAre(kNamePrompt, kPasswordPrompt));
  EXPECT_THAT(world.console.transcript(), Not(HasSubstr("pa55")));
  std::vector<std::string> lines = world.console.texts();
  // Guards the range of five lines taken below, which would otherwise run past the end of a
  // shorter output.
  ASSERT_GE(lines.size(), 5u);
  // The typed name is echoed after its prompt, but the password prompt stands alone. The opening
  // message follows only once the Wi-Fi has been joined.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre(std::string(kNamePrompt) + "CarCam", kPasswordPrompt, "wlan0",
                          "connect successfully!", kOpening));
  // The key must arrive unchanged, including its space, although the screen never shows it.
  EXPECT_EQ(world.wifi.profiles().at(0).key, "pa55 word");
  EXPECT_DOUBLE_EQ(timeOfEvent(std::string("open ") + kStream), 9.0);
  EXPECT_TRUE(world.system.masterState);
}

TEST_F(OwnerWatch, AFailedJoinAnsweredWithZeroAsksForTheNetworkAgainAtOnce) {
  configure(kStream);
  testing::readyLink(world, connection);
  world.wifi.addNetwork("CarCam", "right key");
  world.cameras.attach(kStream, sim::filming({solidFrame(testing::kRed)}));
  // One line for each of the five prompts: name, wrong key, the choice "0", then name and right
  // key.
  for (const char* line : {"CarCam", "wrong key", "0", "CarCam", "right key"})
    world.console.type(line);

  run();

  EXPECT_THAT(world.console.prompts(), ElementsAre(kNamePrompt, kPasswordPrompt, kChoicePrompt,
                                                   kNamePrompt, kPasswordPrompt));
  EXPECT_EQ(timesOf("车载摄像头连接不上，请检查设备后再试"), (std::vector<double>{9}));
  // The second name prompt comes at 9, the moment the first join fails, so no pause lies between.
  // Another 9 s of joining puts the camera's opening at 18.
  EXPECT_EQ(timesOf(std::string(kNamePrompt) + "CarCam"), (std::vector<double>{0, 9}));
  EXPECT_DOUBLE_EQ(timeOfEvent(std::string("open ") + kStream), 18.0);
  EXPECT_TRUE(world.system.masterState);
}

TEST_F(OwnerWatch, AFailedJoinAnsweredWithOneWaitsForTheUserAndOpensTheCamera) {
  configure(kStream);
  testing::readyLink(world, connection);
  world.cameras.attach(kStream, sim::filming({solidFrame(testing::kRed)}));
  world.wifi.addNetwork("CarCam", "right key");
  // The final empty line stands for the key pressed once the user has connected by hand.
  for (const char* line : {"CarCam", "wrong key", "1", ""}) world.console.type(line);

  run();

  EXPECT_THAT(world.console.prompts(),
              ElementsAre(kNamePrompt, kPasswordPrompt, kChoicePrompt, kByHandPrompt));
  // A single connect request shows that the program leaves the network alone after the answer "1".
  // The simulated camera opens all the same, as it would after the user's own connection.
  EXPECT_THAT(world.wifi.requests(), ElementsAre("interfaces", "disconnect wlan0",
                                                 "connect wlan0 CarCam", "status wlan0"));
  EXPECT_DOUBLE_EQ(timeOfEvent(std::string("open ") + kStream), 9.0);
  EXPECT_TRUE(world.system.masterState);
}

// Until a camera has opened once, every attempt joins the Wi-Fi first; afterwards a camera that
// will not open only brings the not-open message back every 30 s.
TEST_F(OwnerWatch, TheWifiPromptsComeBackAfterAFailedOpenOnlyUntilACameraHasOpened) {
  configure(kStream);
  testing::readyLink(world, connection);
  world.wifi.addNetwork("CarCam", "the key!");
  sim::SimulatedCamera camera =
      sim::filming({solidFrame(testing::kBlue), solidFrame(testing::kBlue)});
  // Together these settings make the first open fail, the second succeed and deliver one frame,
  // and every later open fail.
  camera.failedOpensFirst = 1;
  camera.successfulOpens = 1;
  camera.failAfter = 1;
  world.cameras.attach(kStream, camera);
  for (const char* line : {"CarCam", "the key!", "CarCam", "the key!"}) world.console.type(line);

  EXPECT_EQ(run(150), TaskLoop::Outcome::Stopped);

  EXPECT_THAT(world.console.prompts(),
              ElementsAre(kNamePrompt, kPasswordPrompt, kNamePrompt, kPasswordPrompt));
  // The first join lasts from 0 to 9, the open fails there, and 30 s later, at 39, the prompts
  // return. The second join ends at 48 with the camera open.
  EXPECT_EQ(timesOf(std::string(kNamePrompt) + "CarCam"), (std::vector<double>{0, 39}));
  EXPECT_EQ(timesOf("等待小车主人"), (std::vector<double>{48}));
  std::vector<double> failed = timesOf("camera failed");
  ASSERT_EQ(failed.size(), 1u);
  // Blue is read at 48 and judged a stranger; after the 0.01 s pause the next read fails.
  EXPECT_DOUBLE_EQ(failed[0], 48.01);
  std::vector<double> notOpen = timesOf(kNotOpen);
  // The messages fall at 9, 51.01 (3 s after the failed read), 81.01, 111.01 and 141.01. The next
  // would be at 171.01, beyond the deadline of 150.
  ASSERT_EQ(notOpen.size(), 5u);
  EXPECT_DOUBLE_EQ(notOpen[0], 9);
  EXPECT_DOUBLE_EQ(notOpen[1], 51.01);
  EXPECT_DOUBLE_EQ(notOpen[2], 81.01);
  EXPECT_EQ(world.console.errors(), "");
}

}  // namespace
}  // namespace tarvelo
