// The Wi-Fi join through NetworkManager's D-Bus API, with GDBus's synchronous calls:
// - wirelessInterfaces: Manager.GetDevices, then each device's DeviceType (2 is Wi-Fi) and
//   Interface;
// - disconnect: Device.Disconnect (an idle device answers NotActive, which is no failure);
// - seesNetwork: Device.Wireless.GetAllAccessPoints and each access point's Ssid; requestScan:
//   Device.Wireless.RequestScan;
// - connect: a secret agent of the program's own (AgentManager.Register), then
//   Manager.AddAndActivateConnection2 with the WPA2 personal settings, the key marked as the
//   agent's (psk-flags 1) and left out, and the option persist=volatile, so the profile lives in
//   memory only; NetworkManager then asks the agent (SecretAgent.GetSecrets) for the key of this
//   profile alone. Settings it will not take (a connection error, or a connection the device
//   finds invalid) are a refused profile;
// - isConnected: the device's state changes since the activation began, then its State and
//   ActiveConnection; isStillJoining likewise, for the states from the activation's start to the
//   address (association, the key, DHCP);
// - forgetKey: AgentManager.Unregister, and the agent's object goes.
//
// Every call waits for its answer by running the connection's own main context, and so do the
// join's waits (waitUntil), so that the agent answers NetworkManager whenever it asks; the
// program has no other main loop.
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/bus_agent.h"
#include "dbus/system_bus.h"
#include "vision/network_manager_wifi.h"
#include "vision/wifi_join.h"

namespace tarvelo::vision {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kNotActiveError = "org.freedesktop.NetworkManager.Device.NotActive";
// NetworkManager's errors about a connection's settings (a property out of range, a missing
// setting) all have this prefix; a device answers a profile it cannot use with the second.
constexpr std::string_view kConnectionErrors =
    "org.freedesktop.NetworkManager.Settings.Connection.";
constexpr const char* kInvalidConnectionError =
    "org.freedesktop.NetworkManager.Device.InvalidConnection";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr guint32 kDeviceTypeWifi = 2;
constexpr guint32 kDeviceStatePrepare = 40;      // the activation begun; association to come
constexpr guint32 kDeviceStateSecondaries = 90;  // the address checked; before activated
constexpr guint32 kDeviceStateActivated = 100;
constexpr guint32 kDeviceStateFailed = 120;

// The secret agent: NetworkManager asks it for the key of the profile it was registered for.
constexpr const char* kAgentManagerPath = "/org/freedesktop/NetworkManager/AgentManager";
constexpr const char* kAgentManagerInterface = "org.freedesktop.NetworkManager.AgentManager";
constexpr const char* kAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";
constexpr const char* kAgentIdentifier = "org.tarvelo.wifi";
constexpr std::string_view kSecuritySetting = "802-11-wireless-security";
constexpr guint32 kSecretAgentOwned = 1;      // psk-flags: an agent holds the key
constexpr guint32 kGetSecretsRequestNew = 2;  // the key handed over was refused; a new one is asked
constexpr const char* kAgentPermissionDenied =
    "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied";
constexpr const char* kAgentNoSecrets = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
constexpr const char* kAgentUserCanceled =
    "org.freedesktop.NetworkManager.SecretAgent.UserCanceled";
// How long forgetting the agent may wait for NetworkManager: it runs on every way out of a join,
// an interrupted one too.
constexpr int kUnregisterTimeoutMs = 2000;
// How often a wait lets the agent answer: NetworkManager waits for the key, and the activation
// with it.
constexpr double kServeInterval = 0.05;

constexpr const char* kAgentIntrospection = R"(<node>
  <interface name="org.freedesktop.NetworkManager.SecretAgent">
    <method name="GetSecrets">
      <arg name="connection" type="a{sa{sv}}" direction="in"/>
      <arg name="connection_path" type="o" direction="in"/>
      <arg name="setting_name" type="s" direction="in"/>
      <arg name="hints" type="as" direction="in"/>
      <arg name="flags" type="u" direction="in"/>
      <arg name="secrets" type="a{sa{sv}}" direction="out"/>
    </method>
    <method name="CancelGetSecrets">
      <arg name="connection_path" type="o" direction="in"/>
      <arg name="setting_name" type="s" direction="in"/>
    </method>
    <method name="SaveSecrets">
      <arg name="connection" type="a{sa{sv}}" direction="in"/>
      <arg name="connection_path" type="o" direction="in"/>
    </method>
    <method name="DeleteSecrets">
      <arg name="connection" type="a{sa{sv}}" direction="in"/>
      <arg name="connection_path" type="o" direction="in"/>
    </method>
  </interface>
</node>)";

