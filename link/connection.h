#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/system.h"
#include "core/task_loop.h"
#include "link/radio.h"

namespace tarvelo::link {

// The one link to the car, created at start-up and shared by every control task.
class Connection {
 public:
  explicit Connection(System& system) : system_(system) {}

  std::unique_ptr<Socket> client;
  std::string deviceAttr;
  std::optional<std::string> connected_device;
  bool selected = false;
  bool connected = false;
  bool connectIndicate = false;

  // The link as the other tasks test it before each cycle.
  bool ready() const { return client && connected && connectIndicate; }

  Task manager();
  Task select_device();
  Task connect();
  Task cleanup();
  void on_disconnect();
  void stop();
  // One write of the frame on client. Throws RadioError (or std::logic_error with no client).
  void send(std::string_view frame);

 private:
  System& system_;
  bool toldNoPairing_ = false;  // the error stream has said that the car cannot be paired
};

}  // namespace tarvelo::link
