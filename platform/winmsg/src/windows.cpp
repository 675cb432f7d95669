// Windows as datagram endpoints in the abstract socket namespace: an endpoint
// vanishes with its process, so a crashed owner leaves no live window behind.
// A registration file per window under the session folder lets a broadcast find them.
#include "session.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kWindowsPerProcess = 254; // keeps every handle clear of HWND_BROADCAST

struct Packet {
    std::uint32_t window;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
};

DWORD ValueOf(HWND window) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(window)); }
HWND HandleOf(DWORD value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }

std::string HexOf(DWORD value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::filesystem::path WindowsDir()
{
    auto dir = win::detail::SessionDir() / "windows";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// The endpoint's address: the session folder's hash keeps roots and sessions apart.
socklen_t AddressOf(DWORD window, sockaddr_un& address)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : win::detail::SessionAddressKey())
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[64];
    int length = std::snprintf(name, sizeof name, "videvov-winmsg/%016llx/%08x",
                               static_cast<unsigned long long>(hash), window);
    address = {};
    address.sun_family = AF_UNIX;
    std::copy(name, name + length, address.sun_path + 1); // sun_path[0] == 0: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

struct OwnWindows {
    std::mutex lock;
    std::map<DWORD, int> endpoints; // window -> socket
};

OwnWindows& Own()
{
    static OwnWindows* own = new OwnWindows;
    return *own;
}

std::vector<int> EndpointsFor(HWND window)
{
    auto& own = Own();
    std::lock_guard guard(own.lock);
    std::vector<int> fds;
    if (!window) {
        for (auto& [value, fd] : own.endpoints)
            fds.push_back(fd);
    } else if (auto it = own.endpoints.find(ValueOf(window)); it != own.endpoints.end()) {
        fds.push_back(it->second);
    }
    return fds;
}

// The kernel queues only net.unix.max_dgram_qlen datagrams for a window (10 by
// default), where a Windows queue holds thousands: a sender waits this long for
// room in the queue of a window that is alive but busy before it gives up.
constexpr int kFullQueueWaitMs = 2000;

// Sockets connected to the windows this process sent to last, by address: a
// send over one is one call. A socket is taken out while it sends, so a sender
// waiting for room never holds up another; one whose window is gone is closed.
class ConnectedSockets {
public:
    int Take(const std::string& address)
    {
        std::lock_guard guard(m_lock);
        auto it = m_sockets.find(address);
        if (it == m_sockets.end())
            return -1;
        int fd = it->second;
        m_sockets.erase(it);
        return fd;
    }

    void Give(const std::string& address, int fd)
    {
        std::lock_guard guard(m_lock);
        if (m_sockets.size() >= kKept)
            CloseAll();
        if (!m_sockets.emplace(address, fd).second)
            close(fd);
    }

private:
    static constexpr std::size_t kKept = 16;

    void CloseAll()
    {
        for (auto& [address, fd] : m_sockets)
            close(fd);
        m_sockets.clear();
    }

    std::mutex m_lock;
    std::map<std::string, int> m_sockets;
};

// Never destroyed, so that sends made while the process exits still find it.
ConnectedSockets& Connected()
{
    static auto* sockets = new ConnectedSockets;
    return *sockets;
}

int SendOver(int fd, const Packet& packet)
{
    for (int waited = 0;;) {
        if (send(fd, &packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof packet)
            return 0;
        int error = errno;
        if (error != EAGAIN || waited >= kFullQueueWaitMs)
            return error;
        // Connected, the socket polls writable once the window's queue has room.
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 50);
        waited += 50;
    }
}

int SendPacket(DWORD window, const Packet& packet)
{
    sockaddr_un address;
    socklen_t length = AddressOf(window, address);
    const std::string key(reinterpret_cast<const char*>(&address), length);
    if (int kept = Connected().Take(key); kept >= 0) {
        int error = SendOver(kept, packet);
        if (error == 0) {
            Connected().Give(key, kept);
            return 0;
        }
        close(kept);
        if (error != ECONNREFUSED && error != ENOTCONN)
            return error;
        // The window that socket reached is gone: one of the same handle may be there now.
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : errno;
    if (error == 0)
        error = SendOver(fd, packet);
    if (error == 0)
        Connected().Give(key, fd);
    else
        close(fd);
    return error;
}

bool EndpointAlive(DWORD window)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address;
    socklen_t length = AddressOf(window, address);
    bool alive = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return alive;
}

// Takes (or, peeking, looks at) the next packet of an endpoint from a sender
// that may talk to this process's windows: its own user or root. Packets of
// other users, or without the sender's credentials, are taken and dropped.
bool NextPacket(int fd, bool remove, Packet& packet)
{
    for (;;) {
        iovec data{&packet, sizeof packet};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (recvmsg(fd, &header, MSG_DONTWAIT | (remove ? 0 : MSG_PEEK)) != sizeof packet)
            return false;
        bool trusted = false;
        for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS) {
                ucred sender;
                std::memcpy(&sender, CMSG_DATA(part), sizeof sender);
                trusted = sender.uid == getuid() || sender.uid == 0;
            }
        }
        if (trusted)
            return true;
        if (!remove)
            (void)!recv(fd, &packet, sizeof packet, MSG_DONTWAIT);
    }
}

