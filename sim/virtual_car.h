#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "link/pairing.h"
#include "link/radio.h"

namespace tarvelo::sim {

// A car in the simulated world: it answers inquiries by name, offers service records, and while
// it is on accepts a connection where a real car's module would: RFCOMM on the channel of its
// RFCOMM record (channel 1 when it has none), where it records every frame it receives with the
// clock's time, and L2CAP PSM 1, its SDP server, which takes frames that never reach the car.
// Any other protocol or port is refused.
class VirtualCar {
 public:
  struct Received {
    double time;
    std::string frame;
  };

  VirtualCar(std::string name, std::string address, std::vector<link::ServiceRecord> services = {});

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  const std::vector<link::ServiceRecord>& services() const { return services_; }

  // A car that is off is still found (its module answers) but refuses connects and sends.
  void switchOn(bool on);
  bool isOn() const;

  // A module with legacy PIN pairing that authenticates every link: until it is paired with
  // this PIN it refuses the service search and every connect.
  void askForPin(std::string pin);
  // A module that answers no pairing at all, and takes links without one.
  void refusePairing();
  // Pairing as the module takes it: a car with no PIN pairs "just works". Keeps the bond.
  link::PairingResult pairWith(const std::string& pin);
  bool paired() const;
  bool refusesUnpaired() const;

  std::vector<Received> received() const;
  std::vector<std::string> frames() const;
  // The RFCOMM channel its serial port listens on.
  int serialChannel() const;
  // How the car was last connected to: the socket protocol and port.
  std::optional<link::Protocol> connectedProtocol() const;
  int connectedPort() const;
  bool closed() const;

  // Called with every frame received, on the sending thread (the car's display listens).
  void onFrame(std::function<void(const Received&)> listener);

  // Used by the simulated socket. Whether what is sent reaches the car; throws RadioError when the
  // connection is refused.
  bool acceptConnect(link::Protocol protocol, int port);
  void receive(double time, std::string_view frame);
  void close();

 private:
  std::string name_;
  std::string address_;
  std::vector<link::ServiceRecord> services_;
  mutable std::mutex mutex_;
  bool on_ = true;
  std::vector<Received> received_;
  std::optional<link::Protocol> protocol_;
  int port_ = 0;
  std::optional<std::string> pin_;
  bool paired_ = false;
  bool refusesPairing_ = false;
  bool closed_ = false;
  std::function<void(const Received&)> listener_;
};

// The simulated Bluetooth adapter: the cars (and other devices) around it.
class VirtualRadio final : public link::Radio, public link::PairingService {
 public:
  explicit VirtualRadio(Clock& clock) : clock_(clock) {}

  VirtualCar& addCar(std::string name, std::string address,
                     std::vector<link::ServiceRecord> services = {});
  // A device that answers inquiries but is not a car.
  void addDevice(std::string name, std::string address);
  // Every inquiry fails with this description (no adapter, adapter down).
  void failWith(std::string description) { failure_ = std::move(description); }
  // No Bluetooth service runs to pair through (no bluetoothd).
  void withoutPairingService() { pairingService_ = false; }
  // The PINs offered in pairings, in order (the PINs a test's car was given).
  const std::vector<std::string>& pinsOffered() const { return pinsOffered_; }
  int pairings() const { return pairings_; }
  // The adapters the stack reports; one powered adapter, hci0, unless told.
  void setAdapters(std::vector<link::Adapter> adapters) { adapters_ = std::move(adapters); }
  VirtualCar* car(const std::string& name);
  VirtualCar* carAt(const std::string& address);
  int inquiries() const { return inquiries_; }

  std::vector<link::Adapter> adapters() override { return adapters_; }
  std::vector<link::FoundDevice> inquire() override;
  std::vector<link::ServiceRecord> findServices(const std::string& address) override;
  std::unique_ptr<link::Socket> openSocket(link::Protocol protocol) override;
  link::Bond bond(const std::string& address) override;
  link::Pairing pair(const std::string& address, const std::string& pin) override;
  std::vector<link::FoundDevice> pairedCars() override;

 private:
  Clock& clock_;
  std::vector<link::Adapter> adapters_{
      link::Adapter{"hci0", "00:1A:7D:DA:71:00", false, false, true}};
  std::vector<std::unique_ptr<VirtualCar>> cars_;
  std::vector<link::FoundDevice> devices_;
  std::optional<std::string> failure_;
  int inquiries_ = 0;
  bool pairingService_ = true;
  std::vector<std::string> pinsOffered_;
  int pairings_ = 0;
};

// An RFCOMM service record, on channel 1 unless told, as a car's serial module offers it.
link::ServiceRecord serialPortService(const std::string& address, int channel = 1);

}  // namespace tarvelo::sim
