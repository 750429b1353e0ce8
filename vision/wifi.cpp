/*
 * Turns console input into UTF-8 and joins a WPA2 network through the Wi-Fi service. The join
 * blocks its caller on the system clock from the disconnect to the final message.
 */
#include "vision/wifi.h"

#include <glib.h>
#include <langinfo.h>

#include <cstring>

namespace tarvelo::vision {

std::optional<std::string> consoleTextToUtf8(std::string_view text) {
  auto validUtf8 = [](std::string_view candidate) {
    // Fails on a NUL byte too, which no C string could carry on.
    return g_utf8_validate_len(candidate.data(), candidate.size(), nullptr) != FALSE;
  };
  const char* codeset = ::nl_langinfo(CODESET);
  // These are names for plain ASCII, the first being glibc's for the "C" locale. Bytes beyond
  // ASCII are then accepted if they form valid UTF-8, rather than refused.
  bool asciiOnly = std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
                   std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
  if (asciiOnly || std::strcmp(codeset, "UTF-8") == 0) {
    if (!validUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  gsize written = 0;
  // The length is passed because a string_view need not end in a NUL; `written` likewise gives the
  // result's length without its terminator.
  gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", codeset,
                               nullptr, &written, nullptr);
  if (converted == nullptr) return std::nullopt;
  std::string result(converted, written);
  g_free(converted);
  if (!validUtf8(result)) return std::nullopt;
  return result;
}

WifiProfile wpa2Profile(std::string ssid, std::string key) {
  return WifiProfile{std::move(ssid), "open", "wpa-psk", "ccmp", {"ccmp", "tkip"}, std::move(key)};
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

  bool connected = false;
  try {
    wifi.connect(interfaceName, wpa2Profile(wifiName, wifiPassword));
    clock.sleepFor(5);
    connected = wifi.isConnected(interfaceName);
    // Polls once a second and stops early when the interface is no longer getting an address. With
    // the limit of 30, the sleeps add up to at most 3 + 5 + 30 + 1 = 39 s. The status is read
    // after each sleep, so a join completed in the last second still counts.
    for (int waited = 0;
         !connected && waited < kAddressWaitSeconds && wifi.isGettingAddress(interfaceName);
         ++waited) {
      clock.sleepFor(1);
      connected = wifi.isConnected(interfaceName);
    }
  } catch (const WifiProfileRefused& refused) {
    // Nothing was started, so there is nothing to wait for.
    console.say(std::string("Wi-Fi服务不接受这个网络设置：") + refused.what());
  }
  console.say(connected ? "connect successfully!" : "connect failed!");
  clock.sleepFor(1);
  return connected;
}

}  // namespace tarvelo::vision
