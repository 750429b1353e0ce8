#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/system.h"

namespace tarvelo::vision {

// A failure reported by the Wi-Fi service, or a computer without a wireless interface. It ends
// the calling control task. Its description never holds the network's key.
struct WifiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A network profile as the join hands it to the Wi-Fi service. The key is the password as typed:
// a secret, never printed or written anywhere by this system.
struct WifiProfile {
  std::string ssid;
  std::string authenticationAlgorithm;  // "open"
  std::string keyManagement;            // "wpa-psk": WPA2 personal
  std::string cipher;                   // "ccmp", pairwise and group
  std::string key;
};

// The WPA2 personal profile the join always uses: the name and password unchanged.
WifiProfile wpa2Profile(std::string ssid, std::string key);

// The operating system's Wi-Fi station management, as narrow as the join needs it.
class WifiService {
 public:
  virtual ~WifiService() = default;
  // The wireless interfaces' names, in the service's order. Throws WifiError.
  virtual std::vector<std::string> wirelessInterfaces() = 0;
  // Disconnects the interface from whatever network it is on. Throws WifiError.
  virtual void disconnect(const std::string& interfaceName) = 0;
  // Adds the profile to the interface's profiles and starts connecting with it. Throws
  // WifiError when the service refuses.
  virtual void connect(const std::string& interfaceName, const WifiProfile& profile) = 0;
  // Whether the interface is connected through the profile last connected. Throws WifiError.
  virtual bool isConnected(const std::string& interfaceName) = 0;
};

// Joins the network on the first wireless interface: disconnect, 3 s, add the profile and
// connect, 5 s, read the status ("connect successfully!" or "connect failed!"), 1 s. The waits
// block on the system's clock; no other task runs meanwhile. True when connected. Throws
// WifiError (no wireless interface, or the service refused a step).
bool connect_wifi(System& system, const std::string& wifiName, const std::string& wifiPassword);

// The real Wi-Fi service: NetworkManager over the system D-Bus. The profile is added in memory
// only (volatile): it disappears when the connection ends and its key is never stored on disk.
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

 private:
  struct Bus;
  Bus& bus();
  std::unique_ptr<Bus> bus_;
};

}  // namespace tarvelo::vision
