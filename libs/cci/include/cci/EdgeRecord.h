// The records of the native card's objects: one fixed-size record per
// object in its zone's store, whose handle fields name variable-length
// values of the same zone's directory (0: no value).
//
// A codec loads its record at most once; afterwards its fields are the
// truth until the next Store. Every operation runs under the card lock.
#pragma once

#include "cci/CardLock.h"
#include "cci/Date.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeObjectStore.h"

#include "scu/Strings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace cci {

// Where a record kind keeps its fields.
struct EdgeRecordLayout {
    int Kind;
    std::size_t Size;
    std::size_t FlagWidth;  // bytes of the flag field at offset 0 (containers: at 3)
    std::uint32_t Handles;  // bit i: byte i is a handle field
    std::uint32_t Reserved; // bit i: byte i is stored as 0
};

class CEdgeRecord {
public:
    using Layout = EdgeRecordLayout;

    CEdgeRecord(const CEdgeRecord&) = delete;
    CEdgeRecord& operator=(const CEdgeRecord&) = delete;
    virtual ~CEdgeRecord();

    // The value of a handle field; empty for handle 0 and for a handle the
    // directory does not know.
    virtual scu::Blob ReadValue(std::size_t field);
    // Replaces the value of a handle field (empty: no value). An equal
    // value changes nothing; a full card keeps the old value, possibly
    // under a new handle, and raises its error. Not modifiable: ccReadOnly.
    virtual void WriteValue(std::size_t field, const scu::Blob& bytes);
    // Bit n of the flag field: bit n mod 8 of its byte n / 8.
    virtual bool TestFlag(unsigned int bit);
    // Not modifiable: ccReadOnly. The record is stored only on a change.
    virtual void SetFlag(unsigned int bit, bool on);
    // Flag bit 0; containers are always modifiable.
    virtual bool IsModifiable();
    virtual void Load();
    virtual void Store();

    // Releases every value the record names, then removes the record.
    void Delete();

    CEdgeCard& Card() const { return m_card; }
    std::uint8_t RecordHandle() const { return m_record; }
    int Zone() const { return m_zone; }
    // The handle byte of a field, loading the record.
    std::uint8_t Handle(std::size_t field);

protected:
    CEdgeRecord(CEdgeCard& card, std::uint8_t record, int zone, const Layout& layout);

    // Fields beyond flag bytes and handles: from and into the record bytes.
    virtual void Decode() {}
    virtual void Encode(scu::Blob& bytes) const { (void)bytes; }
    virtual std::size_t FlagOffset() const { return 0; }

    // The byte at an offset of the loaded record; Set stores on a change.
    std::uint8_t Byte(std::size_t offset);
    void SetByte(std::size_t offset, std::uint8_t value);
    const scu::Blob& Bytes() const { return m_bytes; }
    scu::Blob& MutableBytes() { return m_bytes; }
    CEdgeObjectStore& ObjectStore() const;

private:
    // Adds the old bytes back after a failed write, if there is room.
    void RestoreValue(std::size_t field, const scu::Blob& bytes);

    CEdgeCard& m_card;
    std::uint8_t m_record;
    int m_zone;
    const Layout& m_layout;
    bool m_loaded = false;
    scu::Blob m_bytes;
};

// A new record of the codec's kind in the zone's store, stored at once.
template <class Record> std::unique_ptr<Record> CreateEdgeRecord(CEdgeCard& card, int zone);

// A record and storage zone that an object of another zone refers to.
struct EdgeReference {
    std::uint8_t Record = 0; // 0: none
    std::uint8_t Zone = 0;

    bool operator==(const EdgeReference&) const = default;
};

struct KeyPairReferences {
    EdgeReference PublicKey;
    EdgeReference PrivateKey;
    EdgeReference Certificate;

    bool operator==(const KeyPairReferences&) const = default;
};

// Kind 0, 16 bytes: name, spare, reserved, key pair flags, and the
// references of the exchange (0) and signature (1) key pairs. A zone byte
// outside 0..4 raises ccBadObjectKind on load and on store.
class CEdgeContainerRecord : public CEdgeRecord {
public:
    static constexpr int kKind = rkContainer;
    static constexpr std::size_t kSize = 16;
    enum Field : std::size_t { kName = 0, kSpare = 1 };

    CEdgeContainerRecord(CEdgeCard& card, std::uint8_t record, int zone);

    bool IsModifiable() override { return true; }
    // Key pair 0 or 1, else ccBadValue.
    KeyPairReferences References(int pair);
    // Stores the record.
    void SetReferences(int pair, const KeyPairReferences& references);

protected:
    void Decode() override;
    void Encode(scu::Blob& bytes) const override;
    std::size_t FlagOffset() const override { return 3; }

private:
    static std::size_t PairOffset(int pair);
    std::array<KeyPairReferences, 2> m_pairs;
};

