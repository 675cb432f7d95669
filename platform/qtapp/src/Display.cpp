/*
 * Tells whether a Qt window could be shown to a person: an empty string means yes, and other text
 * says why not. The platforms are taken in order, and each needs an installed plug-in before its
 * display server is probed. The X11 and Wayland probes share the socket helpers, which open a
 * bounded connection, send a small request and wait for a first byte. The first platform that
 * passes ends the search, while failures are collected into one message.
 */
#include "qtapp/Display.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qtapp {
namespace {

// Bounds each single wait, not the whole probe: a connection and its answer may each take this
// long, and so may each address of a host.
constexpr int kAnswerMs = 3000;

// Unset and empty variables give the same result, so callers need only test for empty.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Owns one descriptor. It may hold -1, which lets a probe wrap a failed connection and leave the
// refusal to Answers. Copies are barred because two owners would close the same descriptor twice.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Connects without blocking longer than the bound; -1 when nobody takes it.
int ConnectBounded(int family, const sockaddr* address, socklen_t length)
{
    // Non-blocking, so that connect returns at once and the waiting is left to poll, which has a
    // bound. The descriptor stays non-blocking for the caller.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, address, length) != 0) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // The order matters: errno must be read before poll can overwrite it. A connection that
        // failed also wakes poll, so only SO_ERROR tells whether it was made.
        if (errno != EINPROGRESS || ::poll(&wait, 1, kAnswerMs) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

int ConnectUnix(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // The zeroed address supplies the leading zero byte of an abstract name or the ending zero of
    // a file path; this check keeps room for that byte.
    if (path.size() + offset >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name counts its leading zero byte but no ending one, because every counted byte
    // belongs to the name. For "/tmp/.X11-unix/X0" (17 characters) both forms add one byte to the
    // path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return ConnectBounded(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

// Sends the bytes and waits for the peer's first byte within the bound.
bool Answers(int fd, const void* request, std::size_t length)
{
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that could
    // end the process. A partly sent request counts as no answer.
    if (fd < 0 || ::send(fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        return false;
    pollfd wait{fd, POLLIN, 0};
    char first = 0;
    // A peer that hangs up also wakes poll, but recv then gives 0, so a closed connection is not
    // taken for an answer.
    return ::poll(&wait, 1, kAnswerMs) == 1 && ::recv(fd, &first, 1, 0) == 1;
}

// The X server of DISPLAY answers a connection setup (an accepted or a refused
// one: either proves it is there), and then takes the X client library's own
// connection, with the user's authorisation.
std::string X11()
{
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    // The last colon is used because the host itself may contain colons. In "host:1.0" atoi stops
    // at the dot and gives 1.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return "DISPLAY \"" + display + "\" names no display";
    const std::string host = display.substr(0, colon);
    const int number = std::atoi(display.c_str() + colon + 1);
    int fd = -1;
    // A local display is tried under its abstract name first, then as a socket file.
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        fd = ConnectUnix(path, true);
        if (fd < 0)
            fd = ConnectUnix(path, false);
    } else if (host[0] == '/') {
        // A host part that is a path names the socket itself, so the display number plays no part
        // in connecting.
        fd = ConnectUnix(host, false);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // Display 1 is sought on TCP port 6001; the loop stops at the first address that connects.
        if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) == 0) {
            for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
                fd = ConnectBounded(a->ai_family, a->ai_addr, a->ai_addrlen);
            ::freeaddrinfo(found);
        }
    }
    Socket socket(fd);
    // Little-endian, protocol 11.0, no authorisation.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!Answers(socket.Get(), setup, sizeof setup))
        return "the X display \"" + display + "\" does not answer";

    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return "the X client library is missing";
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool taken = false;
    if (connect && hasError && disconnect) {
        // The null name makes xcb read DISPLAY itself. It returns an object even for a failed
        // connection, so the error check decides, and the object must be released either way.
        void* connection = connect(nullptr, nullptr);
        taken = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return taken ? std::string() : "the X display \"" + display + "\" refuses the connection";
}

// The compositor of WAYLAND_DISPLAY (wayland-0 by default, under
// XDG_RUNTIME_DIR unless absolute) answers wl_display.sync.
std::string Wayland()
{
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    // With XDG_RUNTIME_DIR "/run/user/1000", the default name becomes "/run/user/1000/wayland-0".
    if (name[0] != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "XDG_RUNTIME_DIR is not set for the Wayland display";
        path = runtime + "/" + name;
    }
    Socket socket(ConnectUnix(path, false));
    // Object 1 (wl_display), size 12, opcode 0 (sync), new callback id 2.
    const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    if (!Answers(socket.Get(), sync, sizeof sync))
        return "the Wayland display \"" + name + "\" does not answer";
    return {};
}

// Whether a platform plug-in of that name is installed where Qt looks.
bool HasPlugin(const std::string& platform)
{
    QStringList folders;
    for (const QString& folder : QString::fromStdString(Env("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
        folders << folder;
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // Wayland's plug-in comes in several files with a suffix, hence the wildcard; "xcb" gives
    // "libqxcb.so".
    const QString wanted = platform == "wayland" ? QStringLiteral("libqwayland-*.so")
                                                 : QStringLiteral("libq%1.so").arg(QString::fromStdString(platform));
    for (const QString& folder : folders)
        if (!QDir(folder + "/platforms").entryList({wanted}, QDir::Files).isEmpty())
            return true;
    return false;
}

// The platforms Qt tries, in order.
QStringList Candidates()
{
    QString chosen = QString::fromStdString(Env("QT_QPA_PLATFORM"));
    if (chosen.isEmpty()) {
        const std::string session = Env("XDG_SESSION_TYPE");
        // The two values are joined without a separator because the result is only searched for
        // "gnome".
        const QString desktop = QString::fromStdString(Env("XDG_CURRENT_DESKTOP") + Env("XDG_SESSION_DESKTOP")).toLower();
        // As Qt 6.4 does: a Wayland session (but GNOME's) with a display
        // named tries Wayland, then X11; everything else X11 alone.
        const bool wayland = session == "wayland" && !Env("WAYLAND_DISPLAY").empty() && !desktop.contains("gnome");
        chosen = wayland ? QStringLiteral("wayland;xcb") : QStringLiteral("xcb");
    }
    QStringList names;
    // Options after a colon are dropped: "xcb:option;wayland" gives "xcb" and "wayland".
    for (const QString& entry : chosen.split(';', Qt::SkipEmptyParts))
        names << entry.section(':', 0, 0).trimmed();
    return names;
}

} // namespace

std::string WhyNoDisplay()
{
    // An existing GUI application has already loaded its platform, so nothing is probed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    std::string why;
    for (const QString& candidate : Candidates()) {
        const std::string name = candidate.toStdString();
        // Variants such as "wayland-egl" count as Wayland too and share its plug-in check and
        // probe.
        const bool wayland = candidate.startsWith("wayland");
        if (!HasPlugin(wayland ? "wayland" : name)) {
            why += (why.empty() ? "" : "; ") + ("no Qt platform \"" + name + "\"");
            continue;
        }
        std::string failure;
        // An installed platform of another kind ends the search at once: with "offscreen;xcb" X11
        // is not tried, and reasons gathered so far are dropped.
        if (name == "xcb")
            failure = X11();
        else if (wayland)
            failure = Wayland();
        else
            return "the Qt platform \"" + name + "\" shows no window to a person";
        if (failure.empty())
            return {};
        why += (why.empty() ? "" : "; ") + failure;
    }
    // No reason is left only when the list had no entries, as with QT_QPA_PLATFORM set to ";".
    return why.empty() ? "no Qt platform" : why;
}

} // namespace qtapp
