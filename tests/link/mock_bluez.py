#!/usr/bin/env python3
"""bluetoothd's D-Bus face, as much as the program's pairing uses, for its tests on a private
system bus: org.bluez with the adapter hci0, its devices, the agent manager and pairing.

    mock_bluez.py DEVICE...

Each DEVICE is ADDRESS,NAME,KIND[,flags] where KIND says how the device pairs: "pin:PIN" (legacy:
the pairing asks the pairing's agent for a PIN and succeeds when it is PIN), "justworks" (Secure
Simple Pairing without a question), "passkey" (asks the agent for a passkey to type), "refuse"
(the device refuses) or "silent" (never answers: a time-out). Flags, joined by "+": "paired" (a
bond is kept already), "hidden" (bluetoothd has no object for it until a discovery runs),
"serial" (it offers a serial port), "headset" (an audio device), "hci1" (a bond of another
adapter, hci1).

Pairing plays bluetoothd's part: Device1.Pair asks the agent that the caller registered (never
the default agent), at its unique name and path, and answers only once the agent has answered.
Before the real question it probes the agent with a question about another device and, from a
connection of its own that is not bluetoothd, about this one: both must be refused. Control
methods on /org/bluez, interface org.tarvelo.MockBluez: Log() the events in order, as text;
Agents() the agents registered now, as "owner path capability"."""
import sys

from gi.repository import Gio, GLib

SERIAL = "00001101-0000-1000-8000-00805f9b34fb"
HEADSET = "0000111e-0000-1000-8000-00805f9b34fb"
ADAPTER = "/org/bluez/hci0"

NODE = Gio.DBusNodeInfo.new_for_xml("""<node>
<interface name="org.bluez.AgentManager1">
  <method name="RegisterAgent"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
  <method name="UnregisterAgent"><arg type="o" direction="in"/></method>
  <method name="RequestDefaultAgent"><arg type="o" direction="in"/></method>
</interface>
<interface name="org.tarvelo.MockBluez">
  <method name="Log"><arg type="as" direction="out"/></method>
  <method name="Agents"><arg type="as" direction="out"/></method>
</interface>
<interface name="org.bluez.Adapter1">
  <method name="SetDiscoveryFilter"><arg type="a{sv}" direction="in"/></method>
  <method name="StartDiscovery"/>
  <method name="StopDiscovery"/>
</interface>
<interface name="org.bluez.Device1">
  <method name="Pair"/>
  <property name="Address" type="s" access="read"/>
  <property name="Name" type="s" access="read"/>
  <property name="Paired" type="b" access="read"/>
  <property name="Trusted" type="b" access="readwrite"/>
  <property name="UUIDs" type="as" access="read"/>
</interface>
<interface name="org.freedesktop.DBus.ObjectManager">
  <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
</interface>
</node>""")
INTERFACES = {info.name: info for info in NODE.interfaces}

