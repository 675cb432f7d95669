// The native card format: a header file, up to four storage-zone object
// stores and the card's key slots, reached through the card edge that a
// probe chose.
#pragma once

#include "cci/Card.h"
#include "cci/CardEdge.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeFactories.h"
#include "cci/EdgeObjectStore.h"
#include "cci/EdgeProbe.h"

#include <array>
#include <memory>
#include <string>

namespace cci {

class CEdgeCard : public CCard {
public:
    static constexpr int kZones = 4;

    // The edge type of the card (etNone when no edge answers).
    static EdgeType Probe(iop::CSmartCard& smartCard);
    // The native format's entry of FormatFactories.
    static CCard* Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard);

    // An edge type outside 1..7 raises ccNoCardFormat; the edge comes from
    // the type's family in EdgeFactories, or from makeEdge when given.
    CEdgeCard(std::string readerName, std::unique_ptr<iop::CSmartCard> smartCard, int edgeType,
              CEdgeFactory makeEdge = MakeEdge);
    ~CEdgeCard() override;

    void Erase() override;
    void ClearCache() override;
    void OnFirstLock() override;
    void OnLastUnlock() override;
    // A new PIN object of the edge for each call: a PIN holds its card, so
    // a card that kept its PINs would never be freed.
    CPinHandle Pin(int type) override;
    void Logout() override;
    CContainerHandle DefaultContainer() override;
    void SetDefaultContainer(const CContainerHandle& container) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    scu::Blob GenerateRandom(std::size_t count) override;
    CSecretKeyHandle ImportSecretKey(const CRsaPublicKeyValue& keyValue) override;
    CSecretKeyHandle GenerateSecretKey(int kind) override;
    std::uint32_t FreeSpace(int zone) override;
    std::vector<CCertificateHandle> Certificates(int zone) override;
    std::vector<CContainerHandle> Containers(int zone) override;
    std::vector<CDataObjectHandle> DataObjects(int zone) override;
    std::vector<CPrivateKeyHandle> PrivateKeys(int zone) override;
    std::vector<CPublicKeyHandle> PublicKeys(int zone) override;
    std::uint32_t KeySlotCount(int keySizeIndex) override;
    std::uint32_t TotalSpace(int zone) override;
    bool IsOperationSupported(int operation) override;
    bool IsKeyOperationSupported(int keySizeIndex, int operation) override;
    bool IsCapiEnabled() override;
    bool IsWriteProtected() override;
    bool IsPkcs11Enabled() override;
    bool HeaderFlag2() override;
    bool ChangesNeedLogin() override;
    bool IsKeyGenerationEnabled() override;
    std::uint8_t FormatVersion() override;
    void Initialize() override;

    CCertificate* MakeCertificate(int zone) override;
    CContainer* MakeContainer(int zone) override;
    CDataObject* MakeDataObject(int zone) override;
    CKeyPair* MakeKeyPair(const CContainerHandle& container, int index) override;
    CPrivateKey* MakePrivateKey(int zone) override;
    CPublicKey* MakePublicKey(int zone) override;

    int Type() const { return m_type; }
    CCardEdge& Edge() const { return *m_edge; }
    CEdgeCardHeader& Header() { return m_header; }
    // The store of a zone, opened on first use. A zone outside 1..4 raises
    // ccBadObjectKind; a zone whose file cannot be read raises
    // ccNotSupported now and on every later use.
    CEdgeObjectStore& ObjectStore(int zone);
    // The compression method of new object values.
    int DefaultCompression() const;

private:
    bool HeaderFlag(unsigned int bit);
    bool ZoneDefault(int zone, std::uint8_t& record);
    template <class Handle, class Object>
    std::vector<Handle> Records(int zone, int kind, Object* (*open)(CEdgeCard&, std::uint8_t, int));

    int m_type;
    std::unique_ptr<CCardEdge> m_edge;
    CEdgeCardHeader m_header;
    std::array<std::unique_ptr<CEdgeObjectStore>, kZones> m_stores;
    std::array<bool, kZones> m_zoneUsable;
    bool m_labelValid = false;
    std::string m_label;
};

} // namespace cci
