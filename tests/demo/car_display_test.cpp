// The virtual car's display: how it reads frames, how the car moves, and what it prints.
#include "sim/car_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "link/frames.h"
#include "scenarios/sim_process.h"
#include "sim/virtual_clock.h"

namespace tarvelo::sim {
namespace {

using ::testing::ElementsAre;

// A display that prints into memory.
class Printed {
 public:
  Printed() : file_(open_memstream(&buffer_, &size_)) {}
  ~Printed() {
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

TEST(CarDisplay, ReadsTheActionFromTheFramesFields) {
  struct Case {
    std::string_view frame;
    CarAction action;
  };
  for (const Case& item : std::vector<Case>{
           {link::qianjinStr, CarAction::Forward},
           {link::houtuiStr, CarAction::Backward},
           {link::zuozhuanStr, CarAction::Left},
           {link::youzhuanStr, CarAction::Right},
           {link::tingzhiStr, CarAction::Stop},
           {link::liangdengStr, CarAction::Lamp},
           {link::fengmingqiStr, CarAction::Buzzer},
           {"$9,0,0,0,0,0,0,0,0#", CarAction::Unknown},
           {"$1,0,0,0,0,0,0,0#", CarAction::Unknown},
           {"$1,0,0,0,0,0,0,0,0", CarAction::Unknown},
           {"$1,,0,0,0,0,0,0,0#", CarAction::Unknown},
           {"", CarAction::Unknown},
       })
    EXPECT_EQ(decodeFrame(item.frame), item.action) << item.frame;
}

// A frame at a time, as the car receives it.
void send(CarDisplay& display, double time, std::string_view frame) {
  display.receive(VirtualCar::Received{time, std::string(frame)});
}

TEST(CarDisplay, DrivesWhileAMovementFrameHoldsAndStopsOnStopOrBuzzer) {
  Printed log;
  CarDisplay display(log.file(), false);
  send(display, 1.0, link::qianjinStr);
  EXPECT_NEAR(display.pose(1.5).y, 0.5 * kCarSpeed, 1e-9);
  send(display, 2.0, link::tingzhiStr);
  send(display, 3.0, link::zuozhuanStr);   // a quarter turn to the left, in place
  send(display, 4.0, link::liangdengStr);  // the lamp changes nothing in the motion
  EXPECT_NEAR(display.pose(4.5).heading, 135, 1e-9);
  send(display, 5.0, link::fengmingqiStr);  // the buzzer's frame carries the stop action
  send(display, 6.0, link::qianjinStr);
  send(display, 7.0, link::tingzhiStr);
  send(display, 8.0, link::youzhuanStr);
  send(display, 8.5, link::houtuiStr);  // turns for half a second, then backs away
  send(display, 9.5, link::tingzhiStr);

  CarPose end = display.pose(100);
  // Forward 1 s, then (facing 180 degrees after two seconds of turning) forward 1 s back to the
  // start line, then facing 135 degrees and backing 1 s.
  double back = kCarSpeed / std::sqrt(2.0);
  EXPECT_NEAR(end.x, back, 1e-9);
  EXPECT_NEAR(end.y, back, 1e-9);
  EXPECT_NEAR(end.heading, 135, 1e-9);
  EXPECT_NEAR(display.distance(100), 3 * kCarSpeed, 1e-9);
  EXPECT_EQ(display.framesReceived(), 10u);
  EXPECT_EQ(display.summary(100),
            "car summary: 10 frames received, 0.90 m driven, ended at x=+0.21 m y=+0.21 m "
            "heading +135 deg, lamp on");
}

TEST(CarDisplay, TurnsWrapAroundAndACarNeverStoppedKeepsGoing) {
  Printed log;
  CarDisplay display(log.file(), false);
  send(display, 0, link::youzhuanStr);
  EXPECT_NEAR(display.pose(3).heading, 90, 1e-9);  // 270 degrees to the right
  send(display, 3, link::qianjinStr);
  EXPECT_NEAR(display.pose(13).x, -10 * kCarSpeed, 1e-9);
  EXPECT_NEAR(display.distance(13), 10 * kCarSpeed, 1e-9);
}

TEST(CarDisplay, PrintsALinePerFrameFromTheSendingThreadOfAWatchedCar) {
  Printed log;
  CarDisplay display(log.file(), false);
  VirtualClock clock;
  VirtualRadio radio(clock);
  VirtualCar& car =
      radio.addCar("Car", "00:11:22:33:44:55", {serialPortService("00:11:22:33:44:55")});
  display.watch(car);
  auto socket = radio.openSocket(link::Protocol::Rfcomm);
  socket->connect("00:11:22:33:44:55", 1);
  std::thread sender([&] {
    socket->send(link::fengmingqiStr);
    socket->send("nonsense");
  });
  sender.join();

  std::string text = log.text();
  EXPECT_THAT(testing::lines(text), ElementsAre("car     0.000 s  buzzer   $0,0,1,0,0,0,0,0,0#",
                                                "car     0.000 s  unknown  nonsense"));
  std::vector<testing::CarFrame> frames = testing::carFrames(text);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame, link::fengmingqiStr);
  EXPECT_EQ(display.framesReceived(), 2u);
}

}  // namespace
}  // namespace tarvelo::sim
