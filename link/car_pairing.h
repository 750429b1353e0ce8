#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "link/pairing.h"

namespace tarvelo::link {

// The PINs to offer a car that asks for one: Config.ini's [car] pin when it is set, otherwise the
// ones serial modules ship with, 1234 and then 0000. Read afresh at every pairing, so a PIN
// mended in Config.ini is taken at the next selection of the car.
std::vector<std::string> carPins(const std::string& settingsPath = "./Config.ini");

// Makes sure the chosen car is paired before its services are searched and its port connected:
// a car module that asks for a PIN refuses both until then. Pairs when the system's Bluetooth
// service keeps no bond with it, and keeps the bond. Nothing when the link may go on as usual
// (paired, now or before, or no service to pair through: told once on the error stream, through
// `toldNoService`); when the pairing failed, the line for the error stream that says what
// happened and how to mend it, for the caller to show if the car then refuses the link (a car
// that takes links without pairing is driven all the same). The console gets nothing.
std::optional<std::string> pairWithCar(PairingService& radio, Console& console,
                                       const std::string& address, const std::string& name,
                                       bool& toldNoService);

}  // namespace tarvelo::link
