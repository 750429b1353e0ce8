// The Wi-Fi join's steps on the simulated Wi-Fi service, in virtual time.
#include "vision/wifi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vision_world.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;

TEST(WifiJoin, DisconnectsWaitsConnectsWithAWpa2ProfileWaitsAndReadsTheStatus) {
  testing::VisionWorld world;
  world.wifi.addNetwork("CarCam", "pass word");

  EXPECT_TRUE(vision::connect_wifi(world.system, "CarCam", "pass word"));

  EXPECT_THAT(world.wifi.requests(), ElementsAre("interfaces", "disconnect wlan0",
                                                 "connect wlan0 CarCam", "status wlan0"));
  ASSERT_EQ(world.wifi.profiles().size(), 1u);
  const vision::WifiProfile& profile = world.wifi.profiles()[0];
  EXPECT_EQ(profile.ssid, "CarCam");
  EXPECT_EQ(profile.authenticationAlgorithm, "open");
  EXPECT_EQ(profile.keyManagement, "wpa-psk");
  EXPECT_EQ(profile.cipher, "ccmp");
  EXPECT_EQ(profile.key, "pass word");
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect successfully!"));
  EXPECT_EQ(world.console.timeOf("connect successfully!"), 8.0);
  EXPECT_EQ(world.clock.now(), 9.0);
}

TEST(WifiJoin, AnEmptyPasswordIsHandedOverAsAnEmptyKey) {
  testing::VisionWorld world;
  world.wifi.addNetwork("CarCam", "pass word");

  EXPECT_FALSE(vision::connect_wifi(world.system, "CarCam", ""));

  ASSERT_EQ(world.wifi.profiles().size(), 1u);
  EXPECT_EQ(world.wifi.profiles()[0].key, "");
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect failed!"));
  EXPECT_EQ(world.clock.now(), 9.0);
}

}  // namespace
}  // namespace tarvelo
