// The real radio on a machine without Bluetooth: everything fails cleanly, with a description.
#include "link/bluez_radio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/startup.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::HasSubstr;

bool kernelHasBluetooth() {
  int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* RFCOMM */);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class BluezRadioWithoutBluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kernelHasBluetooth()) GTEST_SKIP() << "this machine has Bluetooth";
  }
  link::BluezRadio radio;
};

TEST_F(BluezRadioWithoutBluetooth, EveryOperationFailsWithADescription) {
  try {
    radio.inquire();
    FAIL() << "the inquiry should fail";
  } catch (const link::RadioError& error) {
    EXPECT_THAT(error.what(), HasSubstr("no Bluetooth adapter"));
  }
  EXPECT_THROW(radio.openSocket(link::Protocol::Rfcomm), link::RadioError);
  EXPECT_THROW(radio.openSocket(link::Protocol::L2cap), link::RadioError);
  EXPECT_THROW(radio.findServices("not an address"), link::RadioError);
}

Task stopAt(System& system, double at) {
  co_await system.loop.pause(at);
  system.loop.stop();
}

Task idle(System& system, link::Connection&) {
  while (true) co_await system.loop.pause(1);
}

TEST_F(BluezRadioWithoutBluetooth, EndsTheLinkManagerAndTheProgramGoesOn) {
  testing::TemporaryWorkingDirectory directory;
  directory.write("Config.ini", "[controlMode]\nmode = gesture\n");
  testing::SimWorld world;
  Devices devices = world.devices();
  Devices real{devices.console, radio,        devices.cameras,
               devices.preview, devices.wifi, devices.microphone};
  ControlTasks tasks{idle, idle,
                     [](System& system, link::Connection&) { return stopAt(system, 5); }};
  EXPECT_EQ(runTarvelo(real, world.clock, tasks), 0);
  EXPECT_THAT(world.console.texts(),
              ::testing::ElementsAre("开始启动小车：", "小车启动", "Starting connection manager.",
                                     "Bluetooh LE hardware warming up..."));
  EXPECT_THAT(world.console.errors(), HasSubstr("link manager: no Bluetooth adapter"));
  EXPECT_DOUBLE_EQ(world.clock.now(), 5);
}

}  // namespace
}  // namespace tarvelo
