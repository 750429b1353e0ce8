/*
 * Starts a D-Bus daemon as a child process and points this process's system bus variable at it, so
 * that the real client code under test talks to a scripted service. The mock service is a second
 * child process on that bus, and a separate client connection lets the test set it up and read
 * back what it was asked. Start-up runs bus, mock, connection, then a wait for the service's name;
 * tear-down runs the other way. Replies stay owned by the fixture until it ends, so strings
 * borrowed from them remain usable between calls.
 */
#pragma once

// A private D-Bus system bus, alone or with a mock NetworkManager on it, started and stopped by
// the test.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services.h"

namespace tarvelo::testing {

// A D-Bus system bus of the test's own, with nothing on it yet. DBUS_SYSTEM_BUS_ADDRESS points
// at it while it lives.
class PrivateSystemBus {
 public:
  PrivateSystemBus() : folder_("tarvelo-bus") {
    std::filesystem::path socket = folder_.path() / "system_bus_socket";
    std::filesystem::path config = folder_.path() / "system.conf";
    // The policy has to allow owning names and sending calls: a bus daemon refuses what no rule
    // allows, and the mock could then neither take its name nor be called.
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";
    // With --nofork the daemon stays the process held here, so resetting daemon_ ends the bus
    // itself. The daemon writes its address to descriptor 3, and reportLine() gives it back.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                                 "--nofork", "--nopidfile", "--print-address=3"},
        std::map<std::string, std::string>{}, true);
    // The daemon prints the address once it is listening, so this read also waits until clients
    // can connect.
    address_ = daemon_->reportLine();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  ~PrivateSystemBus() {
    daemon_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // The environment variable is process-wide, so two of these must not live at once: the second
  // would redirect the first one's clients.
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  // Declared before daemon_ and so destroyed after it: the folder holds the daemon's socket and
  // configuration.
  TemporaryFolder folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// A private system bus with a mock NetworkManager from tests/vision/network_manager_template.py
// on it.
class MockNetworkManager {
 public:
  MockNetworkManager() : bus_(std::make_unique<PrivateSystemBus>()) {
    mock_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TARVELO_SYSTEM_PYTHON, "-m", "dbusmock", "--system", "--template",
                                 TARVELO_SOURCE_DIR "/tests/vision/network_manager_template.py"});
    GError* error = nullptr;
    // A connection of its own, not GLib's shared system bus one, so that it can be closed with
    // this bus. The message bus flag makes GLib say Hello, without which the daemon would not
    // route its calls.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    waitForService();
  }

  ~MockNetworkManager() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    mock_.reset();
    bus_.reset();
  }

  MockNetworkManager(const MockNetworkManager&) = delete;
  MockNetworkManager& operator=(const MockNetworkManager&) = delete;

  // A method of the mock's control interface on its main object; the reply (never null).
  GVariant* control(const char* method, GVariant* parameters = nullptr) {
    return call("/org/freedesktop", "org.freedesktop.DBus.Mock", method, parameters);
  }

  // Waits up to 10 s and throws the D-Bus error's message on failure. The reply is borrowed:
  // callers must not unref it.
  GVariant* call(const char* path, const char* interface, const char* method,
                 GVariant* parameters = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.NetworkManager",
                                                  path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    // Growing the vector moves only the pointers, so earlier replies, and "&s" strings read from
    // them, stay valid.
    replies_.emplace_back(reply);
    return reply;
  }

  // A Wi-Fi device (NetworkManager's state 30 is "disconnected", 100 "activated").
  std::string addWifi(const std::string& name, const std::string& interfaceName, int state = 30) {
    // The mock answers with the device's object path, which deviceState() takes.
    GVariant* reply =
        control("AddWifi", g_variant_new("(ssi)", name.c_str(), interfaceName.c_str(), state));
    return text(reply);
  }

  std::string addEthernet(const std::string& name, const std::string& interfaceName) {
    // The wired device is always added as activated (100).
    GVariant* reply = control("AddEthernetDevice",
                              g_variant_new("(ssi)", name.c_str(), interfaceName.c_str(), 100));
    return text(reply);
  }

  // "Method device" for each call of the device's methods, in order.
  std::vector<std::string> requests() { return texts("Requests"); }
  // The identifiers of the secret agents registered now.
  std::vector<std::string> agents() { return texts("Agents"); }
  // What the agents were asked and answered, in order (never the key itself).
  std::vector<std::string> agentLog() { return texts("AgentLog"); }

  // A text list that a control method answers.
  std::vector<std::string> texts(const char* method) {
    GVariant* reply = control(method);
    std::vector<std::string> result;
    // "as" allocates an iterator that must be freed; the strings it yields are borrowed and copied
    // into the result.
    GVariantIter* iterator = nullptr;
    g_variant_get(reply, "(as)", &iterator);
    const gchar* request = nullptr;
    while (g_variant_iter_next(iterator, "&s", &request)) result.emplace_back(request);
    g_variant_iter_free(iterator);
    return result;
  }

  std::string deviceState(const std::string& path) {
    GVariant* reply = call(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.NetworkManager.Device", "State"));
    // Get wraps the property in a variant, and unpacking "v" hands over a reference to release.
    // State 100 comes back as the text "100".
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string result = std::to_string(g_variant_get_uint32(value));
    g_variant_unref(value);
    return result;
  }

  const std::string& address() const { return bus_->address(); }

 private:
  struct Release {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
  };

  static std::string text(GVariant* reply) {
    const gchar* value = nullptr;
    g_variant_get(reply, "(&s)", &value);
    return value;
  }

  // Asks the bus daemon, which answers even before the mock is there. A failed query counts as
  // "not yet", which is why this does not go through call(), which throws.
  void waitForService() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.NetworkManager"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (owned) return;
      // A mock that has exited will never take the name, so this fails at once instead of after 20
      // s.
      if (!mock_->running()) throw std::runtime_error("the mock NetworkManager did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the mock NetworkManager did not come up");
  }

  // Declared before mock_, so that if the constructor throws, and the destructor body is skipped,
  // the mock still goes before its bus.
  std::unique_ptr<PrivateSystemBus> bus_;
  std::unique_ptr<ChildProcess> mock_;
  GDBusConnection* connection_ = nullptr;
  std::vector<std::unique_ptr<GVariant, Release>> replies_;
};

}  // namespace tarvelo::testing
