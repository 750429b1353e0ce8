#include "vision/wifi_join.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tarvelo::vision {

WifiProfile wpa2Profile(std::string ssid, std::string key) {
  return WifiProfile{std::move(ssid), "open", "wpa-psk", "ccmp", {"ccmp", "tkip"}, std::move(key)};
}

bool isWpaKey(std::string_view key) {
  if (key.size() == 64)
    return std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c); });
  return key.size() >= 8 && key.size() <= 63;
}

namespace {

// Asks for a scan and reads the interface's list every second until the network shows, for up
// to kScanWaitSeconds. A refused scan request is no failure: the service scans of its own accord
// (it refuses one while its own is under way), so the list is read all the same.
bool waitForNetwork(WifiService& wifi, Clock& clock, const std::string& interfaceName,
                    const std::string& ssid) {
  wifi.requestScan(interfaceName);
  const double until = clock.now() + kScanWaitSeconds;
  while (clock.now() < until) {
    wifi.waitUntil(clock, std::min(until, clock.now() + 1));
    if (wifi.seesNetwork(interfaceName, ssid)) return true;
  }
  return false;
}

// The key is handed over only while the join runs, whichever way it leaves.
struct KeyForTheJoin {
  explicit KeyForTheJoin(WifiService& service) : wifi(service) {}
  ~KeyForTheJoin() { wifi.forgetKey(); }
  KeyForTheJoin(const KeyForTheJoin&) = delete;
  KeyForTheJoin& operator=(const KeyForTheJoin&) = delete;
  WifiService& wifi;
};

}  // namespace

bool connect_wifi(System& system, const std::string& wifiName, const std::string& wifiPassword) {
  WifiService& wifi = system.devices.wifi;
  Console& console = system.console();
  Clock& clock = system.clock();

  std::vector<std::string> interfaces = wifi.wirelessInterfaces();
  if (interfaces.empty()) throw WifiError("no wireless interface");
  const std::string interfaceName = interfaces.front();
  console.say(interfaceName);

  wifi.disconnect(interfaceName);
  wifi.waitUntil(clock, clock.now() + 3);

  // A name that no network can have is handed to the service as it is, which gives its reason
  // at once; looking for it in the list would only wait in vain.
  bool couldBeListed = !wifiName.empty() && wifiName.size() <= kMostSsidBytes;
  bool inReach = !couldBeListed || wifi.seesNetwork(interfaceName, wifiName) ||
                 waitForNetwork(wifi, clock, interfaceName, wifiName);

  bool connected = false;
  if (inReach) {
    try {
      KeyForTheJoin key(wifi);
      wifi.connect(interfaceName, wpa2Profile(wifiName, wifiPassword));
      wifi.waitUntil(clock, clock.now() + 5);
      connected = wifi.isConnected(interfaceName);
      for (int waited = 0;
           !connected && waited < kAddressWaitSeconds && wifi.isStillJoining(interfaceName);
           ++waited) {
        wifi.waitUntil(clock, clock.now() + 1);
        connected = wifi.isConnected(interfaceName);
      }
    } catch (const WifiProfileRefused& refused) {
      // Nothing was started, so there is nothing to wait for.
      console.say(std::string("Wi-Fi服务不接受这个网络设置：") + refused.what());
    }
  }
  console.say(connected ? "connect successfully!" : "connect failed!");
  wifi.waitUntil(clock, clock.now() + 1);
  return connected;
}

}  // namespace tarvelo::vision
