/*
 * Holds a card record in memory and translates between its bytes and its fields. A layout for each
 * kind tells the shared base class the size, the flag width, which bytes are handles of separately
 * stored values and which are reserved. Accessors take the card lock and load the record once;
 * setters change the memory copy and then write the whole record back. Derived classes keep
 * references or dates in decoded members, which Decode fills after a read and Encode puts back
 * before a write.
 */
#include "cci/EdgeRecord.h"

#include "cci/EdgeCardHeader.h"
#include "cci/Errors.h"

namespace cci {
namespace {

constexpr unsigned int kModifiableBit = 0;
constexpr int kMaxZone = 4;

// Bit n of the mask stands for byte n of a record, so {0, 1} gives 0x3. With 32 bits, offsets must
// stay below 32.
constexpr std::uint32_t Bits(std::initializer_list<std::size_t> bytes)
{
    std::uint32_t mask = 0;
    for (std::size_t byte : bytes)
        mask |= 1u << byte;
    return mask;
}

// Both ends are included: 3 to 9 gives 0x3F8.
constexpr std::uint32_t Range(std::size_t first, std::size_t last)
{
    std::uint32_t mask = 0;
    for (std::size_t byte = first; byte <= last; ++byte)
        mask |= 1u << byte;
    return mask;
}

// The last two entries are masks: first the handle bytes, then the reserved bytes that Store
// clears. Handle bytes must not overlap the fields that Encode writes.
const EdgeRecordLayout kContainerLayout{rkContainer, CEdgeContainerRecord::kSize, 1, Bits({0, 1}), Bits({2})};
const EdgeRecordLayout kCertificateLayout{rkCertificate, CEdgeCertificateRecord::kSize, 1, Range(3, 9), Bits({2})};
const EdgeRecordLayout kDataObjectLayout{rkDataObject, CEdgeDataObjectRecord::kSize, 1, Range(2, 4), 0};
const EdgeRecordLayout kPublicKeyLayout{rkPublicKey, CEdgePublicKeyRecord::kSize, 2, Range(9, 14), 0};
const EdgeRecordLayout kPrivateKeyLayout{rkPrivateKey, CEdgePrivateKeyRecord::kSize, 2, Range(11, 16), 0};

bool IsCause(const Exception& e, CauseCode cause) { return e.Cause() == cause; }

// Accepts 0 to 4. Decoding and encoding both pass through here, so a zone outside that range is
// neither taken from the card nor written to it.
std::uint8_t CheckedZone(unsigned int zone)
{
    if (zone > kMaxZone)
        throw Exception(ccBadObjectKind);
    return static_cast<std::uint8_t>(zone);
}

} // namespace

CEdgeRecord::CEdgeRecord(CEdgeCard& card, std::uint8_t record, int zone, const Layout& layout)
    : m_card(card), m_record(record), m_zone(zone), m_layout(layout), m_bytes(layout.Size, 0)
{
}

CEdgeRecord::~CEdgeRecord() = default;

CEdgeObjectStore& CEdgeRecord::ObjectStore() const { return m_card.ObjectStore(m_zone); }

void CEdgeRecord::Load()
{
    if (m_loaded)
        return;
    scu::Blob bytes = ObjectStore().ReadRecord(m_record);
    // A longer record is accepted and cut to the layout's size; a shorter one would leave fields
    // without bytes.
    if (bytes.size() < m_layout.Size)
        throw Exception(ccCorruptValue);
    bytes.resize(m_layout.Size);
    // Decode reads from m_bytes, so the new bytes must be in place before it runs. If it throws,
    // the former bytes return and the record still counts as not loaded.
    scu::Blob previous = std::move(m_bytes);
    m_bytes = std::move(bytes);
    try {
        Decode();
    } catch (...) {
        m_bytes = std::move(previous);
        throw;
    }
    m_loaded = true;
}

void CEdgeRecord::Store()
{
    // Works on a copy, so the cleared and encoded bytes replace m_bytes only once the card has
    // accepted them.
    scu::Blob bytes = m_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m_layout.Reserved >> i & 1)
            bytes[i] = 0;
    }
    Encode(bytes);
    ObjectStore().WriteRecord(m_record, bytes);
    m_bytes = bytes;
    m_loaded = true;
}

