/*
 * Pairs with a car through bluetoothd on the system bus, and reports which bonds exist. Each
 * operation opens its own connection with reachBluez and closes it on return. Pairing runs in a
 * fixed order: find the device object (by discovery if need be), register an Agent, call Pair,
 * withdraw the Agent, then mark the device trusted. The PIN travels the other way: bluetoothd asks
 * the Agent for it while tryCall is still waiting for Pair's answer. What the Agent was asked is
 * remembered, and refusal uses it to explain a failure.
 */
#include "link/bluez_pairing.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#include "dbus/bus_agent.h"
#include "dbus/system_bus.h"

namespace tarvelo::link {
namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kAgentManagerInterface = "org.bluez.AgentManager1";
constexpr const char* kAgentManagerPath = "/org/bluez";
constexpr const char* kAgentPath = "/org/tarvelo/pairing";
constexpr const char* kAgentRejected = "org.bluez.Error.Rejected";
// The serial port profile, which a car's module offers.
constexpr std::string_view kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
// How long bluetoothd may take to say whether it runs, and to forget the agent: both happen on
// every run that pairs, an interrupted one too.
constexpr int kQuickAnswerMs = 2000;
// A legacy pairing waits for the PIN on both sides; bluetoothd gives up on its own before this.
constexpr int kPairTimeoutMs = 90000;
// Discovery looks for the device every 200 ms, so this allows about a hundred look-ups at most.
constexpr double kDiscoverySeconds = 20;

// Every method here except Release and Cancel has the device as its first argument, and
// Agent::answer relies on that when it reads child 0 before looking at the method. A method added
// without one must be handled earlier there.
constexpr const char* kAgentIntrospection = R"(<node>
  <interface name="org.bluez.Agent1">
    <method name="Release"/>
    <method name="RequestPinCode">
      <arg name="device" type="o" direction="in"/>
      <arg name="pincode" type="s" direction="out"/>
    </method>
    <method name="DisplayPinCode">
      <arg name="device" type="o" direction="in"/>
      <arg name="pincode" type="s" direction="in"/>
    </method>
    <method name="RequestPasskey">
      <arg name="device" type="o" direction="in"/>
      <arg name="passkey" type="u" direction="out"/>
    </method>
    <method name="DisplayPasskey">
      <arg name="device" type="o" direction="in"/>
      <arg name="passkey" type="u" direction="in"/>
      <arg name="entered" type="q" direction="in"/>
    </method>
    <method name="RequestConfirmation">
      <arg name="device" type="o" direction="in"/>
      <arg name="passkey" type="u" direction="in"/>
    </method>
    <method name="RequestAuthorization">
      <arg name="device" type="o" direction="in"/>
    </method>
    <method name="AuthorizeService">
      <arg name="device" type="o" direction="in"/>
      <arg name="uuid" type="s" direction="in"/>
    </method>
    <method name="Cancel"/>
  </interface>
</node>)";

std::string adapterPath(int adapter) {
  return "/org/bluez/hci" + std::to_string(adapter);
}

// A D-Bus object path allows no colons, so they become underscores. Letter case is kept, and paths
// are case-sensitive, so the address must be spelt as bluetoothd spells it.
std::string devicePath(int adapter, const std::string& address) {
  std::string path = adapterPath(adapter) + "/dev_" + address;
  std::replace(path.begin(), path.end(), ':', '_');
  return path;
}

// The bus with bluetoothd on it, and bluetoothd's unique name; nothing when either is missing.
struct Bluez {
  // Null whenever missing is filled in; callers test this pointer alone.
  std::unique_ptr<SystemBus> bus;
  std::string name;
  std::string missing;  // why there is none
};

Bluez reachBluez() {
  Bluez bluez;
  try {
    bluez.bus = std::make_unique<SystemBus>();
  } catch (const BusError& error) {
    bluez.missing = error.what();
    return bluez;
  }
  // An owner that cannot be learnt within the time-out also gives an empty name, and so counts as
  // not running.
  bluez.name = bluez.bus->owner(kService, kQuickAnswerMs);
  if (bluez.name.empty()) {
    bluez.missing = "bluetoothd does not run on the system bus";
    bluez.bus.reset();
  }
  return bluez;
}

