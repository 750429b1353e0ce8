#include "vision/display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvelo::vision {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether the X server that DISPLAY names accepts this process: the whole connection set-up,
// authorisation included, as Qt's X11 platform makes it. libxcb is what that platform connects
// with, so it is there wherever the window could be; it is loaded only for this question, and a
// failed connection writes nothing.
bool xDisplayOpens() {
  std::string display = environmentValue("DISPLAY");
  if (display.empty()) return false;
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
  bool opens = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    // Never null: a failed connection is an object in an error state, freed by xcb_disconnect.
    void* connection = connect(display.c_str(), nullptr);
    opens = hasError(connection) == 0;
    disconnect(connection);
  }
  ::dlclose(library);
  return opens;
}

// Whether a Wayland compositor listens where WAYLAND_DISPLAY (by default wayland-0) says: a
// socket path, or a name in XDG_RUNTIME_DIR.
bool waylandDisplayOpens() {
  std::string name = environmentValue("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    std::string runtime = environmentValue("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  bool opens = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return opens;
}

}  // namespace

bool hasDisplay() {
  std::string platforms = environmentValue("QT_QPA_PLATFORM");
  // Qt 5 takes X11 unless told otherwise, even in a Wayland session.
  if (platforms.empty()) return xDisplayOpens();
  // A list to try in turn, "wayland;xcb", each entry a name with options after a colon.
  std::size_t start = 0;
  while (start <= platforms.size()) {
    std::size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    std::string entry = platforms.substr(start, end - start);
    std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (xDisplayOpens()) return true;
    } else if (name.starts_with("wayland")) {
      if (waylandDisplayOpens()) return true;
    } else if (name == "offscreen" || name == "minimal") {
      return true;  // they draw into memory and need nothing
    }
    // Any other platform (the frame buffer, EGL) needs hardware that cannot be tried here
    // without Qt, which would abort when it is missing.
    start = end + 1;
  }
  return false;
}

}  // namespace tarvelo::vision
