#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "dbus/system_bus.h"

namespace tarvelo {

// An agent: an object of the program's own on the system bus that one service calls back while
// the program waits on the bus (bluetoothd for a pairing's PIN, NetworkManager for a Wi-Fi key).
// Its interface comes from introspection XML. Only the service may ask it: calls from any other
// sender are refused. The agent is unregistered and withdrawn when it goes, or on withdraw().
class BusAgent {
 public:
  using Answer = std::function<void(std::string_view method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation)>;

  // The service's agent manager: where the agent is registered and unregistered.
  struct Manager {
    const char* service;
    const char* path;
    const char* interface;
  };

  BusAgent(SystemBus& bus, const char* introspectionXml, std::string path, Answer answer);
  ~BusAgent();
  BusAgent(const BusAgent&) = delete;
  BusAgent& operator=(const BusAgent&) = delete;

  // Exports the agent's object, answering calls from `asker` (a unique name) alone; others get
  // the D-Bus error `refusedName` with `refusedText`. False, with the bus's error, when the
  // object cannot be exported.
  bool offer(std::string asker, const char* refusedName, const char* refusedText, Error& error);

  // Registers the agent with the manager (`method` with `parameters`); when it goes, the manager
  // is told with `unregisterMethod` and the parameters `unregisterParameters` makes, within
  // unregisterTimeoutMs, its answer ignored. False, with the service's error, when the manager
  // refuses.
  bool registerWith(const Manager& manager, const char* method, GVariant* parameters, int timeoutMs,
                    const char* unregisterMethod, std::function<GVariant*()> unregisterParameters,
                    int unregisterTimeoutMs, Error& error);

  // Unregisters the agent and withdraws its object; harmless when neither was done.
  void withdraw() noexcept;

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data);

  SystemBus& bus_;
  GDBusNodeInfo* node_ = nullptr;
  std::string path_;
  Answer answer_;
  std::string asker_;
  const char* refusedName_ = nullptr;
  const char* refusedText_ = nullptr;
  guint object_ = 0;  // the exported object; 0 when there is none
  // The manager knows the agent: how to tell it that the agent goes.
  bool registered_ = false;
  Manager manager_{};
  const char* unregisterMethod_ = nullptr;
  std::function<GVariant*()> unregisterParameters_;
  int unregisterTimeoutMs_ = -1;
};

}  // namespace tarvelo
