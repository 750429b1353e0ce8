#include "vision/gesture_control.h"

#include <string>

#include <opencv2/core/mat.hpp>

#include "core/settings.h"
#include "drive/commands.h"
#include "plugins/runner.h"
#include "plugins/verdict.h"
#include "vision/camera_probe.h"
#include "vision/preview.h"
#include "vision/snapshot.h"

namespace tarvelo::vision {
namespace {

// Runs the gesture plug-in on every frame and carries out its command, until a read fails or
// the exit gesture stops the loop.
Task driveByFrames(System& system, link::Connection& connection, Capture& capture,
                   plugins::PluginFailures& failures) {
  Console& console = system.console();
  Preview& preview = system.devices.preview;
  while (capture.isOpened()) {
    cv::Mat frame;
    if (!capture.read(frame)) {
      console.say("camera failed");
      capture.release();
      break;
    }
    if (frame.empty()) {
      console.say("未捕捉到视频图像");
      co_await system.loop.pause(2.0);
      continue;
    }
    preview.show(frame);
    preview.waitKey(2);
    // A frame whose snapshot could not be written is dropped: the plug-in would otherwise judge
    // an older picture. Whatever keeps the file from being written will not pass by itself
    // within a frame: wait as after a failed read, so that the other tasks run and the message
    // does not flood.
    std::optional<std::string> snapshot = save_frame(console, frame, "gesture");
    if (!snapshot) {
      co_await system.loop.pause(3.0);
      continue;
    }
    plugins::Result result =
        plugins::performOperator(console, "run", "手势识别", "gesture", *snapshot, &failures);
    if (result.isError()) continue;
    console.say(plugins::formatResultLines(result.lines));
    co_await drive::actOnResult(system, connection, result.lines, "gestureClassName",
                                "手势识别结果：");
    if (system.loop.stopped()) co_return;
    co_await system.loop.pause(2.0);
  }
}

}  // namespace

Task gestureControl(System& system, link::Connection& connection) {
  Console& console = system.console();
  plugins::PluginFailures failures;
  while (true) {
    if (connection.ready() && system.masterState) {
      system.devices.preview.createWindow();
      console.say(
          "正在打开摄像头准备拍摄手势图片，请稍等，如果长时间没有反应，请检查摄像头是否连接好");
      std::string visitMode = lookupSetting("./Config.ini", "camera", "visit_mode");
      std::optional<CameraSource> source = chooseSource(visitMode, system.devices.cameras, console);
      if (!source) co_return;
      std::unique_ptr<Capture> capture = openCamera(system.devices.cameras, *source);
      if (!capture->isOpened()) {
        console.say("不能打开摄像头，请检查摄像头是否连接");
        co_await system.loop.pause(30.0);
        continue;
      }
      co_await driveByFrames(system, connection, *capture, failures);
      if (system.loop.stopped()) co_return;
      co_await system.loop.pause(3.0);
    } else {
      co_await system.loop.pause(2.0);
    }
  }
}

}  // namespace tarvelo::vision
