'''NetworkManager for the Wi-Fi join's tests: python-dbusmock's stock template plus what the join
uses and the stock one lacks.

- Device.Disconnect on Wi-Fi devices added with AddWifi (NotActive when the device is idle, as a
  real NetworkManager answers);
- the networks in reach as access points in the Wi-Fi devices' lists (GetAllAccessPoints): a
  network set with SetNetwork is listed from the start; one set with SetNetworkAfterScan only
  once Device.Wireless.RequestScan has been called and the list read that many times since. A
  refused RequestScan (Refuse) counts as a scan too: a real NetworkManager refuses one while a
  scan is under way, whose results come all the same;
- Manager.AddAndActivateConnection2, which refuses the settings a real NetworkManager refuses
  (an SSID of no bytes or more than 32, a WPA pre-shared key among the settings that is not 8
  to 63 bytes or 64 hexadecimal digits) with its errors, activates only when the network is in
  reach and the key is its key, and otherwise goes through the states of a failed activation (prepare,
  config, need-auth, failed, disconnected), as a real NetworkManager reports them; after a
  failure the device can come back up on a saved network (AddSavedNetwork, SetFallbackNetwork);
- the AgentManager (Register, RegisterWithCapabilities, Unregister) and the secret agents' part
  of an activation, as a real NetworkManager plays it: for a profile whose key is the agent's
  (psk-flags 1) and not among its settings, AddAndActivateConnection2 answers at once and then,
  before it takes the next call, asks the registered agent (its unique name, the SecretAgent
  path) with GetSecrets(the connection's settings, its path, "802-11-wireless-security", [],
  1: interaction allowed). It activates when the key returned is the network's; when a key came
  but was the wrong one it asks once more with flags 3 (a new key requested), then fails;
- ProbeAgent(kind): at the next activation, before the real request, the agent is also asked
  for "other-connection" (another connection's key, by NetworkManager), "other-caller" (this
  connection's key, by another client on the bus) or "saved-elsewhere" (SaveSecrets of another
  connection with its key, CancelGetSecrets, DeleteSecrets, then that connection's key);
- Refuse(method, error, message): every later call of that method fails with that error;
- Requests(): the calls received, as "Method device"; LastProfile(): the settings and options of
  the last AddAndActivateConnection2, exactly as received; Agents(): the identifiers of the
  agents registered now; AgentLog(): what the agents were asked and answered, as
  "Register identifier", "Unregister", "GetSecrets flags: psk|nothing|error name" and
  "probe kind: psk|nothing|error name". The key itself is never logged.
'''

import os

import dbus
import dbus.service
import dbusmock
from gi.repository import GLib
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as stock

# Every public name of the stock template made this one's, as importing them all would: dbusmock
# finds a template's mock methods (AddWiFiDevice, AddAccessPoint...) among its module's names.
# The definitions below replace those of the same name.
globals().update({name: value for name, value in vars(stock).items() if not name.startswith('_')})

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

NOT_ACTIVE = 'org.freedesktop.NetworkManager.Device.NotActive'
INVALID_CONNECTION = 'org.freedesktop.NetworkManager.Device.InvalidConnection'
INVALID_PROPERTY = 'org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty'
REASON_NO_SECRETS = 7
SECURITY = '802-11-wireless-security'
AGENT_OWNED = 1
ALLOW_INTERACTION = 0x1
REQUEST_NEW = 0x2
AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'
AGENT_OBJ = '/org/freedesktop/NetworkManager/SecretAgent'
AGENT_IFACE = 'org.freedesktop.NetworkManager.SecretAgent'
NOT_REGISTERED = 'org.freedesktop.NetworkManager.AgentManager.NotRegistered'
PSK_SECURITY = 0x100  # NM_802_11_AP_SEC_KEY_MGMT_PSK


