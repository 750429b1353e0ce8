// The Wi-Fi join through the real NetworkManager client, against a mock NetworkManager on a
// private system bus, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mock_network_manager.h"
#include "vision/wifi.h"
#include "vision_world.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDevices = "/org/freedesktop/NetworkManager/Devices/";

std::string lookupText(GVariant* dictionary, const char* key) {
  GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING);
  if (value == nullptr) return "<missing>";
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

std::vector<std::string> lookupList(GVariant* dictionary, const char* key) {
  std::vector<std::string> list;
  GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING_ARRAY);
  if (value == nullptr) return {"<missing>"};
  const gchar** items = g_variant_get_strv(value, nullptr);
  for (const gchar** item = items; *item != nullptr; ++item) list.emplace_back(*item);
  g_free(items);
  g_variant_unref(value);
  return list;
}

std::string lookupBytes(GVariant* dictionary, const char* key) {
  GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_BYTESTRING);
  if (value == nullptr) return "<missing>";
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
  std::string text(bytes, size);
  g_variant_unref(value);
  return text;
}

struct NetworkManagerJoin : ::testing::Test {
  testing::MockNetworkManager networkManager;
  vision::NetworkManagerWifi wifi;
  testing::VisionWorld world{&wifi};

  bool join(const std::string& ssid, const std::string& password) {
    return vision::connect_wifi(world.system, ssid, password);
  }

  void setNetwork(const std::string& ssid, const std::string& key) {
    networkManager.control("SetNetwork", g_variant_new("(ss)", ssid.c_str(), key.c_str()));
  }

  // Puts the device on a saved network, as a computer on its usual Wi-Fi would be; returns the
  // saved profile's path.
  std::string connectTo(const std::string& devicePath, const std::string& ssid) {
    const gchar* path = nullptr;
    g_variant_get(networkManager.control("AddSavedNetwork", g_variant_new("(s)", ssid.c_str())),
                  "(&s)", &path);
    networkManager.call("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                        "ActivateConnection",
                        g_variant_new("(ooo)", path, devicePath.c_str(), "/"));
    return path;
  }
};

TEST_F(NetworkManagerJoin, JoinsOnTheFirstWifiDeviceWithAVolatileWpa2Profile) {
  networkManager.addEthernet("eth0", "eth0");
  std::string device = networkManager.addWifi("wlp2s0", "wlp2s0");
  networkManager.addWifi("wlan1", "wlan1");
  setNetwork("CarCam 5G", "s3cret pass");

  EXPECT_TRUE(join("CarCam 5G", "s3cret pass"));

  EXPECT_THAT(world.console.texts(), ElementsAre("wlp2s0", "connect successfully!"));
  // Disconnect, 3 s, connect, 5 s, status, 1 s.
  EXPECT_EQ(world.console.timeOf("connect successfully!"), 8.0);
  EXPECT_EQ(world.clock.now(), 9.0);
  // The idle device answered the disconnect with NotActive, which is no failure.
  EXPECT_THAT(networkManager.requests(),
              ElementsAre("Disconnect " + device, "AddAndActivateConnection2 " + device));
  EXPECT_EQ(networkManager.deviceState(device), "100");
  EXPECT_THAT(world.console.transcript() + world.console.errors(), Not(HasSubstr("s3cret")));

  GVariant* profile = networkManager.control("LastProfile");
  GVariant* settings = g_variant_get_child_value(profile, 0);
  GVariant* options = g_variant_get_child_value(profile, 1);
  GVariant* connection = g_variant_lookup_value(settings, "connection", nullptr);
  GVariant* wireless = g_variant_lookup_value(settings, "802-11-wireless", nullptr);
  GVariant* security = g_variant_lookup_value(settings, "802-11-wireless-security", nullptr);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(wireless, nullptr);
  ASSERT_NE(security, nullptr);
  EXPECT_EQ(lookupText(connection, "type"), "802-11-wireless");
  EXPECT_EQ(lookupBytes(wireless, "ssid"), "CarCam 5G");
  EXPECT_EQ(lookupText(security, "key-mgmt"), "wpa-psk");
  EXPECT_EQ(lookupText(security, "auth-alg"), "open");
  EXPECT_THAT(lookupList(security, "proto"), ElementsAre("rsn"));
  EXPECT_THAT(lookupList(security, "pairwise"), ElementsAre("ccmp"));
  EXPECT_THAT(lookupList(security, "group"), ElementsAre("ccmp"));
  EXPECT_EQ(lookupText(security, "psk"), "s3cret pass");
  EXPECT_EQ(lookupText(options, "persist"), "volatile");
  for (GVariant* value : {connection, wireless, security, options, settings})
    g_variant_unref(value);
}

