/*
 * Picks the adapter to use and, when there is none, turns the adapters' flags into one piece of
 * advice for the user; radioProblem does so on a fresh list from the radio.
 */
#include "link/adapter_state.h"

namespace tarvelo::link {
namespace {

std::string adapterName(const Adapter& adapter) {
  return adapter.name + " (" + adapter.address + ")";
}

}  // namespace

const Adapter* usableAdapter(const std::vector<Adapter>& adapters) {
  for (const Adapter& adapter : adapters)
    if (adapter.powered && !adapter.softBlocked && !adapter.hardBlocked) return &adapter;
  return nullptr;
}

std::optional<std::string> adapterProblem(const std::vector<Adapter>& adapters) {
  if (adapters.empty())
    return "no adapter: plug in a Bluetooth adapter (a USB dongle), or switch the computer's own "
           "on (`rfkill list` shows the switches, `sudo rfkill unblock bluetooth` opens them)";
  if (usableAdapter(adapters) != nullptr) return std::nullopt;
  // From here every adapter is unusable, and only the first is described. The hard block is tested
  // first because rfkill cannot lift it: an adapter blocked both ways needs its switch turned
  // before the other commands help.
  const Adapter& adapter = adapters.front();
  if (adapter.hardBlocked)
    return adapterName(adapter) +
           " is blocked by a switch or key of the computer: turn Bluetooth on with it (`rfkill "
           "list` shows it as hard blocked)";
  if (adapter.softBlocked)
    return adapterName(adapter) +
           " is blocked by rfkill: `sudo rfkill unblock bluetooth`, then `bluetoothctl power on`";
  return adapterName(adapter) +
         " is powered off: `bluetoothctl power on` (bluetoothd must run: `sudo systemctl start "
         "bluetooth`)";
}

std::string stackProblem(std::string_view description) {
  return std::string(description) +
         ": load the kernel's Bluetooth modules (`sudo modprobe btusb`), or use a computer whose "
         "kernel has Bluetooth";
}

std::optional<std::string> radioProblem(Radio& radio) {
  try {
    return adapterProblem(radio.adapters());
  } catch (const RadioError& error) {
    return stackProblem(error.what());
  }
}

}  // namespace tarvelo::link