class World:  # pylint: disable=too-few-public-methods
    '''What the tests set up and what the mock has seen.'''
    networks = {}
    after_scan = {}  # networks listed only after a scan: how many reads of the list it takes
    scans = {}  # device: reads of its list since the first scan was asked for
    listed = set()  # (device, ssid) with an access point in the device's list
    access_points = 0
    slow_addresses = set()  # networks whose DHCP server never answers
    slow_associations = set()  # networks whose access point never completes the association
    fallback = None
    refusals = {}
    requests = []
    last_profile = None
    failures = 0
    activations = 0
    agent_manager = None
    agents = {}  # unique name: identifier, in the order registered
    agent_log = []
    probes = []


def load(mock, parameters):
    stock.load(mock, parameters)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    manager.AddMethods(stock.MANAGER_IFACE, [
        ('AddAndActivateConnection2', 'a{sa{sv}}ooa{sv}', 'ooa{sv}',
         'ret = self.add_and_activate2(self, args[0], args[1], args[2], args[3])'),
    ])
    manager.add_and_activate2 = add_and_activate2
    World.agent_manager = AgentManager(mock.connection, AGENT_MANAGER_OBJ)


class AgentManager(dbus.service.Object):
    '''NetworkManager's register of secret agents, by the unique name of the caller.'''

    # dbusmock looks a called method up among an object's mock methods first: there are none.
    interface = AGENT_MANAGER_IFACE
    methods = {}

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='s', out_signature='',
                         sender_keyword='sender')
    def Register(self, identifier, sender=None):
        World.agents[str(sender)] = str(identifier)
        World.agent_log.append(f'Register {identifier}')

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='su', out_signature='',
                         sender_keyword='sender')
    def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
        self.Register(identifier, sender=sender)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='', out_signature='',
                         sender_keyword='sender')
    def Unregister(self, sender=None):
        if str(sender) not in World.agents:
            raise dbus.exceptions.DBusException('Caller is not registered', name=NOT_REGISTERED)
        del World.agents[str(sender)]
        World.agent_log.append('Unregister')


def note(method, device):
    World.requests.append(f'{method} {device}')
    refusal = World.refusals.get(method)
    if refusal:
        raise dbus.exceptions.DBusException(refusal[1], name=refusal[0])


def set_device_state(device, state, reason):
    old = device.Get(stock.DEVICE_IFACE, 'State')
    device.Set(stock.DEVICE_IFACE, 'State', dbus.UInt32(state))
    device.Set(stock.DEVICE_IFACE, 'StateReason', (dbus.UInt32(state), dbus.UInt32(reason)))
    device.EmitSignal(stock.DEVICE_IFACE, 'StateChanged', 'uuu',
                      [dbus.UInt32(state), old, dbus.UInt32(reason)])


def wifi_devices():
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    return [path for path in manager.GetDevices()
            if dbusmock.get_object(path).Get(stock.DEVICE_IFACE, 'DeviceType') == 2]


def list_network(device_path, ssid):
    '''An access point of the network in the device's list.'''
    if (device_path, ssid) in World.listed:
        return
    World.listed.add((device_path, ssid))
    World.access_points += 1
    stock.AddAccessPoint(dbusmock.get_object(MAIN_OBJ), device_path, f'ap{World.access_points}',
                         ssid, '02:00:00:00:00:%02x' % (World.access_points % 256),
                         dbus.UInt32(2), dbus.UInt32(2437), dbus.UInt32(54000), dbus.Byte(80),
                         dbus.UInt32(PSK_SECURITY))


def list_access_points(device):
    path = device.__dbus_object_path__
    if path in World.scans:
        World.scans[path] += 1
        for ssid, reads in World.after_scan.items():
            if World.scans[path] >= reads:
                list_network(path, ssid)
    return dbus.Array(device.access_points, signature='o')


def request_scan(device, _options):
    path = device.__dbus_object_path__
    World.scans.setdefault(path, 0)
    note('RequestScan', path)


def device_disconnect(device):
    path = device.__dbus_object_path__
    note('Disconnect', path)
    active = device.Get(stock.DEVICE_IFACE, 'ActiveConnection')
    if active == '/':
        raise dbus.exceptions.DBusException('This device is not active', name=NOT_ACTIVE)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    manager.RemoveActiveConnection(path, active)


