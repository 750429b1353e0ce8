// The doctor's view of NetworkManager: asked on a private system bus of the test's own, with the
// mock NetworkManager on it, with nothing on it, and with no bus at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "mock_network_manager.h"
#include "vision/network_manager_wifi.h"
#include "vision/wifi_probe.h"

namespace tarvelo::vision {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

TEST(WifiProbe, NetworkManagerRunningListsOnlyItsWifiDevices) {
  testing::MockNetworkManager manager;
  manager.addEthernet("eth", "eth0");
  manager.addWifi("wifi", "wlan0");
  EXPECT_EQ(networkManagerMissing(2000), std::nullopt);
  NetworkManagerWifi wifi;
  EXPECT_THAT(interfacesIfRunning(wifi, [] { return networkManagerMissing(2000); }),
              ElementsAre("wlan0"));
}

// A system bus on which NetworkManager does not run: the probe says so and starts nothing.
TEST(WifiProbe, ABusWithoutNetworkManagerIsSaidSo) {
  testing::PrivateSystemBus bus;
  EXPECT_THAT(networkManagerMissing(2000),
              Optional(std::string("NetworkManager does not run on the system bus")));
  NetworkManagerWifi wifi;
  try {
    interfacesIfRunning(wifi, [] { return networkManagerMissing(2000); });
    ADD_FAILURE() << "no WifiError";
  } catch (const WifiError& error) {
    EXPECT_STREQ(error.what(), "NetworkManager does not run on the system bus");
  }
}

TEST(WifiProbe, NoSystemBusIsSaidSo) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvelo-bus", 1);
  EXPECT_THAT(networkManagerMissing(2000),
              Optional(StartsWith("the system bus cannot be reached: ")));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tarvelo::vision
