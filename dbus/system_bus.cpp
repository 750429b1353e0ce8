/*
 * Opens a private connection to the system bus and makes GDBus's asynchronous calls look
 * synchronous. tryCall starts a call and turns the object's own main context until onReply has
 * filled a PendingCall, so exported objects are served on the same thread while it waits; property
 * and owner are built on it. A failed call comes back as an Error for the caller to read, while a
 * connection that cannot be made throws BusError.
 */
#include "dbus/system_bus.h"

namespace tarvelo {
namespace {

struct PendingCall {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// data points at the PendingCall on tryCall's stack, which stays valid because tryCall does not
// return before done is set.
void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  pending->reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &pending->error);
  pending->done = true;
}

}  // namespace

std::string remoteErrorName(const GError* error) {
  gchar* name = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
  if (name == nullptr) return {};
  std::string result(name);
  g_free(name);
  return result;
}

std::string serviceMessage(const GError* error) {
  if (error == nullptr) return "no answer";
  GError* copy = g_error_copy(error);
  // Stripping edits the message in place, so it works on a copy:
  // "GDBus.Error:org.bluez.Error.Failed: Busy" becomes "Busy", and the caller's error can still be
  // given to remoteErrorName.
  g_dbus_error_strip_remote_error(copy);
  std::string message = copy->message;
  g_error_free(copy);
  return message;
}

SystemBus::SystemBus() {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
  if (address == nullptr) {
    std::string detail = Error(raw)->message;
    throw BusError(BusError::Cause::NoAddress, "no system bus: " + detail, detail);
  }
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  // Freed before the check, since a constructor that throws never reaches the destructor.
  g_free(address);
  if (connection_ == nullptr) {
    std::string detail = Error(raw)->message;
    throw BusError(BusError::Cause::Unreachable, "cannot reach the system bus: " + detail, detail);
  }
  context_ = g_main_context_new();
}

SystemBus::~SystemBus() {
  drain();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_context_unref(context_);
}

Variant SystemBus::tryCall(const char* service, const std::string& path, const char* interface,
                           const char* method, GVariant* parameters, const GVariantType* replyType,
                           Error& error, int timeoutMs) {
  PendingCall pending;
  // GDBus delivers the answer to the context that is the thread's default when the call starts, so
  // the push must come first; otherwise the loop below would wait on a context that never receives
  // it.
  g_main_context_push_thread_default(context_);
  g_dbus_connection_call(connection_, service, path.c_str(), interface, method, parameters,
                         replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &onReply,
                         &pending);
  while (!pending.done) g_main_context_iteration(context_, TRUE);
  g_main_context_pop_thread_default(context_);
  error.reset(pending.error);
  return Variant(pending.reply);
}

Variant SystemBus::property(const char* service, const std::string& path, const char* interface,
                            const char* name, Error& error) {
  Variant reply = tryCall(service, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), error);
  if (!reply) return reply;
  GVariant* value = nullptr;
  // Reading "v" gives a new reference to the inner value, so it outlives the reply it came in.
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

std::string SystemBus::owner(const char* name, int timeoutMs) {
  Error error;
  Variant reply =
      tryCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), error, timeoutMs);
  if (!reply) return {};
  const gchar* unique = nullptr;
  g_variant_get(reply.get(), "(&s)", &unique);
  return unique;
}

guint SystemBus::exportObject(const std::string& path, GDBusInterfaceInfo* interface,
                              const GDBusInterfaceVTable& vtable, void* data, Error& error) {
  GError* raw = nullptr;
  g_main_context_push_thread_default(context_);
  // No free function is given, so data stays the caller's and must outlive the registration.
  guint id = g_dbus_connection_register_object(connection_, path.c_str(), interface, &vtable, data,
                                               nullptr, &raw);
  g_main_context_pop_thread_default(context_);
  error.reset(raw);
  return id;
}

void SystemBus::drain() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

}  // namespace tarvelo
