/*
 * Presents the certificates, RSA keys and containers that a card describes in its cryptographic
 * information application as objects of the cci interface. An object holds a position, meaning an
 * index and a storage class, and its getters fetch the record at that position through Record and
 * convert one field. A container and its key pair start from a public key's position, and the iD
 * of that key then leads to the matching certificate and private key. Values come from the record
 * itself or from a card file it points to. Private key operations go to the card, inside a lock,
 * after the application is selected. Setters and deletions are refused through ReadOnly.
 */
#include "cci/CiaObjects.h"

#include "CardNumbers.h"
#include "Refusals.h"
#include "cci/CardLock.h"
#include "cci/CiaCard.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"

#include "iso/CioValues.h"

#include "iop/SmartCard.h"
#include "scu/Strings.h"

#include <algorithm>

namespace cci {
namespace {

constexpr int kModifiable = 1 << 1;

// KeyUsageFlags.
enum KeyUsage : int {
    kuEncipher = 1 << 0,
    kuDecipher = 1 << 1,
    kuSign = 1 << 2,
    kuSignRecover = 1 << 3,
    kuKeyEncipherment = 1 << 4,
    kuUnwrap = 1 << 5,
    kuVerify = 1 << 6,
    kuVerifyRecover = 1 << 7,
    kuDerive = 1 << 8,
};

// KeyAccessFlags.
enum KeyAccess : int {
    kaSensitive = 1 << 0,
    kaExtractable = 1 << 1,
    kaAlwaysSensitive = 1 << 2,
    kaNeverExtractable = 1 << 3,
    kaLocal = 1 << 4,
};

// The security environments of the two key operations.
constexpr unsigned char kMseSet = 0x41;
constexpr unsigned char kDecipherTemplate = 0xB8;
// In ISO 7816-4 this is the authentication template, not the digital signature one. It goes with
// INTERNAL AUTHENTICATE, the command by which Operate signs, so the template and the command have
// to be changed together.
constexpr unsigned char kSignTemplate = 0xA4;
constexpr unsigned char kDecipherAlgorithm = 0x1A;
constexpr unsigned char kSignAlgorithm = 0x02;
constexpr unsigned char kPaddingIndicator = 0x81;
constexpr int kMaxResponse = 256;
// Operate turns this cause into ccBadData for a decipher command, so the number must stay in step
// with the card I/O layer.
constexpr unsigned int kRefusedData = 23; // the card I/O layer's cause of 6A 80 and 69 84

scu::Blob AsBlob(const iso::Bytes& bytes) { return scu::Blob(bytes.begin(), bytes.end()); }
iso::Bytes AsBytes(const scu::Blob& blob) { return iso::Bytes(blob.data(), blob.size()); }
bool IsPrivateClass(int storageClass) { return storageClass == 2 || storageClass == 4; }

// Where a position still unknown is found: every class of the kind.
void Locate(const CCardHandle& card, int kind, const scu::Blob& id, CiaPosition& position, CauseCode notFound)
{
    // A known position is kept as it is. Since position is a reference to the caller's member, a
    // successful search is remembered and later calls return here without searching again.
    if (position.Index != -1)
        return;
    auto [index, storageClass] = CiaApplicationOf(card).FindById(kind, AsBytes(id), false);
    // On failure the position stays at -1, so the next access searches again instead of keeping a
    // wrong result.
    if (index < 0)
        throw Exception(notFound);
    position = {index, storageClass};
}

// The bytes of an ObjectValue given directly or by a Path.
scu::Blob ReadObjectValue(const CCardHandle& card, const iso::CObjectValue& value, CauseCode unreadable)
{
    switch (value.Kind()) {
    case iso::ObjectValue::kDirect:
        // The value lies in the record itself, so neither the lock nor a file selection is needed.
        return AsBlob(value.Data());
    case iso::ObjectValue::kPath: {
        iso::CPath path(value.Data());
        // Selecting a file and reading it are separate commands, and the read applies to the file
        // selected last. The lock keeps another user of the card from selecting something else in
        // between.
        CCardLock lock(card);
        CCiaApplication& application = CiaApplicationOf(card);
        iso::CCard& iso = application.IsoCard();
        // A path lacking either its index or its length stands for the whole file, whose size is
        // taken from the control information returned by the selection. With both present, for
        // example index 4 and length 100, 100 bytes are read from offset 4.
        if (path.Index() == -1 || path.Length() == -1) {
            iso::CFileControlInfo fci;
            iso.SelectFile(application.Aid(), path.EfidOrPath(), &fci);
            return AsBlob(iso.ReadBinary(0, fci.FileSize()));
        }
        iso.SelectFile(application.Aid(), path.EfidOrPath());
        return AsBlob(iso.ReadBinary(path.Index(), path.Length()));
    }
    default:
        // The caller picks the error for the other kinds of value: certificates report
        // ccObjectNotFound, public keys ccNotSupported.
        throw Exception(unreadable);
    }
}

// Modulus and exponent of a DER RSAPublicKey, least significant byte first.
CRsaPublicKeyValue RsaPublicValue(const scu::Blob& der)
{
    iso::CRSAPublicKey key(AsBytes(der));
    // DER integers are stored most significant byte first, while CRsaPublicKeyValue wants the
    // opposite order. A modulus of C1 02 03 is handed on as 03 02 C1.
    iso::Bytes modulus = scu::Reversed(key.Modulus());
    iso::Bytes exponent = scu::Reversed(key.PublicExponent());
    CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

} // namespace

// The cast is unchecked, so the handle must be non-null and refer to a CCiaCard. The objects in
// this namespace rely on that whenever they reach for the application.
CCiaApplication& CiaApplicationOf(const CCardHandle& card) { return static_cast<CCiaCard&>(*card).Application(); }

CiaPosition FindCiaObject(const CCardHandle& card, int kind, const scu::Blob& id, CauseCode notFound)
{
    // An empty iD identifies nothing, so it is refused before the card is locked or searched.
    if (id.empty())
        throw Exception(ccInvalidArgument);
    CCardLock lock(card);
    CCiaApplication& application = CiaApplicationOf(card);
    // The public classes are tried first, and the search over all classes follows only if they
    // hold no match. A match in a public class therefore wins over one with the same iD elsewhere.
    auto [index, storageClass] = application.FindById(kind, AsBytes(id), true);
    if (index < 0) {
        try {
            std::tie(index, storageClass) = application.FindById(kind, AsBytes(id), false);
        } catch (const scu::Exception&) {
            // A failure of the wider search is not reported as a missing object. The caller gets a
            // default position and can still build its object, and Locate repeats the search on
            // access while the index is -1.
            return {};
        }
    }
    // Here both searches ran to their end without a match, so the object is really absent and the
    // caller's error is raised.
    if (index < 0)
        throw Exception(notFound);
    return {index, storageClass};
}

const iso::CCIO& CiaRecordAt(const CCardHandle& card, int kind, CiaPosition position, CauseCode missing)
{
    // The result refers to the object held by the application and is not a copy, so it must not be
    // kept beyond the application's own data.
    const iso::CCIO* object = CiaApplicationOf(card).Object(kind, position.StorageClass, position.Index);
    if (!object)
        throw Exception(missing);
    // Callers go on to use the record as one concrete type, such as an RSA key or an X.509
    // certificate. Records of a tagged alternative are refused first, because they have another
    // structure.
    if (object->ChoiceTag() != kUntagged)
        throw Exception(ccWrongObjectType);
    return *object;
}

// Container

CCiaContainer::CCiaContainer(const CCardHandle& card, int index, int storageClass)
    : CContainer(card, storageClass), m_index(index)
{
}

std::string CCiaContainer::Name()
{
    // The name is computed from the modulus of the public key, so it depends on the key and not on
    // the container's place on the card. Without a public key, or with an empty modulus, the name
    // is empty.
    CPublicKeyHandle key = ExchangeKeyPair()->PublicKey();
    if (!key)
        return {};
    scu::Blob modulus = key->KeyValue().Modulus;
    // KeyValue gives the modulus least significant byte first. Reversing it restores the card's
    // order before the GUID text is made, and leaving that out would give containers different
    // names.
    return modulus.empty() ? std::string() : MakeGuidText(scu::Reversed(modulus));
}

void CCiaContainer::SetName(const std::string&) { ReadOnly(); }
void CCiaContainer::DoDelete() { ReadOnly(); }
bool CCiaContainer::IsEqual(CContainer& other) { return m_index == static_cast<CCiaContainer&>(other).m_index; }

// Key pair

CCiaKeyPair::CCiaKeyPair(const CCardHandle& card, const CContainerHandle& container, int index)
    : CKeyPair(card, container, index)
{
    // The container's index and storage class are those of a public key record, so they are reused
    // here as they are. The index parameter goes to the base class and plays no part in finding
    // the key.
    const auto& owner = static_cast<const CCiaContainer&>(*container);
    m_publicKey = new CCiaPublicKey(card, owner.Index(), owner.StorageClass());
    // Reading the iD fetches the record at once, so the constructor throws if there is no usable
    // public key at that position. Certificate and PrivateKey later search by this iD.
    m_id = m_publicKey->ID();
}

bool CCiaKeyPair::Flag() { return false; }
void CCiaKeyPair::SetFlag(bool) { ReadOnly(); }

CCertificateHandle CCiaKeyPair::Certificate()
{
    if (!HoldsObjects())
        return {};
    try {
        // The certificate is found by the iD it shares with the public key, and a new object is
        // made on each call. A search that throws gives an empty handle, so a key pair without a
        // certificate is an ordinary case for callers.
        return new CCiaCertificate(CardHandle(), m_id);
    } catch (const scu::Exception&) {
        return {};
    }
}

void CCiaKeyPair::SetCertificate(const CCertificateHandle&) { ReadOnly(); }

CPrivateKeyHandle CCiaKeyPair::PrivateKey()
{
    if (!HoldsObjects())
        return {};
    try {
        // Works as Certificate does. When the wider search itself failed, FindCiaObject returns
        // without an error, so a handle can come back whose key is looked up again at first use.
        return new CCiaPrivateKey(CardHandle(), m_id);
    } catch (const scu::Exception&) {
        return {};
    }
}

void CCiaKeyPair::SetPrivateKey(const CPrivateKeyHandle&) { ReadOnly(); }

CPublicKeyHandle CCiaKeyPair::PublicKey() { return HoldsObjects() ? m_publicKey : CPublicKeyHandle(); }

void CCiaKeyPair::SetPublicKey(const CPublicKeyHandle&) { ReadOnly(); }

bool CCiaKeyPair::IsEqual(CKeyPair& other)
{
    CPublicKeyHandle mine = PublicKey();
    CPublicKeyHandle theirs = other.PublicKey();
    // Equal pointers also cover the case of two empty handles, so two pairs without public keys
    // compare equal. Past this point at least one handle is set, and both must be before they are
    // dereferenced.
    if (mine.get() == theirs.get())
        return true;
    return mine && theirs && *mine == *theirs;
}

// Certificate

CCiaCertificate::CCiaCertificate(const CCardHandle& card, int index, int storageClass)
    : CCertificate(card, storageClass), CCompressedValue(card, storageClass, false, cmPlain),
      m_position{index, storageClass}
{
}

// The search runs before the delegated constructor, because both base classes need the storage
// class when they are built.
CCiaCertificate::CCiaCertificate(const CCardHandle& card, const scu::Blob& id)
    : CCiaCertificate(card, id, FindCiaObject(card, ckCertificates, id, ccObjectNotFound))
{
}

CCiaCertificate::CCiaCertificate(const CCardHandle& card, const scu::Blob& id, CiaPosition position)
    : CCertificate(card, position.StorageClass), CCompressedValue(card, position.StorageClass, false, cmPlain),
      m_position(position), m_id(id)
{
}

const iso::CX509CertificateObject& CCiaCertificate::Record()
{
    // CardHandle is qualified because both base classes offer one. Locate has to come first, since
    // CiaRecordAt needs a real index.
    Locate(CCertificate::CardHandle(), ckCertificates, m_id, m_position, ccObjectNotFound);
    return CiaRecordAt<iso::CX509CertificateObject>(CCertificate::CardHandle(), ckCertificates, m_position, ccObjectNotFound);
}

scu::Blob CCiaCertificate::ID() { return AsBlob(Record().ID()); }
void CCiaCertificate::SetID(const scu::Blob&) { ReadOnly(); }
scu::Blob CCiaCertificate::Issuer() { return AsBlob(Record().Issuer()); }
void CCiaCertificate::SetIssuer(const scu::Blob&) { ReadOnly(); }
std::string CCiaCertificate::Label() { return std::string(scu::AsText(Record().Label())); }
void CCiaCertificate::SetLabel(const std::string&) { ReadOnly(); }
scu::Blob CCiaCertificate::Subject() { return AsBlob(Record().Subject()); }
void CCiaCertificate::SetSubject(const scu::Blob&) { ReadOnly(); }
bool CCiaCertificate::Modifiable() { return (Record().Flags() & kModifiable) != 0; }
void CCiaCertificate::SetModifiable(bool) { ReadOnly(); }
scu::Blob CCiaCertificate::SerialNumber() { return AsBlob(Record().SerialNumber()); }
void CCiaCertificate::SetSerialNumber(const scu::Blob&) { ReadOnly(); }
void CCiaCertificate::DoDelete() { ReadOnly(); }

bool CCiaCertificate::IsEqual(CCertificate& other)
{
    return m_position.Index == static_cast<CCiaCertificate&>(other).m_position.Index;
}

// Answers from the stored position without calling Record, so it does not start a search.
bool CCiaCertificate::IsPrivate() { return IsPrivateClass(m_position.StorageClass); }

StoredValue CCiaCertificate::ReadRawValue()
{
    // A flag marks the value as read, so that even an empty value is fetched just once. If the
    // read throws, the flag stays false and the next call tries again.
    if (!m_valueRead) {
        m_value = ReadObjectValue(CCertificate::CardHandle(), Record().Value(), ccObjectNotFound);
        m_valueRead = true;
    }
    // The bytes are returned as stored, and cmPlain tells the compression layer that there is
    // nothing to expand.
    return {m_value, cmPlain};
}

void CCiaCertificate::WriteRawValue(const StoredValue&) { ReadOnly(); }

// Public key

CCiaPublicKey::CCiaPublicKey(const CCardHandle& card, int index, int storageClass)
    : CPublicKey(card, storageClass), m_index(index)
{
}

const iso::CPublicRSAKeyObject& CCiaPublicKey::Record()
{
    // No Locate is needed as in the other two classes, because a public key is always built from
    // an index. The storage class comes from the base class.
    return CiaRecordAt<iso::CPublicRSAKeyObject>(CardHandle(), ckPublicKeys, {m_index, StorageClass()}, ccKeyNotFound);
}

bool CCiaPublicKey::NativeFlag() { return false; }
void CCiaPublicKey::SetNativeFlag(bool) { ReadOnly(); }
bool CCiaPublicKey::Derive() { return (Record().Usage() & kuDerive) != 0; }
void CCiaPublicKey::SetDerive(bool) { ReadOnly(); }
scu::Blob CCiaPublicKey::ID() { return AsBlob(Record().ID()); }
void CCiaPublicKey::SetID(const scu::Blob&) { ReadOnly(); }
Date CCiaPublicKey::EndDate() { return DateFromText(Record().EndDate()); }
void CCiaPublicKey::SetEndDate(const Date&) { ReadOnly(); }
bool CCiaPublicKey::Encrypt() { return (Record().Usage() & kuEncipher) != 0; }
void CCiaPublicKey::SetEncrypt(bool) { ReadOnly(); }
std::string CCiaPublicKey::Label() { return std::string(scu::AsText(Record().Label())); }
void CCiaPublicKey::SetLabel(const std::string&) { ReadOnly(); }
// Access flags are optional in the record, so their presence is tested first; a key without them
// is reported as not local.
bool CCiaPublicKey::Local() { return Record().HasAccessFlags() && (Record().AccessFlags() & kaLocal) != 0; }
void CCiaPublicKey::SetLocal(bool) { ReadOnly(); }
bool CCiaPublicKey::Modifiable() { return (Record().Flags() & kModifiable) != 0; }
void CCiaPublicKey::SetModifiable(bool) { ReadOnly(); }
Date CCiaPublicKey::StartDate() { return DateFromText(Record().StartDate()); }
void CCiaPublicKey::SetStartDate(const Date&) { ReadOnly(); }
scu::Blob CCiaPublicKey::Subject() { return AsBlob(Record().Name()); }
void CCiaPublicKey::SetSubject(const scu::Blob&) { ReadOnly(); }
bool CCiaPublicKey::Verify() { return (Record().Usage() & kuVerify) != 0; }
void CCiaPublicKey::SetVerify(bool) { ReadOnly(); }
bool CCiaPublicKey::VerifyRec() { return (Record().Usage() & kuVerifyRecover) != 0; }
void CCiaPublicKey::SetVerifyRec(bool) { ReadOnly(); }
bool CCiaPublicKey::Wrap() { return (Record().Usage() & kuKeyEncipherment) != 0; }
void CCiaPublicKey::SetWrap(bool) { ReadOnly(); }
void CCiaPublicKey::DoDelete() { ReadOnly(); }
void CCiaPublicKey::DoSetKeyValue(const CRsaPublicKeyValue&) { ReadOnly(); }

CRsaPublicKeyValue CCiaPublicKey::DoKeyValue()
{
    // The value is expected to be a DER RSAPublicKey, either inside the record or in a file that
    // it points to. It is read anew on each call.
    return RsaPublicValue(ReadObjectValue(CardHandle(), Record().Value(), ccNotSupported));
}

bool CCiaPublicKey::IsEqual(CPublicKey& other) { return m_index == static_cast<CCiaPublicKey&>(other).m_index; }

// Private key

CCiaPrivateKey::CCiaPrivateKey(const CCardHandle& card, int index, int storageClass)
    : CPrivateKey(card, storageClass), m_position{index, storageClass}
{
}

// As for certificates, the position is found first so that the base class can be given its storage
// class. The iD is kept for a later search by Locate.
CCiaPrivateKey::CCiaPrivateKey(const CCardHandle& card, const scu::Blob& id)
    : CCiaPrivateKey(card, id, FindCiaObject(card, ckPrivateKeys, id, ccKeyNotFound))
{
}

CCiaPrivateKey::CCiaPrivateKey(const CCardHandle& card, const scu::Blob& id, CiaPosition position)
    : CPrivateKey(card, position.StorageClass), m_position(position), m_id(id)
{
}

const iso::CPrivateRSAKeyObject& CCiaPrivateKey::Record()
{
    Locate(CardHandle(), ckPrivateKeys, m_id, m_position, ccKeyNotFound);
    return CiaRecordAt<iso::CPrivateRSAKeyObject>(CardHandle(), ckPrivateKeys, m_position, ccKeyNotFound);
}

// Usage is a mask, so passing several bits asks whether at least one of them is set.
bool CCiaPrivateKey::Has(int usage) { return (Record().Usage() & usage) != 0; }

bool CCiaPrivateKey::HasAccess(int flag)
{
    // Missing access flags count as the bit being clear, so callers that negate the result get
    // true for a key without them.
    return Record().HasAccessFlags() && (Record().AccessFlags() & flag) != 0;
}

// ReadOnly has to throw, because this function and others like it have a result type but no return
// statement. The same holds for NotSupported.
scu::Blob CCiaPrivateKey::GenerateKeyPair(int, const scu::Blob&) { ReadOnly(); }
bool CCiaPrivateKey::UserConsent() { return Record().UserConsent() > 0; }
void CCiaPrivateKey::SetUserConsent(bool) { ReadOnly(); }
bool CCiaPrivateKey::Decrypt() { return Has(kuDecipher); }
void CCiaPrivateKey::SetDecrypt(bool) { ReadOnly(); }

scu::SecureBytes CCiaPrivateKey::DoDecrypt(const scu::Blob& data) { return Operate(true, data); }

bool CCiaPrivateKey::Derive() { return Has(kuDerive); }
void CCiaPrivateKey::SetDerive(bool) { ReadOnly(); }
Date CCiaPrivateKey::EndDate() { return DateFromText(Record().EndDate()); }
void CCiaPrivateKey::SetEndDate(const Date&) { ReadOnly(); }
bool CCiaPrivateKey::Extractable() { return HasAccess(kaExtractable); }
void CCiaPrivateKey::SetExtractable(bool) { ReadOnly(); }
scu::Blob CCiaPrivateKey::ID() { return AsBlob(Record().ID()); }
void CCiaPrivateKey::SetID(const scu::Blob&) { ReadOnly(); }
scu::SecureBytes CCiaPrivateKey::RawOperation(const scu::Blob&) { NotSupported(); }
std::string CCiaPrivateKey::Label() { return std::string(scu::AsText(Record().Label())); }
void CCiaPrivateKey::SetLabel(const std::string&) { ReadOnly(); }
bool CCiaPrivateKey::Local() { return HasAccess(kaLocal); }
void CCiaPrivateKey::SetLocal(bool) { ReadOnly(); }
bool CCiaPrivateKey::Modifiable() { return (Record().Flags() & kModifiable) != 0; }
void CCiaPrivateKey::SetModifiable(bool) { ReadOnly(); }
bool CCiaPrivateKey::NeverExtractable() { return HasAccess(kaNeverExtractable); }
void CCiaPrivateKey::SetNeverExtractable(bool) { ReadOnly(); }
bool CCiaPrivateKey::WasReadable() { return !HasAccess(kaAlwaysSensitive); }
void CCiaPrivateKey::SetWasReadable(bool) { ReadOnly(); }
// This differs from !HasAccess(kaSensitive), which would be true for a key without access flags.
// Such a key must not be shown as readable, so the presence of the flags is required.
bool CCiaPrivateKey::Readable() { return Record().HasAccessFlags() && !(Record().AccessFlags() & kaSensitive); }
void CCiaPrivateKey::SetReadable(bool) { ReadOnly(); }
bool CCiaPrivateKey::Sign() { return Has(kuSign); }
void CCiaPrivateKey::SetSign(bool) { ReadOnly(); }
scu::Blob CCiaPrivateKey::DoSign(const scu::Blob& data) { return AsBlob(Operate(false, data)); }
bool CCiaPrivateKey::SignRec() { return Has(kuSignRecover); }
void CCiaPrivateKey::SetSignRec(bool) { ReadOnly(); }
Date CCiaPrivateKey::StartDate() { return DateFromText(Record().StartDate()); }
void CCiaPrivateKey::SetStartDate(const Date&) { ReadOnly(); }
scu::Blob CCiaPrivateKey::Subject() { return AsBlob(Record().Name()); }
void CCiaPrivateKey::SetSubject(const scu::Blob&) { ReadOnly(); }
bool CCiaPrivateKey::Unwrap() { return Has(kuUnwrap); }
void CCiaPrivateKey::SetUnwrap(bool) { ReadOnly(); }
// A fixed answer, not derived from the record.
int CCiaPrivateKey::AccessType() { return atUserLogin; }
void CCiaPrivateKey::SetAccessType(int) { ReadOnly(); }
CPinHandle CCiaPrivateKey::KeyPin() { NotSupported(); }

std::uint32_t CCiaPrivateKey::ModulusLength()
{
    // The record states the length in bits and callers get bytes, so 2048 becomes 256.
    return static_cast<std::uint32_t>(Record().ModulusLength()) / 8;
}

void CCiaPrivateKey::DoDelete() { ReadOnly(); }
void CCiaPrivateKey::DoSetKeyValue(const CRsaPrivateKeyValue&) { ReadOnly(); }

void CCiaPrivateKey::DoUnwrapKey(const scu::Blob&, int, const CSecretKeyHandle&, int, const scu::Blob&)
{
    ReadOnly();
}

// The public parts from the public key of the same iD in a public class.
CRsaPrivateKeyValue CCiaPrivateKey::DoKeyValue()
{
    CRsaPrivateKeyValue value;
    // The private parts stay on the card, so at most the modulus and the public exponent are
    // filled in. With no iD, or no public key that matches it, the value is returned empty and no
    // error is raised.
    scu::Blob id = ID();
    if (id.empty())
        return value;
    auto [index, storageClass] = CiaApplicationOf(CardHandle()).FindById(ckPublicKeys, AsBytes(id), true);
    if (index < 0)
        return value;
    // This value is already least significant byte first, so it is copied without another
    // reversal.
    CRsaPublicKeyValue publicValue = CCiaPublicKey(CardHandle(), index, storageClass).DoKeyValue();
    value.Assign(publicValue.Modulus.data(), publicValue.Modulus.size(), publicValue.PublicExponent.data(),
                 publicValue.PublicExponent.size());
    return value;
}

bool CCiaPrivateKey::IsEqual(CPrivateKey& other)
{
    auto& key = static_cast<CCiaPrivateKey&>(other);
    // While this key has not been located, an index of -1 says nothing about identity, so the iDs
    // are compared instead.
    if (m_position.Index == -1)
        return m_id == key.m_id;
    return m_position.Index == key.m_position.Index;
}

// MSE SET for the key, then PSO DECIPHER or INTERNAL AUTHENTICATE, in one
// card transaction so that no other command comes between them. Numbers
// travel most significant byte first.
scu::SecureBytes CCiaPrivateKey::Operate(bool decipher, const scu::Blob& data)
{
    CCardLock lock(CardHandle());
    int reference = Record().KeyReference();
    // The reference travels in a single byte of the environment. A value outside 0 to 255 would be
    // cut by the cast below and could name another key.
    if (reference < 0 || reference > 255)
        throw Exception(ccInvalidArgument);
    CCiaApplication& application = CiaApplicationOf(CardHandle());
    // The application must be current before the key is named, and selecting it after MSE SET
    // could drop the environment just set.
    application.SelectApplication();
    iso::CCard& iso = application.IsoCard();
    // Three tagged fields of one byte each: the usage qualifier, the private key reference and the
    // algorithm. For reference 5, deciphering sends 95 01 40 84 01 05 80 01 1A, while signing ends
    // in 80 01 02.
    const iso::Bytes environment = {0x95, 0x01, 0x40, 0x84, 0x01, static_cast<unsigned char>(reference),
                                    0x80, 0x01, decipher ? kDecipherAlgorithm : kSignAlgorithm};
    iso.ManageSecurityEnvironment(kMseSet, decipher ? kDecipherTemplate : kSignTemplate, environment);
    // Callers pass numbers least significant byte first, so 11 22 33 goes to the card as 33 22 11.
    iso::Bytes input = AsBytes(scu::Reversed(data));
    scu::SecureBytes answer;
    if (!decipher) {
        answer = iso.InternalAuthenticate(0x02, 0x00, input, kMaxResponse);
    } else {
        // The indicator has to be the first byte sent, so it is inserted after the reversal: 33 22
        // 11 becomes 81 33 22 11. Added earlier, it would end up last.
        input.replace(0, 0, &kPaddingIndicator, 1);
        try {
            answer = iso.PerformSecurityOperation(0x80, 0x86, input, kMaxResponse);
        } catch (const iop::CSmartCard::Exception& error) {
            // Only a refusal of the data itself becomes ccBadData. Other card errors are rethrown
            // unchanged, so that callers can still tell their cause.
            if (error.Cause() == kRefusedData)
                throw Exception(ccBadData);
            throw;
        }
    }
    // Back to the callers' byte order, reversed in place so that no second copy of a decrypted
    // value is made.
    std::reverse(answer.begin(), answer.end());
    return answer;
}

} // namespace cci
