#pragma once

#include <string>
#include <string_view>

namespace tarvelo::link {

// Text that came from another device (names, service records), made safe to print: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 are shown as \xNN and a backslash is
// doubled, so nothing a device calls itself can drive the terminal. Printable text, Chinese
// included, is shown as it is.
std::string escapeControls(std::string_view text);

}  // namespace tarvelo::link
