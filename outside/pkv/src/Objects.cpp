// The object holders: names, values, deletion and the key pairs of containers.
#include "pkv/pkv.h"

#include "cardcsp/cardcsp.h"
#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "certstore/certstore.h"
#include "pki/CertStore.h"

namespace pkv {
namespace {

// Turns a handle into a reference to its object. A holder that was constructed but never given a
// handle thus fails with pcNoSuchObject instead of dereferencing null.
template <class Handle>
auto& Object(const Handle& handle)
{
    if (!handle)
        throw Exception(pcNoSuchObject);
    return *handle;
}

// Like Object, but passes the handle on instead of the object. The container getters use it so
// that they throw rather than return an empty holder.
template <class Handle>
Handle Required(Handle handle)
{
    if (!handle)
        throw Exception(pcNoSuchObject);
    return handle;
}

} // namespace

// Certificates --------------------------------------------------------------

CCertificate::CCertificate(const CCard& /*card*/) {}

scu::stringEx CCertificate::NameEx() const { return Object(m_handle).Label(); }
void CCertificate::Name(const scu::stringEx& name) { Object(m_handle).SetLabel(name); }

scu::Blob CCertificate::ValueEx() const
{
    // The value belongs to another interface of the same object, hence the cast. An object without
    // that interface is reported with the same cause as an empty holder.
    auto* value = dynamic_cast<cci::CCompressedValue*>(&Object(m_handle));
    if (!value)
        throw Exception(pcNoSuchObject);
    return value->Value();
}

bool CCertificate::ExportCertToRegistry() const
{
    // Any scu::Exception from the card or the store becomes a plain false, so a caller cannot tell
    // a failed read from a certificate without a key pair.
    try {
        const scu::Blob der = ValueEx();
        PCCERT_CONTEXT context =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (!context)
            return false;
        // The context serves only this test. It is freed before the stores are touched, and both
        // of them receive the DER bytes instead.
        const bool ca = pki::IsCaCertificate(context);
        CertFreeCertificateContext(context);
        // A CA certificate is stored without a key binding, so the containers are not searched for
        // it.
        if (ca) {
            pki::CCertStore("CA").AddCaCertificate(der, "");
            return true;
        }
        const cci::CCardHandle& card = m_handle->CardHandle();
        // Held until the function returns, so the whole search through containers and key pairs
        // runs under one card lock.
        cci::CCardLock lock(card);
        for (const cci::CContainerHandle& container : card->ContainerList())
            for (int index : {cci::kpExchange, cci::kpSignature}) {
                if (!container->HasKeyPair(index))
                    continue;
                cci::CCertificateHandle bound = container->KeyPair(index)->Certificate();
                // The match is on the handle, not on the certificate bytes.
                if (bound != m_handle)
                    continue;
                // The container and provider names tie the stored certificate to its key on the
                // card. The exchange pair is tried first, so a certificate found in both pairs of
                // a container is registered as AT_KEYEXCHANGE, and the search ends there.
                pki::CCertStore("My").AddCertificate(der, index == cci::kpExchange ? AT_KEYEXCHANGE : AT_SIGNATURE,
                                                     container->Name(), kCardProviderName,
                                                     CERT_STORE_ADD_REPLACE_EXISTING);
                return true;
            }
        return false;
    } catch (const scu::Exception&) {
        return false;
    }
}

void CCertificate::Delete() { Object(m_handle).Delete(); }

// Keys and data objects -----------------------------------------------------

CPublicKey::CPublicKey(const CCard& /*card*/) {}
scu::stringEx CPublicKey::NameEx() const { return Object(m_handle).Label(); }
void CPublicKey::Name(const scu::stringEx& name) { Object(m_handle).SetLabel(name); }
void CPublicKey::Delete() { Object(m_handle).Delete(); }

CPrivateKey::CPrivateKey(const CCard& /*card*/) {}
scu::stringEx CPrivateKey::NameEx() const { return Object(m_handle).Label(); }
void CPrivateKey::Name(const scu::stringEx& name) { Object(m_handle).SetLabel(name); }
void CPrivateKey::Delete() { Object(m_handle).Delete(); }

CDataObject::CDataObject(const CCard& /*card*/) {}
scu::stringEx CDataObject::NameEx() const { return Object(m_handle).Label(); }
void CDataObject::Name(const scu::stringEx& name) { Object(m_handle).SetLabel(name); }
void CDataObject::Delete() { Object(m_handle).Delete(); }

// Containers ----------------------------------------------------------------

CContainer::CContainer(const CCard& /*card*/) {}

scu::stringEx CContainer::NameEx() const { return Object(m_handle).Name(); }
void CContainer::Name(const scu::stringEx& name) { Object(m_handle).SetName(name); }

bool CContainer::IsDefault() const
{
    // An empty holder throws here, so the comparison below needs to guard only against a card that
    // has no default container.
    const cci::CCardHandle& card = Object(m_handle).CardHandle();
    cci::CCardLock lock(card);
    cci::CContainerHandle preferred = card->DefaultContainer();
    return preferred && preferred == m_handle;
}

void CContainer::setDefault() { Object(m_handle).CardHandle()->SetDefaultContainer(m_handle); }

void CContainer::Delete() { Object(m_handle).Delete(); }

cci::CKeyPairHandle CContainer::Pair(int keySpec) const
{
    // Checked before the handle, so a bad key specification on an empty holder gives pcBadKeySpec,
    // not pcNoSuchObject.
    if (keySpec != kExchangeKeySpec && keySpec != kSignatureKeySpec)
        throw Exception(pcBadKeySpec);
    return Object(m_handle).KeyPair(keySpec);
}

bool CContainer::KeyPairExists(int keySpec) const
{
    if (keySpec != kExchangeKeySpec && keySpec != kSignatureKeySpec)
        throw Exception(pcBadKeySpec);
    return Object(m_handle).HasKeyPair(keySpec);
}

CCertificate CContainer::getCertificate(int keySpec) const
{
    CCertificate certificate;
    // Pair checks the key specification and the holder, Required checks the result. A pair without
    // a certificate therefore throws pcNoSuchObject; the two key getters below work the same way.
    certificate.SetHandle(Required(Pair(keySpec)->Certificate()));
    return certificate;
}

CPublicKey CContainer::getPublicKey(int keySpec) const
{
    CPublicKey key;
    key.SetHandle(Required(Pair(keySpec)->PublicKey()));
    return key;
}

CPrivateKey CContainer::getPrivateKey(int keySpec) const
{
    CPrivateKey key;
    key.SetHandle(Required(Pair(keySpec)->PrivateKey()));
    return key;
}

} // namespace pkv
