/*
 * Talks to the PIN-cache COM service from a worker thread of its own, so the caller's thread needs
 * no COM apartment. Call puts a request in one queue and waits for the answer in the other; the
 * worker executes it and turns exceptions into reply kinds, which Call turns back into exceptions.
 * Both threads own the shared state jointly. The destructor asks the worker to quit and waits for
 * it only for a limited time.
 */
#include "cam/ServiceConnection.h"

#include "cam/Errors.h"
#include "cam/PinCacheInterface.h"

#include "scu/OsException.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace cam {

// The worker holds its own shared_ptr to this, so the queues and locks stay valid if the
// connection is destroyed while the worker is still inside a service call.
struct CServiceConnection::CShared {
    std::mutex callLock;
    CQueue<CRequest> requests;
    CQueue<CReply> replies;
    CLogonId logonId;
    std::mutex endLock;
    std::condition_variable endSignal;
    bool ended = false;
};

namespace {

constexpr int kStopPolls = 50;
constexpr std::chrono::milliseconds kStopPollInterval{10};

// A put's value array could not be made: neither a PIN-cache nor a system error.
struct CArrayFailure {};

// A VARIANT that clears itself.
class CVariant {
public:
    CVariant() { VariantInit(&m_value); }
    // Takes over the contents without copying them, so the source must not be cleared as well.
    explicit CVariant(const VARIANT& value) : m_value(value) {}
    ~CVariant() { VariantClear(&m_value); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    VARIANT& Get() { return m_value; }

private:
    VARIANT m_value;
};

// Copies the bytes into a new VT_UI1 array; null when none can be made.
SAFEARRAY* NewByteArray(const scu::SecureBytes& bytes)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        return nullptr;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    // No CVariant owns the array yet, so it has to be destroyed here before throwing.
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        throw scu::OsException(static_cast<long>(hr));
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

VARIANT ArrayVariant(SAFEARRAY* array)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    return value;
}

HRESULT Execute(IPinCache2* service, const CRequest& request, CReply& reply)
{
    // Activation failed in Work, which had no caller to tell; each request reports it as
    // 0x80070424 instead.
    if (!service)
        return HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST);
    switch (request.code) {
    case rcPut: {
        // The key stays VT_EMPTY for a put; the whole record travels as the value.
        CVariant key;
        CVariant value;
        if (!request.bytes.empty()) {
            SAFEARRAY* array = NewByteArray(request.bytes);
            if (!array)
                throw CArrayFailure();
            value.Get() = ArrayVariant(array);
        }
        return service->put_vBlobPIN(key.Get(), value.Get());
    }
    case rcGet: {
        CVariant key(BytesToVariant(request.bytes));
        CVariant result;
        HRESULT hr = service->get_vBlobPIN(key.Get(), &result.Get());
        if (SUCCEEDED(hr))
            reply.bytes = VariantToBytes(result.Get());
        return hr;
    }
    case rcClear: {
        CVariant key(BytesToVariant(request.bytes));
        return service->Clear(key.Get());
    }
    case rcRemoveSession: {
        DWORD session = 0;
        // Rebuilds the number from the low byte up, as RemoveSession wrote it; bytes absent from a
        // short request count as zero.
        for (std::size_t i = 0; i < 4 && i < request.bytes.size(); ++i)
            session |= static_cast<DWORD>(request.bytes[i]) << (8 * i);
        return service->RemoveSession(static_cast<LONG>(session));
    }
    default:
        return S_OK;
    }
}

CReply Serve(IPinCache2* service, const CRequest& request)
{
    CReply reply;
    try {
        ThrowIfFailed(Execute(service, request, reply));
    } catch (const Exception& e) {
        // The reply is replaced as a whole, so bytes already filled in do not travel with an
        // error.
        reply = CReply{{}, rkPinCacheError, static_cast<DWORD>(e.Error())};
    } catch (const scu::OsException& e) {
        reply = CReply{{}, rkSystemError, static_cast<DWORD>(e.Error())};
    } catch (...) {
        // CArrayFailure ends up here and is reported as ccWorkerFailed.
        reply = CReply{{}, rkPinCacheError, ccWorkerFailed};
    }
    return reply;
}

void Work(std::shared_ptr<CServiceConnection::CShared> shared)
{
    IPinCache2* service = nullptr;
    bool apartment = false;
    try {
        // An exception leaving a thread function would end the process, so a failure here just
        // leaves the logon id at its default.
        shared->logonId = CLogonId::FromCurrentToken();
    } catch (...) {
    }
    // Tells the constructor that logonId is set. It is sent before COM starts, so a slow or failed
    // activation does not hold up construction.
    shared->replies.Push(CReply());
    apartment = SUCCEEDED(CoInitialize(nullptr));
    if (apartment) {
        RegisterPinCacheProxy();
        void* object = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_PinCache, nullptr, CLSCTX_SERVER, IID_IPinCache2, &object)))
            service = static_cast<IPinCache2*>(object);
    }

    for (CRequest request = shared->requests.Pop(); request.code != rcQuit; request = shared->requests.Pop())
        shared->replies.Push(Serve(service, request));

    // The interface has to be released while the apartment still exists, and CoUninitialize must
    // match a successful CoInitialize only.
    if (service)
        service->Release();
    if (apartment)
        CoUninitialize();
    // Set last, after the COM cleanup, so that a destructor that sees it has almost nothing left
    // to wait for in join.
    std::lock_guard guard(shared->endLock);
    shared->ended = true;
    shared->endSignal.notify_all();
}

} // namespace

