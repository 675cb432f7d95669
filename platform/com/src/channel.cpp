/*
 * The client end of a server connection: it encodes a method number and its arguments into one
 * request frame, sends it and decodes the reply. The lock spans send and receive, so each thread
 * gets the reply to its own request.
 */
#include "win/comserver.h"

#include "wire.h"

#include "win/errors.h"

#include <mutex>
#include <unistd.h>

namespace com {

struct CChannel::Impl {
    int socket;
    std::mutex lock;
};

CChannel::CChannel(int socket) : m_impl(new Impl{socket, {}}) {}

CChannel::~CChannel() { close(m_impl->socket); }

HRESULT CChannel::Call(DWORD method, const std::vector<const VARIANT*>& args, VARIANT* result)
{
    wire::Writer request;
    request.U8(wire::fkCall);
    request.U32(method);
    request.U32(static_cast<DWORD>(args.size()));
    // Encoding comes first, so a refused argument leaves the connection untouched.
    for (const VARIANT* arg : args) {
        HRESULT hr = request.Variant(*arg);
        if (FAILED(hr))
            return hr;
    }

    std::lock_guard lock(m_impl->lock);
    wire::Bytes reply;
    if (!wire::SendFrame(m_impl->socket, request.Result()) || !wire::ReceiveFrame(m_impl->socket, reply))
        return RPC_E_DISCONNECTED;
    wire::Reader reader(reply);
    DWORD hr = 0;
    unsigned char hasResult = 0;
    if (!reader.U32(hr) || !reader.U8(hasResult))
        return RPC_E_DISCONNECTED;
    VARIANT value;
    if (hasResult && FAILED(reader.Variant(value)))
        return RPC_E_DISCONNECTED;
    // Ownership of the value passes to the caller, or it is freed when unwanted.
    if (hasResult) {
        if (result)
            *result = value;
        else
            VariantClear(&value);
    }
    return static_cast<HRESULT>(hr);
}

} // namespace com
