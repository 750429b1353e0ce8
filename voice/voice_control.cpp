#include "voice/voice_control.h"

#include <filesystem>
#include <string>

#include "drive/commands.h"
#include "plugins/runner.h"
#include "plugins/verdict.h"
#include "voice/record.h"

namespace tarvelo::voice {
namespace {

enum class Recording { Saved, NothingKept, DeviceFailed };

// Records one utterance into `path`, pausing a second between looks at the recorder.
Task recordUtterance(System& system, const std::string& path, Recording& outcome) {
  Console& console = system.console();
  console.say("录音中");
  Recorder recorder(system.devices.microphone, system.clock(), console);
  recorder.start();
  while (recorder.state()) co_await system.loop.pause(1.0);
  console.say("录音结束");
  if (recorder.failed()) {
    outcome = Recording::DeviceFailed;
    co_return;
  }
  console.say("存储录音");
  outcome = recorder.save(path) ? Recording::Saved : Recording::NothingKept;
}

// Listens and acts until the exit word stops the loop.
Task listen(System& system, link::Connection& connection) {
  Console& console = system.console();
  console.say("请发语音命令：");
  plugins::PluginFailures failures;
  while (true) {
    // Found afresh each time: the working directory is the start-up one between plug-in runs.
    const std::string path =
        (std::filesystem::current_path() / "speech" / "recordVoice.wav").string();
    Recording outcome = Recording::DeviceFailed;
    co_await recordUtterance(system, path, outcome);
    if (outcome == Recording::DeviceFailed) {
      // The recorder has said why; try again, so that a microphone plugged in meanwhile is used.
      co_await system.loop.pause(2.0);
      continue;
    }
    if (outcome == Recording::NothingKept) {
      // The recording file still holds the last utterance; judging it again would repeat the
      // last command.
      console.say("未听到语音命令，请重新发语音命令");
      continue;
    }
    console.say("识别录音内容，请稍等");
    plugins::Result result =
        plugins::performOperator(console, "run", "语音识别", "speech", path, &failures);
    if (result.isError()) {
      console.say("error");
      continue;
    }
    console.say(plugins::formatResultLines(result.lines));
    co_await drive::actOnResult(system, connection, result.lines, "speechClassName",
                                "语音识别结果：");
    if (system.loop.stopped()) co_return;
  }
}

}  // namespace

Task voiceControl(System& system, link::Connection& connection) {
  while (true) {
    if (connection.ready() && system.masterState) {
      co_await listen(system, connection);
      co_return;
    }
    co_await system.loop.pause(2.0);
  }
}

}  // namespace tarvelo::voice
