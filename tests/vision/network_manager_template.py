'''NetworkManager for the Wi-Fi join's tests: python-dbusmock's stock template plus what the join
uses and the stock one lacks.

- Device.Disconnect on Wi-Fi devices added with AddWifi (NotActive when the device is idle, as a
  real NetworkManager answers);
- Manager.AddAndActivateConnection2, which refuses the settings a real NetworkManager refuses
  (an SSID of no bytes or more than 32, a WPA pre-shared key that is not 8 to 63 bytes or 64
  hexadecimal digits) with its errors, activates only when the network is in reach and the
  key is its key (SetNetwork), and otherwise goes through the states of a failed activation
  (prepare, config, need-auth, failed, disconnected), as a real NetworkManager reports them;
  after a failure the device can come back up on a saved network (AddSavedNetwork,
  SetFallbackNetwork);
- Refuse(method, error, message): every later call of that method fails with that error;
- Requests(): the calls received, as "Method device"; LastProfile(): the settings and options of
  the last AddAndActivateConnection2, exactly as received.
'''

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the stock mock methods)
from dbusmock.templates import networkmanager as stock

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

NOT_ACTIVE = 'org.freedesktop.NetworkManager.Device.NotActive'
INVALID_CONNECTION = 'org.freedesktop.NetworkManager.Device.InvalidConnection'
INVALID_PROPERTY = 'org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty'
REASON_NO_SECRETS = 7


class World:  # pylint: disable=too-few-public-methods
    '''What the tests set up and what the mock has seen.'''
    networks = {}
    slow_addresses = set()  # networks whose DHCP server never answers
    fallback = None
    refusals = {}
    requests = []
    last_profile = None
    failures = 0


def load(mock, parameters):
    stock.load(mock, parameters)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    manager.AddMethods(stock.MANAGER_IFACE, [
        ('AddAndActivateConnection2', 'a{sa{sv}}ooa{sv}', 'ooa{sv}',
         'ret = self.add_and_activate2(self, args[0], args[1], args[2], args[3])'),
    ])
    manager.add_and_activate2 = add_and_activate2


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


def device_disconnect(device):
    path = device.__dbus_object_path__
    note('Disconnect', path)
    active = device.Get(stock.DEVICE_IFACE, 'ActiveConnection')
    if active == '/':
        raise dbus.exceptions.DBusException('This device is not active', name=NOT_ACTIVE)
    manager = dbusmock.get_object(stock.MANAGER_OBJ)
    manager.RemoveActiveConnection(path, active)


def fail_activation(manager, device_path):
    '''A failed activation as a real NetworkManager shows it: an active connection that goes
    away, and the device through failed back to disconnected.'''
    World.failures += 1
    active = f'/org/freedesktop/NetworkManager/ActiveConnection/failed{World.failures}'
    device = dbusmock.get_object(device_path)
    for state in (stock.DeviceState.PREPARE, stock.DeviceState.CONFIG,
                  stock.DeviceState.NEED_AUTH, stock.DeviceState.FAILED,
                  stock.DeviceState.DISCONNECTED):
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


def add_and_activate2(manager, settings, device, specific_object, options):
    note('AddAndActivateConnection2', device)
    World.last_profile = (settings, options)
    if device not in manager.GetDevices():
        raise dbus.exceptions.DBusException('No such device',
                                            name='org.freedesktop.NetworkManager.UnknownDevice')
    check_settings(settings)
    ssid = bytes(settings['802-11-wireless']['ssid']).decode(errors='surrogateescape')
    key = settings.get('802-11-wireless-security', {}).get('psk')
    # The settings object keeps (and completes) what it is given: hand it a copy.
    copy = dbus.Dictionary({name: dbus.Dictionary(values, signature='sv')
                            for name, values in settings.items()}, signature='sa{sv}')
    connection = dbusmock.get_object(stock.SETTINGS_OBJ).SettingsAddConnection(copy)
    if ssid in World.networks and World.networks[ssid] == key:
        active = stock.activate_connection(manager, connection, device, specific_object)
        if ssid in World.slow_addresses:
            # The key taken, the address still to come: the device stays in ip-config.
            set_device_state(dbusmock.get_object(device), stock.DeviceState.IP_CONFIG, 0)
    else:
        active = fail_activation(manager, device)
    return (dbus.ObjectPath(connection), active, dbus.Dictionary({}, signature='sv'))


@dbus.service.method(MOCK_IFACE, in_signature='ssi', out_signature='s')
def AddWifi(self, device_name, interface_name, state):
    '''A Wi-Fi device that can be disconnected.'''
    path = self.AddWiFiDevice(device_name, interface_name, state)
    device = dbusmock.get_object(path)
    device.AddMethods(stock.DEVICE_IFACE, [('Disconnect', '', '', 'self.disconnect(self)')])
    device.disconnect = device_disconnect
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetNetwork(_self, ssid, key):
    World.networks[str(ssid)] = str(key)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetSlowAddress(_self, ssid):
    '''The network takes the key but its DHCP server never gives an address.'''
    World.slow_addresses.add(str(ssid))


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


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a{sa{sv}}a{sv}')
def LastProfile(_self):
    if World.last_profile is None:
        raise dbus.exceptions.DBusException('No profile received yet')
    return World.last_profile
