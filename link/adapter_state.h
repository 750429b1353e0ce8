#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/radio.h"

namespace tarvelo::link {

// The adapter a run uses: the first one powered and not blocked by rfkill; nullptr when none is.
const Adapter* usableAdapter(const std::vector<Adapter>& adapters);

// Why none of the adapters can reach a car, with the command that mends it, told apart as a
// user meets them: no adapter at all, the first one blocked by a switch of the computer, blocked
// by rfkill, or powered off. Nothing when an adapter is usable. The doctor says it, and so does
// a run that cannot link.
std::optional<std::string> adapterProblem(const std::vector<Adapter>& adapters);

// The mend that follows the stack's own words when it cannot list its adapters at all (a kernel
// without Bluetooth).
std::string stackProblem(std::string_view description);

// The adapters' problem as the radio reports it now: adapterProblem of its list, or
// stackProblem when it cannot be asked.
std::optional<std::string> radioProblem(Radio& radio);

}  // namespace tarvelo::link
