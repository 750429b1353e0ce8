// The Wi-Fi join through the real NetworkManager client, against a mock NetworkManager on a
// private system bus, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "colour_plugin.h"
#include "core/interrupt.h"
#include "frames.h"
#include "gbk_locale.h"
#include "mock_network_manager.h"
#include "support/working_directory.h"
#include "vision/network_manager_wifi.h"
#include "vision/owner_watch.h"
#include "vision/wifi_join.h"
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

std::optional<guint32> lookupNumber(GVariant* dictionary, const char* key) {
  GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_UINT32);
  if (value == nullptr) return std::nullopt;
  guint32 number = g_variant_get_uint32(value);
  g_variant_unref(value);
  return number;
}

// A value as GLib prints it, every field included.
std::string printed(GVariant* value) {
  gchar* text = g_variant_print(value, TRUE);
  std::string result(text);
  g_free(text);
  return result;
}

constexpr const char* kRegistered = "Register org.tarvelo.wifi";
constexpr const char* kKeyHandedOver = "GetSecrets 1: psk";
constexpr const char* kUnregistered = "Unregister";

// The profile the last join added, split into the sections the tests read; released at the end.
struct AddedProfile {
  GVariant* settings;
  GVariant* options;
  GVariant* connection;
  GVariant* wireless;
  GVariant* security;

  explicit AddedProfile(GVariant* profile)
      : settings(g_variant_get_child_value(profile, 0)),
        options(g_variant_get_child_value(profile, 1)),
        connection(g_variant_lookup_value(settings, "connection", nullptr)),
        wireless(g_variant_lookup_value(settings, "802-11-wireless", nullptr)),
        security(g_variant_lookup_value(settings, "802-11-wireless-security", nullptr)) {}
  ~AddedProfile() {
    for (GVariant* value : {connection, wireless, security, options, settings})
      if (value != nullptr) g_variant_unref(value);
  }
  AddedProfile(const AddedProfile&) = delete;
  AddedProfile& operator=(const AddedProfile&) = delete;
};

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

  // A network in reach that the device lists only from the given read of its list after a scan
  // was asked for.
  void setNetworkAfterScan(const std::string& ssid, const std::string& key, unsigned reads) {
    networkManager.control("SetNetworkAfterScan",
                           g_variant_new("(ssu)", ssid.c_str(), key.c_str(), reads));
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
  // The key went to NetworkManager through the agent, for this profile, and the agent is gone.
  EXPECT_THAT(networkManager.agentLog(), ElementsAre(kRegistered, kKeyHandedOver, kUnregistered));
  EXPECT_THAT(networkManager.agents(), ElementsAre());

  GVariant* received = networkManager.control("LastProfile");
  EXPECT_THAT(printed(received), Not(HasSubstr("s3cret")));
  const AddedProfile profile(received);
  ASSERT_NE(profile.connection, nullptr);
  ASSERT_NE(profile.wireless, nullptr);
  ASSERT_NE(profile.security, nullptr);
  EXPECT_EQ(lookupText(profile.connection, "type"), "802-11-wireless");
  EXPECT_EQ(lookupBytes(profile.wireless, "ssid"), "CarCam 5G");
  EXPECT_EQ(lookupText(profile.security, "key-mgmt"), "wpa-psk");
  EXPECT_EQ(lookupText(profile.security, "auth-alg"), "open");
  EXPECT_THAT(lookupList(profile.security, "proto"), ElementsAre("rsn"));
  EXPECT_THAT(lookupList(profile.security, "pairwise"), ElementsAre("ccmp"));
  EXPECT_THAT(lookupList(profile.security, "group"), ElementsAre("ccmp", "tkip"));
  EXPECT_EQ(lookupText(profile.security, "psk"), "<missing>");
  EXPECT_EQ(lookupNumber(profile.security, "psk-flags"), 1u);  // the agent's
  EXPECT_EQ(lookupText(profile.options, "persist"), "volatile");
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
  // Asked for a new key after the network refused the first, the agent gives up for the user,
  // so that NetworkManager asks no one else and fails at once.
  EXPECT_THAT(networkManager.agentLog(),
              ElementsAre(kRegistered, kKeyHandedOver,
                          "GetSecrets 3: org.freedesktop.NetworkManager.SecretAgent.UserCanceled",
                          kUnregistered));
  EXPECT_THAT(networkManager.agents(), ElementsAre());
}

