// The card edge over a GSC-IS card-edge card, driven through the GSC-IS
// proxy: the native format's files are GSC-IS containers A000..A004 (their
// bytes start at offset 2 of the value buffer), its key slots the key
// containers of each key length, and its certificates are mirrored into
// containers' certificate elements.
#pragma once

#include "cci/CardEdge.h"
#include "cci/GscisProxy.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cci {

class CGscisEdge : public CCardEdge {
public:
    // The GSC-IS family's entry of EdgeFactories.
    static std::unique_ptr<CCardEdge> Make(CEdgeCard& card, int edgeType);

    // Loads the proxy library (scu::OsException when it cannot) and makes the
    // edge's own proxy card object.
    explicit CGscisEdge(CEdgeCard& card);
    // Over a proxy card object that is already initialised; tests may run
    // the edge without a card.
    CGscisEdge(CEdgeCard* card, CGscProxyCardPtr proxy);
    ~CGscisEdge() override;

    // Selects the card-edge applet and reads its version; a major version
    // above 1 raises ccUnrecognizedCard.
    void Initialize() override;
    // Forgets the container selections.
    void OnFirstLock() override;
    void SelectFile(std::uint16_t fileId) override;
    // A container without properties raises ccCorruptValue.
    std::uint16_t FileSize(std::uint16_t fileId) override;
    using CCardEdge::ReadBinary;
    using CCardEdge::WriteBinary;
    scu::Blob ReadBinary(std::uint16_t offset, std::uint16_t length) override;
    void WriteBinary(std::uint16_t offset, const scu::Blob& bytes) override;
    // Only user-login keys of zone 2; the slot's key container must be free.
    std::uint8_t AllocateKeySlot(int sizeIndex, int zone, int accessType, bool userConsent, bool mayDecipher,
                                 bool maySign) override;
    void FreeKeySlot(int sizeIndex, std::uint8_t slot) override;
    scu::SecureBytes PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data) override;
    void WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot) override;
    void ClearPrivateKey(int sizeIndex, std::uint8_t slot) override;
    void WritePublicKey(const CRsaPublicKeyValue& key, std::uint8_t slot) override;
    CRsaPublicKeyValue GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                       bool flag) override;
    // Type 0 the user PIN (00 00), 2 its unblocking PIN (00 10); others ccBadIndex.
    CPin* MakePin(int type) override;
    // Raises ccBadIndex.
    CPin* MakeKeyPin(int sizeIndex, std::uint8_t slot) override;
    void Logout() override;
    scu::Blob GenerateRandom(std::size_t count) override;
    void WriteContainerCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter,
                                   std::uint16_t container) override;
    std::uint16_t StoreCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter) override;
    std::uint16_t StoreKeyCertificate(std::uint8_t slot, int sizeIndex, const scu::Blob& stored,
                                      const Date& notBefore, const Date& notAfter) override;
    scu::Blob ReadCertificate(std::uint16_t container) override;
    void ClearCertificate(std::uint16_t container) override;
    bool ContainersAvailable() override;

    std::uint16_t Version() const { return m_version; }
    // The key container of a slot: the slot-th container (from 0) whose key
    // length is the size index's; none raises ccKeyNotFound.
    std::uint16_t FindKeyContainer(std::uint8_t slot, int sizeIndex);
    // The free container without a certificate with the smallest key length,
    // never one that holds an edge file; none raises ccKeyFunctionNotPermitted.
    std::uint16_t FindFreeContainer();
    // Selects the card-edge applet.
    void SelectApplet();

private:
    gsc::ICard& Proxy() const { return m_proxy->Card(); }
    std::vector<std::uint16_t> ListContainers();
    std::optional<gsc::ContainerProperties> PropertiesOf(std::uint16_t container);
    void SelectContainer(std::uint16_t container);
    // Tells every process that the card's content changes (marker type 1),
    // ahead of each write through the proxy, as the card I/O layer's writes do.
    void AnnounceWrite();
    bool HasCertificate(std::uint16_t container);
    void WriteElements(std::uint16_t container, const scu::Blob& certificate, const scu::Blob& notBefore,
                       const scu::Blob& notAfter);

    CGscProxyCardPtr m_proxy;
    bool m_fileSelected = false;
    std::uint16_t m_selectedFile = 0;
    std::uint16_t m_selectedContainer = 0;
    bool m_containerSelected = false;
    std::uint16_t m_version = 0;
    bool m_containersChecked = false;
    bool m_containersAvailable = true;
};

} // namespace cci
