/*
 * Ties a secret key known to the card by a reference to an object that gives the reference up
 * again. Generate and Import obtain it from the edge, DoCrypt hands it back for the card to work
 * with, and Release ends its life, at the latest in the destructor. An empty reference marks a key
 * already released.
 */
#include "cci/EdgeSecretKey.h"

#include "cci/CardEdge.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"
#include "cci/KeyValue.h"

namespace cci {
namespace {

constexpr int kFirstDesKind = 33;
constexpr int kLastDesKind = 35;
constexpr int kLastRsaKind = 4;

} // namespace

CEdgeSecretKey* CEdgeSecretKey::Generate(const CCardHandle& card, CCardEdge& edge, int kind)
{
    return new CEdgeSecretKey(card, edge, kind, edge.GenerateSecretKey(kind));
}

CEdgeSecretKey* CEdgeSecretKey::Import(const CCardHandle& card, CCardEdge& edge, const CRsaPublicKeyValue& key)
{
    CRsaPublicKeyValue checked = key;
    if (!checked.IsValid())
        throw Exception(ccBadValue);
    int kind = KeySizeIndex(checked.Modulus.size());
    return new CEdgeSecretKey(card, edge, kind, edge.ImportSecretKey(checked));
}

CEdgeSecretKey::CEdgeSecretKey(const CCardHandle& card, CCardEdge& edge, int kind, scu::Blob reference)
    : CSecretKey(card), m_edge(edge), m_kind(kind), m_reference(std::move(reference))
{
}

CEdgeSecretKey::~CEdgeSecretKey()
{
    try {
        Release();
    } catch (...) {
        // A key the card cannot release any more is gone with the object.
    }
}

void CEdgeSecretKey::Release()
{
    if (m_reference.empty())
        return;
    try {
        m_edge.ReleaseSecretKey(m_reference);
    } catch (const Exception& e) {
        // A key the card no longer knows counts as released and the reference is cleared. Other
        // causes pass on and keep the reference, so Release can be tried again.
        if (e.Cause() != ccKeyNotFound)
            throw;
    }
    m_reference.clear();
}

scu::Blob CEdgeSecretKey::DoCrypt(bool flag, const CSecretKeyHandle& otherKey, int mode, const scu::Blob& iv)
{
    // Kind 4 is thus unsupported, while 0, 5 and 36 are bad values.
    if (m_kind >= 1 && m_kind <= kLastRsaKind)
        throw Exception(ccNotSupported);
    if (m_kind < kFirstDesKind || m_kind > kLastDesKind)
        throw Exception(ccBadValue);
    if (flag)
        throw Exception(ccInvalidArgument);
    scu::Blob otherReference;
    if (otherKey) {
        auto* other = dynamic_cast<CEdgeSecretKey*>(otherKey.get());
        if (!other)
            throw Exception(ccWrongObjectType);
        // Without another key this stays empty.
        otherReference = other->m_reference;
    }
    return m_edge.SecretKeyCrypt(false, m_reference, otherReference, mode, iv);
}

bool CEdgeSecretKey::IsEqual(CSecretKey& other)
{
    auto* key = dynamic_cast<CEdgeSecretKey*>(&other);
    return key && key->m_reference == m_reference;
}

} // namespace cci
