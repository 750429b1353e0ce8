// The Wi-Fi join through NetworkManager's D-Bus API, with GDBus's synchronous calls:
// - wirelessInterfaces: Manager.GetDevices, then each device's DeviceType (2 is Wi-Fi) and
//   Interface;
// - disconnect: Device.Disconnect (an idle device answers NotActive, which is no failure);
// - connect: Manager.AddAndActivateConnection2 with the WPA2 personal settings and the option
//   persist=volatile, so the profile lives in memory only and its key never reaches the disk;
//   settings it will not take (a connection error, or a connection the device finds invalid)
//   are a refused profile;
// - isConnected: the device's state changes since the activation began, then its State and
//   ActiveConnection; isGettingAddress likewise, for the states between the key and the address.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vision/wifi.h"

namespace tarvelo::vision {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kNotActiveError = "org.freedesktop.NetworkManager.Device.NotActive";
// NetworkManager's errors about a connection's settings (a property out of range, a missing
// setting) all have this prefix; a device answers a profile it cannot use with the second.
constexpr std::string_view kConnectionErrors =
    "org.freedesktop.NetworkManager.Settings.Connection.";
constexpr const char* kInvalidConnectionError =
    "org.freedesktop.NetworkManager.Device.InvalidConnection";
constexpr guint32 kDeviceTypeWifi = 2;
constexpr guint32 kDeviceStateIpConfig = 70;     // the key taken; DHCP under way
constexpr guint32 kDeviceStateSecondaries = 90;  // the address checked; before activated
constexpr guint32 kDeviceStateActivated = 100;
constexpr guint32 kDeviceStateFailed = 120;

struct VariantRelease {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantRelease>;

struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorRelease>;

std::string remoteErrorName(const GError* error) {
  gchar* name = g_dbus_error_get_remote_error(error);
  if (name == nullptr) return {};
  std::string result(name);
  g_free(name);
  return result;
}

WifiError failure(const std::string& what, const GError* error) {
  return WifiError("NetworkManager: " + what + ": " + (error ? error->message : "no answer"));
}

// NetworkManager's own words, without GDBus's prefix naming the error.
std::string serviceMessage(const GError* error) {
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string message = copy->message;
  g_error_free(copy);
  return message;
}

void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// A string array value, as NetworkManager's settings take lists.
GVariant* stringList(const std::vector<std::string>& items) {
  std::vector<const gchar*> texts;
  for (const std::string& item : items) texts.push_back(item.c_str());
  return g_variant_new_strv(texts.data(), static_cast<gssize>(texts.size()));
}

// The settings of the profile, in NetworkManager's terms: a Wi-Fi connection named after the
// network, WPA2 (proto rsn) with a pre-shared key, open authentication, CCMP for this computer's
// own traffic and CCMP or TKIP for the access point's broadcasts.
GVariant* profileSettings(const WifiProfile& profile) {
  GVariantBuilder connection;
  g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string("802-11-wireless"));
  // The name is text where the network's name is bytes: whatever is not UTF-8 in it is shown
  // as replacement characters.
  gchar* id = g_utf8_make_valid(profile.ssid.data(), static_cast<gssize>(profile.ssid.size()));
  g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_take_string(id));

  GVariantBuilder wireless;
  g_variant_builder_init(&wireless, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(
      &wireless, "{sv}", "ssid",
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, profile.ssid.data(), profile.ssid.size(), 1));

  GVariantBuilder security;
  g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&security, "{sv}", "key-mgmt",
                        g_variant_new_string(profile.keyManagement.c_str()));
  g_variant_builder_add(&security, "{sv}", "auth-alg",
                        g_variant_new_string(profile.authenticationAlgorithm.c_str()));
  g_variant_builder_add(&security, "{sv}", "proto", stringList({"rsn"}));
  g_variant_builder_add(&security, "{sv}", "pairwise", stringList({profile.cipher}));
  g_variant_builder_add(&security, "{sv}", "group", stringList(profile.groupCiphers));
  g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(profile.key.c_str()));

  GVariantBuilder settings;
  g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&settings, "{sa{sv}}", "connection", &connection);
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &wireless);
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);
  return g_variant_builder_end(&settings);
}

