// Whether a Qt program can show a window to a person here, asked before the
// application object is made (Qt ends the process when no platform starts,
// and a platform without a screen shows a dialog to nobody).
#pragma once

#include <string>

namespace qtapp {

// Tries the platforms Qt would try, in its order (QT_QPA_PLATFORM; else
// Wayland, then X11, in a Wayland session with WAYLAND_DISPLAY; else X11):
// X11 when the server of DISPLAY answers its connection setup, Wayland when
// the compositor of WAYLAND_DISPLAY answers a round trip, each within a bound
// of seconds; a platform whose plug-in is missing is passed over as Qt does.
// The first that would start decides: a platform without a person's screen
// (offscreen, minimal, eglfs, linuxfb, vnc and the like) is no. Empty when a
// window can be shown, else why not.
std::string WhyNoDisplay();

inline bool CanShowWindows() { return WhyNoDisplay().empty(); }

} // namespace qtapp
