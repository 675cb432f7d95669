// The byte form of the local RPC: length-prefixed frames of little-endian
// fields, and VARIANTs inside them.
#pragma once

#include "win/oleauto.h"

#include <cstddef>
#include <vector>

namespace com::wire {

using Bytes = std::vector<unsigned char>;

enum FrameKind : unsigned char { fkBind = 'B', fkCall = 'C' };

// Whole frames or nothing; false when the peer is gone or the frame is too big.
bool SendFrame(int socket, const Bytes& payload);
bool ReceiveFrame(int socket, Bytes& payload);

class Writer {
public:
    void U8(unsigned char value) { m_bytes.push_back(value); }
    void U32(DWORD value);
    void Raw(const void* data, std::size_t size);
    // DISP_E_BADVARTYPE for a type the RPC does not carry.
    HRESULT Variant(const VARIANT& value);
    const Bytes& Result() const { return m_bytes; }

private:
    Bytes m_bytes;
};

class Reader {
public:
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) {}
    bool U8(unsigned char& value);
    bool U32(DWORD& value);
    bool Raw(void* data, std::size_t size);
    // The variant is left VT_EMPTY on failure.
    HRESULT Variant(VARIANT& value);
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const Bytes& m_bytes;
    std::size_t m_at = 0;
};

} // namespace com::wire