std::uint8_t CEdgeRecord::Byte(std::size_t offset)
{
    CCardLock lock(&m_card);
    Load();
    return m_bytes.at(offset);
}

void CEdgeRecord::SetByte(std::size_t offset, std::uint8_t value)
{
    CCardLock lock(&m_card);
    Load();
    if (m_bytes.at(offset) == value)
        return;
    m_bytes[offset] = value;
    Store();
}

// Lets only offsets marked in the handle mask through; for a container these are 0 and 1. A result
// of 0 means that no value is stored.
std::uint8_t CEdgeRecord::Handle(std::size_t field)
{
    if (field >= m_layout.Size || !(m_layout.Handles >> field & 1))
        throw Exception(ccInvalidArgument);
    return Byte(field);
}

scu::Blob CEdgeRecord::ReadValue(std::size_t field)
{
    CCardLock lock(&m_card);
    std::uint8_t handle = Handle(field);
    if (handle == 0)
        return {};
    try {
        return ObjectStore().ReadValue(handle);
    } catch (const Exception& e) {
        // A handle whose value is gone reads as empty, just like a handle of 0. Other errors are
        // passed on.
        if (!IsCause(e, ccNoSuchObject))
            throw;
        return {};
    }
}

// Replaces a value by deleting the old one before adding the new, so that its room can be reused.
// The old bytes are kept in memory in case the new value does not fit. Empty input just removes
// the value.
void CEdgeRecord::WriteValue(std::size_t field, const scu::Blob& bytes)
{
    CCardLock lock(&m_card);
    // Besides checking the field, this loads the record, which the direct uses of m_bytes below
    // depend on.
    const std::uint8_t onEntry = Handle(field);
    if (!IsModifiable())
        throw Exception(ccReadOnly);
    CEdgeObjectStore& store = ObjectStore();
    std::optional<scu::Blob> old;
    if (onEntry != 0) {
        try {
            scu::Blob stored = store.ReadValue(onEntry);
            if (stored == bytes)
                return;
            store.DeleteValue(onEntry);
            old = std::move(stored);
        } catch (const Exception& e) {
            if (!IsCause(e, ccNoSuchObject))
                throw;
        }
        m_bytes[field] = 0;
    }
    // The new value may receive the same handle as the old one. If handle 5 is freed and given out
    // again, the record on the card is already right and need not be written.
    auto storeIfChanged = [&] {
        if (m_bytes[field] != onEntry)
            Store();
    };
    if (!bytes.empty()) {
        try {
            m_bytes[field] = static_cast<std::uint8_t>(store.AddValue(bytes));
        } catch (const Exception& e) {
            // Putting the old value back may give it a different handle, which is why the record
            // is checked for a change afterwards.
            if (old && (IsCause(e, ccCardFull) || IsCause(e, ccDirectoryFull)))
                RestoreValue(field, *old);
            storeIfChanged();
            throw;
        }
    }
    storeIfChanged();
}

// If this attempt fails as well, the field keeps the 0 set by WriteValue and the record shows no
// value there.
void CEdgeRecord::RestoreValue(std::size_t field, const scu::Blob& bytes)
{
    try {
        m_bytes[field] = static_cast<std::uint8_t>(ObjectStore().AddValue(bytes));
    } catch (const scu::Exception&) {
        // The error of the new value is the one the caller sees.
    }
}

bool CEdgeRecord::TestFlag(unsigned int bit)
{
    if (bit >= 8 * m_layout.FlagWidth)
        throw Exception(ccInvalidArgument);
    // Flags run from the low bit of the first flag byte upwards: bit 10 is bit 2 of the second
    // byte, which needs a flag width of 2.
    return (Byte(FlagOffset() + bit / 8) >> (bit % 8) & 1) != 0;
}