bool IsGone(int error) { return error == ECONNREFUSED || error == ENOENT; }

DWORD Win32FromSendError(int error)
{
    if (IsGone(error))
        return ERROR_INVALID_WINDOW_HANDLE;
    if (error == EAGAIN)
        return ERROR_NOT_ENOUGH_QUOTA;
    return win::Win32FromErrno(error);
}

BOOL Broadcast(const Packet& prototype)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(WindowsDir(), error)) {
        DWORD window = 0;
        if (std::sscanf(entry.path().filename().c_str(), "%8x", &window) != 1)
            continue;
        Packet packet = prototype;
        packet.window = window;
        if (IsGone(SendPacket(window, packet)))
            std::filesystem::remove(entry.path(), error); // its owner died
    }
    return TRUE;
}

} // namespace

namespace win {

HWND CreateTopLevelWindow()
{
    auto& own = Own();
    std::lock_guard guard(own.lock);
    const DWORD base = static_cast<DWORD>(getpid()) << 8;
    for (DWORD slot = 1; slot <= kWindowsPerProcess; ++slot) {
        DWORD window = base | slot;
        if (own.endpoints.count(window))
            continue;
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
            detail::SetLastErrorFromErrno();
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
        sockaddr_un address;
        socklen_t length = AddressOf(window, address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            int error = errno;
            close(fd);
            if (error == EADDRINUSE)
                continue; // inherited by a child of an earlier process with this id
            SetLastError(Win32FromErrno(error));
            return nullptr;
        }
        int registration = win::OpenRegularFile((WindowsDir() / HexOf(window)).string(), O_WRONLY | O_CREAT | O_TRUNC);
        if (registration < 0) {
            detail::SetLastErrorFromErrno();
            close(fd);
            return nullptr;
        }
        close(registration);
        own.endpoints.emplace(window, fd);
        return HandleOf(window);
    }
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return nullptr;
}

int WindowDescriptor(HWND window)
{
    auto fds = window ? EndpointsFor(window) : std::vector<int>{};
    return fds.empty() ? -1 : fds.front();
}

} // namespace win

BOOL DestroyWindow(HWND window)
{
    auto& own = Own();
    std::lock_guard guard(own.lock);
    auto it = window ? own.endpoints.find(ValueOf(window)) : own.endpoints.end();
    if (it == own.endpoints.end()) {
        SetLastError(IsWindow(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    close(it->second);
    std::error_code ignored;
    std::filesystem::remove(WindowsDir() / HexOf(it->first), ignored);
    own.endpoints.erase(it);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return window && window != HWND_BROADCAST && EndpointAlive(ValueOf(window));
}

BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Packet packet{ValueOf(window), message, wParam, static_cast<std::int64_t>(lParam)};
    if (window == HWND_BROADCAST)
        return Broadcast(packet);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (int error = SendPacket(packet.window, packet)) {
        SetLastError(Win32FromSendError(error));
        return FALSE;
    }
    return TRUE;
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendNotifyMessageA(window, message, wParam, lParam);
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg)
{
    if (!msg || filterMin || filterMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int fd : EndpointsFor(window)) {
        Packet packet;
        if (NextPacket(fd, removeMsg & PM_REMOVE, packet)) {
            *msg = MSG{HandleOf(packet.window), packet.message, static_cast<WPARAM>(packet.wParam),
                       static_cast<LPARAM>(packet.lParam)};
            return TRUE;
        }
    }
    return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    for (;;) {
        if (PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE))
            return TRUE;
        if (!msg || filterMin || filterMax)
            return -1;
        std::vector<pollfd> waits;
        for (int fd : EndpointsFor(window))
            waits.push_back(pollfd{fd, POLLIN, 0});
        if (waits.empty()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
            win::detail::SetLastErrorFromErrno();
            return -1;
        }
    }
}
