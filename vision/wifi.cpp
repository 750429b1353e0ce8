#include "vision/wifi.h"

namespace tarvelo::vision {

WifiProfile wpa2Profile(std::string ssid, std::string key) {
  return WifiProfile{std::move(ssid), "open", "wpa-psk", "ccmp", std::move(key)};
}

bool connect_wifi(System& system, const std::string& wifiName, const std::string& wifiPassword) {
  WifiService& wifi = system.devices.wifi;
  Console& console = system.console();
  Clock& clock = system.clock();

  std::vector<std::string> interfaces = wifi.wirelessInterfaces();
  if (interfaces.empty()) throw WifiError("no wireless interface");
  const std::string interfaceName = interfaces.front();
  console.say(interfaceName);

  wifi.disconnect(interfaceName);
  clock.sleepFor(3);

  wifi.connect(interfaceName, wpa2Profile(wifiName, wifiPassword));
  clock.sleepFor(5);

  bool connected = wifi.isConnected(interfaceName);
  console.say(connected ? "connect successfully!" : "connect failed!");
  clock.sleepFor(1);
  return connected;
}

}  // namespace tarvelo::vision