GVariant* volatileOption() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "persist", g_variant_new_string("volatile"));
  return g_variant_builder_end(&options);
}

}  // namespace

struct NetworkManagerWifi::Bus {
  GDBusConnection* connection = nullptr;
  // The device's state changes queue up here while the join waits, and are taken in when the
  // status is read.
  GMainContext* context = nullptr;
  guint subscription = 0;
  std::string watchedDevice;
  std::vector<std::pair<std::string, std::string>> devices;  // interface name, object path
  std::string activeConnection;  // the activation that the last connect started
  std::vector<guint32> states;   // the watched device's states since that activation began

  Bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) throw failure("no system bus", Error(error).get());
    // A connection of its own rather than the process-wide shared one: it closes with this
    // object and never ends the process when the bus goes away.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr) throw failure("cannot reach the system bus", Error(error).get());
    context = g_main_context_new();
  }

  ~Bus() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
    drain(context);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_unref(context);
  }

  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // One method call; nothing, with the error, when it fails.
  Variant tryCall(const std::string& path, const char* interface, const char* method,
                  GVariant* parameters, const GVariantType* replyType, Error& error) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, kService, path.c_str(), interface,
                                                  method, parameters, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    error.reset(raw);
    return Variant(reply);
  }

  Variant call(const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* replyType, const std::string& what) {
    Error error;
    Variant reply = tryCall(path, interface, method, parameters, replyType, error);
    if (!reply) throw failure(what, error.get());
    return reply;
  }

  Variant deviceProperty(const std::string& path, const char* name) {
    Variant reply =
        call(path, kPropertiesInterface, "Get", g_variant_new("(ss)", kDeviceInterface, name),
             G_VARIANT_TYPE("(v)"), std::string("reading the device's ") + name);
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
  }

  guint32 deviceNumber(const std::string& path, const char* name) {
    Variant value = deviceProperty(path, name);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
      throw WifiError(std::string("NetworkManager: the device's ") + name + " is not a number");
    return g_variant_get_uint32(value.get());
  }

  std::string deviceText(const std::string& path, const char* name) {
    Variant value = deviceProperty(path, name);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
        !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
      throw WifiError(std::string("NetworkManager: the device's ") + name + " is not text");
    return g_variant_get_string(value.get(), nullptr);
  }

  void listDevices() {
    Variant reply = call(kManagerPath, kManagerInterface, "GetDevices", nullptr,
                         G_VARIANT_TYPE("(ao)"), "listing the devices");
    std::vector<std::string> paths;
    GVariantIter* iterator = nullptr;
    g_variant_get(reply.get(), "(ao)", &iterator);
    const gchar* path = nullptr;
    while (g_variant_iter_next(iterator, "&o", &path)) paths.emplace_back(path);
    g_variant_iter_free(iterator);

    devices.clear();
    for (const std::string& device : paths)
      if (deviceNumber(device, "DeviceType") == kDeviceTypeWifi)
        devices.emplace_back(deviceText(device, "Interface"), device);
  }

  std::string devicePath(const std::string& interfaceName) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (const auto& [name, path] : devices)
        if (name == interfaceName) return path;
      if (attempt == 0) listDevices();
    }
    throw WifiError("NetworkManager: no Wi-Fi device " + interfaceName);
  }

  static void onStateChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuu)"))) return;
    guint32 newState = 0, oldState = 0, reason = 0;
    g_variant_get(parameters, "(uuu)", &newState, &oldState, &reason);
    static_cast<Bus*>(data)->states.push_back(newState);
  }

  // From here on the device's state changes are kept, in order, until the status is read. The
  // subscription is made before the activation is asked for, so none is missed.
  void watch(const std::string& path) {
    if (watchedDevice != path) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_main_context_push_thread_default(context);
      subscription = g_dbus_connection_signal_subscribe(
          connection, nullptr, kDeviceInterface, "StateChanged", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Bus::onStateChanged, this, nullptr);
      g_main_context_pop_thread_default(context);
      watchedDevice = path;
    }
    drain(context);
    states.clear();
  }
};

