#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/system.h"

namespace tarvelo::vision {

// A failure reported by the Wi-Fi service, or a computer without a wireless interface. It ends
// the calling control task. Its description never holds the network's key.
struct WifiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A profile that the Wi-Fi service will not take as it stands: a network name or key out of its
// rules. The join counts it as failed, like a network that does not answer. Its description is
// the service's reason, which never holds the key.
struct WifiProfileRefused : WifiError {
  using WifiError::WifiError;
};

// A network name (SSID) is 1 to 32 bytes.
inline constexpr std::size_t kMostSsidBytes = 32;

// Text typed at the console, which comes in the character set of the current locale, as UTF-8;
// nothing when it is not valid text in that character set. Where the locale names no character
// set beyond ASCII (C, POSIX), text that is valid UTF-8 is taken as it is, as a terminal today
// sends it.
std::optional<std::string> consoleTextToUtf8(std::string_view text);

// A network profile as the join hands it to the Wi-Fi service. The key is the password as typed:
// a secret, never printed or written anywhere by this system.
struct WifiProfile {
  std::string ssid;
  std::string authenticationAlgorithm;  // "open"
  std::string keyManagement;            // "wpa-psk": WPA2 personal
  std::string cipher;                   // "ccmp": the pairwise cipher, this computer's own
  // The group ciphers accepted: CCMP, and TKIP, which an access point in WPA/WPA2 mixed mode
  // (common on cheap cameras) uses for its broadcasts even to a WPA2 station.
  std::vector<std::string> groupCiphers;
  std::string key;
};

// The WPA2 personal profile the join always uses: the name and password unchanged.
WifiProfile wpa2Profile(std::string ssid, std::string key);

// Whether WPA can use the key at all: a passphrase of 8 to 63 bytes, or the key itself as 64
// hexadecimal digits.
bool isWpaKey(std::string_view key);

// The operating system's Wi-Fi station management, as narrow as the join needs it.
class WifiService {
 public:
  virtual ~WifiService() = default;
  // The wireless interfaces' names, in the service's order. Throws WifiError.
  virtual std::vector<std::string> wirelessInterfaces() = 0;
  // Disconnects the interface from whatever network it is on. Throws WifiError.
  virtual void disconnect(const std::string& interfaceName) = 0;
  // Adds the profile to the interface's profiles and starts connecting with it. Throws
  // WifiProfileRefused when the service will not take the profile, WifiError when it refuses
  // the request.
  virtual void connect(const std::string& interfaceName, const WifiProfile& profile) = 0;
  // Whether the interface is connected through the profile last connected. Throws WifiError.
  virtual bool isConnected(const std::string& interfaceName) = 0;
  // Whether the interface is still on its way to the network: associating, handing over the key,
  // or waiting for its address (DHCP). Not once the join has failed. Throws WifiError.
  virtual bool isStillJoining(const std::string& /*interfaceName*/) { return false; }
  // Whether the interface's list of networks in reach holds the network. A service that keeps
  // no such list is asked to connect at once. Throws WifiError.
  virtual bool seesNetwork(const std::string& /*interfaceName*/, const std::string& /*ssid*/) {
    return true;
  }
  // Asks the interface to look for networks now. False when the service would not; that is no
  // failure, as it looks for networks of its own accord too.
  virtual bool requestScan(const std::string& /*interfaceName*/) { return false; }
  // Waits on the clock until `time`. A service that asks the program for something while a
  // join waits (the key) is answered meanwhile.
  virtual void waitUntil(Clock& clock, double time) { clock.sleepUntil(time); }
  // The join has ended, however it ended: the key of the profile last connected is handed over
  // no more. Never throws.
  virtual void forgetKey() noexcept {}
};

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

// The real Wi-Fi service: NetworkManager over the system D-Bus. The profile is added in memory
// only (volatile): it disappears when the connection ends. Its key is not in the profile at all:
// it is marked as one that an agent keeps, and the service, a NetworkManager secret agent for
// as long as the join runs, hands it over when NetworkManager asks for it for this profile. So
// NetworkManager never stores it, in memory beyond the connection or in its files.
class NetworkManagerWifi final : public WifiService {
 public:
  NetworkManagerWifi();
  ~NetworkManagerWifi() override;
  NetworkManagerWifi(const NetworkManagerWifi&) = delete;
  NetworkManagerWifi& operator=(const NetworkManagerWifi&) = delete;

  std::vector<std::string> wirelessInterfaces() override;
  void disconnect(const std::string& interfaceName) override;
  void connect(const std::string& interfaceName, const WifiProfile& profile) override;
  bool isConnected(const std::string& interfaceName) override;
  bool isStillJoining(const std::string& interfaceName) override;
  bool seesNetwork(const std::string& interfaceName, const std::string& ssid) override;
  bool requestScan(const std::string& interfaceName) override;
  void waitUntil(Clock& clock, double time) override;
  void forgetKey() noexcept override;

 private:
  struct Bus;
  unsigned activationState(const std::string& interfaceName);
  Bus& bus();
  std::unique_ptr<Bus> bus_;
};

}  // namespace tarvelo::vision
