#pragma once

#include <string>
#include <vector>

#include "link/pairing.h"

namespace tarvelo::link {

// Pairing through bluetoothd's D-Bus API (org.bluez on the system bus), for the adapter
// /org/bluez/hciN with N = `adapter`:
// - bond: Device1.Paired of the device's object (no object: never paired);
// - pair: a device bluetoothd has not seen yet is looked for first (Adapter1.StartDiscovery
//   until its object appears, at most 20 s); then an agent of the pairing's own
//   (AgentManager1.RegisterAgent, never the default agent), Device1.Pair, Device1.Trusted set so
//   that the bond is kept, and the agent unregistered on every way out. The agent answers
//   bluetoothd alone, about this device alone: a PIN request with the PIN, a just-works
//   authorisation with yes; it refuses passkeys and numeric comparisons, which a car cannot show;
// - pairedCars: ObjectManager.GetManagedObjects, the adapter's paired devices that offer a serial
//   port (or whose services are not known yet).
Bond bluezBond(int adapter, const std::string& address);
Pairing bluezPair(int adapter, const std::string& address, const std::string& pin);
std::vector<FoundDevice> bluezPairedCars(int adapter);

// bluetoothd's pairing on the adapter the kernel's stack routes to (the one the inquiry uses).
class BluezPairing final : public PairingService {
 public:
  Bond bond(const std::string& address) override;
  Pairing pair(const std::string& address, const std::string& pin) override;
  std::vector<FoundDevice> pairedCars() override;
};

}  // namespace tarvelo::link
