#include "vision/owner_watch.h"

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "core/settings.h"
#include "link/frames.h"
#include "plugins/runner.h"
#include "plugins/verdict.h"
#include "vision/camera_probe.h"
#include "vision/console_text.h"
#include "vision/preview.h"
#include "vision/snapshot.h"
#include "vision/wifi_join.h"

namespace tarvelo::vision {
namespace {

// The network's name as UTF-8, asked for until it is one the Wi-Fi service can take: text in
// the console's character set, 1 to 32 bytes. Each refusal says what is wrong.
std::string askWifiName(Console& console) {
  while (true) {
    std::optional<std::string> name = consoleTextToUtf8(requireLine(console, "摄像头wifi名称："));
    if (!name) {
      console.say("wifi名称含有无法识别的字符，请重新输入");
    } else if (name->empty()) {
      console.say("wifi名称不能为空，请重新输入");
    } else if (name->size() > kMostSsidBytes) {
      console.say("wifi名称太长（最多32个字节），请重新输入");
    } else {
      return *name;
    }
  }
}

// The password as UTF-8, asked for again while it is not text in the console's character set:
// such a key could not be handed over at all.
std::string askWifiPassword(Console& console) {
  while (true) {
    std::optional<std::string> password =
        consoleTextToUtf8(requireSecret(console, "摄像头wifi密码："));
    if (password) return *password;
    console.say("wifi密码含有无法识别的字符，请重新输入");
  }
}

// Asks for the network camera's Wi-Fi and joins it. False when the user chose to try again
// from the start; true when the join worked or the user joined by hand.
bool joinCameraWifi(System& system) {
  Console& console = system.console();
  std::string wifiName = askWifiName(console);
  std::string wifiPassword = askWifiPassword(console);
  if (connect_wifi(system, wifiName, wifiPassword)) return true;
  console.say("车载摄像头连接不上，请检查设备后再试");
  std::string choice = requireLine(
      console, "继续通过本程序连接还是在windows WIFI中操作连接：0：本程序；1：windows：");
  if (choice != "1") return false;
  requireLine(console, "请到windows WIFI控制中进行操作，操作成功后返回此处按任意键继续：");
  return true;
}

// Runs the face plug-in on every frame until the owner is recognised or a read fails.
Task watchFrames(System& system, link::Connection& connection, Capture& capture,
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
      co_await system.loop.pause(0.01);
      continue;
    }
    preview.show(frame);
    preview.waitKey(1);
    console.say(std::string("masterSate:") + (system.masterState ? "True" : "False"));
    // A frame whose snapshot could not be written is dropped: the plug-in would otherwise judge
    // an older picture.
    std::optional<std::string> snapshot = save_frame(console, frame, "face");
    if (!snapshot) {
      // Whatever keeps the file from being written will not pass by itself within a frame: wait
      // as after a failed read, so that the other tasks run and the message does not flood.
      co_await system.loop.pause(3.0);
      continue;
    }
    plugins::Result result =
        plugins::performOperator(console, "run", "人脸识别", "face", *snapshot, &failures);
    if (result.isError()) continue;
    console.say(plugins::formatResultLines(result.lines));
    if (plugins::recognisesOwner(result.lines)) {
      console.say("主人，你好！");
      console.say("小车亮灯");
      connection.send(link::liangdengStr);
      console.say("摄像头关闭");
      capture.release();
      preview.destroyAllWindows();
      system.masterState = true;
      break;
    }
    co_await system.loop.pause(0.01);
  }
}

}  // namespace

Task catch_video(System& system, link::Connection& connection) {
  Console& console = system.console();
  // Set until a camera has opened for the first time: until then a network camera's Wi-Fi is
  // joined before every attempt.
  bool firstCycle = true;
  plugins::PluginFailures failures;
  while (true) {
    if (connection.ready() && !system.moveState) {
      std::string visitMode = lookupSetting("./Config.ini", "camera", "visit_mode");
      if (visitMode != "0" && firstCycle && !joinCameraWifi(system)) continue;
      system.devices.preview.createWindow();
      console.say("正在打开摄像头获取视频，请稍等，如果长时间没有反应，请检查摄像头是否连接好");
      std::optional<CameraSource> source = chooseSource(visitMode, system.devices.cameras, console);
      if (!source) co_return;
      std::unique_ptr<Capture> capture = openCamera(system.devices.cameras, *source);
      if (!capture->isOpened()) {
        console.say("不能打开摄像头，请检查摄像头是否连接");
        co_await system.loop.pause(30.0);
        continue;
      }
      if (firstCycle) {
        console.say("等待小车主人");
        firstCycle = false;
      }
      co_await watchFrames(system, connection, *capture, failures);
      if (!system.masterState) co_await system.loop.pause(3.0);
    } else if (!system.masterState) {
      co_await system.loop.pause(3.0);
    }
    if (system.masterState) {
      console.say("退出拍摄程序");
      co_return;
    }
  }
}

}  // namespace tarvelo::vision
