/*
 * Plays the Wi-Fi service from maps and counters in memory, with no real interface behind it.
 * connect decides whether the interface is on a network and how many waits its address still
 * needs; isConnected and isStillJoining answer from that state. A step set to be refused throws
 * before it changes that state.
 */
#include "sim/wifi.h"

#include "vision/wifi_join.h"

namespace tarvelo::sim {

SimulatedWifi::SimulatedWifi(std::string interfaceName) {
  if (!interfaceName.empty()) interfaces_.push_back(std::move(interfaceName));
}

void SimulatedWifi::refuseIfAsked(const std::string& step) {
  auto refusal = refusals_.find(step);
  if (refusal != refusals_.end()) throw vision::WifiError(refusal->second);
}

std::vector<std::string> SimulatedWifi::wirelessInterfaces() {
  requests_.push_back("interfaces");
  return interfaces_;
}

void SimulatedWifi::disconnect(const std::string& interfaceName) {
  requests_.push_back("disconnect " + interfaceName);
  // Comes after the request is recorded but before the reset: a refused disconnect shows in the
  // record and leaves the interface on its network.
  refuseIfAsked("disconnect");
  network_.reset();
}

void SimulatedWifi::connect(const std::string& interfaceName, const vision::WifiProfile& profile) {
  requests_.push_back("connect " + interfaceName + " " + profile.ssid);
  profiles_.push_back(profile);
  refuseIfAsked("connect");
  // What NetworkManager will not take, in its words.
  if (profile.ssid.empty() || profile.ssid.size() > vision::kMostSsidBytes)
    throw vision::WifiProfileRefused(
        "802-11-wireless.ssid: SSID length is out of range <1-32> bytes");
  if (!vision::isWpaKey(profile.key))
    throw vision::WifiProfileRefused("802-11-wireless-security.psk: property is invalid");
  auto network = networks_.find(profile.ssid);
  bool accepted = network != networks_.end() && network->second == profile.key &&
                  profile.keyManagement == "wpa-psk";
  // A wrong key or an unknown network throws nothing: the connect returns as usual, and the caller
  // learns of the failure only because isConnected stays false.
  if (accepted) {
    network_ = profile.ssid;
    auto slow = slowAddresses_.find(profile.ssid);
    addressWaits_ = slow == slowAddresses_.end() ? 0 : slow->second;
  } else {
    network_.reset();
  }
}

bool SimulatedWifi::isConnected(const std::string& interfaceName) {
  requests_.push_back("status " + interfaceName);
  return network_.has_value() && addressWaits_ == 0;
}

// Each call while the address is due uses up one wait. With slowAddress at 2, two calls answer
// true; after the second isConnected is true, and a third call answers false.
bool SimulatedWifi::isStillJoining(const std::string& /*interfaceName*/) {
  if (!network_ || addressWaits_ == 0) return false;
  --addressWaits_;
  return true;
}

bool SimulatedWifi::seesNetwork(const std::string& /*interfaceName*/, const std::string& ssid) {
  return networks_.contains(ssid);
}

bool SimulatedWifi::requestScan(const std::string& interfaceName) {
  // Networks in reach are listed from the start; a scan finds nothing new.
  requests_.push_back("scan " + interfaceName);
  return true;
}

}  // namespace tarvelo::sim
