/*
 * Pairs the computer with the chosen car before the link is made, and decides what a failure means
 * for that link. An existing bond ends the work at once; otherwise the configured PIN, or each
 * usual one in turn, is offered until the answer is something other than a refused PIN. A missing
 * pairing service is reported on the error stream and lets the link go on, while other failures
 * come back as a line of advice for the caller to show.
 */
#include "link/car_pairing.h"

#include <exception>

#include "core/settings.h"
#include "link/printable.h"

namespace tarvelo::link {
namespace {

// Legacy pairing carries a PIN of 1 to 16 bytes.
constexpr std::size_t kLongestPin = 16;

// Offered in this order. The whole list also serves as the mark of an unconfigured PIN, see
// pairWithCar.
const std::vector<std::string> kUsualPins{"1234", "0000"};

std::string problem(PairingResult result, const Pairing& pairing, bool pinConfigured,
                    const std::string& address) {
  switch (result) {
    case PairingResult::PinRefused:
      return pinConfigured ? "the car refused the PIN set under [car] in Config.ini: set the "
                             "car's own PIN there (pin = ..., often 1234 or 0000)"
                           : "the car refused PIN 1234 and PIN 0000: set its PIN under [car] in "
                             "Config.ini (pin = ...)";
    case PairingResult::Refused:
      return "the car refused to pair (" + pairing.detail +
             "): if it was paired with this computer before, make it forget that pairing (and "
             "remove it here: `bluetoothctl remove " +
             address + "`), switch the car off and on, and try again";
    case PairingResult::NeedsPasskey:
      return "the car asks for a passkey to be shown or typed, which this program cannot do: "
             "pair it once by hand (`bluetoothctl pair " +
             address + "`) and try again";
    case PairingResult::NoAnswer:
      return "the car did not answer (" + pairing.detail +
             "): switch it on, or bring it nearer, and type its name again";
    // Paired and NoService do not arrive here, since pairWithCar returns for both beforehand.
    // Failed gets the general line below.
    case PairingResult::Paired:
    case PairingResult::NoService:
    case PairingResult::Failed:
      break;
  }
  return "pairing failed (" + pairing.detail + ")";
}

}  // namespace

// Gives exactly one PIN when a non-empty one is configured. A missing key, an empty value or an
// unreadable file gives the usual list, so the result is never empty and callers may use front().
std::vector<std::string> carPins(const std::string& settingsPath) {
  try {
    Settings settings = readSettings(settingsPath);
    if (settings.hasKey("car", "pin")) {
      std::string pin = settings.get("car", "pin");
      if (!pin.empty()) return {pin};
    }
  } catch (const std::exception&) {
    // A Config.ini that cannot be read is reported where the run reads it; the car may still
    // take a usual PIN.
  }
  return kUsualPins;
}

std::optional<std::string> pairWithCar(PairingService& radio, Console& console,
                                       const std::string& address, const std::string& name,
                                       bool& toldNoService) {
  const std::string who = "pairing with " + escapeControls(name) + " (" + address + "): ";
  Bond bond = radio.bond(address);
  if (bond == Bond::Paired) return std::nullopt;
  if (bond == Bond::NoService) {
    if (!toldNoService)
      console.err(who +
                  "cannot pair, as bluetoothd does not run; the link is made without "
                  "pairing (a car that asks for a PIN needs it: `sudo systemctl start "
                  "bluetooth`)\n");
    // The flag belongs to the caller and outlives this call, so selecting a car again does not
    // repeat the message.
    toldNoService = true;
    return std::nullopt;
  }
  std::vector<std::string> pins = carPins();
  // Compares the whole list: a configured 1234 gives a list of one, which differs from the usual
  // two and so counts as configured.
  const bool pinConfigured = pins != kUsualPins;
  // Checking the first PIN is enough: a configured PIN stands alone, and the usual ones have four
  // characters. 16 bytes pass, 17 are turned down before the car is contacted.
  if (pins.front().size() > kLongestPin)
    return who +
           "the PIN under [car] in Config.ini is longer than 16 characters, which no car "
           "takes: set the car's own PIN there\n";
  Pairing pairing;
  for (const std::string& pin : pins) {
    pairing = radio.pair(address, pin);
    // Only a refused PIN is worth another try. If 1234 is refused, 0000 follows; if the car does
    // not answer, the loop ends and that result is the one reported.
    if (pairing.result != PairingResult::PinRefused) break;
  }
  if (pairing.result == PairingResult::Paired) return std::nullopt;
  if (pairing.result == PairingResult::NoService) {
    // The service can fail at the pairing although the bond query got an answer. Setting the flag
    // keeps a later bond query that finds no service from reporting it again.
    toldNoService = true;
    console.err(who + "cannot pair (" + pairing.detail + "); the link is made without pairing\n");
    return std::nullopt;
  }
  return who + problem(pairing.result, pairing, pinConfigured, address) + "\n";
}

}  // namespace tarvelo::link
