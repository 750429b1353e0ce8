#pragma once

namespace tarvelo::vision {

// Whether a window can be shown: a platform that Qt will try opens. Qt takes X11 (DISPLAY)
// unless QT_QPA_PLATFORM names other platforms; for "xcb" the X server must accept a connection
// from this process, for "wayland" the compositor's socket must accept one; "offscreen" and
// "minimal" need nothing, and platforms that need hardware (frame buffer, EGL) are not tried.
// Asked before Qt is touched.
bool hasDisplay();

}  // namespace tarvelo::vision
