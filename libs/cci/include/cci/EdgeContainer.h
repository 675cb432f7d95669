// The native card's key containers and their two key pairs.
#pragma once

#include "cci/Container.h"
#include "cci/EdgeObjects.h"
#include "cci/EdgeRecord.h"
#include "cci/KeyPair.h"

#include <memory>

namespace cci {

class CEdgeContainer : public CContainer, public CEdgeRecordObject {
public:
    CEdgeContainer(CEdgeCard& card, std::uint8_t record, int zone);
    CEdgeContainer(CEdgeCard& card, std::unique_ptr<CEdgeContainerRecord> record);
    ~CEdgeContainer() override;

    std::string Name() override;
    void SetName(const std::string& name) override;
    // Only the container's own record and its two values.
    void DoDelete() override;
    bool IsEqual(CContainer& other) override;

    std::uint8_t RecordHandle() const override { return m_record->RecordHandle(); }
    CEdgeContainerRecord& Record() { return *m_record; }

private:
    std::unique_ptr<CEdgeContainerRecord> m_record;
};

// A view of one key pair of a container: the pair's flag and references as
// they were when the view was made; setters store them in the container.
class CEdgeKeyPair : public CKeyPair {
public:
    // index 0 exchange, 1 signature; another index raises ccBadValue.
    CEdgeKeyPair(CEdgeCard& card, const CContainerHandle& container, int index);

    bool Flag() override;
    void SetFlag(bool flag) override;
    CCertificateHandle Certificate() override;
    void SetCertificate(const CCertificateHandle& certificate) override;
    CPrivateKeyHandle PrivateKey() override;
    void SetPrivateKey(const CPrivateKeyHandle& key) override;
    CPublicKeyHandle PublicKey() override;
    void SetPublicKey(const CPublicKeyHandle& key) override;
    bool IsEqual(CKeyPair& other) override;

    const KeyPairReferences& References() const { return m_references; }

private:
    CEdgeContainerRecord& ContainerRecord() const;
    void StoreReferences();
    template <class Object> void SetReference(EdgeReference& reference, Object* object);

    CEdgeCard& m_card;
    bool m_flag;
    KeyPairReferences m_references;
};

} // namespace cci
