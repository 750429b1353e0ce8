/*
 * Finds out whether NetworkManager is running before anything is asked of it, and lists wireless
 * interfaces only once such a check has passed. A reason text means failure and an empty optional
 * means success.
 */
#include "vision/wifi_probe.h"

#include <memory>

#include "dbus/system_bus.h"

namespace tarvelo::vision {

std::optional<std::string> networkManagerMissing(int timeoutMilliseconds) {
  std::unique_ptr<SystemBus> bus;
  try {
    bus = std::make_unique<SystemBus>();
  } catch (const BusError& error) {
    if (error.cause == BusError::Cause::NoAddress) return "no system bus: " + error.detail;
    return "the system bus cannot be reached: " + error.detail;
  }
  Error error;
  Variant reply =
      bus->tryCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                   G_VARIANT_TYPE("(b)"), error, timeoutMilliseconds);
  if (!reply)
    return "the system bus does not answer: " +
           std::string(error != nullptr ? error->message : "no answer");
  // GVariant writes a "b" as a gboolean, which is int-sized; a C++ bool here would be overrun.
  gboolean running = FALSE;
  g_variant_get(reply.get(), "(b)", &running);
  if (!running) return "NetworkManager does not run on the system bus";
  return std::nullopt;
}

std::vector<std::string> interfacesIfRunning(WifiService& wifi, const WifiServiceMissing& missing) {
  // An empty std::function throws when called, so it is tested first.
  if (missing)
    if (std::optional<std::string> why = missing()) throw WifiError(*why);
  return wifi.wirelessInterfaces();
}

}  // namespace tarvelo::vision
