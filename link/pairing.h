#pragma once

#include <string>
#include <vector>

#include "link/radio.h"

namespace tarvelo::link {

// What the system's Bluetooth service (bluetoothd) knows of a device.
enum class Bond {
  Paired,     // a key is kept: links authenticate with it and ask for nothing
  NotPaired,  // no key yet
  NoService,  // no Bluetooth service to ask (bluetoothd does not run): links as they come
};

// How one pairing ended.
enum class PairingResult {
  Paired,        // paired, and the device marked trusted so that the bond is kept
  PinRefused,    // the device asked for a PIN and refused the one given
  Refused,       // the device refused pairing, or ended it
  NeedsPasskey,  // the device asked for a passkey to be shown or typed: no car can do that
  NoAnswer,      // the device was not reached (off, out of range) or did not answer in time
  NoService,     // no Bluetooth service to pair through
  Failed,        // anything else, with the service's words
};

struct Pairing {
  PairingResult result = PairingResult::Failed;
  std::string detail;  // the service's own words, for Failed and the log
};

// The system's Bluetooth service (bluetoothd), which keeps the bonds with devices and pairs.
class PairingService {
 public:
  virtual ~PairingService() = default;
  // The bond with the device at the address, as the system's Bluetooth service keeps it.
  virtual Bond bond(const std::string& address) = 0;
  // Pairs with the device through the system's Bluetooth service, with an agent of the pairing's
  // own that answers a PIN request with `pin` and accepts a just-works pairing, for this device
  // alone; then marks it trusted. Never throws: every way it ends is a result.
  virtual Pairing pair(const std::string& address, const std::string& pin) = 0;
  // The devices the service keeps a bond with that offer a serial port, as cars do: address and
  // name. Throws RadioError when the service cannot be asked.
  virtual std::vector<FoundDevice> pairedCars() = 0;
};

}  // namespace tarvelo::link
