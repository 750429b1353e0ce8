#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "sim/virtual_car.h"

namespace tarvelo::sim {

// What the virtual car does with a frame, by its fields: the first is the action, the third the
// buzzer (whose frame also carries the stop action).
enum class CarAction { Stop, Forward, Backward, Left, Right, Lamp, Buzzer, Unknown };

CarAction decodeFrame(std::string_view frame);
std::string_view actionName(CarAction action);

// Where the car is, seen from above: metres from where it started (x to its first right, y to
// its first front) and its heading in degrees, counter-clockwise (0: its first front).
struct CarPose {
  double x = 0;
  double y = 0;
  double heading = 0;
};

// The virtual car's firmware, as far as the demo needs one: a movement frame drives the car at a
// fixed speed, or turns it in place at a fixed rate, until the next frame; the stop frame (and
// the buzzer frame, whose action is stop) stops it; the lamp frame lights the lamp for good.
inline constexpr double kCarSpeed = 0.3;      // metres per second
inline constexpr double kCarTurnRate = 90.0;  // degrees per second

// Shows what the virtual car does: every frame as one line on the error stream (the time since
// start, the action, the frame), and, when asked for, a window "Tarvelo car" with the car seen
// from above, its track, its lamp and its buzzer. Frames may arrive on any thread; the window is
// drawn only by refresh(), which the main thread calls.
class CarDisplay {
 public:
  // log: where the frame lines and the summary go. window: whether to draw the window, when a
  // display opens (vision::hasDisplay, asked at the first refresh before the GUI toolkit is
  // touched, since the toolkit would end the process on a display it cannot open).
  explicit CarDisplay(std::FILE* log, bool window);
  CarDisplay(const CarDisplay&) = delete;
  CarDisplay& operator=(const CarDisplay&) = delete;

  // Listens to a car's frames. Several cars may be watched: only the one connected to receives
  // frames. The display must outlive the frames its cars receive (declare it before the radio).
  void watch(VirtualCar& car);
  // One received frame: prints its line and updates the car's motion. Any thread.
  void receive(const VirtualCar::Received& frame);

  CarPose pose(double time) const;
  // Metres driven forward and backward up to the time.
  double distance(double time) const;
  std::size_t framesReceived() const;
  // One line: frames received, distance driven, final position and heading, lamp.
  std::string summary(double time) const;

  // Draws the window at the time, if there is one. Main thread only.
  void refresh(double time);

 private:
  // A stretch of time with one motion, from a frame to the next.
  struct Stretch {
    double start;
    CarAction motion;  // Stop, Forward, Backward, Left or Right
    CarPose from;
  };

  CarPose poseLocked(double time) const;
  double distanceLocked(double time) const;

  std::FILE* log_;
  bool window_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::vector<Stretch> stretches_{Stretch{0, CarAction::Stop, CarPose{}}};
  std::size_t frames_ = 0;
  bool lamp_ = false;
  double lastBuzzer_ = -1;
  std::string lastAction_ = "waiting";
  std::vector<VirtualCar*> cars_;
  bool displayChecked_ = false;
  bool windowPlaced_ = false;
  bool previewWasShown_ = false;
  std::pair<int, int> windowPlace_{660, 40};
};

// A clock that keeps the car's window drawn while the main thread waits on it: the wait is cut
// into short slices with a refresh after each. Other threads, and everything else, pass through
// to the clock underneath.
class DisplayClock final : public Clock {
 public:
  DisplayClock(Clock& clock, CarDisplay& display, double frameSeconds)
      : clock_(clock), display_(display), frameSeconds_(frameSeconds) {}

  double now() override { return clock_.now(); }
  void sleepUntil(double time) override;
  void enrol() override { clock_.enrol(); }
  void leave() override { clock_.leave(); }

 private:
  Clock& clock_;
  CarDisplay& display_;
  double frameSeconds_;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace tarvelo::sim
