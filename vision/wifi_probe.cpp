#include "vision/wifi_probe.h"

#include <gio/gio.h>

namespace tarvelo::vision {
namespace {

constexpr int kBusAnswerMilliseconds = 2000;

std::string describe(GError* error) {
  std::string text = error != nullptr ? error->message : "no answer";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> networkManagerMissing(int timeoutMilliseconds) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) return "no system bus: " + describe(error);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) return "the system bus cannot be reached: " + describe(error);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.NetworkManager"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMilliseconds, nullptr, &error);
  std::optional<std::string> missing;
  if (reply == nullptr) {
    missing = "the system bus does not answer: " + describe(error);
  } else {
    gboolean running = FALSE;
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
    if (!running) missing = "NetworkManager does not run on the system bus";
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return missing;
}

std::vector<std::string> RunningNetworkManager::wirelessInterfaces() {
  if (auto missing = networkManagerMissing(kBusAnswerMilliseconds)) throw WifiError(*missing);
  return manager_.wirelessInterfaces();
}

}  // namespace tarvelo::vision
