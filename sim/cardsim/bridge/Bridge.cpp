// vrlCardBridge: plays a card image in a virtual reader of pcscd, through the
// vsmartcard-vpcd driver.
//
//   vrlCardBridge --image FILE [--port 35963] [--host 127.0.0.1]
//
// The driver listens on the port; the bridge connects and answers what the
// reader sends, each message a 2-byte big-endian length and the payload. A
// one-byte payload is a control code (0 power off, 1 power on, 2 reset, 4 give
// the ATR), any longer one a command APDU, answered with the response APDU.
// While the bridge is connected the reader holds a card.
//
// SIGUSR1 removes the card (the connection closes), SIGUSR2 inserts it again;
// SIGTERM and SIGINT end the bridge. Events are reported on standard output,
// one line each: "inserted", "removed", "silent" (a command left unanswered by
// an injected fault), "power-lost" (a torn write).
#include "cardsim/SimulatedCard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using cardsim::Bytes;

void Report(const char* event)
{
    std::printf("%s\n", event);
    std::fflush(stdout);
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size) {
        // The driver sends a message's length and payload apart: acknowledge
        // at once, or its Nagle wait meets our delayed ACK on every command.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Send(int fd, const Bytes& payload)
{
    Bytes message = {static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
    message.insert(message.end(), payload.begin(), payload.end());
    return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

int ConnectTo(const std::string& host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "vrlCardBridge: cannot connect to %s:%d: %s\n", host.c_str(), port, std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class CBridge {
public:
    CBridge(const std::string& image, std::string host, int port)
        : m_card(image), m_lock(image), m_host(std::move(host)), m_port(port)
    {
    }

    // Serves until SIGTERM or SIGINT; false when the reader cannot be reached.
    bool Run(int signals)
    {
        if (!Insert())
            return false;
        for (;;) {
            pollfd fds[2] = {{signals, POLLIN, 0}, {m_socket, POLLIN, 0}};
            int n = ::poll(fds, m_socket >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signals, &info, sizeof info) != sizeof info)
                    continue;
                if (info.ssi_signo == SIGUSR1)
                    Remove();
                else if (info.ssi_signo == SIGUSR2 && m_socket < 0 && !Insert())
                    return false;
                else if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)
                    return true;
                continue;
            }
            if (m_socket >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Serve()) {
                // The reader went away: the card is out.
                Remove();
            }
        }
    }

private:
    template <class F>
    auto Locked(F&& body)
    {
        m_lock.Lock();
        struct Unlock {
            cardsim::CImageLock& lock;
            ~Unlock() { lock.Unlock(); }
        } unlock{m_lock};
        return body();
    }

    bool Insert()
    {
        m_socket = ConnectTo(m_host, m_port);
        if (m_socket < 0)
            return false;
        Report("inserted");
        return true;
    }

    void Remove()
    {
        if (m_socket < 0)
            return;
        ::close(m_socket);
        m_socket = -1;
        Report("removed");
    }

    // One message from the reader.
    bool Serve()
    {
        std::uint8_t header[2];
        if (!ReadAll(m_socket, header, 2))
            return false;
        Bytes payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
        if (!ReadAll(m_socket, payload.data(), payload.size()))
            return false;
        try {
            return Answer(payload);
        } catch (const cardsim::ImageError& error) {
            std::fprintf(stderr, "vrlCardBridge: %s\n", error.what());
            return Send(m_socket, {0x6F, 0x00});
        }
    }

    bool Answer(const Bytes& payload)
    {
        if (payload.size() == 1) {
            switch (payload[0]) {
            case 1:  // power on
            case 2:  // reset
                Locked([&] { m_card.Reset(); });
                return true;
            case 4:
                return Send(m_socket, Locked([&] { return m_card.Atr(); }));
            default:  // power off
                return true;
            }
        }
        auto result = Locked([&] { return m_card.Transmit(payload.data(), payload.size()); });
        switch (result.outcome) {
        case cardsim::CSimulatedCard::Outcome::Silence:
            Report("silent");
            return true;
        case cardsim::CSimulatedCard::Outcome::PowerLost:
            Report("power-lost");
            return false;
        default:
            return Send(m_socket, result.response);
        }
    }

    cardsim::CSimulatedCard m_card;
    cardsim::CImageLock m_lock;
    std::string m_host;
    int m_port;
    int m_socket = -1;
};

int Usage()
{
    std::fprintf(stderr, "usage: vrlCardBridge --image FILE [--port PORT] [--host ADDRESS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string image, host = "127.0.0.1";
    int port = 35963;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--image")
            image = argv[++i];
        else if (arg == "--port")
            port = std::atoi(argv[++i]);
        else if (arg == "--host")
            host = argv[++i];
        else
            return Usage();
    }
    if (image.empty() || port <= 0 || port > 65535)
        return Usage();

    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signals = ::signalfd(-1, &set, SFD_CLOEXEC);

    try {
        CBridge bridge(image, host, port);
        return bridge.Run(signals) ? 0 : 1;
    } catch (const cardsim::ImageError& error) {
        std::fprintf(stderr, "vrlCardBridge: %s\n", error.what());
        return 1;
    }
}
