#pragma once

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvelo {

struct VariantRelease {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantRelease>;

struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorRelease>;

// The system bus cannot be reached at all (no bus daemon, no permission).
struct BusError : std::runtime_error {
  enum class Cause {
    NoAddress,    // no system bus is known to this process
    Unreachable,  // its address is known, but it does not accept the connection
  };
  BusError(Cause why, const std::string& what, std::string busWords)
      : std::runtime_error(what), cause(why), detail(std::move(busWords)) {}
  Cause cause;
  std::string detail;  // GDBus's own description
};

// The D-Bus name of an error a service answered with ("org.bluez.Error.Failed"); empty for an
// error of the bus itself.
std::string remoteErrorName(const GError* error);
// The service's own words, without GDBus's prefix naming the error.
std::string serviceMessage(const GError* error);

// A connection of the program's own to the system bus, rather than the process-wide shared one:
// it closes with this object and never ends the process when the bus goes away. Everything that
// comes in on it (answers, signals, calls to an exported object) is taken in its own main
// context, which runs only while a call waits for its answer or a wait drains it: the program
// has no other main loop.
class SystemBus {
 public:
  SystemBus();  // throws BusError
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  GMainContext* context() const { return context_; }

  // One method call; nothing, with the error, when it fails. While it waits for the answer,
  // what comes in meanwhile is handled: a service may call an exported object (an agent) before
  // it answers.
  Variant tryCall(const char* service, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const GVariantType* replyType,
                  Error& error, int timeoutMs = -1);
  // A property's value through org.freedesktop.DBus.Properties.Get; nothing when it fails.
  Variant property(const char* service, const std::string& path, const char* interface,
                   const char* name, Error& error);
  // The unique name that owns a well-known one; empty when nobody owns it (the service does not
  // run) or the bus did not answer within the time-out.
  std::string owner(const char* name, int timeoutMs = -1);
  // Exports an object with the interface in its main context; 0 when it cannot.
  guint exportObject(const std::string& path, GDBusInterfaceInfo* interface,
                     const GDBusInterfaceVTable& vtable, void* data, Error& error);
  // Handles whatever has come in, without waiting.
  void drain();

 private:
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
};

}  // namespace tarvelo
