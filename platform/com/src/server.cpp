/*
 * Serves one class to other processes over a Unix socket. An accept thread gives each connection
 * its own thread; the first frame names an interface, and the later ones are calls passed to that
 * interface's stub and answered in turn. The lock in Impl guards the stubs, the connection list
 * and the counters. Create the server, add its interfaces, then call WaitForLastClient, which
 * returns once a client has come and none is left. Thread-local pointers let a stub ask who its
 * caller is.
 */
#include "win/comserver.h"

#include "endpoint.h"
#include "wire.h"

#include "win/errors.h"
#include "win/logon.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <atomic>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace com {
namespace {

// The caller of the call the current thread serves.
thread_local const std::optional<LUID>* t_caller = nullptr;
// Both pointers are null while the thread serves no calls. A pointer to an empty optional means
// there is a client whose identity could not be read.
thread_local const std::optional<uid_t>* t_callerUid = nullptr;

std::optional<uid_t> PeerUid(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

// A server that COM started tells it, through the inherited descriptor, that it serves.
void TellStarter()
{
    const char* text = std::getenv("VIDEVOV_COM_READY_FD");
    if (!text)
        return;
    int fd = std::atoi(text);
    unsetenv("VIDEVOV_COM_READY_FD");
    // Leaves the standard streams alone; atoi also gives 0 for text that is no number.
    if (fd > 2) {
        [[maybe_unused]] ssize_t written = write(fd, "R", 1);
        close(fd);
    }
}

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::optional<LUID> PeerSession(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    LUID session{};
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || !win::ProcessLogonSession(peer.pid, session))
        return std::nullopt;
    return session;
}

void Reply(int fd, HRESULT hr, const VARIANT* result)
{
    wire::Writer reply;
    // Encoded apart from the reply, because the status comes first and depends on whether the
    // value can be encoded. A VT_I4 result makes 4 + 1 + 4 + 4 = 13 bytes; a failure sends 5, the
    // status and a zero flag.
    wire::Writer value;
    if (result && FAILED(value.Variant(*result)))
        hr = DISP_E_BADVARTYPE;
    reply.U32(static_cast<DWORD>(hr));
    bool hasResult = result && SUCCEEDED(hr);
    reply.U8(hasResult ? 1 : 0);
    if (hasResult)
        reply.Raw(value.Result().data(), value.Result().size());
    wire::SendFrame(fd, reply.Result());
}

} // namespace

struct CLocalServer::Impl {
    struct Connection {
        int fd = -1;
        std::optional<LUID> caller;
        std::optional<uid_t> callerUid;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    std::filesystem::path endpoint;
    int listener = -1;
    std::thread acceptor;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<IStub>> stubs;
    // A list, because each thread keeps a reference to its Connection and these must not move.
    std::list<Connection> connections;
    std::condition_variable idle;
    std::size_t active = 0;
    // Keeps WaitForLastClient from returning before the first client.
    bool served = false;

    std::shared_ptr<IStub> StubOf(const IID& iid)
    {
        std::lock_guard guard(lock);
        auto found = stubs.find(GuidText(iid));
        return found == stubs.end() ? nullptr : found->second;
    }

