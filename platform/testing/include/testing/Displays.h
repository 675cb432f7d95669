// The environments in which a program finds no display a person can see: no
// DISPLAY, a DISPLAY or WAYLAND_DISPLAY that answers nothing, and the Qt
// platforms without a person's screen.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace videvov::testing {

// An X display and a Wayland display that take connections and never answer
// (listening sockets nobody accepts), for the life of the object.
class SilentDisplays {
public:
    SilentDisplays();
    ~SilentDisplays();
    SilentDisplays(const SilentDisplays&) = delete;
    SilentDisplays& operator=(const SilentDisplays&) = delete;

    std::string x;             // a DISPLAY value
    std::string waylandDir;    // an XDG_RUNTIME_DIR
    std::string wayland;       // a WAYLAND_DISPLAY in it

private:
    int m_x = -1, m_wayland = -1;
};

struct DisplayCase {
    std::string name;
    // Variables set (a value) or unset (none); the others stay.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    void Apply() const;
};

// No DISPLAY; a DISPLAY without a server; a silent DISPLAY; a WAYLAND_DISPLAY
// without a compositor; a silent one; QT_QPA_PLATFORM offscreen, minimal,
// eglfs and linuxfb. Each sets or clears all four variables.
std::vector<DisplayCase> NoUsableDisplayCases(const SilentDisplays& silent);

} // namespace videvov::testing
