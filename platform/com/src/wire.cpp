/*
 * Turns calls and replies into bytes and moves them over a stream socket. A frame is a 4-byte
 * length, lowest byte first, and then that many bytes. Writer appends to a buffer; Reader takes
 * values out in the same order. The two Variant methods must stay matched: a type tag, then the
 * value. A frame function that returns false may have moved part of a frame, so the next bytes
 * need not start a new one.
 */
#include "wire.h"

#include "win/errors.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace com::wire {
namespace {

constexpr DWORD kMaxFrame = 16u << 20;

bool SendAll(int socket, const unsigned char* data, std::size_t size)
{
    while (size) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE, which by default ends the process.
        ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int socket, unsigned char* data, std::size_t size)
{
    while (size) {
        ssize_t got = recv(socket, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool SendFrame(int socket, const Bytes& payload)
{
    if (payload.size() > kMaxFrame)
        return false;
    Writer header;
    header.U32(static_cast<DWORD>(payload.size()));
    return SendAll(socket, header.Result().data(), 4) && SendAll(socket, payload.data(), payload.size());
}

bool ReceiveFrame(int socket, Bytes& payload)
{
    unsigned char header[4];
    if (!ReceiveAll(socket, header, sizeof header))
        return false;
    // Bytes 05 01 00 00 give 5 + 1 * 256 = 261. The top byte is cast first, because a shift by 24
    // could reach the sign bit of int.
    DWORD size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<DWORD>(header[3]) << 24;
    // Tested before resize, so a wrong length cannot ask for up to 4 GiB.
    if (size > kMaxFrame)
        return false;
    payload.resize(size);
    return ReceiveAll(socket, payload.data(), size);
}

void Writer::U32(DWORD value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void Writer::Raw(const void* data, std::size_t size)
{
    auto* bytes = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

HRESULT Writer::Variant(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
        U32(value.vt);
        return S_OK;
    case VT_I4:
    case VT_UI4:
        U32(value.vt);
        U32(value.ulVal);
        return S_OK;
    case VT_BSTR: {
        UINT length = SysStringLen(value.bstrVal);
        U32(value.vt);
        U32(length);
        for (UINT i = 0; i < length; ++i) {
            U8(static_cast<unsigned char>(value.bstrVal[i]));
            U8(static_cast<unsigned char>(value.bstrVal[i] >> 8));
        }
        return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
        SAFEARRAY* array = value.parray;
        // A null array has 0 dimensions and is refused here too, before anything is written.
        if (SafeArrayGetDim(array) != 1)
            return DISP_E_BADVARTYPE;
        U32(value.vt);
        U32(static_cast<DWORD>(array->rgsabound[0].lLbound));
        U32(array->rgsabound[0].cElements);
        Raw(array->pvData, array->rgsabound[0].cElements);
        return S_OK;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
}

bool Reader::U8(unsigned char& value) { return Raw(&value, 1); }

bool Reader::U32(DWORD& value)
{
    unsigned char b[4];
    if (!Raw(b, 4))
        return false;
    value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24;
    return true;
}

bool Reader::Raw(void* data, std::size_t size)
{
    // Written as a subtraction because m_at + size could wrap; m_at moves only past bytes that are
    // there.
    if (m_bytes.size() - m_at < size)
        return false;
    std::memcpy(data, m_bytes.data() + m_at, size);
    m_at += size;
    return true;
}

HRESULT Reader::Variant(VARIANT& value)
{
    VariantInit(&value);
    DWORD vt = 0;
    if (!U32(vt))
        return E_INVALIDARG;
    switch (vt) {
    case VT_EMPTY:
        return S_OK;
    case VT_I4:
    case VT_UI4:
        if (!U32(value.ulVal))
            return E_INVALIDARG;
        // Set only after the read, so a failed value stays VT_EMPTY and needs no clearing.
        value.vt = static_cast<VARTYPE>(vt);
        return S_OK;
    case VT_BSTR: {
        DWORD length = 0;
        // With 7 bytes left at most 3 characters fit, so 4 is refused. Dividing avoids the
        // overflow that doubling a 32-bit length could cause, and after this test the reads below
        // have their bytes.
        if (!U32(length) || length > (m_bytes.size() - m_at) / 2)
            return E_INVALIDARG;
        BSTR text = SysAllocStringLen(nullptr, length);
        if (!text)
            return E_OUTOFMEMORY;
        for (DWORD i = 0; i < length; ++i) {
            unsigned char low = 0, high = 0;
            U8(low);
            U8(high);
            text[i] = static_cast<WCHAR>(low | high << 8);
        }
        value.vt = VT_BSTR;
        value.bstrVal = text;
        return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
        DWORD lower = 0, count = 0;
        if (!U32(lower) || !U32(count) || count > m_bytes.size() - m_at)
            return E_INVALIDARG;
        // A negative lower bound travels as its 32-bit pattern: -1 goes as FFFFFFFF and comes back
        // as -1.
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, static_cast<LONG>(lower), count);
        if (!array)
            return E_OUTOFMEMORY;
        Raw(array->pvData, count);
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = array;
        return S_OK;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
}

} // namespace com::wire