void CEdgeRecord::SetFlag(unsigned int bit, bool on)
{
    CCardLock lock(&m_card);
    // Checks the bit number and loads the record, so the XOR below works on current bytes.
    bool current = TestFlag(bit);
    // Comes before the comparison, so a read-only record refuses even a call that would change
    // nothing. Clearing the modifiable bit therefore cannot be undone through this method.
    if (!IsModifiable())
        throw Exception(ccReadOnly);
    if (current == on)
        return;
    std::size_t byte = FlagOffset() + bit / 8;
    m_bytes[byte] = static_cast<std::uint8_t>(m_bytes[byte] ^ (1u << (bit % 8)));
    Store();
}

bool CEdgeRecord::IsModifiable() { return TestFlag(kModifiableBit); }

// Deletes the stored values first and the record last, because the record holds the only handles
// used here to find them. Values already missing are skipped.
void CEdgeRecord::Delete()
{
    CCardLock lock(&m_card);
    Load();
    CEdgeObjectStore& store = ObjectStore();
    for (std::size_t field = 0; field < m_layout.Size; ++field) {
        if (!(m_layout.Handles >> field & 1) || m_bytes[field] == 0)
            continue;
        try {
            store.DeleteValue(m_bytes[field]);
        } catch (const Exception& e) {
            if (!IsCause(e, ccNoSuchObject))
                throw;
        }
        // Cleared in memory so that a repeated call after a failure does not delete the same
        // handle twice.
        m_bytes[field] = 0;
    }
    store.DeleteRecord(m_layout.Kind, m_record);
    m_loaded = false;
}

// Container

