/*
 * Places special files at a path and runs code that may block on them under a time limit. Plant
 * clears the path, creates the parent folders and makes the thing with one system call, giving an
 * empty string or the reason it failed. ReturnsWithin runs the body in a thread and, when it is
 * late, works the FIFO from both ends until the body can finish.
 */
#include "testing/Planted.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace videvov::testing {

const char* NameOf(Planted kind)
{
    switch (kind) {
    case Planted::Fifo: return "a FIFO";
    case Planted::Folder: return "a folder";
    case Planted::Socket: return "a socket";
    case Planted::Device: return "a device";
    case Planted::Link: return "a symbolic link";
    }
    return "?";
}

std::string Plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& target)
{
    std::error_code ignored;
    // Errors are dropped here because the creating call below fails if something still stands at
    // the path.
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto failed = [&](const char* what) { return std::string(what) + " " + path.string() + ": " + std::strerror(errno); };
    switch (kind) {
    case Planted::Fifo:
        return mkfifo(path.c_str(), 0666) == 0 ? std::string() : failed("mkfifo");
    case Planted::Folder:
        return mkdir(path.c_str(), 0777) == 0 ? std::string() : failed("mkdir");
    case Planted::Device:
        return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? std::string() : failed("mknod");
    case Planted::Link:
        return symlink(target.c_str(), path.c_str()) == 0 ? std::string() : failed("symlink");
    case Planted::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminator must fit too, or strcpy would write past the array.
        if (path.native().size() >= sizeof address.sun_path)
            return "socket path too long: " + path.string();
        std::strcpy(address.sun_path, path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The reason is taken before close, which may change errno.
        std::string why = bound ? std::string() : failed("bind");
        // Closing leaves the socket's file at the path, with nobody listening on it.
        if (fd >= 0)
            close(fd);
        return why;
    }
    }
    return "unknown kind";
}

bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& body,
                   const std::filesystem::path& fifo)
{
    std::promise<void> done;
    auto finished = done.get_future();
    // The thread uses this call's locals by reference, so it must be joined before the return. An
    // exception leaving body would end the process.
    std::thread worker([&] {
        body();
        done.set_value();
    });
    // Decided before the FIFO is touched, so a body freed below still counts as late.
    bool returned = finished.wait_for(limit) == std::future_status::ready;
    if (!returned && !fifo.empty()) {
        // Each end in turn: a writer or a reader blocked in open goes on; a
        // reader then sees the end of the data, a writer an error (no SIGPIPE).
        std::signal(SIGPIPE, SIG_IGN);
        for (int round = 0; round < 30 && finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++round) {
            // On Linux, opening a FIFO for both reading and writing needs no peer, so this open
            // does not block and serves whichever end the body waits for.
            int other = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (other < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            char sink[4096];
            // Emptying the pipe frees a writer blocked on a full one; O_NONBLOCK ends the loop
            // once nothing is left.
            while (read(other, sink, sizeof sink) > 0) {
            }
            close(other);
        }
    }
    worker.join();
    return returned;
}

} // namespace videvov::testing
