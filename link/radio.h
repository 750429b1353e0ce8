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

// The computer's Bluetooth adapter.
class Radio {
 public:
  virtual ~Radio() = default;
  // Inquiry with remote name lookup, in the order the devices answered. Throws RadioError.
  virtual std::vector<FoundDevice> inquire() = 0;
  // One SDP search for all public services of the address. Throws RadioError.
  virtual std::vector<ServiceRecord> findServices(const std::string& address) = 0;
  // Throws RadioError when no socket can be made.
  virtual std::unique_ptr<Socket> openSocket(Protocol protocol) = 0;
};

}  // namespace tarvelo::link
