#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"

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
  virtual bool isStillJoining(const std::string& interfaceName) = 0;
  // Whether the interface's list of networks in reach holds the network. Throws WifiError.
  virtual bool seesNetwork(const std::string& interfaceName, const std::string& ssid) = 0;
  // Asks the interface to look for networks now. False when the service would not; that is no
  // failure, as it looks for networks of its own accord too.
  virtual bool requestScan(const std::string& interfaceName) = 0;
  // Waits on the clock until `time`. A service that asks the program for something while a
  // join waits (the key) is answered meanwhile.
  virtual void waitUntil(Clock& clock, double time) = 0;
  // The join has ended, however it ended: the key of the profile last connected is handed over
  // no more. Never throws.
  virtual void forgetKey() noexcept = 0;
};

}  // namespace tarvelo::vision
