#include "sim/wifi.h"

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
  refuseIfAsked("disconnect");
  network_.reset();
}

void SimulatedWifi::connect(const std::string& interfaceName, const vision::WifiProfile& profile) {
  requests_.push_back("connect " + interfaceName + " " + profile.ssid);
  profiles_.push_back(profile);
  refuseIfAsked("connect");
  auto network = networks_.find(profile.ssid);
  bool accepted = network != networks_.end() && network->second == profile.key &&
                  profile.keyManagement == "wpa-psk";
  if (accepted) {
    network_ = profile.ssid;
  } else {
    network_.reset();
  }
}

bool SimulatedWifi::isConnected(const std::string& interfaceName) {
  requests_.push_back("status " + interfaceName);
  return network_.has_value();
}

}  // namespace tarvelo::sim