// The device's Paired property; nothing when bluetoothd has no object for it.
std::optional<bool> pairedProperty(SystemBus& bus, const std::string& path) {
  Error error;
  Variant value = bus.property(kService, path, kDeviceInterface, "Paired", error);
  // A failed call and a value of another type both give nothing, which callers must keep apart
  // from false: false means that bluetoothd knows the device but has no bond with it.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != 0;
}

// bluetoothd makes a device's object only when it has seen the device itself: a discovery of
// its own until the device answers.
bool discover(SystemBus& bus, int adapter, const std::string& address) {
  const std::string path = devicePath(adapter, address);
  Error error;
  GVariantBuilder filter;
  g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("bredr"));
  // The filter only narrows the search to classic Bluetooth, so its failure is ignored; the next
  // call replaces the error.
  bus.tryCall(kService, adapterPath(adapter), kAdapterInterface, "SetDiscoveryFilter",
              g_variant_new("(a{sv})", &filter), nullptr, error);
  // When this is refused the polling still goes on, as the object may appear through another
  // program's discovery. Only a discovery started here is stopped below.
  Variant started = bus.tryCall(kService, adapterPath(adapter), kAdapterInterface, "StartDiscovery",
                                nullptr, nullptr, error);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kDiscoverySeconds);
  bool found = false;
  // The look-up comes before the clock, so there is at least one, and a device already present
  // costs no sleep.
  while (!(found = pairedProperty(bus, path).has_value()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (started)
    bus.tryCall(kService, adapterPath(adapter), kAdapterInterface, "StopDiscovery", nullptr,
                nullptr, error, kQuickAnswerMs);
  return found;
}

// The pairing's own agent, registered for as long as it lives.
class Agent {
 public:
  // The object is offered before bluetoothd hears of it, so that it can answer from the moment it
  // is registered. A failure does not throw but is left in failure_, to be checked before Pair.
  // NoInputNoOutput tells bluetoothd that no code can be shown or typed, which leads newer devices
  // to pairing without one; older ones still ask for a PIN.
  Agent(SystemBus& bus, std::string bluezName, std::string device, std::string pin)
      : device_(std::move(device)),
        pin_(std::move(pin)),
        agent_(
            bus, kAgentIntrospection, kAgentPath,
            [this](std::string_view method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) { answer(method, parameters, invocation); }) {
    Error error;
    if (!agent_.offer(std::move(bluezName), kAgentRejected, "Only bluetoothd may ask this agent",
                      error)) {
      failure_ = "cannot offer the pairing's agent: " + serviceMessage(error.get());
      return;
    }
    if (!agent_.registerWith(
            {kService, kAgentManagerPath, kAgentManagerInterface}, "RegisterAgent",
            g_variant_new("(os)", kAgentPath, "NoInputNoOutput"), kQuickAnswerMs, "UnregisterAgent",
            [] { return g_variant_new("(o)", kAgentPath); }, kQuickAnswerMs, error))
      failure_ = "bluetoothd refused the pairing's agent: " + serviceMessage(error.get());
  }

  ~Agent() {
    // Withdrawn before the PIN is wiped: a request may still be answered while bluetoothd is told.
    agent_.withdraw();
    ::explicit_bzero(pin_.data(), pin_.size());
  }

  // The handler holds this, so a copied or moved Agent would leave it pointing at the old object.
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::string& failure() const { return failure_; }
  bool pinGiven() const { return pinGiven_; }
  bool passkeyAsked() const { return passkeyAsked_; }

 private:
  // Asked by bluetoothd alone (BusAgent sees to that).
  void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // These two carry no arguments, so they must be dealt with before child 0 is read.
    if (method == "Release" || method == "Cancel") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const gchar* device = nullptr;
    g_variant_get_child(parameters, 0, "&o", &device);
    if (device == nullptr || device_ != device) {
      g_dbus_method_invocation_return_dbus_error(invocation, kAgentRejected,
                                                 "This agent pairs with the car alone");
      return;
    }
    if (method == "RequestPinCode") {
      // Noted so that a later authentication failure can be blamed on the PIN.
      pinGiven_ = true;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", pin_.c_str()));
    } else if (method == "RequestAuthorization") {
      // Just works: the car has no way to show or take a code.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // A passkey to show or type, a number to compare, a PIN the car wants typed into it, or a
      // service to authorise: nothing a car of this kind asks.
      if (method != "AuthorizeService") passkeyAsked_ = true;
      g_dbus_method_invocation_return_dbus_error(invocation, kAgentRejected,
                                                 "The car cannot show or take a passkey");
    }
  }

  std::string device_;
  std::string pin_;
  std::string failure_;
  bool pinGiven_ = false;
  // Stays false for a rejected AuthorizeService, which asks for no code; otherwise refusal would
  // report NeedsPasskey for it.
  bool passkeyAsked_ = false;
  BusAgent agent_;  // last: it answers with the members above
};