log = []
agents = {}  # owner -> (path, capability)
devices = {}  # path -> dict
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
other = Gio.DBusConnection.new_for_address_sync(
    Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
registrations = {}


def device_path(address):
    return f"{ADAPTER}/dev_{address.replace(':', '_')}"


def properties(device):
    return {"Address": GLib.Variant("s", device["address"]),
            "Name": GLib.Variant("s", device["name"]),
            "Paired": GLib.Variant("b", device["paired"]),
            "Trusted": GLib.Variant("b", device["trusted"]),
            "UUIDs": GLib.Variant("as", device["uuids"])}


def export_device(path):
    registrations[path] = bus.register_object(path, INTERFACES["org.bluez.Device1"],
                                              on_device_call, on_get, on_set)


def on_get(connection, sender, path, interface, name):
    return properties(devices[path])[name]


def on_set(connection, sender, path, interface, name, value):
    devices[path][name.lower()] = value.unpack()
    log.append(f"set {name} {value.unpack()}")
    return True


def ask(connection, owner, agent_path, method, parameters, signature):
    """A call to an agent, waited for; its answer or the D-Bus error's name."""
    try:
        reply = connection.call_sync(owner, agent_path, "org.bluez.Agent1", method, parameters,
                                     GLib.VariantType.new(signature), 0, 5000, None)
        return reply.unpack()
    except GLib.Error as error:
        return Gio.DBusError.get_remote_error(error)


def on_device_call(connection, sender, path, interface, method, parameters, invocation):
    device = devices[path]
    log.append(f"Pair {device['address']} by {sender}")
    if sender not in agents:
        invocation.return_dbus_error("org.bluez.Error.AuthenticationRejected", "no agent")
        return
    agent_path, _ = agents[sender]
    probe = ask(connection, sender, agent_path, "RequestPinCode",
                GLib.Variant("(o)", (device_path("99:99:99:99:99:99"),)), "(s)")
    log.append(f"probe other device: {probe}")
    probe = ask(other, sender, agent_path, "RequestPinCode", GLib.Variant("(o)", (path,)), "(s)")
    log.append(f"probe other sender: {probe}")
    kind = device["kind"]
    if kind.startswith("pin:"):
        answer = ask(connection, sender, agent_path, "RequestPinCode",
                     GLib.Variant("(o)", (path,)), "(s)")
        right = isinstance(answer, tuple) and answer[0] == kind[4:]
        log.append(f"RequestPinCode: {'the right PIN' if right else 'a wrong PIN'}")
        if not right:
            invocation.return_dbus_error("org.bluez.Error.AuthenticationFailed",
                                         "Authentication Failed")
            return
    elif kind == "passkey":
        answer = ask(connection, sender, agent_path, "RequestPasskey",
                     GLib.Variant("(o)", (path,)), "(u)")
        log.append(f"RequestPasskey: {answer}")
        invocation.return_dbus_error("org.bluez.Error.AuthenticationCanceled",
                                     "Authentication Canceled")
        return
    elif kind == "refuse":
        invocation.return_dbus_error("org.bluez.Error.AuthenticationRejected",
                                     "Authentication Rejected")
        return
    elif kind == "silent":
        invocation.return_dbus_error("org.bluez.Error.AuthenticationTimeout",
                                     "Authentication Timeout")
        return
    device["paired"] = True
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    arguments = parameters.unpack()
    if method == "RegisterAgent":
        agents[sender] = arguments
        log.append(f"RegisterAgent {arguments[0]} {arguments[1]}")
    elif method == "UnregisterAgent":
        agents.pop(sender, None)
        log.append(f"UnregisterAgent {arguments[0]}")
    elif method == "RequestDefaultAgent":
        log.append(f"RequestDefaultAgent {arguments[0]}")
    elif method == "Log":
        invocation.return_value(GLib.Variant("(as)", (log,)))
        return
    elif method == "Agents":
        invocation.return_value(GLib.Variant(
            "(as)", ([f"{owner} {path} {capability}"
                      for owner, (path, capability) in agents.items()],)))
        return
    elif method == "StartDiscovery":
        log.append("StartDiscovery")
        for device_at, device in devices.items():
            if device_at not in registrations:
                export_device(device_at)
    elif method == "StopDiscovery":
        log.append("StopDiscovery")
    elif method == "GetManagedObjects":
        objects = {path: {"org.bluez.Device1": properties(device)}
                   for path, device in devices.items() if path in registrations}
        invocation.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objects,)))
        return
    invocation.return_value(None)


for text in sys.argv[1:]:
    address, name, kind, *rest = text.split(",")
    flags = rest[0].split("+") if rest else []
    path = device_path(address).replace("hci0", "hci1") if "hci1" in flags else device_path(address)
    devices[path] = {
        "address": address, "name": name, "kind": kind, "paired": "paired" in flags,
        "trusted": "paired" in flags,
        "uuids": [SERIAL] * ("serial" in flags) + [HEADSET] * ("headset" in flags)}
    if "hidden" not in flags:
        export_device(path)

bus.register_object("/org/bluez", INTERFACES["org.bluez.AgentManager1"], on_call)
bus.register_object("/org/bluez", INTERFACES["org.tarvelo.MockBluez"], on_call)
bus.register_object("/", INTERFACES["org.freedesktop.DBus.ObjectManager"], on_call)
bus.register_object(ADAPTER, INTERFACES["org.bluez.Adapter1"], on_call)
Gio.bus_own_name_on_connection(bus, "org.bluez", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
