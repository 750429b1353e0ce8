/*
 * Puts an object on the bus that passes one chosen sender's calls to a callback, and registers it
 * with a manager. offer() exports the object, registerWith() makes the manager's call and keeps
 * what is needed to undo it, and withdraw() undoes both. The exported object carries a pointer to
 * the agent, through which onCall() finds the sender to accept and the callback.
 */
#include "dbus/bus_agent.h"

#include <utility>

namespace tarvelo {

BusAgent::BusAgent(SystemBus& bus, const char* introspectionXml, std::string path, Answer answer)
    : bus_(bus),
      node_(g_dbus_node_info_new_for_xml(introspectionXml, nullptr)),
      path_(std::move(path)),
      answer_(std::move(answer)) {}

BusAgent::~BusAgent() {
  // The object must be gone before the members that onCall() reads are destroyed.
  withdraw();
  g_dbus_node_info_unref(node_);
}

bool BusAgent::offer(std::string asker, const char* refusedName, const char* refusedText,
                     Error& error) {
  // Asker and refusal are set before the export, because onCall() needs them from the first call
  // on.
  asker_ = std::move(asker);
  refusedName_ = refusedName;
  refusedText_ = refusedText;
  static const GDBusInterfaceVTable vtable{&BusAgent::onCall, nullptr, nullptr, {}};
  object_ = bus_.exportObject(path_, node_->interfaces[0], vtable, this, error);
  return object_ != 0;
}

bool BusAgent::registerWith(const Manager& manager, const char* method, GVariant* parameters,
                            int timeoutMs, const char* unregisterMethod,
                            std::function<GVariant*()> unregisterParameters,
                            int unregisterTimeoutMs, Error& error) {
  Variant reply = bus_.tryCall(manager.service, manager.path, manager.interface, method, parameters,
                               nullptr, error, timeoutMs);
  // A refused registration leaves registered_ false, so withdraw() sends the manager nothing.
  if (!reply) return false;
  registered_ = true;
  manager_ = manager;
  unregisterMethod_ = unregisterMethod;
  unregisterParameters_ = std::move(unregisterParameters);
  unregisterTimeoutMs_ = unregisterTimeoutMs;
  return true;
}

void BusAgent::withdraw() noexcept {
  if (registered_) {
    // Cleared before the call, so a second withdraw() does not unregister again.
    registered_ = false;
    Error ignored;
    bus_.tryCall(manager_.service, manager_.path, manager_.interface, unregisterMethod_,
                 unregisterParameters_ ? unregisterParameters_() : nullptr, nullptr, ignored,
                 unregisterTimeoutMs_);
  }
  // The object goes last, so it is still exported while the manager is being told.
  if (object_ != 0) {
    g_dbus_connection_unregister_object(bus_.connection(), object_);
    object_ = 0;
  }
}

void BusAgent::onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
  auto* agent = static_cast<BusAgent*>(data);
  // A call without a sender is refused too; the test for null also keeps the comparison from
  // reading a null string.
  if (sender == nullptr || agent->asker_ != sender) {
    g_dbus_method_invocation_return_dbus_error(invocation, agent->refusedName_,
                                               agent->refusedText_);
    return;
  }
  agent->answer_(method, parameters, invocation);
}

}  // namespace tarvelo