NetworkManagerWifi::NetworkManagerWifi() = default;
NetworkManagerWifi::~NetworkManagerWifi() = default;

NetworkManagerWifi::Bus& NetworkManagerWifi::bus() {
  // Reached only when a network camera's Wi-Fi is joined: a computer without NetworkManager
  // runs fine with a camera of its own.
  if (!bus_) bus_ = std::make_unique<Bus>();
  return *bus_;
}

std::vector<std::string> NetworkManagerWifi::wirelessInterfaces() {
  Bus& nm = bus();
  nm.listDevices();
  std::vector<std::string> names;
  for (const auto& device : nm.devices) names.push_back(device.first);
  return names;
}

void NetworkManagerWifi::disconnect(const std::string& interfaceName) {
  Bus& nm = bus();
  Error error;
  Variant reply = nm.tryCall(nm.devicePath(interfaceName), kDeviceInterface, "Disconnect", nullptr,
                             nullptr, error);
  // A device that is on no network answers NotActive: it is disconnected already.
  if (!reply && remoteErrorName(error.get()) != kNotActiveError)
    throw failure("disconnecting " + interfaceName, error.get());
}

void NetworkManagerWifi::connect(const std::string& interfaceName, const WifiProfile& profile) {
  // The key travels as D-Bus text, which must be UTF-8 without NUL bytes; anything else would
  // leave the profile without its key.
  if (!g_utf8_validate_len(profile.key.data(), profile.key.size(), nullptr))
    throw WifiProfileRefused("the password is not UTF-8 text and cannot be handed over");
  Bus& nm = bus();
  std::string device = nm.devicePath(interfaceName);
  nm.watch(device);
  nm.activeConnection.clear();
  Error error;
  Variant reply = nm.tryCall(kManagerPath, kManagerInterface, "AddAndActivateConnection2",
                             g_variant_new("(@a{sa{sv}}oo@a{sv})", profileSettings(profile),
                                           device.c_str(), "/", volatileOption()),
                             G_VARIANT_TYPE("(ooa{sv})"), error);
  if (!reply) {
    std::string name = remoteErrorName(error.get());
    if (name.starts_with(kConnectionErrors) || name == kInvalidConnectionError)
      throw WifiProfileRefused(serviceMessage(error.get()));
    throw failure("connecting " + interfaceName, error.get());
  }
  const gchar* active = nullptr;
  g_variant_get(reply.get(), "(&o&o@a{sv})", nullptr, &active, nullptr);
  nm.activeConnection = active;
}

// NetworkManager shows a failed activation only for a moment (failed, then disconnected), and may
// then bring the device up again on another saved network, so the status is the device's story
// since the activation began: no failure on the way, and the device on this activation now. Its
// state then; 0 otherwise.
unsigned NetworkManagerWifi::activationState(const std::string& interfaceName) {
  Bus& nm = bus();
  std::string device = nm.devicePath(interfaceName);
  if (device != nm.watchedDevice || nm.activeConnection.empty()) return 0;
  drain(nm.context);
  for (guint32 state : nm.states)
    if (state == kDeviceStateFailed) return 0;
  if (nm.deviceText(device, "ActiveConnection") != nm.activeConnection) return 0;
  return nm.deviceNumber(device, "State");
}

bool NetworkManagerWifi::isGettingAddress(const std::string& interfaceName) {
  guint32 state = activationState(interfaceName);
  return state >= kDeviceStateIpConfig && state <= kDeviceStateSecondaries;
}

bool NetworkManagerWifi::isConnected(const std::string& interfaceName) {
  return activationState(interfaceName) == kDeviceStateActivated;
}

}  // namespace tarvelo::vision
