// The ISO 7816-15 Path of a file of an application:
// SEQUENCE { efidOrPath OCTET STRING, index INTEGER OPTIONAL,
//            length [0] IMPLICIT INTEGER OPTIONAL }.
#pragma once

#include "scu/SecureArray.h"

namespace iso {

class CPath {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CPath() = default;
    CPath(const CPath&) = default;
    CPath& operator=(const CPath&) = default;
    // Decodes the DER of a Path. An index without a length leaves the length absent.
    explicit CPath(const Bytes& der);
    virtual ~CPath() = default;

    // A 2-byte file identifier or a path of them, relative to the application DF.
    const Bytes& EfidOrPath() const { return m_efidOrPath; }
    // -1 when absent.
    int Index() const { return m_index; }
    int Length() const { return m_length; }
    bool IsEmpty() const { return m_efidOrPath.empty(); }

    void SetEfidOrPath(const Bytes& efidOrPath) { m_efidOrPath = efidOrPath; }

    // Writes index and length only when both are present.
    Bytes Encode() const;

private:
    Bytes m_efidOrPath;
    int m_index = -1;
    int m_length = -1;
};

} // namespace iso