STARTING = (stock.DeviceState.PREPARE, stock.DeviceState.CONFIG, stock.DeviceState.NEED_AUTH)


def fail_activation(manager, device_path, started=False):
    '''A failed activation as a real NetworkManager shows it: an active connection that goes
    away, and the device through failed back to disconnected (STARTED: it is in need-auth
    already).'''
    World.failures += 1
    active = f'/org/freedesktop/NetworkManager/ActiveConnection/failed{World.failures}'
    device = dbusmock.get_object(device_path)
    states = () if started else STARTING
    for state in states + (stock.DeviceState.FAILED, stock.DeviceState.DISCONNECTED):
        set_device_state(device, state, REASON_NO_SECRETS)
    device.Set(stock.DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath('/'))
    if World.fallback:
        stock.activate_connection(manager, World.fallback, device_path, '/')
    return dbus.ObjectPath(active)


def valid_psk(key):
    '''A WPA pre-shared key as NetworkManager checks it: 8 to 63 bytes, or 64 hex digits.'''
    raw = str(key).encode()
    if len(raw) == 64:
        return all(c in b'0123456789abcdefABCDEF' for c in raw)
    return 8 <= len(raw) <= 63


def check_settings(settings):
    '''Refuses what a real NetworkManager refuses in a Wi-Fi profile, with its errors.'''
    ssid = bytes(settings.get('802-11-wireless', {}).get('ssid', b''))
    if not ssid:
        raise dbus.exceptions.DBusException(
            "A 'wireless' setting with a valid SSID is required if no AP path was given.",
            name=INVALID_CONNECTION)
    if len(ssid) > 32:
        raise dbus.exceptions.DBusException(
            '802-11-wireless.ssid: SSID length is out of range <1-32> bytes',
            name=INVALID_PROPERTY)
    security = settings.get('802-11-wireless-security', {})
    if security.get('key-mgmt') == 'wpa-psk' and 'psk' in security \
            and not valid_psk(security['psk']):
        raise dbus.exceptions.DBusException('802-11-wireless-security.psk: property is invalid',
                                            name=INVALID_PROPERTY)


def activate(manager, connection, device, specific_object, ssid, name=None):
    """The activation that succeeds; the address may be slow to come."""
    if name is None:
        active = stock.activate_connection(manager, connection, device, specific_object)
    else:
        active = stock.AddActiveConnection(
            manager, [device], connection, specific_object, name,
            dbus.UInt32(stock.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED))
    if ssid in World.slow_addresses:
        # The key taken, the address still to come: the device stays in ip-config.
        set_device_state(dbusmock.get_object(device), stock.DeviceState.IP_CONFIG, 0)
    elif ssid in World.slow_associations:
        # The radio still looking for the access point: the device stays in config.
        set_device_state(dbusmock.get_object(device), stock.DeviceState.CONFIG, 0)
    return dbus.ObjectPath(active)


def agent_answer(call):
    """What an agent answered to a GetSecrets call: "psk", "nothing" or the error's name; and
    the key, if one came."""
    try:
        secrets = call()
    except dbus.exceptions.DBusException as error:
        return error.get_dbus_name(), None
    key = secrets.get(SECURITY, {}).get('psk')
    return ('nothing', None) if key is None else ('psk', str(key))


def get_secrets(bus, agent, settings, connection, flags):
    return bus.call_blocking(agent, AGENT_OBJ, AGENT_IFACE, 'GetSecrets', 'a{sa{sv}}osasu',
                             (settings, dbus.ObjectPath(connection), SECURITY,
                              dbus.Array([], signature='s'), dbus.UInt32(flags)), timeout=10)


