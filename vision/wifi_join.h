#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/system.h"
#include "vision/wifi.h"

namespace tarvelo::vision {

// A network name (SSID) is 1 to 32 bytes.
inline constexpr std::size_t kMostSsidBytes = 32;

// The WPA2 personal profile the join always uses: the name and password unchanged.
WifiProfile wpa2Profile(std::string ssid, std::string key);

// Whether WPA can use the key at all: a passphrase of 8 to 63 bytes, or the key itself as 64
// hexadecimal digits.
bool isWpaKey(std::string_view key);

// How long the join waits for a network that the interface does not list yet, after asking for
// a scan. A scan of both bands takes a few seconds (longer on cards that listen passively on the
// 5 GHz radar channels); 15 s covers a scan that was already half through when the camera's
// access point came up and a whole one after it, while a network that is not there costs the
// user 15 s more before being asked again.
inline constexpr int kScanWaitSeconds = 15;

// How long the join waits, beyond its 5 s, while the interface is still on its way: a network
// that its radio had not seen since the camera came up takes seconds to associate, and a
// camera's DHCP server can be slow.
inline constexpr int kAddressWaitSeconds = 30;

// Joins the network on the first wireless interface: disconnect, 3 s, add the profile and
// connect, 5 s, read the status ("connect successfully!" or "connect failed!"), 1 s. A network
// the interface does not list yet is scanned for first, its list read every second for up to
// kScanWaitSeconds; one that does not show is a failed join at once ("connect failed!", 1 s).
// While the interface is still on its way (associating, the key, the address), the status is
// read again every second, for up to kAddressWaitSeconds. A profile the service will not take is a
// failed join: its reason and "connect failed!", then 1 s. The waits block on the system's
// clock; no other task runs meanwhile. True when connected. Throws WifiError (no wireless
// interface, or the service refused a step). The name and password are UTF-8 text.
bool connect_wifi(System& system, const std::string& wifiName, const std::string& wifiPassword);

}  // namespace tarvelo::vision