// Kind 1, 10 bytes: flags, compression method, reserved, and handles.
class CEdgeCertificateRecord : public CEdgeRecord {
public:
    static constexpr int kKind = rkCertificate;
    static constexpr std::size_t kSize = 10;
    enum Field : std::size_t { kValue = 3, kLabel = 4, kId = 5, kSpare = 6, kSubject = 7, kIssuer = 8, kSerial = 9 };

    CEdgeCertificateRecord(CEdgeCard& card, std::uint8_t record, int zone);

    int Compression() { return Byte(1); }
    void SetCompression(int method) { SetByte(1, static_cast<std::uint8_t>(method)); }
};

// Kind 4, 5 bytes: flags, compression method, and handles.
class CEdgeDataObjectRecord : public CEdgeRecord {
public:
    static constexpr int kKind = rkDataObject;
    static constexpr std::size_t kSize = 5;
    enum Field : std::size_t { kLabel = 2, kApplication = 3, kValue = 4 };

    CEdgeDataObjectRecord(CEdgeCard& card, std::uint8_t record, int zone);

    int Compression() { return Byte(1); }
    void SetCompression(int method) { SetByte(1, static_cast<std::uint8_t>(method)); }
};

// The parts of both key records: a 16-bit flag word, the key size index
// (0: no key material) and the start and end dates, packed on the card in
// 14 bits of year, 4 of month and 6 of day.
class CEdgeKeyRecord : public CEdgeRecord {
public:
    int KeySizeIndex() { return Byte(m_sizeIndexByte); }
    // Setters store the record; they do not consult the modifiable bit.
    void SetKeySizeIndex(int index) { SetByte(m_sizeIndexByte, static_cast<std::uint8_t>(index)); }
    Date StartDate();
    void SetStartDate(const Date& date);
    Date EndDate();
    void SetEndDate(const Date& date);

protected:
    CEdgeKeyRecord(CEdgeCard& card, std::uint8_t record, int zone, const Layout& layout, std::size_t sizeIndexByte,
                   std::size_t startDateByte);
    void Decode() override;
    void Encode(scu::Blob& bytes) const override;

private:
    void SetDate(Date& field, const Date& date);

    std::size_t m_sizeIndexByte;
    std::size_t m_startDateByte;
    Date m_start;
    Date m_end;
};

// Kind 2, 15 bytes.
class CEdgePublicKeyRecord : public CEdgeKeyRecord {
public:
    static constexpr int kKind = rkPublicKey;
    static constexpr std::size_t kSize = 15;
    enum Field : std::size_t { kLabel = 9, kId = 10, kSpare = 11, kSubject = 12, kModulus = 13, kExponent = 14 };
    enum Flag : unsigned int {
        kModifiable = 0, kEncrypt, kVerify, kVerifyRecover, kWrap, kDerive, kLocal, kFormatFlag = 15
    };

    CEdgePublicKeyRecord(CEdgeCard& card, std::uint8_t record, int zone);
};

// Kind 3, 17 bytes.
class CEdgePrivateKeyRecord : public CEdgeKeyRecord {
public:
    static constexpr int kKind = rkPrivateKey;
    static constexpr std::size_t kSize = 17;
    enum Field : std::size_t { kLabel = 11, kId = 12, kSpare = 13, kSubject = 14, kModulus = 15, kExponent = 16 };
    enum Flag : unsigned int {
        kModifiable = 0, kDecrypt, kSign, kSignRecover, kUnwrap, kDerive, kLocal, kReadable, kExtractable,
        kWasReadable, kNeverExtractable, kUserConsent
    };

    CEdgePrivateKeyRecord(CEdgeCard& card, std::uint8_t record, int zone);

    // 0 no login, 1 user login, 3 the key's own PIN; the stored code 2
    // raises ccCorruptValue. Another type to set raises ccBadValue.
    int AccessType();
    void SetAccessType(int type);
    std::uint8_t KeySlot() { return Byte(4); }
    // Size index and slot together, in one store.
    void SetKeySlot(int sizeIndex, std::uint8_t slot);
};

template <class Record> std::unique_ptr<Record> CreateEdgeRecord(CEdgeCard& card, int zone)
{
    CCardLock lock(&card);
    CEdgeObjectStore& store = card.ObjectStore(zone);
    auto number = static_cast<std::uint8_t>(store.CreateRecord(Record::kKind, Record::kSize));
    auto record = std::make_unique<Record>(card, number, zone);
    record->Store();
    return record;
}

} // namespace cci
