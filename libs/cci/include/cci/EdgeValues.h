// The native card's certificates and data objects: a record each, whose
// value is a compressed value of the zone's directory (GSC-IS edges keep
// certificates in the card's own containers and only their id here).
#pragma once

#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/DataObject.h"
#include "cci/EdgeObjects.h"
#include "cci/EdgeRecord.h"

#include <memory>

namespace cci {

// Puts certificates and data objects of an edge card behind the general object interfaces, each
// object being the sole owner of one directory record. An object starts either from a record
// number and zone or from a record object handed to it. Value bytes pass through ReadRawValue and
// WriteRawValue in stored form, while RecordHandle is answered by the owned record.
class CEdgeCertificate : public CCertificate, public CCompressedValue, public CEdgeRecordObject {
public:
    CEdgeCertificate(CEdgeCard& card, std::uint8_t record, int zone);
    // Takes over the record, leaving the caller's pointer empty. It must not be null, because
    // RecordHandle dereferences it unchecked.
    CEdgeCertificate(CEdgeCard& card, std::unique_ptr<CEdgeCertificateRecord> record);
    ~CEdgeCertificate() override;

    scu::Blob ID() override;
    void SetID(const scu::Blob& id) override;
    scu::Blob Issuer() override;
    void SetIssuer(const scu::Blob& issuer) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    scu::Blob Subject() override;
    void SetSubject(const scu::Blob& subject) override;
    bool Modifiable() override;
    void SetModifiable(bool modifiable) override;
    scu::Blob SerialNumber() override;
    void SetSerialNumber(const scu::Blob& serialNumber) override;
    void DoDelete() override;
    // The parameter is the base class, so it can also be another format's certificate, such as a
    // CFileCertificate, which holds no CEdgeCertificateRecord.
    bool IsEqual(CCertificate& other) override;

    bool IsPrivate() override;
    StoredValue ReadRawValue() override;
    void WriteRawValue(const StoredValue& stored) override;

    std::uint8_t RecordHandle() const override { return m_record->RecordHandle(); }

private:
    bool OnGscisEdge() const;
    void WriteToGscisContainer(const StoredValue& stored);

    // Single ownership makes the object non-copyable; the record object is freed with it.
    std::unique_ptr<CEdgeCertificateRecord> m_record;
};

// Built like CEdgeCertificate, but declares no GSC-IS container helpers.
class CEdgeDataObject : public CDataObject, public CCompressedValue, public CEdgeRecordObject {
public:
    CEdgeDataObject(CEdgeCard& card, std::uint8_t record, int zone);
    CEdgeDataObject(CEdgeCard& card, std::unique_ptr<CEdgeDataObjectRecord> record);
    ~CEdgeDataObject() override;

    std::string Application() override;
    void SetApplication(const std::string& application) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    bool Modifiable() override;
    void SetModifiable(bool modifiable) override;
    void DoDelete() override;
    bool IsEqual(CDataObject& other) override;

    bool IsPrivate() override;
    StoredValue ReadRawValue() override;
    void WriteRawValue(const StoredValue& stored) override;

    // Asks the record on each call, so no second copy of the number can go stale here.
    std::uint8_t RecordHandle() const override { return m_record->RecordHandle(); }

private:
    std::unique_ptr<CEdgeDataObjectRecord> m_record;
};

} // namespace cci
