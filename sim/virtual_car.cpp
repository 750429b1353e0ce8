/*
 * Simulates Bluetooth in memory, from inquiry and pairing to connecting and sending. The radio
 * owns the cars and hands out sockets; a socket finds its car by address when it connects, then
 * passes on frames with the clock's time for the car to record and report to its listener. Radio
 * and connection failures are thrown as RadioError, while a pairing attempt returns its outcome. A
 * car's changing state is guarded by its own mutex, which is not recursive, so a method holding it
 * must not call another that locks.
 */
#include "sim/virtual_car.h"

namespace tarvelo::sim {
namespace {

// Holds a reference to the radio and a plain pointer to a car the radio owns, so the radio must
// outlive its sockets.
class VirtualSocket final : public link::Socket {
 public:
  VirtualSocket(VirtualRadio& radio, Clock& clock, link::Protocol protocol)
      : radio_(radio), clock_(clock), protocol_(protocol) {}

  link::Protocol protocol() const override { return protocol_; }

  void connect(const std::string& address, int port) override {
    VirtualCar* car = radio_.carAt(address);
    if (car == nullptr) throw link::RadioError("[Errno 113] No route to host");
    if (!car->isOn()) throw link::RadioError("[Errno 112] Host is down");
    // Throws when the car refuses, before car_ is set, so a refused socket stays unconnected and
    // its sends fail.
    toCar_ = car->acceptConnect(protocol_, port);
    car_ = car;
  }

  void send(std::string_view bytes) override {
    // The car's power is checked at every send: switching it off breaks an open link, and
    // switching it on again lets the same socket go on.
    if (car_ == nullptr || closed_ || !car_->isOn())
      throw link::RadioError("[Errno 107] Transport endpoint is not connected");
    if (toCar_) car_->receive(clock_.now(), bytes);
  }

  void close() override {
    // Only the first close reaches the car, since a later one could mark as closed a connection
    // that another socket has made meanwhile.
    if (car_ != nullptr && !closed_) car_->close();
    closed_ = true;
  }