CEdgeContainerRecord::CEdgeContainerRecord(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeRecord(card, record, zone, kContainerLayout)
{
}

std::size_t CEdgeContainerRecord::PairOffset(int pair)
{
    if (pair != 0 && pair != 1)
        throw Exception(ccBadValue);
    // A pair is three references of two bytes, so pair 0 fills bytes 4 to 9 and pair 1 bytes 10 to
    // 15.
    return pair == 0 ? 4 : 10;
}

void CEdgeContainerRecord::Decode()
{
    // Decoded into a local first, so a bad zone in either pair leaves m_pairs as it was.
    std::array<KeyPairReferences, 2> pairs;
    for (int pair : {0, 1}) {
        const unsigned char* at = Bytes().data() + PairOffset(pair);
        EdgeReference* references[] = {&pairs[pair].PublicKey, &pairs[pair].PrivateKey, &pairs[pair].Certificate};
        for (EdgeReference* reference : references) {
            *reference = {at[0], CheckedZone(at[1])};
            at += 2;
        }
    }
    m_pairs = pairs;
}

void CEdgeContainerRecord::Encode(scu::Blob& bytes) const
{
    for (int pair : {0, 1}) {
        unsigned char* at = bytes.data() + PairOffset(pair);
        const KeyPairReferences& refs = m_pairs[pair];
        for (const EdgeReference* reference : {&refs.PublicKey, &refs.PrivateKey, &refs.Certificate}) {
            at[0] = reference->Record;
            at[1] = CheckedZone(reference->Zone);
            at += 2;
        }
    }
}

KeyPairReferences CEdgeContainerRecord::References(int pair)
{
    // PairOffset is called for its check too: a pair other than 0 or 1 throws before the card is
    // locked.
    std::size_t index = PairOffset(pair) == 4 ? 0 : 1;
    CCardLock lock(&Card());
    Load();
    return m_pairs[index];
}

void CEdgeContainerRecord::SetReferences(int pair, const KeyPairReferences& references)
{
    std::size_t index = PairOffset(pair) == 4 ? 0 : 1;
    CCardLock lock(&Card());
    Load();
    // Store encodes from m_pairs, so the new references must go in first. They are taken back if a
    // zone is out of range or the write fails.
    KeyPairReferences previous = m_pairs[index];
    m_pairs[index] = references;
    try {
        Store();
    } catch (...) {
        m_pairs[index] = previous;
        throw;
    }
}

// Certificate and data object

CEdgeCertificateRecord::CEdgeCertificateRecord(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeRecord(card, record, zone, kCertificateLayout)
{
    // Applies only until Load replaces the bytes with those from the card.
    MutableBytes()[0] = 1;
}

CEdgeDataObjectRecord::CEdgeDataObjectRecord(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeRecord(card, record, zone, kDataObjectLayout)
{
    MutableBytes()[0] = 1;
}

// Keys

CEdgeKeyRecord::CEdgeKeyRecord(CEdgeCard& card, std::uint8_t record, int zone, const Layout& layout,
                               std::size_t sizeIndexByte, std::size_t startDateByte)
    : CEdgeRecord(card, record, zone, layout), m_sizeIndexByte(sizeIndexByte), m_startDateByte(startDateByte)
{
    MutableBytes()[0] = 1;
}

void CEdgeKeyRecord::Decode()
{
    // Each date takes three bytes, the end right after the start: bytes 3 and 6 in a public key, 5
    // and 8 in a private key.
    m_start = UnpackDate(Bytes().data() + m_startDateByte);
    m_end = UnpackDate(Bytes().data() + m_startDateByte + 3);
}

void CEdgeKeyRecord::Encode(scu::Blob& bytes) const
{
    PackDate(m_start, bytes.data() + m_startDateByte);
    PackDate(m_end, bytes.data() + m_startDateByte + 3);
}

Date CEdgeKeyRecord::StartDate()
{
    CCardLock lock(&Card());
    Load();
    return m_start;
}

Date CEdgeKeyRecord::EndDate()
{
    CCardLock lock(&Card());
    Load();
    return m_end;
}

// The field refers to m_start or m_end. Load must come before the assignment, since decoding would
// overwrite the new date.
void CEdgeKeyRecord::SetDate(Date& field, const Date& date)
{
    CCardLock lock(&Card());
    Load();
    field = date;
    Store();
}

void CEdgeKeyRecord::SetStartDate(const Date& date) { SetDate(m_start, date); }

void CEdgeKeyRecord::SetEndDate(const Date& date) { SetDate(m_end, date); }

CEdgePublicKeyRecord::CEdgePublicKeyRecord(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeKeyRecord(card, record, zone, kPublicKeyLayout, 2, 3)
{
}

CEdgePrivateKeyRecord::CEdgePrivateKeyRecord(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeKeyRecord(card, record, zone, kPrivateKeyLayout, 3, 5)
{
}

namespace {

// Access type codes of private key byte 2, bits 0..1, by access type.
constexpr std::uint8_t kAccessCodeMask = 0x03;
constexpr std::uint8_t kNoLoginCode = 3;
constexpr std::uint8_t kUserLoginCode = 0;
constexpr std::uint8_t kKeyPinCode = 1;

} // namespace

int CEdgePrivateKeyRecord::AccessType()
{
    switch (Byte(2) & kAccessCodeMask) {
    case kNoLoginCode:
        return 0;
    case kUserLoginCode:
        return 1;
    case kKeyPinCode:
        return 3;
    // The mask leaves 0 to 3, so only code 2 gets here.
    default:
        throw Exception(ccCorruptValue);
    }
}

void CEdgePrivateKeyRecord::SetAccessType(int type)
{
    std::uint8_t code = 0;
    switch (type) {
    case 0:
        code = kNoLoginCode;
        break;
    case 1:
        code = kUserLoginCode;
        break;
    case 3:
        code = kKeyPinCode;
        break;
    default:
        throw Exception(ccBadValue);
    }
    CCardLock lock(&Card());
    // Replaces the two low bits and keeps the other six: 0x84 with type 3 becomes 0x85. The lock
    // covers both the read and the write, so the kept bits cannot go stale in between.
    SetByte(2, static_cast<std::uint8_t>((Byte(2) & ~kAccessCodeMask) | code));
}

void CEdgePrivateKeyRecord::SetKeySlot(int sizeIndex, std::uint8_t slot)
{
    CCardLock lock(&Card());
    Load();
    // Both bytes are set before a single Store, so size index and slot reach the card together.
    MutableBytes()[3] = static_cast<std::uint8_t>(sizeIndex);
    MutableBytes()[4] = slot;
    Store();
}

} // namespace cci
