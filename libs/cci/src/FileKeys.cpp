// The RSA keys of the fixed file-system format.
#include "cci/FileObjects.h"

#include "CardNumbers.h"
#include "Refusals.h"
#include "cci/CardLock.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"

namespace cci {
namespace {

// Both constants set what the card stores: kPrivateClass is handed to the CPrivateKey base, and
// kExponentBytes is the width of the check word that carries the public exponent.
constexpr int kPrivateClass = 2;
constexpr std::size_t kExponentBytes = 4;
// WriteKey splits this into two header bytes, high byte first: 323 is 0x0143, so 0x01 and then
// 0x43.
constexpr std::uint16_t kKeyRecordSize = 323;

CFileCardFile ContainerEntry(const CCardHandle& card)
{
    // Opens the container entry with omExisting, while CFileKeyPair::HasKey opens the same entry
    // with omNoCheck. The public key keeps its modulus and exponent in this entry, at its index.
    return CFileCardFile(FileCardOf(card), CFileContainer::kEntry, CFileCardFile::omExisting);
}

// Index -1 marks a key object that has not been placed in a key pair yet. Such a key can hold a
// value in memory but has no slot on the card, so reading, writing or deleting a public key stops
// here.
void RequirePlaced(int index)
{
    if (index == -1)
        throw Exception(ccInvalidArgument);
}

} // namespace

// Public key

CFilePublicKey::CFilePublicKey(const CCardHandle& card, int index) : CPublicKey(card, kPublicClass), m_index(index)
{
}

CFileCard& CFilePublicKey::Card() const { return FileCardOf(CardHandle()); }

// From here to SetWrap the answers are fixed: a getter returns a constant or refuses, and a setter
// refuses. None of them reads the card or m_value. NotSupported has to leave by an exception,
// because the refusing getters have no return statement after it.
bool CFilePublicKey::NativeFlag() { return false; }
void CFilePublicKey::SetNativeFlag(bool) { NotSupported(); }
bool CFilePublicKey::Derive() { return true; }
void CFilePublicKey::SetDerive(bool) { NotSupported(); }
scu::Blob CFilePublicKey::ID() { NotSupported(); }
void CFilePublicKey::SetID(const scu::Blob&) { NotSupported(); }
Date CFilePublicKey::EndDate() { NotSupported(); }
void CFilePublicKey::SetEndDate(const Date&) { NotSupported(); }
bool CFilePublicKey::Encrypt() { return true; }
void CFilePublicKey::SetEncrypt(bool) { NotSupported(); }
std::string CFilePublicKey::Label() { NotSupported(); }
void CFilePublicKey::SetLabel(const std::string&) { NotSupported(); }
bool CFilePublicKey::Local() { return false; }
void CFilePublicKey::SetLocal(bool) { NotSupported(); }
bool CFilePublicKey::Modifiable() { return true; }
void CFilePublicKey::SetModifiable(bool) { NotSupported(); }
Date CFilePublicKey::StartDate() { NotSupported(); }
void CFilePublicKey::SetStartDate(const Date&) { NotSupported(); }
scu::Blob CFilePublicKey::Subject() { NotSupported(); }
void CFilePublicKey::SetSubject(const scu::Blob&) { NotSupported(); }
bool CFilePublicKey::Verify() { return true; }
void CFilePublicKey::SetVerify(bool) { NotSupported(); }
bool CFilePublicKey::VerifyRec() { return true; }
void CFilePublicKey::SetVerifyRec(bool) { NotSupported(); }
bool CFilePublicKey::Wrap() { return true; }
void CFilePublicKey::SetWrap(bool) { NotSupported(); }

// The slot stays occupied: 128 zero bytes and check word 0.
void CFilePublicKey::DoDelete()
{
    RequirePlaced(m_index);
    CCardLock lock(CardHandle());
    // Without a default container there is no entry to clear, so the call is refused before the
    // entry is opened.
    if (!Card().DefaultContainer())
        throw Exception(ccInvalidArgument);
    // Writing zeros of full modulus length keeps a non-empty value in the slot, which an empty
    // blob would not do.
    ContainerEntry(CardHandle()).WriteValue(m_index, scu::Blob(CFilePrivateKey::kModulusLength, 0), 0);
}

// The new value replaces one read or set before.
void CFilePublicKey::DoSetKeyValue(const CRsaPublicKeyValue& value)
{
    // An unplaced key only remembers the value; Place writes it later. A placed key writes through
    // at once, so memory and card change together.
    m_value = value;
    if (m_index != -1)
        Write();
}

// Reads the card on first use and then answers from m_value. A slot with no value or with empty
// bytes gives a default-constructed CRsaPublicKeyValue, and that result is cached too.
CRsaPublicKeyValue CFilePublicKey::DoKeyValue()
{
    if (!m_value) {
        RequirePlaced(m_index);
        CCardLock lock(CardHandle());
        CRsaPublicKeyValue value;
        std::optional<CFileCardFile::Value> stored = ContainerEntry(CardHandle()).ReadValue(m_index);
        if (stored && !stored->Bytes.empty()) {
            // The entry has no field for the exponent, so it travels in the check word, lowest
            // byte first. Check word 0x00010001 becomes the bytes 01 00 01 00. This must stay the
            // mirror image of the packing in Write.
            scu::Blob exponent;
            for (std::size_t i = 0; i < kExponentBytes; ++i)
                exponent.push_back(static_cast<unsigned char>(stored->CheckWord >> (8 * i)));
            value.Assign(stored->Bytes.data(), stored->Bytes.size(), exponent.data(), exponent.size());
        }
        m_value = value;
    }
    return *m_value;
}

// Equality means the same class and the same index; the key values are not compared. A key of
// another format fails the cast and is unequal.
bool CFilePublicKey::IsEqual(CPublicKey& other)
{
    auto* key = dynamic_cast<CFilePublicKey*>(&other);
    return key && key->m_index == m_index;
}

// Called by CFileKeyPair when the key is put into a pair. The index has to be set first, because
// Write refuses -1.
void CFilePublicKey::Place(int index)
{
    m_index = index;
    Write();
}

// Stores the modulus as the slot's bytes and the exponent as its check word. With no value set, an
// empty modulus and exponent 0 are written.
void CFilePublicKey::Write()
{
    RequirePlaced(m_index);
    CCardLock lock(CardHandle());
    scu::Blob modulus;
    std::uint32_t exponent = 0;
    if (m_value) {
        modulus = m_value->Modulus;
        // Byte i goes to bits 8*i and up, so the exponent bytes 01 00 01 give 0x00010001. The size
        // test lets exponents shorter than four bytes through, with the missing high bytes left as
        // zero.
        for (std::size_t i = 0; i < kExponentBytes && i < m_value->PublicExponent.size(); ++i)
            exponent |= static_cast<std::uint32_t>(m_value->PublicExponent[i]) << (8 * i);
    }
    ContainerEntry(CardHandle()).WriteValue(m_index, modulus, exponent);
}

// Private key

CFilePrivateKey::CFilePrivateKey(const CCardHandle& card, int index)
    : CPrivateKey(card, kPrivateClass), m_index(index)
{
}

CFileCard& CFilePrivateKey::Card() const { return FileCardOf(CardHandle()); }

// From here to SetUnwrap the answers are fixed as for the public key, and again the card is not
// asked.
scu::Blob CFilePrivateKey::GenerateKeyPair(int, const scu::Blob&) { NotSupported(); }
bool CFilePrivateKey::UserConsent() { return false; }
void CFilePrivateKey::SetUserConsent(bool) { NotSupported(); }
bool CFilePrivateKey::Decrypt() { return true; }
void CFilePrivateKey::SetDecrypt(bool) { NotSupported(); }
bool CFilePrivateKey::Derive() { return true; }
void CFilePrivateKey::SetDerive(bool) { NotSupported(); }
Date CFilePrivateKey::EndDate() { NotSupported(); }
void CFilePrivateKey::SetEndDate(const Date&) { NotSupported(); }
bool CFilePrivateKey::Extractable() { return false; }
void CFilePrivateKey::SetExtractable(bool) { NotSupported(); }
scu::Blob CFilePrivateKey::ID() { NotSupported(); }
void CFilePrivateKey::SetID(const scu::Blob&) { NotSupported(); }
std::string CFilePrivateKey::Label() { NotSupported(); }
void CFilePrivateKey::SetLabel(const std::string&) { NotSupported(); }
bool CFilePrivateKey::Local() { NotSupported(); }
void CFilePrivateKey::SetLocal(bool) { NotSupported(); }
bool CFilePrivateKey::Modifiable() { return true; }
void CFilePrivateKey::SetModifiable(bool) { NotSupported(); }
bool CFilePrivateKey::NeverExtractable() { return true; }
void CFilePrivateKey::SetNeverExtractable(bool) { NotSupported(); }
bool CFilePrivateKey::WasReadable() { return true; }
void CFilePrivateKey::SetWasReadable(bool) { NotSupported(); }
bool CFilePrivateKey::Readable() { return false; }
void CFilePrivateKey::SetReadable(bool) { NotSupported(); }
bool CFilePrivateKey::Sign() { return true; }
void CFilePrivateKey::SetSign(bool) { NotSupported(); }
bool CFilePrivateKey::SignRec() { return true; }
void CFilePrivateKey::SetSignRec(bool) { NotSupported(); }
Date CFilePrivateKey::StartDate() { NotSupported(); }
void CFilePrivateKey::SetStartDate(const Date&) { NotSupported(); }
scu::Blob CFilePrivateKey::Subject() { NotSupported(); }
void CFilePrivateKey::SetSubject(const scu::Blob&) { NotSupported(); }
bool CFilePrivateKey::Unwrap() { return true; }
void CFilePrivateKey::SetUnwrap(bool) { NotSupported(); }
int CFilePrivateKey::AccessType() { return atUserLogin; }

// Accepts only the value that AccessType reports, so writing back what was read succeeds and
// changes nothing.
void CFilePrivateKey::SetAccessType(int type)
{
    if (type != atUserLogin)
        NotSupported();
}

CPinHandle CFilePrivateKey::KeyPin() { NotSupported(); }
std::uint32_t CFilePrivateKey::ModulusLength() { return kModulusLength; }

void CFilePrivateKey::DoUnwrapKey(const scu::Blob&, int, const CSecretKeyHandle&, int, const scu::Blob&)
{
    NotSupported();
}

CRsaPrivateKeyValue CFilePrivateKey::DoKeyValue() { NotSupported(); }

// The card has key numbers 0 and 1 only. An unplaced key, with index -1, is refused here as well,
// which is how RawOperation and WriteKey are guarded.
std::uint8_t CFilePrivateKey::KeyNumber() const
{
    if (m_index != 0 && m_index != 1)
        throw Exception(ccBadValue);
    return static_cast<std::uint8_t>(m_index);
}

// Runs the card's private RSA operation on one block and returns a result of the same length.
// DoSign and DoDecrypt add or strip the padding around it. The lock spans selection and operation,
// since the operation depends on the directory selected just before it.
scu::SecureBytes CFilePrivateKey::RawOperation(const scu::Blob& data)
{
    CCardLock lock(CardHandle());
    // The opened object is dropped at once; only the effect of opening with omExisting matters
    // here.
    ContainerEntry(CardHandle());
    iop::CSmartCard& card = *Card().SmartCard();
    card.SelectFile(CFileCard::kKeyDirectory);
    scu::SecureBytes output(data.size());
    card.RsaOperation(kRsaPrivateMode, KeyNumber(), static_cast<WORD>(data.size()), data.data(), output.data());
    return output;
}

// Padding happens here and not on the card. The padded block is already in reversed byte order, so
// RawOperation passes it on as it is.
scu::Blob CFilePrivateKey::DoSign(const scu::Blob& data)
{
    scu::SecureBytes signature = RawOperation(PadPkcs1Type1Reversed(k1024BitKeys, data));
    return scu::Blob(signature.data(), signature.size());
}

scu::SecureBytes CFilePrivateKey::DoDecrypt(const scu::Blob& data)
{
    scu::SecureBytes block = RawOperation(data);
    scu::Blob padded(block.data(), block.size());
    // The card returns the whole padded block, and the message is cut out of it here.
    scu::Blob message = UnpadPkcs1Type2Reversed(padded);
    scu::SecureBytes plain(message.data(), message.size());
    // These two ordinary blobs hold the plain text as well, so they are wiped once plain has its
    // own copy.
    scu::SecureZero(padded.data(), padded.size());
    scu::SecureZero(message.data(), message.size());
    return plain;
}

// Overwrites the key's record with a key of zeros, so that the card can no
// longer use it.
void CFilePrivateKey::DoDelete()
{
    // An unplaced key has no record on the card, so there is nothing to overwrite.
    if (m_index == -1)
        return;
    m_value.reset();
    WriteKey(iop::CRsaPrivateKeyBlob(kModulusLength));
}

// The private value stays in memory only until it reaches the card: at once for a placed key,
// otherwise when Place is called.
void CFilePrivateKey::DoSetKeyValue(const CRsaPrivateKeyValue& value)
{
    m_value = std::make_unique<CRsaPrivateKeyValue>(value);
    if (m_index != -1)
        Write();
}

bool CFilePrivateKey::IsEqual(CPrivateKey& other)
{
    auto* key = dynamic_cast<CFilePrivateKey*>(&other);
    return key && key->m_index == m_index;
}

void CFilePrivateKey::Place(int index)
{
    m_index = index;
    Write();
}

void CFilePrivateKey::Write()
{
    RequirePlaced(m_index);
    // Having no value is normal for a key object made for a key already on the card. Placing it
    // then records the index and leaves the record alone.
    if (!m_value)
        return;
    CCardLock lock(CardHandle());
    ContainerEntry(CardHandle());
    WriteKey(m_value->ToBlob());
    // Drops the private value once the card has it. If WriteKey throws, this line is not reached
    // and the value is still there for another attempt.
    m_value.reset();
}

// Key records begin with the record size (big-endian) and the record
// number; the record of key 1 needs the header of record 0 before it.
void CFilePrivateKey::WriteKey(const iop::CRsaPrivateKeyBlob& blob)
{
    // Write already holds the lock when it calls this, while DoDelete does not, so the lock is
    // taken here too and has to allow nesting.
    CCardLock lock(CardHandle());
    iop::CSmartCard& card = *Card().SmartCard();
    card.SelectFile(CFileCard::kKeyFile);
    std::uint8_t number = KeyNumber();
    if (number == 1) {
        // The bytes are 0x01, 0x43, 0x01, written at offset 0, ahead of the record of key 1.
        const BYTE firstHeader[] = {kKeyRecordSize >> 8, kKeyRecordSize & 0xFF, 1};
        card.WriteBinary(0, sizeof firstHeader, firstHeader);
    }
    card.WritePrivateKey(number, blob);
}

} // namespace cci
