// Pairing through bluetoothd's D-Bus API, against a mock bluetoothd (tests/link/mock_bluez.py) on
// a private system bus: what the pairing's agent answers, and to whom, and what is left behind.
#include "link/bluez_pairing.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vision/mock_network_manager.h"

namespace tarvelo {
namespace {

using link::PairingResult;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The one car that the tests pair with; car() describes it to the mock under the same address.
constexpr const char* kCar = "00:1A:7D:DA:71:01";

// The mock bluetoothd with its devices, on a private system bus of its own.
class MockBluez {
 public:
  // Each string describes one device and is passed to the mock as a command-line argument. The
  // constructor returns only once the mock can be reached.
  explicit MockBluez(const std::vector<std::string>& devices) {
    std::vector<std::string> arguments{TARVELO_SYSTEM_PYTHON,
                                       TARVELO_SOURCE_DIR "/tests/link/mock_bluez.py"};
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    mock_ = std::make_unique<testing::ChildProcess>(arguments);
    GError* error = nullptr;
    // A connection of the test's own, opened by address. The message bus flag makes it register
    // with the bus daemon, without which it could not call other names on the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms until the mock has logged something or owns its bus name. It gives up
    // after 20 seconds, or at once if the mock's process has ended.
    while (log().empty() && !answers()) {
      if (!mock_->running() || std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the mock bluetoothd did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The body runs before the members are destroyed, so the connection is closed while the mock and
  // the bus still exist.
  ~MockBluez() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  std::vector<std::string> log() { return texts("Log"); }
  std::vector<std::string> agents() { return texts("Agents"); }

 private:
  // Asks the bus daemon, not the mock, so it gets an answer even before the mock is up.
  bool answers() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.bluez"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    // Must be a gboolean, which is as wide as an int: g_variant_get writes that size for "b" and
    // would overrun a C++ bool. It stays FALSE if the call fails.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // Calls one of the mock's own methods that return a list of strings. A failed call gives an
  // empty list rather than an error, which lets the constructor call log() before the mock is
  // there.
  std::vector<std::string> texts(const char* method) {
    std::vector<std::string> result;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.bluez", "/org/bluez", "org.tarvelo.MockBluez", method, nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return result;
    GVariantIter* items = nullptr;
    g_variant_get(reply, "(as)", &items);
    // "&s" lends a pointer into the reply without copying, so each text is copied into the result
    // before the reply is released.
    const gchar* item = nullptr;
    while (g_variant_iter_next(items, "&s", &item)) result.emplace_back(item);
    g_variant_iter_free(items);
    g_variant_unref(reply);
    return result;
  }

  // Declared before the mock so that the bus is there when the mock starts and goes away after it.
  testing::PrivateSystemBus bus_;
  std::unique_ptr<testing::ChildProcess> mock_;
  GDBusConnection* connection_ = nullptr;
};

// Builds address, name, pairing kind and flags, separated by commas; several flags are joined by a
// plus sign, as in "serial+hidden".
std::string car(const std::string& kind, const std::string& flags = "serial") {
  return std::string(kCar) + ",TarveloCar," + kind + "," + flags;
}

struct PairCase {
  std::string name;
  std::string device;  // as mock_bluez.py takes it
  std::string pin;
  PairingResult result;
  // Left empty where there is no such entry to look for. It may be any log entry: the hidden car's
  // case expects the end of the discovery here.
  std::string asked;  // what the mock logged of the agent's answer to the real question
};

class BluezPairing : public ::testing::TestWithParam<PairCase> {};

// Whatever way a pairing ends, the agent answered only bluetoothd about this car, it was never
// made the default agent, and it is gone afterwards; a bond made is marked trusted.
TEST_P(BluezPairing, TheAgentAnswersForThisCarAloneAndIsGoneAfterwards) {
  const PairCase& item = GetParam();
  // A new bus and a new mock for each case, so the log and the agents come from this pairing
  // alone.
  MockBluez bluez({item.device});
  EXPECT_EQ(link::bluezBond(0, kCar), link::Bond::NotPaired);
  link::Pairing pairing = link::bluezPair(0, kCar, item.pin);
  EXPECT_EQ(pairing.result, item.result) << pairing.detail;
  // Read after the pairing has returned, so the agent's removal must be in it by then, also when
  // the pairing failed.
  std::vector<std::string> log = bluez.log();
  EXPECT_THAT(log, Contains("RegisterAgent /org/tarvelo/pairing NoInputNoOutput"));
  EXPECT_THAT(log, Contains("probe other device: org.bluez.Error.Rejected"));
  EXPECT_THAT(log, Contains("probe other sender: org.bluez.Error.Rejected"));
  if (!item.asked.empty()) {
    EXPECT_THAT(log, Contains(item.asked));
  }
  EXPECT_THAT(log, Contains("UnregisterAgent /org/tarvelo/pairing"));
  EXPECT_THAT(log, ::testing::Not(Contains(::testing::StartsWith("RequestDefaultAgent"))));
  EXPECT_THAT(bluez.agents(), IsEmpty());
  const bool paired = item.result == PairingResult::Paired;
  EXPECT_EQ(link::bluezBond(0, kCar), paired ? link::Bond::Paired : link::Bond::NotPaired);
  // Counted rather than searched for: a bond is marked trusted exactly once, and a failed pairing
  // not at all.
  EXPECT_EQ(std::count(log.begin(), log.end(), "set Trusted True"), paired ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cars, BluezPairing,
    ::testing::Values(PairCase{"pin_right", car("pin:1234"), "1234", PairingResult::Paired,
                               "RequestPinCode: the right PIN"},
                      PairCase{"pin_wrong", car("pin:1234"), "0000", PairingResult::PinRefused,
                               "RequestPinCode: a wrong PIN"},
                      PairCase{"just_works", car("justworks"), "1234", PairingResult::Paired, ""},
                      PairCase{"not_seen_before_a_discovery", car("pin:0000", "serial+hidden"),
                               "0000", PairingResult::Paired, "StopDiscovery"},
                      PairCase{"passkey", car("passkey"), "1234", PairingResult::NeedsPasskey,
                               "RequestPasskey: org.bluez.Error.Rejected"},
                      PairCase{"refused", car("refuse"), "1234", PairingResult::Refused, ""},
                      PairCase{"no_answer", car("silent"), "1234", PairingResult::NoAnswer, ""}),
    [](const auto& info) { return info.param.name; });

// The bus runs but nobody owns bluetoothd's name. The first two calls report this as a result
// value; the list has no value for it, so it throws.
TEST(BluezPairingService, WithoutBluetoothdThereIsNothingToPairThrough) {
  testing::PrivateSystemBus bus;
  EXPECT_EQ(link::bluezBond(0, kCar), link::Bond::NoService);
  EXPECT_EQ(link::bluezPair(0, kCar, "1234").result, PairingResult::NoService);
  EXPECT_THROW(link::bluezPairedCars(0), link::RadioError);
}

// The doctor's list: the adapter's paired devices that offer a serial port, or whose services are
// not known.
TEST(BluezPairingService, PairedCarsAreThePairedSerialDevices) {
  // Of the five, the headphones offer only a headset service, "Other" is not paired and
  // "Elsewhere" is paired on another adapter. "Module" has no known services and is kept.
  MockBluez bluez(
      {car("pin:1234", "serial+paired"), "00:1A:7D:DA:71:02,Headphones,justworks,headset+paired",
       "00:1A:7D:DA:71:03,Module,justworks,paired", "00:1A:7D:DA:71:04,Other,justworks,serial",
       "00:1A:7D:DA:71:05,Elsewhere,justworks,serial+paired+hci1"});
  std::vector<link::FoundDevice> cars = link::bluezPairedCars(0);
  std::vector<std::string> names;
  for (const auto& found : cars) names.push_back(found.name + " " + found.address);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("TarveloCar 00:1A:7D:DA:71:01",
                                                     "Module 00:1A:7D:DA:71:03"));
  // The mock starts with this car already paired, so the bond is seen without a pairing in this
  // test.
  EXPECT_EQ(link::bluezBond(0, kCar), link::Bond::Paired);
}

}  // namespace
}  // namespace tarvelo