WifiError failure(const std::string& what, const GError* error) {
  return WifiError("NetworkManager: " + what + ": " + (error ? error->message : "no answer"));
}

// A string array value, as NetworkManager's settings take lists.
GVariant* stringList(const std::vector<std::string>& items) {
  std::vector<const gchar*> texts;
  for (const std::string& item : items) texts.push_back(item.c_str());
  return g_variant_new_strv(texts.data(), static_cast<gssize>(texts.size()));
}

// The settings of the profile, in NetworkManager's terms: a Wi-Fi connection named after the
// network with the given identity, WPA2 (proto rsn) with a pre-shared key that the agent holds
// (the key itself is not among them), open authentication, CCMP for this computer's own traffic
// and CCMP or TKIP for the access point's broadcasts.
GVariant* profileSettings(const WifiProfile& profile, const std::string& uuid) {
  GVariantBuilder connection;
  g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string("802-11-wireless"));
  // The name is text where the network's name is bytes: whatever is not UTF-8 in it is shown
  // as replacement characters.
  gchar* id = g_utf8_make_valid(profile.ssid.data(), static_cast<gssize>(profile.ssid.size()));
  g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_take_string(id));
  g_variant_builder_add(&connection, "{sv}", "uuid", g_variant_new_string(uuid.c_str()));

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
  g_variant_builder_add(&security, "{sv}", "psk-flags", g_variant_new_uint32(kSecretAgentOwned));

  GVariantBuilder settings;
  g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&settings, "{sa{sv}}", "connection", &connection);
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &wireless);
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);
  return g_variant_builder_end(&settings);
}

// The key as NetworkManager takes it from an agent: the setting with the key alone.
GVariant* keySecrets(const std::string& key) {
  GVariantBuilder security;
  g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(key.c_str()));
  GVariantBuilder secrets;
  g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&secrets, "{sa{sv}}", std::string(kSecuritySetting).c_str(), &security);
  return g_variant_builder_end(&secrets);
}

// The connection's identity among settings NetworkManager sends; empty when there is none.
std::string connectionUuid(GVariant* settings) {
  Variant connection(g_variant_lookup_value(settings, "connection", G_VARIANT_TYPE("a{sv}")));
  if (!connection) return {};
  Variant uuid(g_variant_lookup_value(connection.get(), "uuid", G_VARIANT_TYPE_STRING));
  if (!uuid) return {};
  return g_variant_get_string(uuid.get(), nullptr);
}

void wipe(std::string& secret) {
  ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

GVariant* volatileOption() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "persist", g_variant_new_string("volatile"));
  return g_variant_builder_end(&options);
}

}  // namespace

struct NetworkManagerWifi::Bus {
  SystemBus bus;
  // Everything that comes in on the bus is taken while a call waits for its answer or the join
  // waits: the device's state changes, kept until the status is read, and the agent's requests.
  guint subscription = 0;
  std::string watchedDevice;
  std::vector<std::pair<std::string, std::string>> devices;  // interface name, object path
  std::string activeConnection;  // the activation that the last connect started
  std::vector<guint32> states;   // the watched device's states since that activation began

  // The secret agent, while a join hands its key over: exported and registered with
  // NetworkManager, whose unique name on the bus is the only asker it answers.
  BusAgent agent;
  std::string profileUuid;  // the identity of the profile whose key the agent hands over
  std::string profilePath;  // its object path, once NetworkManager has named it
  std::string key;

  Bus() try
      : bus(),
        agent(bus, kAgentIntrospection, kAgentPath,
              [this](std::string_view method, GVariant* parameters,
                     GDBusMethodInvocation* invocation) {
                answerAgentCall(method, parameters, invocation);
              }) {
  } catch (const BusError& error) {
    throw WifiError("NetworkManager: " + std::string(error.what()));
  }

  ~Bus() {
    forgetAgent();
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
    bus.drain();
  }

  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Variant tryCallOn(const char* service, const std::string& path, const char* interface,
                    const char* method, GVariant* parameters, const GVariantType* replyType,
                    Error& error, int timeoutMs = -1) {
    return bus.tryCall(service, path, interface, method, parameters, replyType, error, timeoutMs);
  }

  Variant tryCall(const std::string& path, const char* interface, const char* method,
                  GVariant* parameters, const GVariantType* replyType, Error& error,
                  int timeoutMs = -1) {
    return tryCallOn(kService, path, interface, method, parameters, replyType, error, timeoutMs);
  }

