#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "vision/wifi.h"

namespace tarvelo::vision {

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
