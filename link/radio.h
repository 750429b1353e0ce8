#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::link {

// A failure of the radio or of a socket, with the system's description of it.
struct RadioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FoundDevice {
  std::string address;  // "01:23:45:67:89:AB"
  std::string name;
};

struct ServiceRecord {
  std::string name;
  std::string host;
  std::string protocol;  // "RFCOMM", "L2CAP", or what the record says
  int port = 0;
  bool operator==(const ServiceRecord&) const = default;
};

enum class Protocol { Rfcomm, L2cap };

// A Bluetooth client socket: created, connected, written and closed, blocking, never read.
class Socket {
 public:
  virtual ~Socket() = default;
  virtual Protocol protocol() const = 0;
  // Connects to the address on RFCOMM channel or L2CAP PSM `port`. Throws RadioError.
  virtual void connect(const std::string& address, int port) = 0;
  // One write of the bytes. Throws RadioError. May be called from another thread while the
  // main thread is paused (the stop frame sent when the program is interrupted).
  virtual void send(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// One Bluetooth adapter of the computer as the stack reports it.
struct Adapter {
  std::string name;          // "hci0"
  std::string address;       // "01:23:45:67:89:AB"; all zeros when it has never been powered
  bool softBlocked = false;  // rfkill: blocked by software ("rfkill block", an airplane mode)
  bool hardBlocked = false;  // rfkill: blocked by a switch or key of the computer
  bool powered = false;      // up: the adapter the program uses is the first powered one
};

// The computer's Bluetooth adapter, through the kernel's Bluetooth stack: the link to the car.
class Radio {
 public:
  virtual ~Radio() = default;
  // The adapters the stack knows, in its numbering, without touching any of them: for a check
  // of the set-up before a run. Empty when there is none. Throws RadioError when the stack
  // itself cannot be asked (a kernel without Bluetooth).
  virtual std::vector<Adapter> adapters() = 0;
  // Inquiry with remote name lookup, in the order the devices answered. Throws RadioError.
  virtual std::vector<FoundDevice> inquire() = 0;
  // One SDP search for all public services of the address. Throws RadioError.
  virtual std::vector<ServiceRecord> findServices(const std::string& address) = 0;
  // Throws RadioError when no socket can be made.
  virtual std::unique_ptr<Socket> openSocket(Protocol protocol) = 0;
};

}  // namespace tarvelo::link