// A device still on its way at the 5 s check, waiting for DHCP (ip-config, the key taken) or
// still associating (config: its radio had not seen the access point since it came up), is read
// again every second for 30 s more before the join gives up.
struct NetworkManagerSlowJoin : NetworkManagerJoin {
  void joinsInVain(const char* slowness, const char* state) {
    std::string device = networkManager.addWifi("wlan0", "wlan0");
    setNetwork("CarCam", "right key");
    networkManager.control(slowness, g_variant_new("(s)", "CarCam"));

    EXPECT_FALSE(join("CarCam", "right key"));

    EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect failed!"));
    EXPECT_EQ(world.console.timeOf("connect failed!"), 38.0);
    EXPECT_EQ(networkManager.deviceState(device), state);
  }
};

TEST_F(NetworkManagerSlowJoin, ADeviceWaitingForItsAddressIsWaitedFor) {
  joinsInVain("SetSlowAddress", "70");
}

TEST_F(NetworkManagerSlowJoin, ADeviceStillAssociatingIsWaitedFor) {
  joinsInVain("SetSlowAssociation", "50");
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

// A network the device does not list yet is scanned for, and the list read every second for up
// to 15 s; it is joined once it shows. A scan NetworkManager refuses (it is busy with its own)
// leaves the join waiting all the same. One that never shows is a failed join at once, without
// the activation's 5 s.
struct ScanCase {
  std::string name;
  int reads;  // the read of the list after the scan from which the network shows; 0: never
  bool scanRefused;
  bool joined;
  double reported;  // when "connect successfully!" or "connect failed!" is printed
};

struct ScanWait : NetworkManagerJoin, ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanWait, AnUnlistedNetworkIsScannedForAndWaitedForUpTo15Seconds) {
  const ScanCase& scan = GetParam();
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  if (scan.reads > 0) setNetworkAfterScan("CarCam", "right key", scan.reads);
  if (scan.scanRefused)
    networkManager.control(
        "Refuse",
        g_variant_new("(sss)", "RequestScan", "org.freedesktop.NetworkManager.Device.NotAllowed",
                      "Scanning not allowed immediately following previous scan"));

  EXPECT_EQ(join("CarCam", "right key"), scan.joined);