PairingResult refusal(const std::string& errorName, const Agent& agent) {
  // Tested first because the Agent's own rejection of a passkey makes Pair fail too, and the error
  // name alone would hide that cause.
  if (agent.passkeyAsked()) return PairingResult::NeedsPasskey;
  if (errorName == "org.bluez.Error.AuthenticationFailed")
    return agent.pinGiven() ? PairingResult::PinRefused : PairingResult::Refused;
  if (errorName == "org.bluez.Error.AuthenticationRejected" ||
      errorName == "org.bluez.Error.AuthenticationCanceled")
    return PairingResult::Refused;
  // An empty name means that the error did not come from bluetoothd: if Pair gets no reply within
  // 90 seconds, GDBus makes the time-out error itself, remoteErrorName gives nothing, and the
  // result is NoAnswer.
  if (errorName == "org.bluez.Error.AuthenticationTimeout" ||
      errorName == "org.bluez.Error.ConnectionAttemptFailed" || errorName.empty())
    return PairingResult::NoAnswer;
  return PairingResult::Failed;
}

}  // namespace

Bond bluezBond(int adapter, const std::string& address) {
  Bluez bluez = reachBluez();
  if (!bluez.bus) return Bond::NoService;
  // A device unknown to bluetoothd counts as not paired.
  return pairedProperty(*bluez.bus, devicePath(adapter, address)).value_or(false) ? Bond::Paired
                                                                                  : Bond::NotPaired;
}

Pairing bluezPair(int adapter, const std::string& address, const std::string& pin) {
  Bluez bluez = reachBluez();
  if (!bluez.bus) return {PairingResult::NoService, bluez.missing};
  SystemBus& bus = *bluez.bus;
  const std::string path = devicePath(adapter, address);
  // This tests whether the property exists, not its value: a known device whose Paired is false
  // skips the discovery and goes straight to Pair.
  if (!pairedProperty(bus, path) && !discover(bus, adapter, address))
    return {PairingResult::NoAnswer, "bluetoothd did not find " + address};
  {
    // The block keeps the agent registered just for the Pair call. It must be gone before bus,
    // which it uses to withdraw, and still be there when refusal reads its flags.
    Agent agent(bus, bluez.name, path, pin);
    if (!agent.failure().empty()) return {PairingResult::Failed, agent.failure()};
    Error error;
    // Must go out on the connection that registered the agent, as bluetoothd puts its questions to
    // the caller's own agent. They are answered inside this call, while tryCall turns the context.
    Variant paired = bus.tryCall(kService, path, kDeviceInterface, "Pair", nullptr, nullptr, error,
                                 kPairTimeoutMs);
    const std::string errorName = remoteErrorName(error.get());
    // AlreadyExists means that the bond is there already, so it passes as success and the device
    // is still marked trusted.
    if (!paired && errorName != "org.bluez.Error.AlreadyExists")
      return {refusal(errorName, agent), serviceMessage(error.get())};
  }
  Error error;
  // A trusted device may connect without bluetoothd asking an agent, and by now this one is gone.
  // A failure here is reported as Failed although the pairing itself succeeded.
  Variant trusted =
      bus.tryCall(kService, path, "org.freedesktop.DBus.Properties", "Set",
                  g_variant_new("(ssv)", kDeviceInterface, "Trusted", g_variant_new_boolean(TRUE)),
                  nullptr, error);
  if (!trusted)
    return {PairingResult::Failed,
            "paired, but the bond cannot be kept: " + serviceMessage(error.get())};
  return {PairingResult::Paired, {}};
}

