#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vision/wifi.h"

namespace tarvelo::sim {

// The simulated world's Wi-Fi: one wireless interface (or none) and the networks in reach, which
// the interface lists from the start. Like NetworkManager it refuses a profile whose name is not
// 1 to 32 bytes or whose key is not 8 to 63 bytes (or 64 hexadecimal digits). A connect succeeds
// when the network is in reach and the profile's key is its key. Every request is recorded; the
// record never holds a key.
class SimulatedWifi final : public vision::WifiService {
 public:
  explicit SimulatedWifi(std::string interfaceName = "wlan0");

  void removeInterface() { interfaces_.clear(); }
  void addNetwork(std::string ssid, std::string key) {
    networks_[std::move(ssid)] = std::move(key);
  }
  // The network's DHCP server gives an address only after the interface has waited for it this
  // many times (isStillJoining answers true meanwhile).
  void slowAddress(const std::string& ssid, int waits) { slowAddresses_[ssid] = waits; }
  // The service refuses every request of one step ("disconnect" or "connect") with this
  // description.
  void refuse(const std::string& step, std::string description) {
    refusals_[step] = std::move(description);
  }

  std::vector<std::string> wirelessInterfaces() override;
  void disconnect(const std::string& interfaceName) override;
  void connect(const std::string& interfaceName, const vision::WifiProfile& profile) override;
  bool isConnected(const std::string& interfaceName) override;
  bool isStillJoining(const std::string& interfaceName) override;
  bool seesNetwork(const std::string& interfaceName, const std::string& ssid) override;
  bool requestScan(const std::string& interfaceName) override;
  // Nothing asks the program for anything meanwhile: a plain wait on the clock.
  void waitUntil(Clock& clock, double time) override { clock.sleepUntil(time); }
  // No key is handed over by an agent here.
  void forgetKey() noexcept override {}

  // "interfaces", "disconnect wlan0", "scan wlan0", "connect wlan0 CarCam", "status wlan0".
  const std::vector<std::string>& requests() const { return requests_; }
  // The profiles handed to connect, keys included, for tests to compare.
  const std::vector<vision::WifiProfile>& profiles() const { return profiles_; }
  const std::optional<std::string>& network() const { return network_; }

 private:
  void refuseIfAsked(const std::string& step);

  std::vector<std::string> interfaces_;
  std::map<std::string, std::string> networks_;
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> requests_;
  std::vector<vision::WifiProfile> profiles_;
  std::map<std::string, int> slowAddresses_;
  std::optional<std::string> network_;  // the network the interface is on
  int addressWaits_ = 0;                // how many more waits until it has its address
};

// The Wi-Fi of --wifi accept: every network the user names is in reach, with the password the
// user types.
class AcceptingWifi final : public vision::WifiService {
 public:
  explicit AcceptingWifi(SimulatedWifi& wifi) : wifi_(wifi) {}
  std::vector<std::string> wirelessInterfaces() override { return wifi_.wirelessInterfaces(); }
  void disconnect(const std::string& interfaceName) override { wifi_.disconnect(interfaceName); }
  void connect(const std::string& interfaceName, const vision::WifiProfile& profile) override {
    wifi_.addNetwork(profile.ssid, profile.key);
    wifi_.connect(interfaceName, profile);
  }
  bool isConnected(const std::string& interfaceName) override {
    return wifi_.isConnected(interfaceName);
  }
  bool isStillJoining(const std::string& /*interfaceName*/) override { return false; }
  // Whatever network the user names is in reach, so the join connects at once, without a scan.
  bool seesNetwork(const std::string& /*interfaceName*/, const std::string& /*ssid*/) override {
    return true;
  }
  bool requestScan(const std::string& /*interfaceName*/) override { return false; }
  void waitUntil(Clock& clock, double time) override { clock.sleepUntil(time); }
  void forgetKey() noexcept override {}

 private:
  SimulatedWifi& wifi_;
};

}  // namespace tarvelo::sim