  const char* said = scan.joined ? "connect successfully!" : "connect failed!";
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", said));
  EXPECT_EQ(world.console.timeOf(said), scan.reported);
  EXPECT_EQ(world.clock.now(), scan.reported + 1);
  std::vector<std::string> expected{"Disconnect " + device, "RequestScan " + device};
  if (scan.joined) expected.push_back("AddAndActivateConnection2 " + device);
  EXPECT_THAT(networkManager.requests(), ::testing::ElementsAreArray(expected));
  if (!scan.joined) {
    EXPECT_THAT(networkManager.agentLog(), ElementsAre());
  }
  EXPECT_EQ(world.console.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    NetworkManagerJoin, ScanWait,
    ::testing::Values(
        // Disconnect, 3 s, not listed: scan; listed at 3 + reads s; activation, 5 s.
        ScanCase{"ShowsOnTheThirdRead", 3, false, true, 11.0},
        ScanCase{"ShowsOnTheLastRead", 15, false, true, 23.0},
        ScanCase{"ShowsTooLate", 16, false, false, 18.0},
        ScanCase{"NeverShows", 0, false, false, 18.0},
        ScanCase{"ShowsAfterARefusedScan", 2, true, true, 10.0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// The agent hands the key to NetworkManager alone, and only for the profile of this join.
TEST_F(NetworkManagerJoin, TheAgentRefusesOtherConnectionsAndOtherCallers) {
  networkManager.addWifi("wlan0", "wlan0");
  setNetwork("CarCam", "right key");
  networkManager.control("ProbeAgent", g_variant_new("(s)", "other-connection"));
  networkManager.control("ProbeAgent", g_variant_new("(s)", "other-caller"));
  networkManager.control("ProbeAgent", g_variant_new("(s)", "saved-elsewhere"));

  EXPECT_TRUE(join("CarCam", "right key"));

  EXPECT_THAT(
      networkManager.agentLog(),
      ElementsAre(kRegistered,
                  "probe other-connection: org.freedesktop.NetworkManager.SecretAgent.NoSecrets",
                  "probe other-caller: org.freedesktop.NetworkManager.SecretAgent.PermissionDenied",
                  // Answered, and nothing kept: the key offered is not handed out.
                  "probe saved-elsewhere: SaveSecrets ok, CancelGetSecrets ok, DeleteSecrets ok, "
                  "then GetSecrets org.freedesktop.NetworkManager.SecretAgent.NoSecrets",
                  kKeyHandedOver, kUnregistered));
}

// A Ctrl-C while the join waits for the activation: the agent goes as the join is left.
TEST_F(NetworkManagerJoin, AnInterruptedJoinUnregistersTheAgent) {
  networkManager.addWifi("wlan0", "wlan0");
  setNetwork("CarCam", "right key");
  Interrupts interrupts;
  sim::VirtualClock clock(&interrupts);
  TaskLoop loop{clock, [](const std::string&, const std::string&) {}};
  System system{loop, Devices{world.console, world.radio, world.radio, world.cameras, world.preview,
                              wifi, world.microphone}};
  clock.interruptAt(6, 60);
  std::thread person([&] {
    clock.awaitInterrupt();
    interrupts.request();
  });

  EXPECT_THROW(vision::connect_wifi(system, "CarCam", "right key"), Interrupted);
  person.join();

  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0"));
  EXPECT_THAT(networkManager.agentLog(), ElementsAre(kRegistered, kKeyHandedOver, kUnregistered));
  EXPECT_THAT(networkManager.agents(), ElementsAre());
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
  setNetwork("CarCam", "camera key");
  networkManager.control("Refuse", g_variant_new("(sss)", "AddAndActivateConnection2",
                                                 "org.freedesktop.NetworkManager.PermissionDenied",
                                                 "Not authorized to control networking."));

  try {
    join("CarCam", "camera key");
    FAIL() << "the refused activation was not reported";
  } catch (const vision::WifiError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Not authorized to control networking."));
    EXPECT_THAT(error.what(), Not(HasSubstr("camera key")));
  }
  EXPECT_THAT(world.console.texts(), ElementsAre("wlan0"));
  EXPECT_THAT(networkManager.requests(),
              ElementsAre("Disconnect " + device, "AddAndActivateConnection2 " + device));
  // The error ended the join after the agent was registered: it is gone all the same.
  EXPECT_THAT(networkManager.agentLog(), ElementsAre(kRegistered, kUnregistered));
  EXPECT_THAT(networkManager.agents(), ElementsAre());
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

// What NetworkManager will not take in a profile is a failed join, with its reason, and not the
// end of the owner watch. The mock refuses what the real one refuses: a network name of no bytes
// or more than 32. A key that is not 8 to 63 bytes or 64 hexadecimal digits, which NetworkManager
// no longer sees in the profile, the join refuses in its words before handing anything over.
struct ProfileCase {
  std::string name;
  std::string ssid;
  std::string key;
  std::string refusal;  // the reason shown; empty when the profile is taken
  bool sent = true;     // whether the profile reaches the service at all
};

struct ProfileRules : NetworkManagerJoin, ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileRules, ARefusedProfileIsAFailedJoinWithTheServicesReason) {
  const ProfileCase& profile = GetParam();
  std::string device = networkManager.addWifi("wlan0", "wlan0");
  setNetwork(profile.ssid, profile.refusal.empty() ? profile.key : "the camera's key");

  bool joined = join(profile.ssid, profile.key);

  if (profile.refusal.empty()) {
    EXPECT_TRUE(joined);
    EXPECT_THAT(world.console.texts(), ElementsAre("wlan0", "connect successfully!"));
    GVariant* settings = g_variant_get_child_value(networkManager.control("LastProfile"), 0);
    GVariant* wireless = g_variant_lookup_value(settings, "802-11-wireless", nullptr);
    ASSERT_NE(wireless, nullptr);
    EXPECT_EQ(lookupBytes(wireless, "ssid"), profile.ssid);
    g_variant_unref(wireless);
    g_variant_unref(settings);
    return;
  }
  EXPECT_FALSE(joined);
  EXPECT_THAT(
      world.console.texts(),
      ElementsAre("wlan0", "Wi-Fi服务不接受这个网络设置：" + profile.refusal, "connect failed!"));
  // Disconnect, 3 s, the refusal, 1 s: there is no activation to wait for.
  EXPECT_EQ(world.clock.now(), 4.0);
  std::vector<std::string> expected{"Disconnect " + device};
  if (profile.sent) expected.push_back("AddAndActivateConnection2 " + device);
  EXPECT_THAT(networkManager.requests(), ::testing::ElementsAreArray(expected));
  EXPECT_THAT(networkManager.agents(), ElementsAre());
  EXPECT_EQ(world.console.errors(), "");
}

const std::string kNoSsid =
    "A 'wireless' setting with a valid SSID is required if no AP path was given.";
const std::string kSsidLength = "802-11-wireless.ssid: SSID length is out of range <1-32> bytes";
const std::string kBadKey = "802-11-wireless-security.psk: property is invalid";

INSTANTIATE_TEST_SUITE_P(
    NetworkManagerJoin, ProfileRules,
    ::testing::Values(
        ProfileCase{"EmptyName", "", "pass word", kNoSsid},
        ProfileCase{"NameOf33Bytes", std::string(33, 'n'), "pass word", kSsidLength},
        ProfileCase{"ElevenChineseCharactersAre33Bytes", "车车车车车车车车车车车", "pass word",
                    kSsidLength},
        ProfileCase{"NameOf32Bytes", std::string(32, 'n'), "pass word", ""},
        ProfileCase{"EmptyKey", "CarCam", "", kBadKey, false},
        ProfileCase{"KeyOf7Bytes", "CarCam", "1234567", kBadKey, false},
        ProfileCase{"KeyOf8BytesInFourCharacters", "CarCam", "密码pw", ""},
        ProfileCase{"KeyOf63Bytes", "CarCam", std::string(63, 'k'), ""},
        ProfileCase{"KeyOf64BytesNotHex", "CarCam", std::string(64, 'k'), kBadKey, false},
        ProfileCase{"KeyOf64HexDigits", "CarCam", std::string(32, 'a') + std::string(32, '7'), ""},
        ProfileCase{"KeyThatIsNotUtf8", "CarCam", "\xff\xfe pass word",
                    "the password is not UTF-8 text and cannot be handed over", false}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

constexpr const char* kStream = "rtsp://192.168.4.1:554/stream";
constexpr const char* kNamePrompt = "摄像头wifi名称：";
constexpr const char* kPasswordPrompt = "摄像头wifi密码：";
constexpr const char* kChoicePrompt =
    "继续通过本程序连接还是在windows WIFI中操作连接：0：本程序；1：windows：";

// The owner watch of a network camera joining through NetworkManager, up to the owner.
struct OwnerWatchJoin : NetworkManagerJoin {
  testing::TemporaryWorkingDirectory directory;
  link::Connection connection{world.system};
  std::string device;

  OwnerWatchJoin() {
    directory.write("Config.ini", std::string("[camera]\nvisit_mode = ") + kStream +
                                      "\n[faceClassName]\nmaster = OWNER\nconfidence = 0.6\n");
    testing::installColourPlugin(directory.path(), "face", {{"red", "Owner_Tom:0.93"}});
    world.cameras.attach(kStream, sim::filming({testing::solidFrame(testing::kRed)}));
    testing::readyLink(world, connection);
    device = networkManager.addWifi("wlan0", "wlan0");
  }

  void run() {
    world.loop.schedule(vision::catch_video(world.system, connection), "owner watch");
    world.loop.schedule(testing::stopAt(world.system, 200), "deadline");
    world.loop.run();
  }

  std::vector<double> timesOf(const std::string& text) const {
    std::vector<double> times;
    for (const auto& line : world.console.lines())
      if (line.text == text) times.push_back(line.time);
    return times;
  }
};

TEST_F(OwnerWatchJoin, NamesTheServiceCannotTakeAreAskedForAgainAndARefusedKeyIsAFailedJoin) {
  setNetwork("CarCam", "long enough");
  for (std::string line :
       {std::string(), std::string(33, 'x'), std::string("CarCam"), std::string("short"),
        std::string("0"), std::string("CarCam"), std::string("long enough")})
    world.console.type(line);

  run();

  EXPECT_THAT(world.console.prompts(),
              ElementsAre(kNamePrompt, kNamePrompt, kNamePrompt, kPasswordPrompt, kChoicePrompt,
                          kNamePrompt, kPasswordPrompt));
  EXPECT_EQ(timesOf("wifi名称不能为空，请重新输入"), (std::vector<double>{0}));
  EXPECT_EQ(timesOf("wifi名称太长（最多32个字节），请重新输入"), (std::vector<double>{0}));
  EXPECT_EQ(timesOf("Wi-Fi服务不接受这个网络设置：" + kBadKey), (std::vector<double>{3}));
  EXPECT_EQ(timesOf("车载摄像头连接不上，请检查设备后再试"), (std::vector<double>{4}));
  EXPECT_EQ(timesOf("connect successfully!"), (std::vector<double>{12}));
  // Only the names the service can take reached it, and the key it can take.
  EXPECT_THAT(networkManager.requests(), ElementsAre("Disconnect " + device, "Disconnect " + device,
                                                     "AddAndActivateConnection2 " + device));
  EXPECT_TRUE(world.system.masterState);
  EXPECT_EQ(world.console.errors(), "");
}

// Counts GLib's complaints (a string that is not UTF-8 handed over as text is one).
struct GlibComplaints {
  int count = 0;
  guint handler = g_log_set_handler(
      "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer counter) {
        ++*static_cast<int*>(counter);
      },
      &count);
  ~GlibComplaints() { g_log_remove_handler("GLib", handler); }
};

// The console's text comes in the locale's character set; the service takes UTF-8.
TEST_F(OwnerWatchJoin, TextTypedInAGbkLocaleReachesTheServiceAsUtf8) {
  testing::GbkLocale locale;
  GlibComplaints complaints;
  setNetwork("车载摄像头", "密码pass1234");
  // A name and a password with a byte that is no GBK character, then the right ones.
  for (const std::string& line :
       {testing::GbkLocale::encode("车载") + "\xff", testing::GbkLocale::encode("车载摄像头"),
        "\x81\x20" + std::string("pass1234"), testing::GbkLocale::encode("密码pass1234")})
    world.console.type(line);

  run();

  EXPECT_THAT(world.console.prompts(),
              ElementsAre(kNamePrompt, kNamePrompt, kPasswordPrompt, kPasswordPrompt));
  EXPECT_EQ(timesOf("wifi名称含有无法识别的字符，请重新输入").size(), 1u);
  EXPECT_EQ(timesOf("wifi密码含有无法识别的字符，请重新输入").size(), 1u);
  EXPECT_EQ(timesOf("connect successfully!"), (std::vector<double>{8}));
  const AddedProfile profile(networkManager.control("LastProfile"));
  ASSERT_NE(profile.connection, nullptr);
  ASSERT_NE(profile.wireless, nullptr);
  ASSERT_NE(profile.security, nullptr);
  EXPECT_EQ(lookupBytes(profile.wireless, "ssid"), "车载摄像头");
  EXPECT_EQ(lookupText(profile.connection, "id"), "车载摄像头");
  // The mock activates only with the network's own key, which came through the agent.
  EXPECT_THAT(networkManager.agentLog(), ElementsAre(kRegistered, kKeyHandedOver, kUnregistered));
  EXPECT_EQ(complaints.count, 0);
  EXPECT_TRUE(world.system.masterState);
}

TEST(NetworkManagerWifi, NoSystemBusIsAWifiError) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvelo-bus", 1);
  vision::NetworkManagerWifi wifi;
  EXPECT_THROW(wifi.wirelessInterfaces(), vision::WifiError);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tarvelo
