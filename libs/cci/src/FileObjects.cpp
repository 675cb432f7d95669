// The container, key pairs and certificates of the fixed file-system format.
#include "cci/FileObjects.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"

#include "pki/Crc32.h"

namespace cci {
namespace {

// The CRC-32 of ISO 3309 / ITU-T V.42; 0 for no bytes.
std::uint32_t CheckWordOf(const scu::Blob& bytes)
{
    if (bytes.empty())
        return 0;
    // The all-ones start value and the final complement both belong to this CRC. Changing either
    // would alter each non-empty check word, and ReadRawValue would then reject certificates
    // already on cards.
    CCrc32 crc(0xFFFFFFFFu);
    crc.Update(bytes.data(), bytes.size());
    return ~crc.Value();
}

template <class Object>
bool SameIndex(const Object& object, const Object* other)
{
    // A null other is the result of a failed dynamic_cast, meaning an object of another format,
    // and counts as unequal.
    return other && other->Index() == object.Index();
}

} // namespace

// Container

CFileContainer::CFileContainer(const CCardHandle& card, bool create)
    : CContainer(card, kPublicClass),
      m_file(FileCardOf(card), kEntry, create ? CFileCardFile::omCreate : CFileCardFile::omNoCheck)
{
}

CFileCard& CFileContainer::Card() const { return FileCardOf(CardHandle()); }

// The container keeps no name of its own; reading and renaming both go to the card object.
std::string CFileContainer::Name() { return Card().ContainerName(); }

void CFileContainer::SetName(const std::string& name) { Card().Rename(name); }

void CFileContainer::DoDelete()
{
    CCardLock lock(CardHandle());
    // The cache goes before the entry does, under one lock, so nothing cached outlives the deleted
    // container.
    Card().ClearCache();
    m_file.Delete();
}

bool CFileContainer::IsEqual(CContainer&) { return true; }

// Key pair

CFileKeyPair::CFileKeyPair(const CCardHandle& card, const CContainerHandle& container, int index)
    : CKeyPair(card, container, index),
      m_certificates(FileCardOf(card), CFileCertificate::kEntry, CFileCardFile::omNoCheck)
{
}

bool CFileKeyPair::Flag() { return false; }

void CFileKeyPair::SetFlag(bool) { throw Exception(ccNotSupported); }

// Loaded tells "not looked up yet" from "looked up and absent". A missing certificate is therefore
// cached as null, and the card is asked only once for it.
CCertificateHandle CFileKeyPair::Certificate()
{
    CCardLock lock(CardHandle());
    if (!m_certificate.Loaded())
        m_certificate.Store(m_certificates.HasValue(Index()) ? new CFileCertificate(CardHandle(), Index())
                                                             : nullptr);
    return m_certificate.Held();
}

void CFileKeyPair::SetCertificate(const CCertificateHandle& certificate)
{
    Place<CFileCertificate>(m_certificate, certificate);
}

// A key of the pair: there when the container entry has a value at the
// pair's index.
bool CFileKeyPair::HasKey()
{
    // Both key getters use this one test. The container entry holds the public half, so a private
    // key is reported on the strength of the public value at the same index, without looking at
    // the key file.
    return CFileCardFile(FileCardOf(CardHandle()), CFileContainer::kEntry, CFileCardFile::omNoCheck)
        .HasValue(Index());
}

// Creating the object reads no key material; it only ties the pair's index to a handle, which is
// cached with null standing for no key.
CPrivateKeyHandle CFileKeyPair::PrivateKey()
{
    CCardLock lock(CardHandle());
    if (!m_privateKey.Loaded())
        m_privateKey.Store(HasKey() ? new CFilePrivateKey(CardHandle(), Index()) : nullptr);
    return m_privateKey.Held();
}

void CFileKeyPair::SetPrivateKey(const CPrivateKeyHandle& key)
{
    Place<CFilePrivateKey>(m_privateKey, key);
}

CPublicKeyHandle CFileKeyPair::PublicKey()
{
    CCardLock lock(CardHandle());
    if (!m_publicKey.Loaded())
        m_publicKey.Store(HasKey() ? new CFilePublicKey(CardHandle(), Index()) : nullptr);
    return m_publicKey.Held();
}

void CFileKeyPair::SetPublicKey(const CPublicKeyHandle& key) { Place<CFilePublicKey>(m_publicKey, key); }

// Places a non-null object of this format at the pair's index and caches
// the handle, null included.
template <class Concrete, class Handle>
void CFileKeyPair::Place(CCachedHandle<Handle>& cache, const Handle& object)
{
    // The lock covers the card write and the cache update, so the two change as one step for other
    // users of the card.
    CCardLock lock(CardHandle());
    if (object) {
        auto* concrete = dynamic_cast<Concrete*>(object.get());
        // The type is checked before anything changes: a key or certificate of another format
        // leaves both card and cache as they were.
        if (!concrete)
            throw Exception(ccWrongObjectType);
        concrete->Place(Index());
    }
    // Reached only when the object's Place has returned, so a failed card write leaves the earlier
    // handle in the cache. For a null handle only the cache changes.
    cache.Store(object);
}

bool CFileKeyPair::IsEqual(CKeyPair&) { return true; }

// Certificate

CFileCertificate::CFileCertificate(const CCardHandle& card, int index)
    : CCertificate(card, kPublicClass), CCompressedValue(card, kPublicClass, true, cmGzip), m_index(index)
{
}

CFileCard& CFileCertificate::Card() const { return FileCardOf(CCertificate::CardHandle()); }

scu::Blob CFileCertificate::ID() { throw Exception(ccNotSupported); }
void CFileCertificate::SetID(const scu::Blob&) { throw Exception(ccNotSupported); }
scu::Blob CFileCertificate::Issuer() { throw Exception(ccNotSupported); }
void CFileCertificate::SetIssuer(const scu::Blob&) { throw Exception(ccNotSupported); }
std::string CFileCertificate::Label() { throw Exception(ccNotSupported); }
void CFileCertificate::SetLabel(const std::string&) { throw Exception(ccNotSupported); }
scu::Blob CFileCertificate::Subject() { throw Exception(ccNotSupported); }
void CFileCertificate::SetSubject(const scu::Blob&) { throw Exception(ccNotSupported); }
bool CFileCertificate::Modifiable() { throw Exception(ccNotSupported); }
void CFileCertificate::SetModifiable(bool) { throw Exception(ccNotSupported); }
scu::Blob CFileCertificate::SerialNumber() { throw Exception(ccNotSupported); }
void CFileCertificate::SetSerialNumber(const scu::Blob&) { throw Exception(ccNotSupported); }

// Deleting writes an empty value, with check word 0, into the slot. A certificate with index -1
// was never on the card and is left alone.
void CFileCertificate::DoDelete()
{
    if (m_index == -1)
        return;
    m_raw.clear();
    Write();
}

bool CFileCertificate::IsEqual(CCertificate& other)
{
    return SameIndex(*this, dynamic_cast<const CFileCertificate*>(&other));
}

bool CFileCertificate::IsPrivate() { return false; }

// Fetches the compressed bytes for the CCompressedValue base, which is told they are gzip. An
// unplaced certificate and a slot without a value are separate errors.
StoredValue CFileCertificate::ReadRawValue()
{
    if (m_index == -1)
        throw Exception(ccInvalidArgument);
    CCardLock lock(CCertificate::CardHandle());
    std::optional<CFileCardFile::Value> value =
        CFileCardFile(Card(), kEntry, CFileCardFile::omNoCheck).ReadValue(m_index);
    if (!value)
        throw Exception(ccObjectNotFound);
    // Check word 0 means no check is made, so such values are accepted as they stand. With any
    // other check word the CRC of the stored bytes must match, or the certificate is reported
    // corrupt.
    if (value->CheckWord != 0 && CheckWordOf(value->Bytes) != value->CheckWord)
        throw Exception(ccObjectCorrupt);
    m_raw = value->Bytes;
    return {m_raw, cmGzip};
}

// Receives the bytes in stored form. Before placement they wait in m_raw, and Place writes them;
// afterwards each new value goes straight to the card.
void CFileCertificate::WriteRawValue(const StoredValue& stored)
{
    m_raw = stored.Bytes;
    if (m_index != -1)
        Write();
}

// The index is set first because Write uses it to choose the slot.
void CFileCertificate::Place(int index)
{
    CCardLock lock(CCertificate::CardHandle());
    m_index = index;
    Write();
}

void CFileCertificate::Write()
{
    CCardLock lock(CCertificate::CardHandle());
    // Writing uses omCreateMissing where reading uses omNoCheck, so the first certificate can
    // bring its entry into being. The check word is computed from the same bytes that are written.
    CFileCardFile(Card(), kEntry, CFileCardFile::omCreateMissing).WriteValue(m_index, m_raw, CheckWordOf(m_raw));
}

} // namespace cci