def probe_agent(bus, agent, kind, settings, connection):
    if kind == 'other-connection':
        other = dbus.Dictionary({'connection': dbus.Dictionary(
            {'id': 'Home', 'uuid': '0b7e3a1c-59d4-4c4b-9f0e-6d2a8c1f5e37',
             'type': '802-11-wireless'}, signature='sv')}, signature='sa{sv}')
        answer, _ = agent_answer(lambda: get_secrets(
            bus, agent, other, '/org/freedesktop/NetworkManager/Settings/99', ALLOW_INTERACTION))
    elif kind == 'saved-elsewhere':
        # Another connection's key offered for saving, a request cancelled, secrets deleted:
        # each answered, and the offered key is not handed out afterwards.
        other = dbus.Dictionary({
            'connection': dbus.Dictionary({'id': 'Office', 'type': '802-11-wireless',
                                           'uuid': '5c0e9a47-2f1d-4b8e-a6c3-91d7e0f4b258'},
                                          signature='sv'),
            SECURITY: dbus.Dictionary({'psk': 'office secret'}, signature='sv')},
            signature='sa{sv}')
        path = dbus.ObjectPath('/org/freedesktop/NetworkManager/Settings/98')
        answers = []
        for method, signature, arguments in (
                ('SaveSecrets', 'a{sa{sv}}o', (other, path)),
                ('CancelGetSecrets', 'os', (path, SECURITY)),
                ('DeleteSecrets', 'a{sa{sv}}o', (other, path))):
            try:
                bus.call_blocking(agent, AGENT_OBJ, AGENT_IFACE, method, signature, arguments,
                                  timeout=10)
                answers.append(f'{method} ok')
            except dbus.exceptions.DBusException as error:
                answers.append(f'{method} {error.get_dbus_name()}')
        saved, _ = agent_answer(lambda: get_secrets(bus, agent, other, path, ALLOW_INTERACTION))
        answer = ', '.join(answers + [f'then GetSecrets {saved}'])
    else:
        stranger = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
        answer, _ = agent_answer(lambda: get_secrets(stranger, agent, settings, connection,
                                                     ALLOW_INTERACTION))
        stranger.close()
    World.agent_log.append(f'probe {kind}: {answer}')


def ask_agent(bus, settings, connection, flags):
    """The key from the registered agent, or None."""
    agent = next(iter(World.agents), None)
    if agent is None:
        World.agent_log.append(f'GetSecrets {flags}: no agent')
        return None
    answer, key = agent_answer(lambda: get_secrets(bus, agent, settings, connection, flags))
    World.agent_log.append(f'GetSecrets {flags}: {answer}')
    return key


def activate_with_agent(manager, connection, device, specific_object, ssid, name):
    """The rest of an activation whose key is the agent's, after NetworkManager has answered."""
    for state in STARTING:
        set_device_state(dbusmock.get_object(device), state, 0)
    # The settings as NetworkManager hands them to agents: those of the stored connection.
    settings = dbusmock.get_object(connection).settings
    agent = next(iter(World.agents), None)
    for kind in World.probes:
        if agent is not None:
            probe_agent(manager.connection, agent, kind, settings, connection)
    World.probes = []
    key = ask_agent(manager.connection, settings, connection, ALLOW_INTERACTION)
    if key is not None and World.networks.get(ssid) == key:
        activate(manager, connection, device, specific_object, ssid, name)
    else:
        if key is not None:
            # The network refused the key: a real NetworkManager asks for a new one.
            ask_agent(manager.connection, settings, connection, ALLOW_INTERACTION | REQUEST_NEW)
        fail_activation(manager, device, started=True)
    return False


