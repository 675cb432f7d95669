// The PKI object library: the card in a reader as containers, keys,
// certificates and data objects, over the card library. Every object is a
// copyable holder of a card-library handle; failures are scu::Exceptions (a
// card refusal stays iop::CSmartCard::Exception with its status word).
#pragma once

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/Handles.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "iop/Marker.h"
#include "scu/Exception.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cam {
class CPinCacheClient;
}

namespace pkv {

// The library's own failures: facility 7, texts 34001 + cause.
enum CauseCode : std::uint32_t {
    pcNotConnected = 0,
    pcNoSuchObject = 1,
    pcBadKeySpec = 2,
    pcBadPinType = 3,
    pcPukNotInitialized = 500,
};

using Exception = scu::ExcTemplate<7, CauseCode>;

const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

// Key specs of a container's key pairs.
constexpr int kExchangeKeySpec = 0;
constexpr int kSignatureKeySpec = 1;

class CCard;

class CCertificate {
public:
    CCertificate() = default;
    explicit CCertificate(const CCard& card);

    scu::stringEx NameEx() const;
    void Name(const scu::stringEx& name);
    // DER.
    scu::Blob ValueEx() const;
    // A CA certificate into the current user's store "CA", any other into
    // "My", bound to its container and the card provider with its pair's key
    // spec; false on any failure.
    bool ExportCertToRegistry() const;
    void Delete();

    cci::CCertificateHandle Handle() const { return m_handle; }
    void SetHandle(const cci::CCertificateHandle& handle) { m_handle = handle; }

private:
    cci::CCertificateHandle m_handle;
};

class CPublicKey {
public:
    CPublicKey() = default;
    explicit CPublicKey(const CCard& card);

    scu::stringEx NameEx() const;
    void Name(const scu::stringEx& name);
    void Delete();

    cci::CPublicKeyHandle Handle() const { return m_handle; }
    void SetHandle(const cci::CPublicKeyHandle& handle) { m_handle = handle; }

private:
    cci::CPublicKeyHandle m_handle;
};

class CPrivateKey {
public:
    CPrivateKey() = default;
    explicit CPrivateKey(const CCard& card);

    scu::stringEx NameEx() const;
    void Name(const scu::stringEx& name);
    void Delete();

    cci::CPrivateKeyHandle Handle() const { return m_handle; }
    void SetHandle(const cci::CPrivateKeyHandle& handle) { m_handle = handle; }

private:
    cci::CPrivateKeyHandle m_handle;
};

class CDataObject {
public:
    CDataObject() = default;
    explicit CDataObject(const CCard& card);

    scu::stringEx NameEx() const;
    void Name(const scu::stringEx& name);
    void Delete();

    cci::CDataObjectHandle Handle() const { return m_handle; }
    void SetHandle(const cci::CDataObjectHandle& handle) { m_handle = handle; }

private:
    cci::CDataObjectHandle m_handle;
};

class CContainer {
public:
    CContainer() = default;
    explicit CContainer(const CCard& card);

    scu::stringEx NameEx() const;
    void Name(const scu::stringEx& name);
    bool IsDefault() const;
    void setDefault();
    // Deletes the container with its key pairs' keys and certificates.
    void Delete();
    // keySpec 0 (exchange) or 1 (signature); another raises pcBadKeySpec.
    bool KeyPairExists(int keySpec) const;
    // The pair's object; pcNoSuchObject when it has none.
    CCertificate getCertificate(int keySpec) const;
    CPublicKey getPublicKey(int keySpec) const;
    CPrivateKey getPrivateKey(int keySpec) const;

    cci::CContainerHandle Handle() const { return m_handle; }
    void SetHandle(const cci::CContainerHandle& handle) { m_handle = handle; }

private:
    cci::CKeyPairHandle Pair(int keySpec) const;

    cci::CContainerHandle m_handle;
};

class CCard {
public:
    CCard();
    ~CCard();
    CCard(const CCard&) = delete;
    CCard& operator=(const CCard&) = delete;

    // Throws when the reader has no card or the card no known format (a card
    // without personalisation).
    void Connect(const scu::stringEx& reader);
    void Disconnect();

    // PIN type 0, the user PIN: 1 when it must be changed before use, else 0.
    int getPinState(int pinType);
    // 1 when the user PIN has been verified on this connection.
    int getVerification();
    void VerifyCHV(const scu::SecureBytes& pin);
    void ChangeCHV(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin);
    // pcPukNotInitialized when the card has no unblocking PIN.
    void UnblockCHV(const scu::SecureBytes& puk, const scu::SecureBytes& newPin);
    void ChangeUnblock(const scu::SecureBytes& oldPuk, const scu::SecureBytes& newPuk);
    bool IsPINCacheLocal();
    void ClearPINCache();
    // The rules of the PIN type's policy (0 the user PIN, 2 the unblocking
    // PIN), one line each.
    std::vector<std::string> getPinPolicyDescriptionA(int pinType);

    scu::stringEx getCardLabel();
    void setCardLabel(const scu::stringEx& label);
    // The card model's name, else its format's.
    scu::stringEx getCardType();
    // Upper-case hexadecimal.
    scu::stringEx getCardSerialNumber();

    // Private space is storage zones 2 and 4, public space zones 1 and 3.
    long getMaxPrivateStringSpace();
    long getFreePrivateStringSpace();
    long getMaxPublicStringSpace();
    long getFreePublicStringSpace();

    bool IsCAPIEnabled();
    bool IsPKCS11Enabled();
    bool IsKeyGenEnabled();
    bool IsProtectedModeEnabled();

    // A null array sets *count to the number of objects; otherwise at most
    // *count objects are written and *count becomes the number written.
    // False when there are none.
    bool getContainers(CContainer* objects, long* count);
    // Objects that no key pair of any container refers to.
    bool getHomelessCerts(CCertificate* objects, long* count);
    bool getHomelessPubKeys(CPublicKey* objects, long* count);
    bool getHomelessPriKeys(CPrivateKey* objects, long* count);
    bool getDataObjects(CDataObject* objects, long* count);

    // Deletes every object of the card.
    void ClearCardData();

    // The connected card; pcNotConnected when there is none.
    const cci::CCardHandle& Handle() const;

private:
    cci::CPinHandle UserPin() const;
    cci::CPinHandle UnblockPin() const;
    long Space(std::uint32_t (cci::CCard::*measure)(int), int zoneA, int zoneB);

    std::string m_reader;
    cci::CCardHandle m_card;
    std::unique_ptr<cam::CPinCacheClient> m_pinCache;
    bool m_verified = false;
    iop::CMarker m_verifiedCard{iop::mtCard}; // the card marker at the verification
};

} // namespace pkv