std::vector<FoundDevice> bluezPairedCars(int adapter) {
  Bluez bluez = reachBluez();
  // Thrown rather than returned as an empty list, so that an empty list means no paired car.
  if (!bluez.bus) throw RadioError(bluez.missing);
  Error error;
  Variant reply =
      bluez.bus->tryCall(kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                         nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), error, kQuickAnswerMs);
  if (!reply)
    throw RadioError("bluetoothd did not list its devices: " + serviceMessage(error.get()));
  std::vector<FoundDevice> cars;
  GVariantIter* objects = nullptr;
  g_variant_get(reply.get(), "(a{oa{sa{sv}}})", &objects);
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  // The closing slash keeps adapters apart: "/org/bluez/hci1/" does not match a device under
  // "/org/bluez/hci10/". It also leaves out the adapter's own object.
  const std::string devices = adapterPath(adapter) + "/";
  // path is borrowed from the reply, but interfaces is a new reference on each round, which held
  // releases on every way out of the loop body.
  while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    Variant held(interfaces);
    if (!std::string_view(path).starts_with(devices)) continue;  // another adapter's bond
    Variant device(g_variant_lookup_value(interfaces, kDeviceInterface, G_VARIANT_TYPE("a{sv}")));
    if (!device) continue;
    gboolean paired = FALSE;
    const gchar* address = "";
    const gchar* name = "";
    // A look-up that finds nothing leaves its variable alone, so a missing property keeps the
    // default above. The strings belong to device and are valid only while it lives.
    g_variant_lookup(device.get(), "Paired", "b", &paired);
    g_variant_lookup(device.get(), "Address", "&s", &address);
    g_variant_lookup(device.get(), "Name", "&s", &name);
    Variant uuids(g_variant_lookup_value(device.get(), "UUIDs", G_VARIANT_TYPE("as")));
    // A device with no list of services, or an empty one, gets the benefit of the doubt; once
    // services are listed, one of them must be the serial port.
    bool serial = !uuids || g_variant_n_children(uuids.get()) == 0;
    for (gsize index = 0; uuids && index < g_variant_n_children(uuids.get()); ++index) {
      const gchar* uuid = nullptr;
      g_variant_get_child(uuids.get(), index, "&s", &uuid);
      serial = serial || g_ascii_strcasecmp(uuid, kSerialPortUuid.data()) == 0;
    }
    if (paired && serial) cars.push_back(FoundDevice{address, name});
  }
  g_variant_iter_free(objects);
  return cars;
}

Bond BluezPairing::bond(const std::string& address) {
  // Gives the number of an adapter that is up, or a negative value when there is none. Each of the
  // three methods reports that in its own way: NoService here, Failed from pair, a RadioError from
  // pairedCars.
  int adapter = hci_get_route(nullptr);
  return adapter < 0 ? Bond::NoService : bluezBond(adapter, address);
}

Pairing BluezPairing::pair(const std::string& address, const std::string& pin) {
  int adapter = hci_get_route(nullptr);
  if (adapter < 0) return {PairingResult::Failed, "no Bluetooth adapter is up"};
  return bluezPair(adapter, address, pin);
}

std::vector<FoundDevice> BluezPairing::pairedCars() {
  int adapter = hci_get_route(nullptr);
  if (adapter < 0) throw RadioError("no Bluetooth adapter is up");
  return bluezPairedCars(adapter);
}

}  // namespace tarvelo::link
