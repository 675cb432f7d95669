// One key pair of a container: the references to its public key, private
// key and certificate.
#pragma once

#include "cci/CardObject.h"

namespace cci {

class CKeyPair : public CRefCounted, public CCardBinding {
public:
    ~CKeyPair() override = default;

    virtual bool Flag() = 0;
    virtual void SetFlag(bool flag) = 0;
    // The getters are null when the pair refers to no such object; a null
    // handle removes the reference.
    virtual CCertificateHandle Certificate() = 0;
    virtual void SetCertificate(const CCertificateHandle& certificate) = 0;
    virtual CPrivateKeyHandle PrivateKey() = 0;
    virtual void SetPrivateKey(const CPrivateKeyHandle& key) = 0;
    virtual CPublicKeyHandle PublicKey() = 0;
    virtual void SetPublicKey(const CPublicKeyHandle& key) = 0;
    virtual bool IsEqual(CKeyPair& other) = 0;

    // Under both card locks: the same card, then IsEqual.
    bool operator==(CKeyPair& other);

    const CContainerHandle& Container() const { return m_container; }
    int Index() const { return m_index; }

protected:
    // Index -1 raises ccBadValue.
    CKeyPair(const CCardHandle& card, const CContainerHandle& container, int index);

private:
    CContainerHandle m_container;
    int m_index;
};

} // namespace cci
