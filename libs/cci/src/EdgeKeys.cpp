/*
 * Implements private and public RSA keys stored as records on the card. A private key's record
 * holds its attributes, modulus and exponent, while the key itself sits in a key slot reached
 * through the card's edge; key size index 0 marks a record without a slot. Generating, importing
 * or unwrapping a key takes a slot, fills it and then stores the public value in the record, and
 * gives the slot back if a step fails. Public keys are read from and written to their record
 * alone.
 */
#include "cci/EdgeKeys.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeSecretKey.h"
#include "cci/Errors.h"

namespace cci {

namespace {

using PrivateFlag = CEdgePrivateKeyRecord::Flag;
using PublicFlag = CEdgePublicKeyRecord::Flag;

// Cuts the bytes or pads them with zeros at the end.
scu::Blob Resized(scu::Blob bytes, std::size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

// The key size index of a wrapped key: the first whose bound the length
// does not exceed. Format 2 has no bounds.
int WrappedKeySizeIndex(std::size_t length, int format) {
    // A length of 600 exceeds 400 and 550, so it gets index 3. Above 1400 no bound fits and the
    // call ends in ccBadValue.
    static constexpr std::size_t kFormat1Bounds[] = {400, 550, 700, 1400};
    if (format == 1)
        for (int index = 1; index <= 4; ++index)
            if (kFormat1Bounds[index - 1] >= length)
                return index;
    throw Exception(ccBadValue);
}

// Unlike KeySizeIndex, this gives 0 for an unlisted length instead of throwing, so
// CEdgePublicKey::SetModulus does not fail on it.
int ModulusSizeIndex(std::size_t length) {
    switch (length) {
    case 64: return 1;
    case 96: return 2;
    case 128: return 3;
    case 256: return 4;
    default: return 0;
    }
}

} // namespace

// ---- private key -------------------------------------------------------------

CEdgePrivateKey::CEdgePrivateKey(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgePrivateKey(card, std::make_unique<CEdgePrivateKeyRecord>(card, record, zone)) {}

// The base takes record->Zone() before the pointer is moved into m_record, as bases are
// initialised first.
CEdgePrivateKey::CEdgePrivateKey(CEdgeCard& card, std::unique_ptr<CEdgePrivateKeyRecord> record)
    : CPrivateKey(CCardHandle(&card), record->Zone()), m_record(std::move(record)) {}

CEdgePrivateKey::~CEdgePrivateKey() = default;

// Called before a key slot is filled or attached, so a read-only key is refused while its record
// and slot are still unchanged.
void CEdgePrivateKey::RequireModifiable() {
    if (!m_record->IsModifiable())
        throw Exception(ccReadOnly);
}

// A key size index other than 0 means that a slot is held. AllocateSlot hands several of these
// flags to the edge when it takes the slot, so they have to be set before the key is generated or
// imported.
void CEdgePrivateKey::SetUseFlag(unsigned int bit, bool on) {
    CCardLock lock(&Card());
    if (KeySizeIndex() != 0)
        throw Exception(ccReadOnly);
    SetFlag(bit, on);
}

// With as many public key slots as key slots, a key slot number also serves for the public key,
// and callers write the public key under the same number.
bool CEdgePrivateKey::CountsEqual(int keySizeIndex) {
    return Card().Header().PublicKeySlots(keySizeIndex) == Card().Header().KeySlots(keySizeIndex);
}

// True when the card's properties ask for the public key and the slot counts differ. The private
// key operations then pass the stored public value along with the command.
bool CEdgePrivateKey::NeedsPublicKey(int keySizeIndex) {
    return Card().SmartCard() && Card().Properties().RsaCryptoPublKeyNeeded() && !CountsEqual(keySizeIndex);
}

// The modulus is brought to the full key length, whatever length the record returns.
CRsaPublicKeyValue CEdgePrivateKey::StoredPublicValue(std::size_t modulusLength) {
    CRsaPublicKeyValue value;
    scu::Blob modulus = Resized(Modulus(), modulusLength);
    scu::Blob exponent = PublicExponent();
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

void CEdgePrivateKey::SetPublicValue(const CRsaPublicKeyValue& value) {
    SetModulus(value.Modulus);
    SetPublicExponent(value.PublicExponent);
}

// A slot of the right size is used again. Otherwise the old one is given up first, so a failed
// allocation leaves the key without the slot it had.
void CEdgePrivateKey::AllocateSlot(int keySizeIndex) {
    if (KeySizeIndex() == keySizeIndex)
        return;
    ReleaseSlot();
    std::uint8_t slot = Card().Edge().AllocateKeySlot(keySizeIndex, m_record->Zone(), AccessType(), UserConsent(),
                                                      Unwrap() || Decrypt(), SignRec() || Sign());
    m_record->SetKeySlot(keySizeIndex, slot);
}

// Runs during error handling, so it swallows every exception. The slot number is read before the
// size index is cleared, and the record lets go before the slot is freed: if freeing fails, a slot
// stays taken, but the record does not point to a slot that another key may receive.
void CEdgePrivateKey::ReleaseSlot() noexcept {
    try {
        const int sizeIndex = KeySizeIndex();
        if (sizeIndex == 0)
            return;
        const std::uint8_t slot = KeySlot();
        m_record->SetKeySizeIndex(0);
        Card().Edge().FreeKeySlot(sizeIndex, slot);
    } catch (...) {
    }
}

// Passes on the step's own exception after ReleaseSlot. The slot released is whichever one the key
// holds by then, including one that AllocateSlot used again, since its contents may already have
// been replaced.
template <class Step> void CEdgePrivateKey::WithSlotReleasedOnFailure(Step step) {
    try {
        step();
    } catch (...) {
        ReleaseSlot();
        throw;
    }
}

// The exponent must have 1 to 4 bytes. The edge returns the public value of the new key, which
// goes into the record; the modulus handed to the caller is then read from there.
scu::Blob CEdgePrivateKey::GenerateKeyPair(int keySizeIndex, const scu::Blob& publicExponent) {
    CCardLock lock(&Card());
    RequireModifiable();
    if (publicExponent.empty() || publicExponent.size() > 4)
        throw Exception(ccInvalidArgument);
    WithSlotReleasedOnFailure([&] {
        if (keySizeIndex < 1 || keySizeIndex > 4)
            throw Exception(ccBadValue);
        AllocateSlot(keySizeIndex);
        SetPublicValue(
            Card().Edge().GenerateKeyPair(publicExponent, KeySlot(), keySizeIndex, CountsEqual(keySizeIndex)));
    });
    return Modulus();
}

bool CEdgePrivateKey::UserConsent() { return Flag(PrivateFlag::kUserConsent); }
void CEdgePrivateKey::SetUserConsent(bool consent) { SetFlag(PrivateFlag::kUserConsent, consent); }
bool CEdgePrivateKey::Decrypt() { return Flag(PrivateFlag::kDecrypt); }
void CEdgePrivateKey::SetDecrypt(bool decrypt) { SetUseFlag(PrivateFlag::kDecrypt, decrypt); }

// Either the Decrypt or the Unwrap flag permits the call. RawOperation demands data of exactly the
// modulus length; its result is unpadded in reversed byte order, and the message is returned in
// that order.
scu::SecureBytes CEdgePrivateKey::DoDecrypt(const scu::Blob& data) {
    CCardLock lock(&Card());
    if (!Decrypt() && !Unwrap())
        throw Exception(ccKeyFunctionNotPermitted);
    scu::SecureBytes block = RawOperation(data);
    scu::Blob message = UnpadPkcs1Type2Reversed(scu::Blob(block.data(), block.size()));
    scu::SecureBytes plain(message.data(), message.size());
    scu::SecureZero(message.data(), message.size());
    return plain;
}

bool CEdgePrivateKey::Derive() { return Flag(PrivateFlag::kDerive); }
void CEdgePrivateKey::SetDerive(bool derive) { SetUseFlag(PrivateFlag::kDerive, derive); }
Date CEdgePrivateKey::EndDate() { return m_record->EndDate(); }
void CEdgePrivateKey::SetEndDate(const Date& date) { m_record->SetEndDate(date); }
bool CEdgePrivateKey::Extractable() { return Flag(PrivateFlag::kExtractable); }
void CEdgePrivateKey::SetExtractable(bool extractable) { SetFlag(PrivateFlag::kExtractable, extractable); }
scu::Blob CEdgePrivateKey::ID() { return m_record->ReadValue(CEdgePrivateKeyRecord::kId); }
void CEdgePrivateKey::SetID(const scu::Blob& id) { m_record->WriteValue(CEdgePrivateKeyRecord::kId, id); }

// Applies the key to a full block without padding: with size index 3 the data must have exactly
// 128 bytes. A key without a slot fails in KeyLength with ccBadValue.
scu::SecureBytes CEdgePrivateKey::RawOperation(const scu::Blob& data) {
    CCardLock lock(&Card());
    const int sizeIndex = KeySizeIndex();
    const std::size_t length = KeyLength(sizeIndex);
    if (data.size() != length)
        throw Exception(ccBadLength);
    scu::SecureBytes block(data.data(), data.size());
    if (NeedsPublicKey(sizeIndex))
        return Card().Edge().PrivateKeyOperationEx(sizeIndex, KeySlot(), block, StoredPublicValue(length));
    return Card().Edge().PrivateKeyOperation(sizeIndex, KeySlot(), block);
}

std::string CEdgePrivateKey::Label() {
    return scu::AsString(m_record->ReadValue(CEdgePrivateKeyRecord::kLabel));
}
void CEdgePrivateKey::SetLabel(const std::string& label) {
    m_record->WriteValue(CEdgePrivateKeyRecord::kLabel, scu::AsBlob(label));
}
bool CEdgePrivateKey::Local() { return Flag(PrivateFlag::kLocal); }
void CEdgePrivateKey::SetLocal(bool local) { SetUseFlag(PrivateFlag::kLocal, local); }
bool CEdgePrivateKey::Modifiable() { return m_record->IsModifiable(); }
void CEdgePrivateKey::SetModifiable(bool modifiable) { SetFlag(PrivateFlag::kModifiable, modifiable); }
bool CEdgePrivateKey::NeverExtractable() { return Flag(PrivateFlag::kNeverExtractable); }
void CEdgePrivateKey::SetNeverExtractable(bool neverExtractable) {
    SetFlag(PrivateFlag::kNeverExtractable, neverExtractable);
}
bool CEdgePrivateKey::WasReadable() { return Flag(PrivateFlag::kWasReadable); }
void CEdgePrivateKey::SetWasReadable(bool wasReadable) { SetFlag(PrivateFlag::kWasReadable, wasReadable); }
bool CEdgePrivateKey::Readable() { return Flag(PrivateFlag::kReadable); }
void CEdgePrivateKey::SetReadable(bool readable) { SetFlag(PrivateFlag::kReadable, readable); }
bool CEdgePrivateKey::Sign() { return Flag(PrivateFlag::kSign); }
void CEdgePrivateKey::SetSign(bool sign) { SetUseFlag(PrivateFlag::kSign, sign); }

// Either the Sign or the SignRec flag permits the call. The data goes to the edge as given, with
// no padding or length check here.
scu::Blob CEdgePrivateKey::DoSign(const scu::Blob& data) {
    CCardLock lock(&Card());
    if (!Sign() && !SignRec())
        throw Exception(ccKeyFunctionNotPermitted);
    const int sizeIndex = KeySizeIndex();
    // Matters on both paths: for a key without a slot, KeyLength throws before the edge is asked
    // to sign.
    const std::size_t length = KeyLength(sizeIndex);
    if (NeedsPublicKey(sizeIndex))
        return Card().Edge().SignEx(sizeIndex, KeySlot(), data, StoredPublicValue(length));
    return Card().Edge().Sign(sizeIndex, KeySlot(), data);
}

bool CEdgePrivateKey::SignRec() { return Flag(PrivateFlag::kSignRecover); }
void CEdgePrivateKey::SetSignRec(bool signRec) { SetUseFlag(PrivateFlag::kSignRecover, signRec); }
Date CEdgePrivateKey::StartDate() { return m_record->StartDate(); }
void CEdgePrivateKey::SetStartDate(const Date& date) { m_record->SetStartDate(date); }
scu::Blob CEdgePrivateKey::Subject() { return m_record->ReadValue(CEdgePrivateKeyRecord::kSubject); }
void CEdgePrivateKey::SetSubject(const scu::Blob& subject) {
    m_record->WriteValue(CEdgePrivateKeyRecord::kSubject, subject);
}
bool CEdgePrivateKey::Unwrap() { return Flag(PrivateFlag::kUnwrap); }
void CEdgePrivateKey::SetUnwrap(bool unwrap) { SetUseFlag(PrivateFlag::kUnwrap, unwrap); }

int CEdgePrivateKey::AccessType() {
    CCardLock lock(&Card());
    return m_record->AccessType();
}

// Fixed once a slot is held, because AllocateSlot passes the access type to the edge. atKeyPin
// also needs HeaderFlag2 to be set on the card.
void CEdgePrivateKey::SetAccessType(int type) {
    CCardLock lock(&Card());
    if (KeySizeIndex() != 0)
        throw Exception(ccReadOnly);
    if (type != atFree && type != atUserLogin && type != atKeyPin)
        throw Exception(ccInvalidArgument);
    if (type == atKeyPin && !Card().HeaderFlag2())
        throw Exception(ccNotSupported);
    m_record->SetAccessType(type);
}

// The handle is made on first use from the current size index and slot, and then reused. Keys with
// another access type give ccBadIndex.
CPinHandle CEdgePrivateKey::KeyPin() {
    CCardLock lock(&Card());
    if (AccessType() != atKeyPin)
        throw Exception(ccBadIndex);
    if (!m_keyPin)
        m_keyPin = Card().Edge().MakeKeyPin(KeySizeIndex(), KeySlot());
    return m_keyPin;
}

// Derived from the size index, not from the stored modulus, so a key without a slot throws
// ccBadValue.
std::uint32_t CEdgePrivateKey::ModulusLength() {
    CCardLock lock(&Card());
    return static_cast<std::uint32_t>(KeyLength(KeySizeIndex()));
}

// Works in three steps: overwrite the slot, release it, delete the record. Failures of the first
// two are ignored so that the record can still be deleted.
void CEdgePrivateKey::DoDelete() {
    CCardLock lock(&Card());
    m_record->Load();
    const int sizeIndex = KeySizeIndex();
    if (sizeIndex != 0) {
        try {
            CRsaPrivateKeyValue zero;
            const std::size_t length = KeyLength(sizeIndex);
            for (scu::SecureBytes* part : {&zero.Prime1, &zero.Prime2, &zero.Exponent1, &zero.Exponent2,
                                           &zero.Coefficient})
                *part = scu::SecureBytes(length / 2, 0);
            zero.PrivateExponent = scu::SecureBytes(length, 0);
            // Family 3 clears a slot by a call of its own; for other cards the zero key is written
            // over it.
            if (EdgeFamily(Card().Type()) == 3)
                Card().Edge().ClearPrivateKey(sizeIndex, KeySlot());
            else
                Card().Edge().WritePrivateKey(zero, KeySlot());
        } catch (...) {
        }
        // Has to precede Delete, as ReleaseSlot takes the size index and slot number from the
        // record.
        ReleaseSlot();
    }
    m_record->Delete();
}

// Attaches the record to a given slot without allocating it or writing a private key. With 4 slots
// of that size, keySlot may be 0 to 3.
void CEdgePrivateKey::UseKeySlot(const CRsaPublicKeyValue& value, int keySizeIndex, int keySlot) {
    CCardLock lock(&Card());
    if (keySizeIndex < 1 || keySizeIndex > 4)
        throw Exception(ccBadValue);
    if (keySlot < 0 || static_cast<unsigned>(keySlot) >= Card().Header().KeySlots(keySizeIndex))
        throw Exception(ccInvalidArgument);
    RequireModifiable();
    m_record->SetKeySlot(keySizeIndex, static_cast<std::uint8_t>(keySlot));
    CRsaPublicKeyValue publicValue = value;
    // The card's public key slot is written only for a valid value and matching slot counts; the
    // record receives the value in either case.
    if (publicValue.IsValid() && CountsEqual(keySizeIndex))
        Card().Edge().WritePublicKey(publicValue, static_cast<std::uint8_t>(keySlot));
    SetPublicValue(value);
}

// Accepts a public part, a private part or both, and writes to the card what is valid. A public
// part alone still takes a slot, but no private key is written to it.
void CEdgePrivateKey::DoSetKeyValue(const CRsaPrivateKeyValue& value) {
    CCardLock lock(&Card());
    RequireModifiable();
    CRsaPrivateKeyValue key = value;
    // The qualified call runs the base class's check on the public part; the plain call below runs
    // the check of the private key class.
    const bool publicValid = key.CRsaPublicKeyValue::IsValid();
    const bool privateValid = key.IsValid();
    // A valid public part gives the length by its modulus; otherwise it is twice the first prime:
    // 64 bytes make 128, which is size index 3.
    std::size_t modulusLength = 0;
    if (publicValid)
        modulusLength = key.Modulus.size();
    else if (privateValid)
        modulusLength = 2 * key.Prime1.size();
    else
        throw Exception(ccBadValue);
    // The cci:: prefix is needed because the member KeySizeIndex hides the free function of that
    // name.
    const int sizeIndex = cci::KeySizeIndex(modulusLength);
    WithSlotReleasedOnFailure([&] {
        AllocateSlot(sizeIndex);
        if (privateValid)
            Card().Edge().WritePrivateKey(key, KeySlot());
        if (publicValid && CountsEqual(sizeIndex))
            Card().Edge().WritePublicKey(key, KeySlot());
        SetPublicValue(key);
    });
}

// The format, the length and the wrapping key are checked before AllocateSlot, so a call refused
// for one of them leaves the key's present slot alone.
void CEdgePrivateKey::DoUnwrapKey(const scu::Blob& wrappedKey, int format, const CSecretKeyHandle& wrappingKey,
                                  int mode, const scu::Blob& iv) {
    CCardLock lock(&Card());
    RequireModifiable();
    if (format != 1 && format != 2)
        throw Exception(ccInvalidArgument);
    const int sizeIndex = WrappedKeySizeIndex(wrappedKey.size(), format);
    // An empty handle and a key of another class both end as null here and give ccWrongObjectType.
    auto* secretKey = wrappingKey ? dynamic_cast<CEdgeSecretKey*>(&*wrappingKey) : nullptr;
    if (!secretKey)
        throw Exception(ccWrongObjectType);
    WithSlotReleasedOnFailure([&] {
        AllocateSlot(sizeIndex);
        CRsaPublicKeyValue value = Card().Edge().UnwrapPrivateKey(wrappedKey, format, sizeIndex, KeySlot(),
                                                                  secretKey->Reference(), mode, iv);
        if (value.IsValid() && CountsEqual(sizeIndex))
            Card().Edge().WritePublicKey(value, KeySlot());
        SetPublicValue(value);
    });
}

// Fills in the modulus and exponent from the record; the private parts are not read from the card.
CRsaPrivateKeyValue CEdgePrivateKey::DoKeyValue() {
    CCardLock lock(&Card());
    CRsaPrivateKeyValue value;
    scu::Blob modulus = Modulus();
    scu::Blob exponent = PublicExponent();
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

bool CEdgePrivateKey::IsEqual(CPrivateKey& other) {
    auto* key = dynamic_cast<CEdgePrivateKey*>(&other);
    return key && key->RecordHandle() == RecordHandle() && key->StorageClass() == StorageClass();
}

scu::Blob CEdgePrivateKey::Modulus() { return m_record->ReadValue(CEdgePrivateKeyRecord::kModulus); }
void CEdgePrivateKey::SetModulus(const scu::Blob& modulus) {
    m_record->WriteValue(CEdgePrivateKeyRecord::kModulus, modulus);
}
scu::Blob CEdgePrivateKey::PublicExponent() { return m_record->ReadValue(CEdgePrivateKeyRecord::kExponent); }
void CEdgePrivateKey::SetPublicExponent(const scu::Blob& exponent) {
    m_record->WriteValue(CEdgePrivateKeyRecord::kExponent, exponent);
}

// ---- public key ----------------------------------------------------------------

CEdgePublicKey::CEdgePublicKey(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgePublicKey(card, std::make_unique<CEdgePublicKeyRecord>(card, record, zone)) {}

CEdgePublicKey::CEdgePublicKey(CEdgeCard& card, std::unique_ptr<CEdgePublicKeyRecord> record)
    : CPublicKey(CCardHandle(&card), record->Zone()), m_record(std::move(record)) {}

CEdgePublicKey::~CEdgePublicKey() = default;

bool CEdgePublicKey::NativeFlag() { return Flag(PublicFlag::kFormatFlag); }
void CEdgePublicKey::SetNativeFlag(bool flag) { SetFlag(PublicFlag::kFormatFlag, flag); }
bool CEdgePublicKey::Derive() { return Flag(PublicFlag::kDerive); }
// Unlike the private key's use flags, those of a public key go straight to SetFlag, with no check
// for a held slot.
void CEdgePublicKey::SetDerive(bool derive) { SetFlag(PublicFlag::kDerive, derive); }
scu::Blob CEdgePublicKey::ID() { return m_record->ReadValue(CEdgePublicKeyRecord::kId); }
void CEdgePublicKey::SetID(const scu::Blob& id) { m_record->WriteValue(CEdgePublicKeyRecord::kId, id); }
Date CEdgePublicKey::EndDate() { return m_record->EndDate(); }
void CEdgePublicKey::SetEndDate(const Date& date) { m_record->SetEndDate(date); }
bool CEdgePublicKey::Encrypt() { return Flag(PublicFlag::kEncrypt); }
void CEdgePublicKey::SetEncrypt(bool encrypt) { SetFlag(PublicFlag::kEncrypt, encrypt); }
std::string CEdgePublicKey::Label() {
    return scu::AsString(m_record->ReadValue(CEdgePublicKeyRecord::kLabel));
}
void CEdgePublicKey::SetLabel(const std::string& label) {
    m_record->WriteValue(CEdgePublicKeyRecord::kLabel, scu::AsBlob(label));
}
bool CEdgePublicKey::Local() { return Flag(PublicFlag::kLocal); }
void CEdgePublicKey::SetLocal(bool local) { SetFlag(PublicFlag::kLocal, local); }
bool CEdgePublicKey::Modifiable() { return m_record->IsModifiable(); }
void CEdgePublicKey::SetModifiable(bool modifiable) { SetFlag(PublicFlag::kModifiable, modifiable); }
Date CEdgePublicKey::StartDate() { return m_record->StartDate(); }
void CEdgePublicKey::SetStartDate(const Date& date) { m_record->SetStartDate(date); }
scu::Blob CEdgePublicKey::Subject() { return m_record->ReadValue(CEdgePublicKeyRecord::kSubject); }
void CEdgePublicKey::SetSubject(const scu::Blob& subject) {
    m_record->WriteValue(CEdgePublicKeyRecord::kSubject, subject);
}
bool CEdgePublicKey::Verify() { return Flag(PublicFlag::kVerify); }
void CEdgePublicKey::SetVerify(bool verify) { SetFlag(PublicFlag::kVerify, verify); }
bool CEdgePublicKey::VerifyRec() { return Flag(PublicFlag::kVerifyRecover); }
void CEdgePublicKey::SetVerifyRec(bool verifyRec) { SetFlag(PublicFlag::kVerifyRecover, verifyRec); }
bool CEdgePublicKey::Wrap() { return Flag(PublicFlag::kWrap); }
void CEdgePublicKey::SetWrap(bool wrap) { SetFlag(PublicFlag::kWrap, wrap); }

void CEdgePublicKey::DoDelete() { m_record->Delete(); }

// One lock spans both writes, so that modulus and exponent are replaced together.
void CEdgePublicKey::DoSetKeyValue(const CRsaPublicKeyValue& value) {
    CCardLock lock(&m_record->Card());
    SetModulus(value.Modulus);
    SetPublicExponent(value.PublicExponent);
}

CRsaPublicKeyValue CEdgePublicKey::DoKeyValue() {
    CCardLock lock(&m_record->Card());
    CRsaPublicKeyValue value;
    scu::Blob modulus = Modulus();
    scu::Blob exponent = PublicExponent();
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

bool CEdgePublicKey::IsEqual(CPublicKey& other) {
    auto* key = dynamic_cast<CEdgePublicKey*>(&other);
    return key && key->RecordHandle() == RecordHandle() && key->StorageClass() == StorageClass();
}

scu::Blob CEdgePublicKey::Modulus() { return m_record->ReadValue(CEdgePublicKeyRecord::kModulus); }

// The size index has to follow the modulus: 128 bytes give 3 and an unlisted length gives 0. The
// lock covers both changes to the record.
void CEdgePublicKey::SetModulus(const scu::Blob& modulus) {
    CCardLock lock(&m_record->Card());
    m_record->WriteValue(CEdgePublicKeyRecord::kModulus, modulus);
    m_record->SetKeySizeIndex(ModulusSizeIndex(modulus.size()));
}

scu::Blob CEdgePublicKey::PublicExponent() { return m_record->ReadValue(CEdgePublicKeyRecord::kExponent); }
void CEdgePublicKey::SetPublicExponent(const scu::Blob& exponent) {
    m_record->WriteValue(CEdgePublicKeyRecord::kExponent, exponent);
}

} // namespace cci
