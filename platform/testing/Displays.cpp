/*
 * Builds environments in which a display client finds nothing usable, and the mute servers some of
 * them need. The SilentDisplays constructor opens listening sockets through Listen and publishes
 * their names; NoUsableDisplayCases puts those names into lists of variables, and Apply writes one
 * list into the process environment. The cases copy the names but not the sockets, so the
 * SilentDisplays object must outlive their use.
 */
#include "testing/Displays.h"


#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace videvov::testing {
namespace {

// A listening Unix socket (abstract when the name starts with '@').
int Listen(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract)
        address.sun_path[0] = '\0';
    // An abstract name is exactly as long as the length says, so a counted trailing zero would
    // make it another name; a path counts its terminator. "@/tmp/.X11-unix/X723" has 20 characters
    // and adds 20, a path of 20 adds 21.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Once listen succeeds the kernel completes connections by itself, so clients connect though
    // nothing calls accept.
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

SilentDisplays::SilentDisplays()
{
    // X: an abstract socket of a display number no server uses (the X client
    // library tries the abstract name first).
    for (int number = 700 + getpid() % 200; number < 1000 && m_x < 0; ++number) {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(path))
            continue;
        // Fails when another process holds the name, and the loop tries the next number. Process
        // 12345 starts at 700 + 145 = 845.
        m_x = Listen("@" + path);
        if (m_x >= 0)
            x = ":" + std::to_string(number);
    }
    waylandDir = (std::filesystem::temp_directory_path() / ("silent-wayland-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(waylandDir);
    std::filesystem::permissions(waylandDir, std::filesystem::perms::owner_all);
    wayland = "wayland-silent";
    m_wayland = Listen(waylandDir + "/" + wayland);
}

SilentDisplays::~SilentDisplays()
{
    if (m_x >= 0)
        close(m_x);
    if (m_wayland >= 0)
        close(m_wayland);
    std::error_code ignored;
    // The Wayland socket's file outlives its descriptor and goes with the folder; the abstract X
    // name ends with the close.
    std::filesystem::remove_all(waylandDir, ignored);
}

void DisplayCase::Apply() const
{
    for (const auto& [name, value] : env) {
        // No value removes the variable, which is not the same as setting it to an empty string.
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

std::vector<DisplayCase> NoUsableDisplayCases(const SilentDisplays& silent)
{
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const std::string unusedX = ":" + std::to_string(900 + getpid() % 90);
    auto with = [&](std::optional<std::string> display, std::optional<std::string> wayland,
                    std::optional<std::string> platform) {
        // Every case names the same five variables, so a case applied after another inherits none
        // of its values.
        return Env{{"DISPLAY", display},
                   {"WAYLAND_DISPLAY", wayland},
                   {"XDG_RUNTIME_DIR", silent.waylandDir},
                   {"XDG_SESSION_TYPE", wayland ? std::optional<std::string>("wayland") : std::nullopt},
                   {"QT_QPA_PLATFORM", platform}};
    };
    std::vector<DisplayCase> cases = {
        {"no DISPLAY", with(std::nullopt, std::nullopt, std::nullopt)},
        {"a DISPLAY without a server", with(unusedX, std::nullopt, std::nullopt)},
        {"a DISPLAY that answers nothing", with(silent.x, std::nullopt, std::nullopt)},
        {"a WAYLAND_DISPLAY without a compositor", with(std::nullopt, "wayland-none", std::nullopt)},
        {"a WAYLAND_DISPLAY that answers nothing", with(std::nullopt, silent.wayland, "wayland")},
        {"QT_QPA_PLATFORM offscreen", with(std::nullopt, std::nullopt, "offscreen")},
        {"QT_QPA_PLATFORM minimal", with(std::nullopt, std::nullopt, "minimal")},
        {"QT_QPA_PLATFORM eglfs", with(std::nullopt, std::nullopt, "eglfs")},
        {"QT_QPA_PLATFORM linuxfb", with(std::nullopt, std::nullopt, "linuxfb")},
    };
    // Without a silent X socket its case would not test what it says. The index 2 is that case's
    // place in the list above, so the two must change together.
    if (silent.x.empty())
        cases.erase(cases.begin() + 2);
    return cases;
}

} // namespace videvov::testing