// The caller owns the returned array and has to clear the VARIANT; empty bytes become VT_EMPTY,
// which VariantToBytes reads back as empty.
VARIANT BytesToVariant(const scu::SecureBytes& bytes)
{
    VARIANT value;
    VariantInit(&value);
    if (bytes.empty())
        return value;
    SAFEARRAY* array = NewByteArray(bytes);
    if (!array)
        throw scu::OsException(static_cast<long>(E_OUTOFMEMORY));
    return ArrayVariant(array);
}

scu::SecureBytes VariantToBytes(const VARIANT& value)
{
    if (value.vt == VT_EMPTY)
        return scu::SecureBytes();
    if (value.vt != (VT_ARRAY | VT_UI1) || SafeArrayGetDim(value.parray) != 1)
        throw scu::OsException(static_cast<long>(E_INVALIDARG));
    LONG lower = 0, upper = 0;
    void* data = nullptr;
    HRESULT hr = SafeArrayGetLBound(value.parray, 1, &lower);
    if (SUCCEEDED(hr))
        hr = SafeArrayGetUBound(value.parray, 1, &upper);
    if (SUCCEEDED(hr))
        hr = SafeArrayAccessData(value.parray, &data);
    if (FAILED(hr))
        throw scu::OsException(static_cast<long>(hr));
    // Bounds are inclusive: 0 to 7 means 8 bytes.
    scu::SecureBytes bytes(static_cast<const unsigned char*>(data), static_cast<std::size_t>(upper - lower + 1));
    SafeArrayUnaccessData(value.parray);
    return bytes;
}

void ThrowIfFailed(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return;
    const DWORD code = static_cast<DWORD>(hr);
    // Bits 16 to 28 hold the facility: 0x80070424 gives 7. For the PIN cache's own facility the
    // low 16 bits are the cause.
    if (((code >> 16) & 0x1FFF) == kPinCacheFacility)
        throw Exception(static_cast<CauseCode>(code & 0xFFFF));
    throw scu::OsException(static_cast<long>(hr));
}

CServiceConnection::CServiceConnection() : m_shared(std::make_shared<CShared>())
{
    try {
        m_worker = std::thread(Work, m_shared);
    } catch (const std::system_error& e) {
        throw scu::OsException(static_cast<unsigned long>(win::Win32FromErrno(e.code().value())));
    }
    // Has to come before logonId is read, as the worker writes that field before it sends this
    // reply.
    m_shared->replies.Pop(); // the worker's start-up reply
    m_logonId = m_shared->logonId;
}

CServiceConnection::~CServiceConnection()
{
    // Requests not yet started are dropped, so the quit request is next in line.
    m_shared->requests.Clear();
    m_shared->requests.Push(CRequest{rcQuit, {}});
    bool ended = false;
    {
        std::unique_lock guard(m_shared->endLock);
        // Waits at most 50 times 10 ms, half a second, because a worker inside a service call sees
        // the quit request only after that call returns. The predicate also covers a worker that
        // ended before the wait began.
        ended = m_shared->endSignal.wait_for(guard, kStopPolls * kStopPollInterval, [this] { return m_shared->ended; });
    }
    // A worker that ended is joined, so that no thread of the connection is
    // still going away when the process ends.
    if (ended)
        m_worker.join();
    else
        m_worker.detach();
    m_shared->replies.Clear();
    m_logonId = CLogonId();
}

scu::SecureBytes CServiceConnection::Call(DWORD code, const scu::SecureBytes& bytes)
{
    const std::shared_ptr<CShared> shared = m_shared;
    // One call at a time: replies carry no request number, so two calls in flight could take each
    // other's answer.
    std::lock_guard guard(shared->callLock);
    shared->replies.Clear(); // never the reply of an abandoned call
    shared->requests.Push(CRequest{code, bytes});
    CReply reply = shared->replies.Pop();
    switch (reply.kind) {
    case rkSuccess: return reply.bytes;
    case rkPinCacheError: throw Exception(static_cast<CauseCode>(reply.value & 0xFFFF));
    case rkSystemError: throw scu::OsException(static_cast<unsigned long>(reply.value));
    default: throw Exception(ccWorkerFailed);
    }
}

void CServiceConnection::RemoveSession(DWORD session)
{
    // Low byte first, so session 258 is sent as 02 01 00 00.
    scu::SecureBytes bytes(4);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(session >> (8 * i));
    Call(rcRemoveSession, bytes);
}

} // namespace cam
