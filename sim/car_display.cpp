/*
 * Turns the frames a virtual car receives into a motion history, and from it works out the car's
 * position, the distance driven, a log line per frame and a picture of the track. receive()
 * decodes a frame and appends a Stretch that starts where the previous one ended; positions are
 * then calculated for any later time instead of being stepped forward. One mutex guards this
 * history, because frames may come from other threads, and the methods ending in Locked expect it
 * to be held. refresh() copies what it needs under the mutex and draws afterwards, and
 * DisplayClock calls it while the main thread sleeps.
 */
#include "sim/car_display.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/display.h"
#include "vision/preview.h"

namespace tarvelo::sim {
namespace {

constexpr const char* kWindowTitle = "Tarvelo car";
constexpr int kViewSize = 560;
constexpr int kStatusHeight = 44;
constexpr double kMostPixelsPerMetre = 400;
constexpr double kBuzzerShownSeconds = 0.6;

double radians(double degrees) {
  return degrees * std::numbers::pi / 180;
}

// Only these actions begin a new stretch; a lamp or unknown frame leaves the car moving as it was.
bool isMotion(CarAction action) {
  switch (action) {
    case CarAction::Stop:
    case CarAction::Forward:
    case CarAction::Backward:
    case CarAction::Left:
    case CarAction::Right:
      return true;
    default:
      return false;
  }
}

// Splits "$1,0,0#" into 1, 0, 0. A missing marker, an empty field or anything but digits, such as
// a sign or a space, gives an empty list, so a damaged frame is never half decoded.
std::vector<int> fields(std::string_view frame) {
  std::vector<int> values;
  if (frame.size() < 2 || frame.front() != '$' || frame.back() != '#') return values;
  frame = frame.substr(1, frame.size() - 2);
  while (true) {
    auto comma = frame.find(',');
    std::string_view field = frame.substr(0, comma);
    if (field.empty() ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    values.push_back(std::stoi(std::string(field)));
    if (comma == std::string_view::npos) break;
    frame.remove_prefix(comma + 1);
  }
  return values;
}

// Rounded as printed, without a minus sign on what prints as zero.
double tidy(double value, double steps) {
  // For -0.004 and 100 steps, round gives -0.0; adding 0.0 makes it plain zero, which prints as
  // +0.00.
  return std::round(value * steps) / steps + 0.0;
}

// The result lies above -180 and up to 180: 270 becomes -90, and -180 becomes 180.
double normalisedHeading(double degrees) {
  double heading = std::fmod(degrees, 360.0);
  if (heading > 180) heading -= 360;
  if (heading <= -180) heading += 360;
  return heading;
}

// The car's front and right, as directions on the floor.
cv::Point2d front(double heading) {
  // Heading 90 gives (-1, 0), the car's first left, as headings grow counter-clockwise.
  return {-std::sin(radians(heading)), std::cos(radians(heading))};
}
cv::Point2d right(double heading) {
  return {std::cos(radians(heading)), std::sin(radians(heading))};
}

// Floor coordinates to window pixels: a view that keeps the whole track and the car in sight.
struct View {
  cv::Point2d centre;
  double scale;
  // Floor y grows upwards but pixel rows grow downwards, hence the minus; the status bar's height
  // moves the view below the bar.
  cv::Point pixel(cv::Point2d floor) const {
    return {static_cast<int>(std::lround(kViewSize / 2.0 + (floor.x - centre.x) * scale)),
            static_cast<int>(
                std::lround(kStatusHeight + kViewSize / 2.0 - (floor.y - centre.y) * scale))};
  }
};

View fitView(const std::vector<cv::Point2d>& points) {
  // Starting from 0 keeps the car's starting point in view whatever the track.
  double left = 0, rightmost = 0, bottom = 0, top = 0;
  for (const auto& point : points) {
    left = std::min(left, point.x);
    rightmost = std::max(rightmost, point.x);
    bottom = std::min(bottom, point.y);
    top = std::max(top, point.y);
  }
  // The minimum of 0.5 m avoids a division by zero before the car has moved. A 3 m track gives
  // 0.75 * 560 / 3 = 140 pixels per metre; below 1.05 m the cap of 400 applies.
  double extent = std::max({rightmost - left, top - bottom, 0.5});
  return View{{(left + rightmost) / 2, (bottom + top) / 2},
              std::min(kMostPixelsPerMetre, 0.75 * kViewSize / extent)};
}

void drawGrid(cv::Mat& canvas, const View& view) {
  const double spacing = view.scale > 150 ? 0.25 : 1.0;
  const cv::Scalar line(226, 226, 226);
  cv::Point2d corner{view.centre.x - kViewSize / 2.0 / view.scale,
                     view.centre.y - kViewSize / 2.0 / view.scale};
  double span = kViewSize / view.scale;
  // Starts at a multiple of the spacing, so the lines stay at fixed places on the floor while the
  // view shifts.
  for (double x = std::floor(corner.x / spacing) * spacing; x <= corner.x + span; x += spacing)
    cv::line(canvas, view.pixel({x, corner.y}), view.pixel({x, corner.y + span}), line, 1);
  for (double y = std::floor(corner.y / spacing) * spacing; y <= corner.y + span; y += spacing)
    cv::line(canvas, view.pixel({corner.x, y}), view.pixel({corner.x + span, y}), line, 1);
}

void drawCar(cv::Mat& canvas, cv::Point centre, double heading, bool lamp, bool buzzer) {
  // Drawn at a fixed size in pixels, so that it stays visible however far the view zooms out.
  const double halfWidth = 17, halfLength = 25;
  cv::Point2d ahead = front(heading), side = right(heading);
  // Converts car coordinates (across to its right, along to its front) to pixels, so each part
  // below is given as if the car faced straight ahead.
  auto at = [&](double across, double along) {
    cv::Point2d floor = side * across + ahead * along;
    return cv::Point(static_cast<int>(std::lround(centre.x + floor.x)),
                     static_cast<int>(std::lround(centre.y - floor.y)));
  };
  // The wheels come first so that the body covers their inner halves.
  for (double across : {-halfWidth, halfWidth})
    for (double along : {-halfLength * 0.6, halfLength * 0.6}) {
      std::vector<cv::Point> wheel{at(across - 4, along - 8), at(across + 4, along - 8),
                                   at(across + 4, along + 8), at(across - 4, along + 8)};
      cv::fillConvexPoly(canvas, wheel, cv::Scalar(40, 40, 40), cv::LINE_AA);
    }
  std::vector<cv::Point> body{at(-halfWidth, -halfLength), at(halfWidth, -halfLength),
                              at(halfWidth, halfLength), at(-halfWidth, halfLength)};
  cv::fillConvexPoly(canvas, body, cv::Scalar(150, 90, 40), cv::LINE_AA);
  std::vector<cv::Point> nose{at(-halfWidth + 4, halfLength - 14),
                              at(halfWidth - 4, halfLength - 14), at(0, halfLength - 2)};
  cv::fillConvexPoly(canvas, nose, cv::Scalar(230, 200, 160), cv::LINE_AA);
  cv::Point lampAt = at(0, halfLength + 3);
  if (lamp) {
    // The disc is drawn on a copy and blended back: outside it both pictures are equal and nothing
    // changes, inside it the track shows through.
    cv::Mat glow = canvas.clone();
    cv::circle(glow, lampAt, 22, cv::Scalar(80, 230, 255), cv::FILLED, cv::LINE_AA);
    cv::addWeighted(glow, 0.45, canvas, 0.55, 0, canvas);
    cv::circle(canvas, lampAt, 7, cv::Scalar(60, 220, 255), cv::FILLED, cv::LINE_AA);
  } else {
    cv::circle(canvas, lampAt, 6, cv::Scalar(120, 120, 120), cv::FILLED, cv::LINE_AA);
  }
  if (buzzer) {
    for (int ring = 0; ring < 3; ++ring)
      cv::circle(canvas, centre, 40 + ring * 12, cv::Scalar(40, 40, 220), 2, cv::LINE_AA);
    cv::putText(canvas, "BEEP", centre + cv::Point(45, -45), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                cv::Scalar(40, 40, 220), 2, cv::LINE_AA);
  }
}

// Whether a window is on the screen. Qt's back-end throws instead of answering when no window at
// all is left.
bool windowShown(const std::string& title) {
  try {
    return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) >= 1;
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

// Needs exactly nine fields. The buzzer field is tested before the action, because a buzzer frame
// also carries action 0: "$0,0,1,0,0,0,0,0,0#" is Buzzer, not Stop.
CarAction decodeFrame(std::string_view frame) {
  std::vector<int> values = fields(frame);
  if (values.size() != 9) return CarAction::Unknown;
  if (values[2] == 1) return CarAction::Buzzer;
  switch (values[0]) {
    case 0:
      return CarAction::Stop;
    case 1:
      return CarAction::Forward;
    case 2:
      return CarAction::Backward;
    case 3:
      return CarAction::Left;
    case 4:
      return CarAction::Right;
    case 7:
      return CarAction::Lamp;
    default:
      return CarAction::Unknown;
  }
}

std::string_view actionName(CarAction action) {
  switch (action) {
    case CarAction::Stop:
      return "stop";
    case CarAction::Forward:
      return "forward";
    case CarAction::Backward:
      return "backward";
    case CarAction::Left:
      return "left";
    case CarAction::Right:
      return "right";
    case CarAction::Lamp:
      return "lamp";
    case CarAction::Buzzer:
      return "buzzer";
    case CarAction::Unknown:
      break;
  }
  return "unknown";
}

CarDisplay::CarDisplay(std::FILE* log, bool window) : log_(log), window_(window) {}

void CarDisplay::watch(VirtualCar& car) {
  cars_.push_back(&car);
  car.onFrame([this](const VirtualCar::Received& frame) { receive(frame); });
}

void CarDisplay::receive(const VirtualCar::Received& frame) {
  CarAction action = decodeFrame(frame.frame);
  // Held during the printing too, so that lines appear in the order in which the frames changed
  // the state.
  std::lock_guard lock(mutex_);
  // Keeps the starts of the stretches in order when frames arrive out of order: one stamped 4.9
  // after a stretch begun at 5.0 counts as 5.0. The log line still shows 4.9.
  double time = std::max(frame.time, stretches_.back().start);
  ++frames_;
  if (action == CarAction::Buzzer) {
    lastBuzzer_ = time;
    action = CarAction::Stop;
  }
  if (action == CarAction::Lamp) lamp_ = true;
  // poseLocked() runs before the new stretch is added, so it still extends the old one, and the
  // new stretch starts exactly where that ends.
  if (isMotion(action)) stretches_.push_back(Stretch{time, action, poseLocked(time)});
  // Decoded again because action has become Stop for a buzzer frame, which should still be named
  // "buzzer".
  lastAction_ = actionName(decodeFrame(frame.frame));
  std::fprintf(log_, "car %9.3f s  %-8s %s\n", frame.time, lastAction_.c_str(),
               frame.frame.c_str());
  std::fflush(log_);
}

// The last stretch is enough, since its starting pose sums up everything before it. Forward for 2
// s at heading 90 from the start gives 0.6 m of way and ends at x = -0.6, y = 0. A time before the
// stretch gives its starting pose.
CarPose CarDisplay::poseLocked(double time) const {
  const Stretch& stretch = stretches_.back();
  double elapsed = std::max(0.0, time - stretch.start);
  CarPose pose = stretch.from;
  cv::Point2d ahead = front(pose.heading);
  switch (stretch.motion) {
    case CarAction::Forward:
    case CarAction::Backward: {
      double way = (stretch.motion == CarAction::Forward ? 1 : -1) * kCarSpeed * elapsed;
      pose.x += ahead.x * way;
      pose.y += ahead.y * way;
      break;
    }
    case CarAction::Left:
      pose.heading = normalisedHeading(pose.heading + kCarTurnRate * elapsed);
      break;
    case CarAction::Right:
      pose.heading = normalisedHeading(pose.heading - kCarTurnRate * elapsed);
      break;
    default:
      break;
  }
  return pose;
}

// Each stretch ends where the next begins, the last at the given time. Backward adds as well: 2 s
// forward and 1 s back make 0.9 m, though the car stands 0.3 m from its start.
double CarDisplay::distanceLocked(double time) const {
  double metres = 0;
  for (std::size_t index = 0; index < stretches_.size(); ++index) {
    const Stretch& stretch = stretches_[index];
    if (stretch.motion != CarAction::Forward && stretch.motion != CarAction::Backward) continue;
    double end = index + 1 < stretches_.size() ? stretches_[index + 1].start : time;
    metres += kCarSpeed * std::max(0.0, end - stretch.start);
  }
  return metres;
}

CarPose CarDisplay::pose(double time) const {
  std::lock_guard lock(mutex_);
  return poseLocked(time);
}

double CarDisplay::distance(double time) const {
  std::lock_guard lock(mutex_);
  return distanceLocked(time);
}

std::size_t CarDisplay::framesReceived() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::string CarDisplay::summary(double time) const {
  std::lock_guard lock(mutex_);
  // The Locked versions are needed here: pose() and distance() would lock the mutex this thread
  // already holds.
  CarPose at = poseLocked(time);
  char text[200];
  std::snprintf(text, sizeof text,
                "car summary: %zu frames received, %.2f m driven, ended at x=%+.2f m y=%+.2f m "
                "heading %+.0f deg, lamp %s",
                frames_, distanceLocked(time), tidy(at.x, 100), tidy(at.y, 100),
                tidy(at.heading, 1), lamp_ ? "on" : "off");
  return text;
}

void CarDisplay::refresh(double time) {
  // mainThread_ is the thread that constructed the display, so construct it on the thread that
  // will draw.
  if (!window_ || std::this_thread::get_id() != mainThread_) return;
  if (!displayChecked_) {
    displayChecked_ = true;
    window_ = vision::hasDisplay();
    if (!window_) return;
  }
  std::vector<cv::Point2d> track;
  CarPose now;
  bool lamp = false, buzzer = false, closed = false;
  std::string status;
  {
    // Covers only the copying, so a thread delivering a frame does not wait for the drawing below.
    std::lock_guard lock(mutex_);
    // Within a stretch the car goes straight or turns in place, so the starting points joined by
    // lines, plus the present position, are the whole track.
    for (const auto& stretch : stretches_) track.push_back({stretch.from.x, stretch.from.y});
    now = poseLocked(time);
    track.push_back({now.x, now.y});
    lamp = lamp_;
    buzzer = lastBuzzer_ >= 0 && time - lastBuzzer_ < kBuzzerShownSeconds;
    closed = std::any_of(cars_.begin(), cars_.end(), [](VirtualCar* car) { return car->closed(); });
    char text[160];
    std::snprintf(text, sizeof text, "%6.1f s  %-8s  %zu frames  %.2f m%s", time,
                  lastAction_.c_str(), frames_, distanceLocked(time),
                  closed ? "  link closed" : "");
    status = text;
  }
  View view = fitView(track);
  cv::Mat canvas(kStatusHeight + kViewSize, kViewSize, CV_8UC3, cv::Scalar(245, 245, 245));
  drawGrid(canvas, view);
  cv::drawMarker(canvas, view.pixel({0, 0}), cv::Scalar(150, 150, 150), cv::MARKER_CROSS, 16, 2);
  std::vector<cv::Point> line;
  for (const auto& point : track) line.push_back(view.pixel(point));
  cv::polylines(canvas, line, false, cv::Scalar(200, 130, 50), 3, cv::LINE_AA);
  drawCar(canvas, view.pixel({now.x, now.y}), now.heading, lamp, buzzer);
  cv::rectangle(canvas, {0, 0}, {kViewSize, kStatusHeight}, cv::Scalar(60, 60, 60), cv::FILLED);
  cv::putText(canvas, status, {12, 29}, cv::FONT_HERSHEY_SIMPLEX, 0.65, cv::Scalar(255, 255, 255),
              1, cv::LINE_AA);
  // The preview's destroyAllWindows closes this window too (and the person may close it): it
  // comes back at its place. A preview window that appears covers it, so it is made again on top,
  // beside the preview's picture.
  const std::string previewTitle(vision::kPreviewTitle);
  bool previewShown = windowShown(previewTitle);
  // True only at the refresh where the preview turns from hidden to shown; otherwise the window
  // would be made anew at every refresh.
  bool previewAppeared = previewShown && !previewWasShown_;
  previewWasShown_ = previewShown;
  bool shown = windowPlaced_ && windowShown(kWindowTitle);
  if (!shown || previewAppeared) {
    if (shown) cv::destroyWindow(kWindowTitle);
    if (previewAppeared) {
      cv::Rect picture = cv::getWindowImageRect(previewTitle);
      // Without a usable picture size the window keeps its last place.
      if (picture.width > 0) windowPlace_ = {picture.x + picture.width + 16, picture.y};
    }
    cv::namedWindow(kWindowTitle, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    cv::moveWindow(kWindowTitle, windowPlace_.first, windowPlace_.second);
    windowPlaced_ = true;
  }
  cv::imshow(kWindowTitle, canvas);
  // Lets the GUI toolkit handle its events; without it the picture from imshow would not be
  // painted.
  cv::waitKey(1);
}

void DisplayClock::sleepUntil(double time) {
  if (std::this_thread::get_id() != mainThread_) {
    clock_.sleepUntil(time);
    return;
  }
  // With no slice length, the wait is a single sleep followed by one refresh.
  if (frameSeconds_ <= 0) {
    clock_.sleepUntil(time);
    display_.refresh(clock_.now());
    return;
  }
  // With slices of 0.04 s, a wait from 1.0 to 1.1 aims for 1.04, 1.08 and 1.1, as min() shortens
  // the last. A time already past neither sleeps nor refreshes.
  for (double now = clock_.now(); now < time; now = clock_.now()) {
    clock_.sleepUntil(std::min(time, now + frameSeconds_));
    display_.refresh(clock_.now());
  }
}

}  // namespace tarvelo::sim
