// The Wi-Fi join's steps on the simulated Wi-Fi service, in virtual time.
#include "vision/console_text.h"
#include "vision/wifi_join.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gbk_locale.h"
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
  EXPECT_THAT(profile.groupCiphers, ElementsAre("ccmp", "tkip"));
  EXPECT_EQ(profile.key, "pass word");
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect successfully!"));
  EXPECT_EQ(world.console.timeOf("connect successfully!"), 8.0);
  EXPECT_EQ(world.clock.now(), 9.0);
}

// The service refuses a WPA key of fewer than 8 bytes: a failed join with its reason, and no
// activation to wait for.
// A camera's DHCP server may take longer than the 5 s: once the network has taken the key, the
// join reads the status every second until the address comes, for up to 30 s more; a wrong key
// is not waited for.
TEST(WifiJoin, WaitsForASlowAddressOnceTheNetworkTookTheKey) {
  struct Case {
    int addressWaits;
    std::string password;
    bool joined;
    double reported;  // when "connect successfully!" or "connect failed!" is printed
  };
  for (const Case& c : {Case{3, "pass word", true, 11.0}, Case{30, "pass word", true, 38.0},
                        Case{31, "pass word", false, 38.0}, Case{3, "wrong key", false, 8.0}}) {
    testing::VisionWorld world;
    world.wifi.addNetwork("CarCam", "pass word");
    world.wifi.slowAddress("CarCam", c.addressWaits);

    EXPECT_EQ(vision::connect_wifi(world.system, "CarCam", c.password), c.joined)
        << c.addressWaits << " " << c.password;

    const char* said = c.joined ? "connect successfully!" : "connect failed!";
    EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", said));
    EXPECT_EQ(world.console.timeOf(said), c.reported) << c.addressWaits << " " << c.password;
  }
}

TEST(WifiJoin, AnEmptyPasswordIsHandedOverAsAnEmptyKeyWhichTheServiceRefuses) {
  testing::VisionWorld world;
  world.wifi.addNetwork("CarCam", "pass word");

  EXPECT_FALSE(vision::connect_wifi(world.system, "CarCam", ""));

  ASSERT_EQ(world.wifi.profiles().size(), 1u);
  EXPECT_EQ(world.wifi.profiles()[0].key, "");
  EXPECT_THAT(world.console.texts(),
              ElementsAre("wlan0",
                          "Wi-Fi服务不接受这个网络设置：802-11-wireless-security.psk: property is "
                          "invalid",
                          "connect failed!"));
  EXPECT_EQ(world.clock.now(), 4.0);
}

// Console text comes in the locale's character set. In the C locale, which names none beyond
// ASCII, UTF-8 is taken as it is.
TEST(ConsoleText, IsUtf8ByTheLocalesCharacterSet) {
  EXPECT_EQ(vision::consoleTextToUtf8("CarCam"), "CarCam");
  EXPECT_EQ(vision::consoleTextToUtf8("车载摄像头"), "车载摄像头");
  EXPECT_EQ(vision::consoleTextToUtf8("\xb3\xb5"), std::nullopt);
  EXPECT_EQ(vision::consoleTextToUtf8(std::string("pass\0word", 9)), std::nullopt);
  {
    testing::GbkLocale gbk;
    EXPECT_EQ(vision::consoleTextToUtf8("\xb3\xb5\xd4\xd8"), "车载");
    EXPECT_EQ(vision::consoleTextToUtf8("CarCam"), "CarCam");
    EXPECT_EQ(vision::consoleTextToUtf8("\xb3"), std::nullopt);
  }
  EXPECT_EQ(vision::consoleTextToUtf8("\xb3\xb5"), std::nullopt);
}

}  // namespace
}  // namespace tarvelo
