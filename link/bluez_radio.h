#pragma once

#include "link/radio.h"

namespace tarvelo::link {

// The computer's own Bluetooth adapter through BlueZ's libbluetooth and the kernel's Bluetooth
// sockets. Implements: inquiry with remote name lookup (the stack's default length, 8 x 1.28 s),
// one SDP search of the public browse group, RFCOMM and L2CAP client sockets; the list of
// adapters (the HCI device list and rfkill's state in sysfs). Pairing is bluetoothd's
// (link/bluez_pairing.h).
class BluezRadio final : public Radio {
 public:
  std::vector<Adapter> adapters() override;
  std::vector<FoundDevice> inquire() override;
  std::vector<ServiceRecord> findServices(const std::string& address) override;
  std::unique_ptr<Socket> openSocket(Protocol protocol) override;
};

}  // namespace tarvelo::link
