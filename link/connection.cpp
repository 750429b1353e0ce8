#include "link/connection.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/car_pairing.h"
#include "link/frames.h"
#include "link/printable.h"

namespace tarvelo::link {
namespace {

constexpr int kSearches = 10;
// Where the serial modules cars carry listen when no service record says otherwise.
constexpr int kDefaultChannel = 1;
constexpr int kHighestChannel = 30;

std::string describeDevices(const std::vector<FoundDevice>& devices) {
  std::string text = "[";
  for (const auto& device : devices) {
    if (text.size() > 1) text += ", ";
    text += "('" + escapeControls(device.address) + "', '" + escapeControls(device.name) + "')";
  }
  return text + "]";
}

bool isAddress(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (at % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool sameAddress(std::string_view first, std::string_view second) {
  return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) ==
           std::toupper(static_cast<unsigned char>(b));
  });
}

// The device the typed text picks: the first one whose name is the text exactly (a device
// without a name never matches by name), or else the one at the typed address. Several devices
// of the typed name are listed on the error stream, with how to pick one of the others.
const FoundDevice* chooseDevice(const std::vector<FoundDevice>& devices, const std::string& typed,
                                Console& console) {
  std::vector<const FoundDevice*> named;
  for (const auto& device : devices)
    if (!device.name.empty() && device.name == typed) named.push_back(&device);
  if (named.size() > 1) {
    std::string addresses;
    for (const FoundDevice* device : named)
      addresses += (addresses.empty() ? "" : ", ") + escapeControls(device->address);
    console.err(std::to_string(named.size()) + " devices are named " + escapeControls(typed) +
                " (" + addresses + "): the first is taken; type an address instead of the name " +
                "at the prompt to pick one\n");
  }
  if (!named.empty()) return named.front();
  if (!isAddress(typed)) return nullptr;
  for (const auto& device : devices)
    if (sameAddress(device.address, typed)) return &device;
  return nullptr;
}

}  // namespace

Task Connection::manager() {
  system_.console().say("Starting connection manager.");
  for (;;) {
    if (client) {
      co_await connect();
    } else {
      co_await select_device();
      if (selected) co_await system_.loop.pause(2);
    }
  }
}

Task Connection::select_device() {
  Console& console = system_.console();
  console.say("Bluetooh LE hardware warming up...");
  co_await system_.loop.pause(0.5);

  auto devices = system_.devices.radio.inquire();
  console.say(describeDevices(devices));

  std::string typed = requireLine(console, "智能小车蓝牙编号：");
  console.say("寻找智能小车蓝牙设备 " + typed);
  const FoundDevice* match = chooseDevice(devices, typed, console);
  if (match == nullptr) {
    console.say("未找到小车蓝牙设备，请检查小车是否打开或者是否插上蓝牙后重新运行程序");
    co_return;
  }
  // A car picked by its address whose name did not come with the inquiry goes by its address.
  const std::string name = match->name.empty() ? match->address : match->name;
  deviceAttr = match->address;
  selected = true;
  console.say("Connecting to " + escapeControls(name));
  connected_device = name;

  // A car module that asks for a PIN refuses the service search as well as the connect until
  // it is paired. When pairing failed, a search that fails too is no reason to end the link
  // manager: the connect that follows says whether the car takes a link without pairing, and a
  // refused one goes the usual way round to the prompt, with the pairing's line on the error
  // stream.
  const std::optional<std::string> pairingProblem =
      pairWithCar(system_.devices.pairing, console, deviceAttr, name, toldNoPairing_);
  std::vector<ServiceRecord> records;
  try {
    for (int search = 0; search < kSearches; ++search) {
      for (auto& record : system_.devices.radio.findServices(deviceAttr)) {
        if (std::find(records.begin(), records.end(), record) == records.end())
          records.push_back(std::move(record));
      }
    }
  } catch (const RadioError&) {
    if (!pairingProblem) throw;
  }
  for (const auto& record : records) {
    console.say("Service Name: " + escapeControls(record.name));
    console.say("Host: " + escapeControls(record.host));
    console.say("Protocol: " + escapeControls(record.protocol));
    console.say("Port (PSM): " + std::to_string(record.port));
  }

  // The car's serial port: the first RFCOMM record that names a channel. Other records (the SDP
  // server's own, or an L2CAP service) do not take the car's frames.
  int channel = kDefaultChannel;
  for (const auto& record : records) {
    if (record.protocol == "RFCOMM" && record.port >= 1 && record.port <= kHighestChannel) {
      channel = record.port;
      break;
    }
  }
  client = system_.devices.radio.openSocket(Protocol::Rfcomm);
  try {
    client->connect(deviceAttr, channel);
  } catch (const RadioError& error) {
    if (pairingProblem) console.err(*pairingProblem);
    console.say(std::string("蓝牙连接失败：") + error.what());
  }
}

Task Connection::connect() {
  if (connected) co_return;
  std::string failure;
  try {
    co_await system_.loop.pause(2);
    connected = true;
    system_.console().say("Connected to " + escapeControls(connected_device.value_or("None")));
    send(fengmingqiStr);
    system_.console().say("蜂鸣器响，Send: " + std::string(fengmingqiStr));
    co_await system_.loop.pause(1.0);
    connectIndicate = true;
    while (connected) co_await system_.loop.pause(1.0);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure.empty()) co_return;
  system_.console().say(failure);
  // The link is useless (the car is off, or went out of reach): drop it and, after a pause,
  // let the link manager select the car again, so that switching it on is enough to retry.
  if (client) client->close();
  client.reset();
  deviceAttr.clear();
  connected_device.reset();
  selected = false;
  connected = false;
  connectIndicate = false;
  co_await system_.loop.pause(2);
}

Task Connection::cleanup() {
  if (!client) co_return;
  send(liangdengStr);
  co_await system_.loop.pause(2.0);
  send(fengmingqiStr);
  co_await system_.loop.pause(1.0);
  client->close();
}

void Connection::on_disconnect() {
  connected = false;
  system_.console().say("Disconnected from " + escapeControls(connected_device.value_or("None")) +
                        "!");
}

void Connection::stop() {
  send(tingzhiStr);
  system_.console().say("Sent: " + std::string(tingzhiStr));
}

void Connection::send(std::string_view frame) {
  if (!client) throw std::logic_error("no link to the car");
  client->send(frame);
}

}  // namespace tarvelo::link