TEST_F(NetworkManagerJoin, AWrongKeyIsAFailedJoinAfterLeavingTheCurrentNetwork) {
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  connectTo(device, "Home");
  setNetwork("CarCam", "right key");

  EXPECT_FALSE(join("CarCam", "wrong key"));

  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect failed!"));
  EXPECT_EQ(world.clock.now(), 9.0);
  EXPECT_THAT(networkManager.requests(),
              ElementsAre("Disconnect " + device, "AddAndActivateConnection2 " + device));
  EXPECT_EQ(networkManager.deviceState(device), "30");
}

// NetworkManager shows the failure only for a moment and may bring the device back up on a
// saved network: a late look at the device alone would call that a success.
TEST_F(NetworkManagerJoin, ADeviceBackOnAnotherNetworkAfterTheFailureIsAFailedJoin) {
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  std::string home = connectTo(device, "Home");
  networkManager.control("SetFallbackNetwork", g_variant_new("(s)", home.c_str()));
  setNetwork("CarCam", "right key");

  EXPECT_FALSE(join("CarCam", "wrong key"));

  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect failed!"));
  EXPECT_EQ(networkManager.deviceState(device), "100");
}

TEST_F(NetworkManagerJoin, NoWifiDeviceEndsTheJoinBeforeAnythingIsAsked) {
  networkManager.addEthernet("eth0", "eth0");

  EXPECT_THROW(join("CarCam", "key"), vision::WifiError);

  EXPECT_THAT(world.console.texts(), ElementsAre());
  EXPECT_THAT(networkManager.requests(), ElementsAre());
  EXPECT_EQ(world.clock.now(), 0.0);
}

TEST_F(NetworkManagerJoin, ARefusedRequestEndsTheJoin) {
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  setNetwork("CarCam", "key");
  networkManager.control("Refuse", g_variant_new("(sss)", "AddAndActivateConnection2",
                                                 "org.freedesktop.NetworkManager.PermissionDenied",
                                                 "Not authorized to control networking."));

  try {
    join("CarCam", "key");
    FAIL() << "the refused activation was not reported";
  } catch (const vision::WifiError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Not authorized to control networking."));
    EXPECT_THAT(error.what(), Not(HasSubstr("key")));
  }
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0"));
  EXPECT_THAT(networkManager.requests(),
              ElementsAre("Disconnect " + device, "AddAndActivateConnection2 " + device));
}

TEST_F(NetworkManagerJoin, ARefusedDisconnectEndsTheJoinBeforeTheProfileIsAdded) {
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  networkManager.control("Refuse", g_variant_new("(sss)", "Disconnect",
                                                 "org.freedesktop.NetworkManager.PermissionDenied",
                                                 "Not authorized."));

  EXPECT_THROW(join("CarCam", "key"), vision::WifiError);

  EXPECT_THAT(networkManager.requests(), ElementsAre("Disconnect " + device));
  EXPECT_EQ(world.clock.now(), 0.0);
}

TEST(NetworkManagerWifi, NoSystemBusIsAWifiError) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvelo-bus", 1);
  vision::NetworkManagerWifi wifi;
  EXPECT_THROW(wifi.wirelessInterfaces(), vision::WifiError);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tarvelo
