#pragma once

// A locale whose character set is GBK, as a Chinese terminal of the pre-UTF-8 kind types text,
// made with localedef in a folder of the test's own (LOCPATH points at it) and in force while
// the object lives; and the GBK bytes of a text.

#include <glib.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "services.h"

namespace tarvelo::testing {

class GbkLocale {
 public:
  GbkLocale() : folder_("tarvelo-locale") {
    std::string output = commandOutput("/usr/bin/localedef -c -i C -f GBK '" +
                                       (folder_.path() / "C.GBK").string() + "' 2>&1");
    ::setenv("LOCPATH", folder_.path().c_str(), 1);
    if (std::setlocale(LC_ALL, "C.GBK") == nullptr)
      throw std::runtime_error("no GBK locale could be made: " + output);
  }
  ~GbkLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  GbkLocale(const GbkLocale&) = delete;
  GbkLocale& operator=(const GbkLocale&) = delete;

  // The text (UTF-8) as GBK bytes.
  static std::string encode(std::string_view text) {
    gsize written = 0;
    gchar* bytes = g_convert(text.data(), static_cast<gssize>(text.size()), "GBK", "UTF-8", nullptr,
                             &written, nullptr);
    if (bytes == nullptr) throw std::runtime_error("not encodable in GBK");
    std::string result(bytes, written);
    g_free(bytes);
    return result;
  }

 private:
  TemporaryFolder folder_;
};

}  // namespace tarvelo::testing
