// ISO/IEC 9796-2 signatures with message recovery (digest scheme 1): the
// message representative and the part of the message sent beside it.
#pragma once

#include "scu/SecureArray.h"

#include <cstddef>

namespace iso {

class CIso9796 {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // digestAlgorithm is a pki::CDigest number; k the modulus length in bytes,
    // at least the digest length + 3, else ccInvalidParameter.
    CIso9796(int digestAlgorithm, std::size_t k);
    virtual ~CIso9796() = default;

    // The message signed by a private-key operation on Representative().
    virtual Bytes Sign() = 0;

    // The message bytes the representative carries: k - h - 2.
    std::size_t Capacity() const { return m_k - m_h - 2; }
    std::size_t ModulusLength() const { return m_k; }
    // Stores the message and builds the representative and the trailing part.
    void SetMessage(const Bytes& message);
    const Bytes& Message() const { return m_message; }
    const Bytes& Representative() const { return m_representative; }
    const Bytes& TrailingPart() const { return m_trailingPart; }

protected:
    Bytes Hash(const Bytes& message) const;

    int m_algorithm;
    std::size_t m_k;
    std::size_t m_h;
    Bytes m_message;
    Bytes m_representative;
    Bytes m_trailingPart;
};

// Checks a recovered representative against the part sent beside it.
class CIso9796Verifier : public CIso9796 {
public:
    // A verifier cannot sign: signing set raises ccNotSupported.
    CIso9796Verifier(bool signing, int digestAlgorithm, std::size_t k);

    // Raises ccNotSupported.
    Bytes Sign() override;

    void SetRepresentative(const Bytes& representative) { m_representative = representative; }
    void SetTrailingPart(const Bytes& trailingPart) { m_trailingPart = trailingPart; }
    // Raises ccSecureMessagingError unless the representative is well formed
    // and its digest covers the recovered message.
    void Verify();
    // Verifies, then returns the whole message.
    Bytes WholeMessage();
};

} // namespace iso