def add_and_activate2(manager, settings, device, specific_object, options):
    note('AddAndActivateConnection2', device)
    World.last_profile = (settings, options)
    if device not in manager.GetDevices():
        raise dbus.exceptions.DBusException('No such device',
                                            name='org.freedesktop.NetworkManager.UnknownDevice')
    check_settings(settings)
    ssid = bytes(settings['802-11-wireless']['ssid']).decode(errors='surrogateescape')
    security = settings.get(SECURITY, {})
    # The settings object keeps (and completes) what it is given: hand it a copy.
    copy = dbus.Dictionary({name: dbus.Dictionary(values, signature='sv')
                            for name, values in settings.items()}, signature='sa{sv}')
    connection = dbusmock.get_object(stock.SETTINGS_OBJ).SettingsAddConnection(copy)
    none = dbus.Dictionary({}, signature='sv')
    if 'psk' not in security and security.get('psk-flags', 0) == AGENT_OWNED:
        # The answer goes out first; the agent is asked before the next call is taken, so that
        # the activation's outcome does not race the caller's next look at the device.
        World.activations += 1
        name = f'agent{World.activations}'
        GLib.idle_add(activate_with_agent, manager, connection, device, specific_object, ssid,
                      name, priority=GLib.PRIORITY_HIGH)
        active = dbus.ObjectPath(f'/org/freedesktop/NetworkManager/ActiveConnection/{name}')
        return (dbus.ObjectPath(connection), active, none)
    if ssid in World.networks and World.networks[ssid] == security.get('psk'):
        active = activate(manager, connection, device, specific_object, ssid)
    else:
        active = fail_activation(manager, device)
    return (dbus.ObjectPath(connection), active, none)


@dbus.service.method(MOCK_IFACE, in_signature='ssi', out_signature='s')
def AddWifi(self, device_name, interface_name, state):
    '''A Wi-Fi device that can be disconnected.'''
    path = self.AddWiFiDevice(device_name, interface_name, state)
    device = dbusmock.get_object(path)
    device.AddMethods(stock.DEVICE_IFACE, [('Disconnect', '', '', 'self.disconnect(self)')])
    device.disconnect = device_disconnect
    device.AddMethods(stock.WIRELESS_DEVICE_IFACE, [
        ('GetAllAccessPoints', '', 'ao', 'ret = self.list_access_points(self)'),
        ('RequestScan', 'a{sv}', '', 'self.request_scan(self, args[0])'),
    ])
    device.list_access_points = list_access_points
    device.request_scan = request_scan
    for ssid in World.networks:
        if ssid not in World.after_scan:
            list_network(path, ssid)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetNetwork(_self, ssid, key):
    '''A network in reach, listed by every Wi-Fi device.'''
    World.networks[str(ssid)] = str(key)
    for device in wifi_devices():
        list_network(device, str(ssid))


@dbus.service.method(MOCK_IFACE, in_signature='ssu', out_signature='')
def SetNetworkAfterScan(_self, ssid, key, reads):
    '''A network in reach that a device lists only from the READS-th read of its list after a
    scan was asked for.'''
    World.networks[str(ssid)] = str(key)
    World.after_scan[str(ssid)] = int(reads)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def ProbeAgent(_self, kind):
    World.probes.append(str(kind))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetSlowAddress(_self, ssid):
    '''The network takes the key but its DHCP server never gives an address.'''
    World.slow_addresses.add(str(ssid))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetSlowAssociation(_self, ssid):
    '''The network is listed, but its access point never completes the association.'''
    World.slow_associations.add(str(ssid))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def AddSavedNetwork(_self, ssid):
    '''A saved Wi-Fi profile (without security) for the network; returns its path.'''
    settings = dbus.Dictionary({
        'connection': dbus.Dictionary({'id': ssid, 'type': '802-11-wireless'}, signature='sv'),
        '802-11-wireless': dbus.Dictionary({'ssid': dbus.ByteArray(ssid.encode())},
                                           signature='sv'),
    }, signature='sa{sv}')
    return dbusmock.get_object(stock.SETTINGS_OBJ).SettingsAddConnection(settings)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetFallbackNetwork(_self, connection):
    '''The saved profile the device comes back up on after a failed activation.'''
    World.fallback = str(connection)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def Refuse(_self, method, error, message):
    World.refusals[str(method)] = (str(error), str(message))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Requests(_self):
    return dbus.Array(World.requests, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Agents(_self):
    return dbus.Array(World.agents.values(), signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def AgentLog(_self):
    return dbus.Array(World.agent_log, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a{sa{sv}}a{sv}')
def LastProfile(_self):
    if World.last_profile is None:
        raise dbus.exceptions.DBusException('No profile received yet')
    return World.last_profile
