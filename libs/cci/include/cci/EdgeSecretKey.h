// A secret key on a native card: a generated DES or triple-DES key, or an
// imported RSA public key, known by the reference bytes its edge returned.
#pragma once

#include "cci/SecretKey.h"

namespace cci {

class CCardEdge;
class CRsaPublicKeyValue;

class CEdgeSecretKey : public CSecretKey {
public:
    // Kinds 33..35 through the edge's GenerateSecretKey.
    static CEdgeSecretKey* Generate(const CCardHandle& card, CCardEdge& edge, int kind);
    // A valid RSA public key (else ccBadValue) of a key size index's length.
    static CEdgeSecretKey* Import(const CCardHandle& card, CCardEdge& edge, const CRsaPublicKeyValue& key);

    CEdgeSecretKey(const CCardHandle& card, CCardEdge& edge, int kind, scu::Blob reference);
    // Releases the key on the card; errors are ignored.
    ~CEdgeSecretKey() override;

    int Kind() override { return m_kind; }
    // The edge's ReleaseSecretKey unless already released; ccKeyNotFound
    // from the edge is ignored.
    void Release() override;
    // DES kinds only: a set flag raises ccInvalidArgument; RSA kinds raise
    // ccNotSupported, other kinds ccBadValue.
    scu::Blob DoCrypt(bool flag, const CSecretKeyHandle& otherKey, int mode, const scu::Blob& iv) override;
    bool IsEqual(CSecretKey& other) override;

    const scu::Blob& Reference() const { return m_reference; }

private:
    CCardEdge& m_edge;
    int m_kind;
    scu::Blob m_reference;
};

} // namespace cci
