#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vision/wifi.h"

namespace tarvelo::vision {

// Why NetworkManager cannot be asked for its devices: no system bus, or no NetworkManager on
// it. Nothing when it runs. Asks the bus who owns NetworkManager's name, so it never has the bus
// start anything. Waits for the bus's answer at most timeoutMilliseconds.
std::optional<std::string> networkManagerMissing(int timeoutMilliseconds);

// Why the Wi-Fi service cannot be asked without starting it; nothing when it runs. An empty
// function stands for a service that is always there.
using WifiServiceMissing = std::function<std::optional<std::string>()>;

// The wireless interfaces as a check of the set-up asks for them: only from a service that
// already runs (WifiError with `missing`'s words otherwise), so that the check starts nothing.
std::vector<std::string> interfacesIfRunning(WifiService& wifi, const WifiServiceMissing& missing);

}  // namespace tarvelo::vision