 private:
  VirtualRadio& radio_;
  Clock& clock_;
  link::Protocol protocol_;
  VirtualCar* car_ = nullptr;
  bool toCar_ = false;
  bool closed_ = false;
};

}  // namespace

VirtualCar::VirtualCar(std::string name, std::string address,
                       std::vector<link::ServiceRecord> services)
    : name_(std::move(name)), address_(std::move(address)), services_(std::move(services)) {}

void VirtualCar::switchOn(bool on) {
  std::lock_guard lock(mutex_);
  on_ = on;
}

bool VirtualCar::isOn() const {
  std::lock_guard lock(mutex_);
  return on_;
}

std::vector<VirtualCar::Received> VirtualCar::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> VirtualCar::frames() const {
  std::vector<std::string> result;
  // Loops over the copy that received() takes under the lock, so frames arriving meanwhile do not
  // disturb it.
  for (const auto& item : received()) result.push_back(item.frame);
  return result;
}

int VirtualCar::serialChannel() const {
  // The first RFCOMM record with a positive port wins: ports 0 and then 6 give channel 6. No lock
  // is needed, as the services do not change after construction.
  for (const auto& service : services_)
    if (service.protocol == "RFCOMM" && service.port > 0) return service.port;
  return 1;
}

std::optional<link::Protocol> VirtualCar::connectedProtocol() const {
  std::lock_guard lock(mutex_);
  return protocol_;
}

int VirtualCar::connectedPort() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool VirtualCar::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void VirtualCar::onFrame(std::function<void(const Received&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void VirtualCar::askForPin(std::string pin) {
  std::lock_guard lock(mutex_);
  pin_ = std::move(pin);
}

void VirtualCar::refusePairing() {
  std::lock_guard lock(mutex_);
  refusesPairing_ = true;
}

link::PairingResult VirtualCar::pairWith(const std::string& pin) {
  std::lock_guard lock(mutex_);
  if (!on_) return link::PairingResult::NoAnswer;
  if (refusesPairing_) return link::PairingResult::PinRefused;
  // A wrong PIN leaves paired_ as it was, so an earlier bond survives a failed attempt.
  if (pin_ && *pin_ != pin) return link::PairingResult::PinRefused;
  paired_ = true;
  return link::PairingResult::Paired;
}

bool VirtualCar::paired() const {
  std::lock_guard lock(mutex_);
  return paired_;
}

bool VirtualCar::refusesUnpaired() const {
  std::lock_guard lock(mutex_);
  return pin_.has_value() && !paired_;
}

bool VirtualCar::acceptConnect(link::Protocol protocol, int port) {
  // These checks come before the lock because refusesUnpaired() takes the same mutex. With the
  // serial port on channel 6, RFCOMM 6 returns true, L2CAP 1 returns false and RFCOMM 1 is
  // refused.
  if (refusesUnpaired()) throw link::RadioError("[Errno 13] Permission denied");
  const bool serial = protocol == link::Protocol::Rfcomm && port == serialChannel();
  const bool sdpServer = protocol == link::Protocol::L2cap && port == 1;
  if (!serial && !sdpServer) throw link::RadioError("[Errno 111] Connection refused");
  std::lock_guard lock(mutex_);
  protocol_ = protocol;
  port_ = port;
  closed_ = false;
  return serial;
}

void VirtualCar::receive(double time, std::string_view frame) {
  std::function<void(const Received&)> listener;
  Received item{time, std::string(frame)};
  {
    std::lock_guard lock(mutex_);
    received_.push_back(item);
    // The listener is copied here and called after the lock is released, so it may query the car
    // or replace itself without a deadlock.
    listener = listener_;
  }
  if (listener) listener(item);
}

void VirtualCar::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

VirtualCar& VirtualRadio::addCar(std::string name, std::string address,
                                 std::vector<link::ServiceRecord> services) {
  // Copies the name and address before the next statement moves them away; the other order could
  // list a device with empty strings.
  devices_.push_back(link::FoundDevice{address, name});
  // Each car has its own allocation, so references and pointers to it stay valid as the vector
  // grows.
  cars_.push_back(
      std::make_unique<VirtualCar>(std::move(name), std::move(address), std::move(services)));
  return *cars_.back();
}

void VirtualRadio::addDevice(std::string name, std::string address) {
  devices_.push_back(link::FoundDevice{std::move(address), std::move(name)});
}

VirtualCar* VirtualRadio::car(const std::string& name) {
  for (auto& car : cars_)
    if (car->name() == name) return car.get();
  return nullptr;
}

VirtualCar* VirtualRadio::carAt(const std::string& address) {
  for (auto& car : cars_)
    if (car->address() == address) return car.get();
  return nullptr;
}

std::vector<link::FoundDevice> VirtualRadio::inquire() {
  // Counted before the failure check, so failed inquiries count too.
  ++inquiries_;
  if (failure_) throw link::RadioError(*failure_);
  return devices_;
}

std::vector<link::ServiceRecord> VirtualRadio::findServices(const std::string& address) {
  if (failure_) throw link::RadioError(*failure_);
  VirtualCar* car = carAt(address);
  if (car != nullptr && car->refusesUnpaired())
    throw link::RadioError("SDP search of " + address + " failed: [Errno 52] Invalid exchange");
  // An address without a car has no services, which is an empty list and not an error.
  return car != nullptr ? car->services() : std::vector<link::ServiceRecord>{};
}

std::unique_ptr<link::Socket> VirtualRadio::openSocket(link::Protocol protocol) {
  if (failure_) throw link::RadioError(*failure_);
  return std::make_unique<VirtualSocket>(*this, clock_, protocol);
}

link::Bond VirtualRadio::bond(const std::string& address) {
  if (!pairingService_) return link::Bond::NoService;
  VirtualCar* car = carAt(address);
  return car != nullptr && car->paired() ? link::Bond::Paired : link::Bond::NotPaired;
}

link::Pairing VirtualRadio::pair(const std::string& address, const std::string& pin) {
  if (!pairingService_) return {link::PairingResult::NoService, "bluetoothd does not run"};
  // Attempts on unknown addresses count as well, but none do while the pairing service is absent.
  ++pairings_;
  pinsOffered_.push_back(pin);
  VirtualCar* car = carAt(address);
  if (car == nullptr) return {link::PairingResult::NoAnswer, "Page Timeout"};
  link::PairingResult result = car->pairWith(pin);
  return {result, result == link::PairingResult::Paired ? "" : "Authentication Failed"};
}

std::vector<link::FoundDevice> VirtualRadio::pairedCars() {
  if (!pairingService_) throw link::RadioError("bluetoothd does not run on the system bus");
  std::vector<link::FoundDevice> paired;
  // A car that is switched off is still listed, since its bond does not depend on power.
  for (const auto& car : cars_)
    if (car->paired()) paired.push_back(link::FoundDevice{car->address(), car->name()});
  return paired;
}

link::ServiceRecord serialPortService(const std::string& address, int channel) {
  return link::ServiceRecord{"SerialPort", address, "RFCOMM", channel};
}

}  // namespace tarvelo::sim