  Variant call(const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* replyType, const std::string& what) {
    Error error;
    Variant reply = tryCall(path, interface, method, parameters, replyType, error);
    if (!reply) throw failure(what, error.get());
    return reply;
  }

  Variant property(const std::string& path, const char* interface, const char* name, Error& error) {
    return bus.property(kService, path, interface, name, error);
  }

  Variant deviceProperty(const std::string& path, const char* name) {
    Error error;
    Variant value = property(path, kDeviceInterface, name, error);
    if (!value) throw failure(std::string("reading the device's ") + name, error.get());
    return value;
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
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
      g_main_context_push_thread_default(bus.context());
      subscription = g_dbus_connection_signal_subscribe(
          bus.connection(), nullptr, kDeviceInterface, "StateChanged", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Bus::onStateChanged, this, nullptr);
      g_main_context_pop_thread_default(bus.context());
      watchedDevice = path;
    }
    bus.drain();
    states.clear();
  }

  // The agent answers NetworkManager alone (BusAgent sees to that), and only for the profile of
  // this join.
  void answerAgentCall(std::string_view method, GVariant* parameters,
                       GDBusMethodInvocation* invocation) {
    if (method != "GetSecrets") {
      // Nothing is ever saved, so there is nothing to save or delete; a request that
      // NetworkManager gives up on has been answered already.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariant* settings = nullptr;
    const gchar* path = nullptr;
    const gchar* settingName = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(@a{sa{sv}}&o&sasu)", &settings, &path, &settingName, nullptr,
                  &flags);
    Variant held(settings);
    bool thisProfile = !key.empty() && connectionUuid(settings) == profileUuid &&
                       (profilePath.empty() || profilePath == path) &&
                       settingName == kSecuritySetting;
    if (!thisProfile) {
      g_dbus_method_invocation_return_dbus_error(invocation, kAgentNoSecrets,
                                                 "This agent holds no key for that connection");
      return;
    }
    if ((flags & kGetSecretsRequestNew) != 0) {
      // The network refused the key, and the user typed no other. Cancelled rather than "no
      // secrets", so that NetworkManager gives up at once instead of asking another agent (a
      // desktop's, which would pop up a password dialog) or asking again.
      g_dbus_method_invocation_return_dbus_error(invocation, kAgentUserCanceled,
                                                 "The network refused the key");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a{sa{sv}})", keySecrets(key)));
  }

  // NetworkManager's unique name: the agent's requests must come from it.
  std::string serviceOwner() {
    std::string name = bus.owner(kService);
    if (name.empty())
      throw WifiError("NetworkManager: finding NetworkManager on the bus: no answer");
    return name;
  }

  // Exports the agent and registers it with NetworkManager, to hand over the key of the profile
  // with this identity.
  void startAgent(const std::string& profileKey, const std::string& uuid) {
    forgetAgent();
    std::string managerName = serviceOwner();
    Error exported;
    if (!agent.offer(std::move(managerName), kAgentPermissionDenied,
                     "Only NetworkManager may ask this agent", exported))
      throw failure("offering the key's agent", exported.get());
    key = profileKey;
    profileUuid = uuid;
    profilePath.clear();
    Error error;
    if (!agent.registerWith({kService, kAgentManagerPath, kAgentManagerInterface}, "Register",
                            g_variant_new("(s)", kAgentIdentifier), -1, "Unregister", nullptr,
                            kUnregisterTimeoutMs, error)) {
      forgetAgent();
      throw failure("registering the key's agent", error.get());
    }
  }

  // The agent goes: NetworkManager is told, the object is withdrawn and the key wiped. Errors
  // are of no matter here: NetworkManager forgets an agent whose connection closes anyway.
  void forgetAgent() noexcept {
    agent.withdraw();
    wipe(key);
    profileUuid.clear();
    profilePath.clear();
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

bool NetworkManagerWifi::seesNetwork(const std::string& interfaceName, const std::string& ssid) {
  Bus& nm = bus();
  Variant reply = nm.call(nm.devicePath(interfaceName), kWirelessInterface, "GetAllAccessPoints",
                          nullptr, G_VARIANT_TYPE("(ao)"), "listing the networks in reach");
  std::vector<std::string> accessPoints;
  GVariantIter* iterator = nullptr;
  g_variant_get(reply.get(), "(ao)", &iterator);
  const gchar* path = nullptr;
  while (g_variant_iter_next(iterator, "&o", &path)) accessPoints.emplace_back(path);
  g_variant_iter_free(iterator);
  for (const std::string& accessPoint : accessPoints) {
    // An access point that went out of reach since the list was read is simply not there.
    Error gone;
    Variant name = nm.property(accessPoint, kAccessPointInterface, "Ssid", gone);
    if (!name || !g_variant_is_of_type(name.get(), G_VARIANT_TYPE_BYTESTRING)) continue;
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(name.get(), &size, 1);
    if (size == ssid.size() &&
        std::equal(ssid.begin(), ssid.end(), static_cast<const char*>(bytes)))
      return true;
  }
  return false;
}

bool NetworkManagerWifi::requestScan(const std::string& interfaceName) {
  Bus& nm = bus();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  Error refused;
  // NetworkManager refuses a scan while it is busy with one of its own (NotAllowed), whose
  // results come all the same.
  return static_cast<bool>(nm.tryCall(nm.devicePath(interfaceName), kWirelessInterface,
                                      "RequestScan", g_variant_new("(a{sv})", &options), nullptr,
                                      refused));
}

void NetworkManagerWifi::waitUntil(Clock& clock, double time) {
  Bus& nm = bus();
  while (clock.now() < time) {
    nm.bus.drain();
    clock.sleepUntil(std::min(time, clock.now() + kServeInterval));
  }
  nm.bus.drain();
}

void NetworkManagerWifi::connect(const std::string& interfaceName, const WifiProfile& profile) {
  // The key travels as D-Bus text, which must be UTF-8 without NUL bytes; anything else would
  // leave the profile without its key.
  if (!g_utf8_validate_len(profile.key.data(), profile.key.size(), nullptr))
    throw WifiProfileRefused("the password is not UTF-8 text and cannot be handed over");
  // NetworkManager judges the key only once it has it, when the activation is under way; a key
  // that WPA cannot use is refused here, in its words, as it refused such a key in a profile.
  if (!isWpaKey(profile.key))
    throw WifiProfileRefused("802-11-wireless-security.psk: property is invalid");
  Bus& nm = bus();
  std::string device = nm.devicePath(interfaceName);
  nm.watch(device);
  nm.activeConnection.clear();
  gchar* uuid = g_uuid_string_random();
  std::string profileUuid(uuid);
  g_free(uuid);
  nm.startAgent(profile.key, profileUuid);
  Error error;
  Variant reply =
      nm.tryCall(kManagerPath, kManagerInterface, "AddAndActivateConnection2",
                 g_variant_new("(@a{sa{sv}}oo@a{sv})", profileSettings(profile, profileUuid),
                               device.c_str(), "/", volatileOption()),
                 G_VARIANT_TYPE("(ooa{sv})"), error);
  if (!reply) {
    std::string name = remoteErrorName(error.get());
    if (name.starts_with(kConnectionErrors) || name == kInvalidConnectionError)
      throw WifiProfileRefused(serviceMessage(error.get()));
    throw failure("connecting " + interfaceName, error.get());
  }
  const gchar* path = nullptr;
  const gchar* active = nullptr;
  g_variant_get(reply.get(), "(&o&o@a{sv})", &path, &active, nullptr);
  nm.profilePath = path;
  nm.activeConnection = active;
}

void NetworkManagerWifi::forgetKey() noexcept {
  if (bus_) bus_->forgetAgent();
}

// NetworkManager shows a failed activation only for a moment (failed, then disconnected), and may
// then bring the device up again on another saved network, so the status is the device's story
// since the activation began: no failure on the way, and the device on this activation now. Its
// state then; 0 otherwise. The story is read last: the changes that came before the answers are
// in it.
unsigned NetworkManagerWifi::activationState(const std::string& interfaceName) {
  Bus& nm = bus();
  std::string device = nm.devicePath(interfaceName);
  if (device != nm.watchedDevice || nm.activeConnection.empty()) return 0;
  bool onThisActivation = nm.deviceText(device, "ActiveConnection") == nm.activeConnection;
  guint32 state = nm.deviceNumber(device, "State");
  nm.bus.drain();
  for (guint32 change : nm.states)
    if (change == kDeviceStateFailed) return 0;
  return onThisActivation ? state : 0;
}

bool NetworkManagerWifi::isStillJoining(const std::string& interfaceName) {
  guint32 state = activationState(interfaceName);
  return state >= kDeviceStatePrepare && state <= kDeviceStateSecondaries;
}

bool NetworkManagerWifi::isConnected(const std::string& interfaceName) {
  return activationState(interfaceName) == kDeviceStateActivated;
}

}  // namespace tarvelo::vision
