/*
 * Builds and checks ISO 9796-2 style message representatives: a header byte, the recoverable part
 * of the message, its digest and a trailer byte. SetMessage fills the representative and the part
 * that did not fit, and Verify takes the same two apart and recovers the message. The verifier
 * class refuses signing.
 */
#include "iso/Iso9796.h"

#include "iso/Errors.h"

#include "pki/Digest.h"

namespace iso {

using Bytes = CIso9796::Bytes;

namespace {

constexpr unsigned char kPartialRecovery = 0x6A;
constexpr unsigned char kFullRecovery = 0xA4;
constexpr unsigned char kShortMessage = 0x4B;
constexpr unsigned char kFiller = 0xBB;
constexpr unsigned char kFillerEnd = 0xBA;
constexpr unsigned char kTrailer = 0xBC;

std::size_t DigestLength(int algorithm)
{
    return pki::CDigest(algorithm).DigestSize();
}

} // namespace

CIso9796::CIso9796(int digestAlgorithm, std::size_t k)
    : m_algorithm(digestAlgorithm), m_k(k), m_h(DigestLength(digestAlgorithm))
{
    // Header and trailer take one byte each, so this leaves at least one for the message. With k =
    // 128 and h = 20 there are 106.
    if (k < m_h + 3)
        throw Exception(ccInvalidParameter);
}

Bytes CIso9796::Hash(const Bytes& message) const
{
    return pki::CDigest(m_algorithm, message).Digest();
}

void CIso9796::SetMessage(const Bytes& message)
{
    std::size_t capacity = Capacity();
    m_message = message;
    m_trailingPart.clear();
    if (message.size() > capacity) {
        m_representative = Bytes{kPartialRecovery};
        m_representative.append(message.substr(0, capacity));
        m_trailingPart = message.substr(capacity);
    } else if (message.size() == capacity) {
        m_representative = Bytes{kFullRecovery};
        m_representative.append(message);
    } else {
        // A message of 3 bytes with a capacity of 10 gets six BB, one BA and then the message. A
        // message one byte short of the capacity gets only the BA.
        m_representative = Bytes{kShortMessage};
        m_representative.append(Bytes(capacity - message.size() - 1, kFiller));
        m_representative.append(1, kFillerEnd);
        m_representative.append(message);
    }
    m_representative.append(Hash(message));
    m_representative.append(1, kTrailer);
}

CIso9796Verifier::CIso9796Verifier(bool signing, int digestAlgorithm, std::size_t k)
    : CIso9796(digestAlgorithm, k)
{
    if (signing)
        throw Exception(ccNotSupported);
}

Bytes CIso9796Verifier::Sign()
{
    throw Exception(ccNotSupported);
}

void CIso9796Verifier::Verify()
{
    const Bytes& r = m_representative;
    if (r.size() != m_k)
        throw Exception(ccSecureMessagingError);
    std::size_t end = 1 + Capacity();
    Bytes message;
    switch (r[0]) {
    case kPartialRecovery:
        // Only a partial recovery header goes with a trailing part; the other two forms refuse
        // one.
        if (m_trailingPart.empty())
            throw Exception(ccSecureMessagingError);
        message = r.substr(1, Capacity());
        message.append(m_trailingPart);
        break;
    case kFullRecovery:
        if (!m_trailingPart.empty())
            throw Exception(ccSecureMessagingError);
        message = r.substr(1, Capacity());
        break;
    case kShortMessage: {
        if (!m_trailingPart.empty())
            throw Exception(ccSecureMessagingError);
        std::size_t filler = 1;
        while (filler < end && r[filler] == kFiller)
            ++filler;
        // Reaching the end is tested first, so that a digest byte is not taken for the end of the
        // filler.
        if (filler == end || r[filler] != kFillerEnd)
            throw Exception(ccSecureMessagingError);
        message = r.substr(filler + 1, end - filler - 1);
        break;
    }
    default:
        throw Exception(ccSecureMessagingError);
    }
    if (r.substr(end, m_h) != Hash(message) || r[m_k - 1] != kTrailer)
        throw Exception(ccSecureMessagingError);
    // Stored only after digest and trailer match, so a failed check leaves the former message.
    m_message = message;
}

Bytes CIso9796Verifier::WholeMessage()
{
    Verify();
    return m_message;
}

} // namespace iso
