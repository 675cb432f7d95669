// The cipher of one logon session: 3DES under a key derived from the session
// and the machine, for PIN blobs and sealed PIN-cache messages.
//
// Sealed message: Encrypt of 4 random bytes, the check field (8 copies of
// kCheckByte), the performance counter (8 bytes, least significant first)
// and the data.
#pragma once

#include "cam/LogonId.h"
#include "cam/MessageStamp.h"

#include "crypt/crypt.h"
#include "scu/SecureArray.h"

#include <mutex>

namespace cam {

// What the key of a session is derived from: the identifier's 8 bytes, then
// (on Windows NT 5 and later) the machine data: the last-write time of the
// CryptoAPI library file as a FILETIME and the text of /etc/machine-id
// (or of D-Bus's copy of it). The
// same in every process of the machine. Failure: scu::OsException.
scu::SecureBytes KeyMaterial(const CLogonId& id);

class CCipherKey {
public:
    static constexpr BYTE kCheckByte = 0x5A;
    static constexpr std::size_t kCheckLength = 8;
    static constexpr std::size_t kRandomLength = 4;
    static constexpr std::size_t kHeaderLength = kRandomLength + kCheckLength + 8;

    // The process's cipher of a session, made on first use and kept until the
    // process ends. A failed construction leaves nothing behind.
    static CCipherKey& ForLogonId(const CLogonId& id);

    // Derives the key. Failure: scu::OsException with the last error.
    explicit CCipherKey(const CLogonId& id);
    ~CCipherKey();
    CCipherKey(const CCipherKey&) = delete;
    CCipherKey& operator=(const CCipherKey&) = delete;

    const CLogonId& LogonId() const { return m_id; }

    // PKCS #5 padding, then CBC from a zero IV with the cipher's own padding
    // block: 8 bytes longer than the padded input.
    scu::SecureBytes Encrypt(const scu::SecureBytes& plain);
    // The inverse; NTE_BAD_LEN for a length not a multiple of 8, cam cause 9
    // for an inner padding that does not fit.
    scu::SecureBytes Decrypt(const scu::SecureBytes& cipher);

    scu::SecureBytes Seal(const scu::SecureBytes& data);
    // cam cause 9 when the message is empty, too short for its header or its
    // check field is wrong.
    scu::SecureBytes Open(const scu::SecureBytes& sealed, CMessageStamp& stamp);

private:
    scu::SecureBytes MakeHeader();
    void Release();

    std::mutex m_lock; // one chain on the key at a time
    HCRYPTPROV m_provider = 0;
    HCRYPTKEY m_key = 0;
    CLogonId m_id;
};

} // namespace cam
