#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vision/wifi.h"

namespace tarvelo::vision {

// Why NetworkManager cannot be asked for its devices: no system bus, or no NetworkManager on
// it. Nothing when it runs. Asks the bus who owns NetworkManager's name, so it never has the bus
// start anything. Waits for the bus's answer at most timeoutMilliseconds.
std::optional<std::string> networkManagerMissing(int timeoutMilliseconds);

// NetworkManager as a check of the set-up asks it: its Wi-Fi devices only when it already runs
// (WifiError otherwise); everything else as NetworkManagerWifi does it.
class RunningNetworkManager final : public WifiService {
 public:
  std::vector<std::string> wirelessInterfaces() override;
  void disconnect(const std::string& interfaceName) override { manager_.disconnect(interfaceName); }
  void connect(const std::string& interfaceName, const WifiProfile& profile) override {
    manager_.connect(interfaceName, profile);
  }
  bool isConnected(const std::string& interfaceName) override {
    return manager_.isConnected(interfaceName);
  }
  bool isStillJoining(const std::string& interfaceName) override {
    return manager_.isStillJoining(interfaceName);
  }

 private:
  NetworkManagerWifi manager_;
};

}  // namespace tarvelo::vision