    void Accept()
    {
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // the listener was shut down
            }
            std::lock_guard guard(lock);
            Reap();
            Connection& connection = connections.emplace_back();
            connection.fd = fd;
            connection.caller = PeerSession(fd);
            connection.callerUid = PeerUid(fd);
            ++active;
            served = true;
            // The lock is still held, so the thread cannot mark itself done before its handle is
            // stored here.
            connection.thread = std::thread([this, &connection] {
                Serve(connection);
                {
                    // Changed under the lock so that WaitForLastClient cannot miss the change
                    // between its test and its wait.
                    std::lock_guard done(lock);
                    connection.done = true;
                    --active;
                }
                idle.notify_all();
            });
        }
    }

    // Forgets the connections whose clients have gone.
    void Reap()
    {
        connections.remove_if([](Connection& connection) {
            if (!connection.done)
                return false;
            // Runs with the lock held, yet does not deadlock: a thread sets done in its last
            // locked block and needs the lock no more.
            connection.thread.join();
            close(connection.fd);
            return true;
        });
    }

    void Serve(const Connection& connection)
    {
        wire::Bytes frame;
        if (!wire::ReceiveFrame(connection.fd, frame))
            return;
        wire::Reader bind(frame);
        unsigned char kind = 0;
        IID iid{};
        std::shared_ptr<IStub> stub;
        if (bind.U8(kind) && kind == wire::fkBind && bind.Raw(&iid, sizeof iid))
            stub = StubOf(iid);
        Reply(connection.fd, stub ? S_OK : E_NOINTERFACE, nullptr);
        if (!stub)
            return;
        t_caller = &connection.caller;
        t_callerUid = &connection.callerUid;
        while (wire::ReceiveFrame(connection.fd, frame))
            Dispatch(connection.fd, *stub, frame);
        t_caller = nullptr;
        t_callerUid = nullptr;
    }

    static void Dispatch(int fd, IStub& stub, const wire::Bytes& frame)
    {
        wire::Reader reader(frame);
        unsigned char kind = 0;
        DWORD method = 0, count = 0;
        std::vector<VARIANT> args;
        HRESULT hr = S_OK;
        if (!reader.U8(kind) || kind != wire::fkCall || !reader.U32(method) || !reader.U32(count))
            hr = E_INVALIDARG;
        // Stops at the first argument that cannot be read, so a count larger than the frame ends
        // when the bytes run out.
        for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
            VARIANT arg;
            hr = reader.Variant(arg);
            if (SUCCEEDED(hr))
                args.push_back(arg);
        }
        VARIANT result;
        VariantInit(&result);
        if (SUCCEEDED(hr))
            hr = stub.Invoke(method, args, result);
        Reply(fd, hr, &result);
        VariantClear(&result);
        for (VARIANT& arg : args)
            VariantClear(&arg);
    }
};

CLocalServer::CLocalServer(REFCLSID clsid) : m_impl(new Impl)
{
    m_impl->endpoint = detail::EndpointOf(clsid);
    sockaddr_un address{};
    if (!detail::AddressOf(m_impl->endpoint, address))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "COM endpoint");
    std::filesystem::create_directories(m_impl->endpoint.parent_path());

    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection succeeds only if a server is still listening; a socket file left behind
    // refuses it.
    bool taken = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        close(probe);
    if (taken)
        throw std::system_error(EADDRINUSE, std::generic_category(), "COM endpoint");
    unlink(m_impl->endpoint.c_str()); // left by a server that is gone

    m_impl->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_impl->listener < 0)
        ThrowErrno("COM endpoint");
    // Connecting needs write permission on the socket file, so the mode is widened for other users
    // before listen lets clients in.
    if (bind(m_impl->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || chmod(m_impl->endpoint.c_str(), 0666) != 0 || listen(m_impl->listener, 16) != 0) {
        // Saved first, as close may change errno.
        int error = errno;
        close(m_impl->listener);
        throw std::system_error(error, std::generic_category(), "COM endpoint");
    }
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->Accept(); });
}

void CLocalServer::WaitForLastClient()
{
    TellStarter(); // its interfaces are added: the client that started it may bind
    std::unique_lock guard(m_impl->lock);
    m_impl->idle.wait(guard, [this] { return m_impl->served && m_impl->active == 0; });
}

// False outside a served call or when the client's user is unknown; uid is then left unchanged.
bool CallerUid(unsigned& uid)
{
    if (!t_callerUid || !*t_callerUid)
        return false;
    uid = **t_callerUid;
    return true;
}

CLocalServer::~CLocalServer()
{
    // Order matters: with the path gone new clients cannot find the server, and shutdown wakes
    // accept4 so that the acceptor ends. After its join no connection is added, so the list is
    // walked without the lock, which the ending threads still need. Descriptors are closed only
    // after the join, or their numbers could be reused while still being read.
    unlink(m_impl->endpoint.c_str());
    shutdown(m_impl->listener, SHUT_RDWR);
    m_impl->acceptor.join();
    close(m_impl->listener);
    for (auto& connection : m_impl->connections)
        shutdown(connection.fd, SHUT_RDWR);
    for (auto& connection : m_impl->connections) {
        connection.thread.join();
        close(connection.fd);
    }
}

void CLocalServer::AddInterface(REFIID iid, std::shared_ptr<IStub> stub)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->stubs[GuidText(iid)] = std::move(stub);
}

} // namespace com

HRESULT CoImpersonateClient()
{
    if (!com::t_caller)
        return RPC_E_NO_CONTEXT;
    // A client is being served, but its logon session was not found.
    if (!*com::t_caller)
        return E_ACCESSDENIED;
    win::ImpersonateLogonSession(**com::t_caller);
    return S_OK;
}

HRESULT CoRevertToSelf()
{
    if (!com::t_caller)
        return RPC_E_NO_CONTEXT;
    win::RevertToSelf();
    return S_OK;
}
