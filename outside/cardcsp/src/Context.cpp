/*
 * Carries out the work of one provider context: it resolves a container name to a reader and a
 * container on its card, then answers parameter queries, reads and writes certificates, imports
 * RSA keys and signs hashes. Errors found here are thrown as Failure with a Windows code, while
 * card library exceptions pass through except for the few that Open and Login translate. Changes
 * to the card and signatures go through RequirePrivate, which refuses a verify-only context and
 * otherwise logs in at most once successfully. m_card and m_container are the shared state: a
 * context may lack a container, so the key calls check for one first. UserKey turns a key spec
 * into the pair index that the certificate calls work with.
 */
#include "Context.h"

#include "PinSource.h"

#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"
#include "cci/KeyPair.h"
#include "cci/KeyValue.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "iop/IOP.h"
#include "scu/OsException.h"
#include "win/errors.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace cardcsp {
namespace {

constexpr char kReaderPrefix[] = "\\\\.\\";
constexpr DWORD kVersion = 0x0200;
// 8 + 12 = 20 bytes; the modulus of an imported key starts right after them.
constexpr std::size_t kBlobHeaderSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);

[[noreturn]] void Throw(DWORD code) { throw Failure{code}; }
[[noreturn]] void Throw(HRESULT code) { Throw(static_cast<DWORD>(code)); }

// *dataLength comes in as the room and goes out as the full length, even when the copy is refused,
// so the caller can retry with a larger buffer. A null data is a length query and succeeds. With
// room for 10 bytes and a 16-byte value, *dataLength becomes 16, nothing is copied and
// ERROR_MORE_DATA is thrown.
void CopyOut(const BYTE* value, DWORD length, BYTE* data, DWORD* dataLength)
{
    if (!dataLength)
        Throw(ERROR_INVALID_PARAMETER);
    DWORD room = *dataLength;
    *dataLength = length;
    if (!data)
        return;
    if (room < length)
        Throw(ERROR_MORE_DATA);
    std::memcpy(data, value, length);
}

void CopyText(const std::string& text, BYTE* data, DWORD* dataLength)
{
    // The terminating zero is counted: "abc" reports 4 and an empty text reports 1.
    CopyOut(reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1), data, dataLength);
}

DWORD GetDword(const BYTE* in)
{
    // Built byte by byte, so the input needs no alignment and the host's byte order does not
    // matter: 00 04 00 00 gives 0x400, which is 1024.
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 | static_cast<DWORD>(in[2]) << 16 |
           static_cast<DWORD>(in[3]) << 24;
}

// The readers that hold a card.
std::vector<std::string> ReadersWithCards()
{
    std::vector<std::string> found;
    for (const std::string& reader : iop::CIOP::ListReaders()) {
        // A reader on which Connect throws an scu::Exception is left out, and the scan goes on
        // with the next one.
        try {
            iop::CIOP::Connect(reader);
            found.push_back(reader);
        } catch (const scu::Exception&) {
        }
    }
    return found;
}

// Lengths are in bits. Both names are copied with their terminators into the fixed arrays of
// PROV_ENUMALGS_EX, so a new entry's names must fit there.
struct Algorithm {
    ALG_ID id;
    DWORD defaultLength, minLength, maxLength;
    const char* name;
    const char* longName;
};
constexpr Algorithm kAlgorithms[] = {
    {CALG_RSA_KEYX, 1024, 512, 2048, "RSA_KEYX", "RSA Key Exchange"},
    {CALG_RSA_SIGN, 1024, 512, 2048, "RSA_SIGN", "RSA Signature"},
    {CALG_MD5, 128, 128, 128, "MD5", "Message Digest 5 (MD5)"},
    {CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)"},
};

// The DigestInfo prefix of a hash algorithm and its value length.
scu::Blob DigestInfoPrefix(ALG_ID algorithm, std::size_t& length)
{
    // The length is set together with the prefix so that SignHash can refuse a hash value of any
    // other size before appending it.
    switch (algorithm) {
    case CALG_MD5:
        length = 16;
        return scu::BlobFromHexString("3020300C06082A864886F70D020505000410");
    case CALG_SHA1:
        length = 20;
        return scu::BlobFromHexString("3021300906052B0E03021A05000414");
    default:
        Throw(NTE_BAD_ALGID);
    }
}

// The length of a DER element from its header; 0 when the header is not one.
std::size_t DerLength(const BYTE* der)
{
    // A certificate is a DER SEQUENCE, whose tag is 0x30.
    if (der[0] != 0x30)
        return 0;
    if (der[1] < 0x80)
        return 2u + der[1];
    // Long form: the low seven bits count the length bytes that follow, high byte first. For 30 82
    // 03 10 the count is 2 and the content 0x310 = 784 bytes, so the element takes 2 + 2 + 784 =
    // 788. A count of 0 is the indefinite form, which DER does not allow.
    std::size_t count = der[1] & 0x7F;
    if (count == 0 || count > 3)
        return 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = length << 8 | der[2 + i];
    return 2 + count + length;
}

int PairOfAlgorithm(ALG_ID algorithm)
{
    if (algorithm == CALG_RSA_KEYX)
        return cci::kpExchange;
    if (algorithm == CALG_RSA_SIGN)
        return cci::kpSignature;
    Throw(NTE_BAD_ALGID);
}

// The high bytes of a little-endian number come last, so zeros are cut from the end: 01 00 01 00
// becomes 01 00 01. One byte is kept, so zero stays a single 00.
scu::Blob Trimmed(const BYTE* littleEndian, std::size_t length)
{
    while (length > 1 && littleEndian[length - 1] == 0)
        --length;
    return scu::Blob(littleEndian, littleEndian + length);
}

} // namespace

// Accepts \\.\R\C (reader R, container C), \\.\R (reader R, empty container) and a plain C (no
// reader). A null name counts as an empty one.
ContainerName ParseName(const char* name)
{
    ContainerName parsed;
    std::string text = name ? name : "";
    if (text.rfind(kReaderPrefix, 0) != 0) {
        parsed.container = text;
        return parsed;
    }
    parsed.hasReader = true;
    std::string rest = text.substr(std::strlen(kReaderPrefix));
    // Only the first backslash after the prefix splits, so a container name may hold further ones.
    // With none, substr takes the whole rest as the reader.
    std::size_t slash = rest.find('\\');
    parsed.reader = rest.substr(0, slash);
    if (slash != std::string::npos)
        parsed.container = rest.substr(slash + 1);
    return parsed;
}

Context::Context(const char* name, DWORD flags)
{
    m_silent = (flags & CRYPT_SILENT) != 0;
    // CRYPT_SILENT may accompany any mode, so it is removed first; what remains must be exactly
    // one mode or zero, and a combination such as new plus delete is refused.
    flags &= ~CRYPT_SILENT;
    if (flags != 0 && flags != CRYPT_VERIFYCONTEXT && flags != CRYPT_NEWKEYSET && flags != CRYPT_DELETEKEYSET)
        Throw(NTE_BAD_FLAGS);
    m_verifyOnly = flags == CRYPT_VERIFYCONTEXT;
    ContainerName parsed = ParseName(name);
    // Here m_card stays unset: ContainerNames then returns an empty list, and calls that need a
    // container throw NTE_NO_KEY. A verify-only context that names a reader or container still
    // opens the card.
    if (m_verifyOnly && !parsed.hasReader && parsed.container.empty())
        return; // no card is touched
    Open(parsed, flags);
}

void Context::Open(const ContainerName& name, DWORD flags)
{
    if (name.hasReader) {
        m_reader = name.reader;
    } else {
        std::vector<std::string> readers = ReadersWithCards();
        if (readers.empty())
            Throw(SCARD_E_NO_SMARTCARD);
        // With no reader named, two cards leave no way to choose, so the call fails instead of
        // taking the first.
        if (readers.size() > 1)
            Throw(SCARD_E_DUPLICATE_READER);
        m_reader = readers.front();
    }
    try {
        m_card = cci::CCardHandle(m_reader);
    } catch (const cci::Exception& error) {
        if (error.Cause() == cci::ccNoCardFormat)
            Throw(SCARD_E_UNKNOWN_CARD);
        throw;
    } catch (const scu::OsException&) {
        // The reader list is consulted only after connecting has failed, to tell a reader name
        // that does not exist from other system errors, which are rethrown unchanged.
        std::vector<std::string> readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), m_reader) == readers.end())
            Throw(SCARD_E_UNKNOWN_READER);
        throw;
    }
    // Held to the end of Open, so the lookup and the creation or deletion that follows it share
    // one lock.
    cci::CCardLock lock(m_card);
    if (flags == CRYPT_NEWKEYSET) {
        Create(name.container);
        return;
    }
    // An empty name means the card's default container, else the first one listed. A deletion with
    // an empty name acts on that same choice.
    if (name.container.empty()) {
        m_container = m_card->DefaultContainer();
        if (!m_container) {
            std::vector<cci::CContainerHandle> containers = m_card->ContainerList();
            if (!containers.empty())
                m_container = containers.front();
        }
        // A verify-only context may stay open on a card without containers; its enumeration still
        // works.
        if (!m_container && !m_verifyOnly)
            Throw(NTE_BAD_KEYSET);
    } else {
        m_container = Find(name.container);
        if (!m_container)
            Throw(NTE_BAD_KEYSET);
    }
    if (flags == CRYPT_DELETEKEYSET) {
        RequirePrivate();
        m_container->Delete();
        // Dropped so that later key calls on this context throw NTE_NO_KEY instead of using the
        // deleted container.
        m_container = nullptr;
        m_deleted = true;
    }
}

// The match is exact, case included. Null means not found, and the caller decides whether that is
// an error: Open needs the name to exist, Create needs it to be free.
cci::CContainerHandle Context::Find(const std::string& name)
{
    for (const cci::CContainerHandle& container : m_card->ContainerList())
        if (container->Name() == name)
            return container;
    return nullptr;
}

void Context::Create(const std::string& requested)
{
    std::string name = requested;
    if (name.empty()) {
        unsigned char random[16];
        if (RAND_bytes(random, sizeof random) != 1)
            Throw(NTE_FAIL);
        name = cci::MakeGuidText(scu::Blob(random, random + sizeof random));
    }
    // Checked before the login, so a name already taken fails without asking for a PIN.
    if (Find(name))
        Throw(NTE_EXISTS);
    RequirePrivate();
    cci::CContainerHandle container(m_card, 1);
    container->SetName(name);
    // Set last: if creating or naming the container throws, m_container stays unset.
    m_container = container;
}

std::vector<std::string> Context::ContainerNames()
{
    std::vector<std::string> names;
    if (!m_card)
        return names;
    cci::CCardLock lock(m_card);
    cci::CContainerHandle preferred = m_card->DefaultContainer();
    if (preferred)
        names.push_back(preferred->Name());
    for (const cci::CContainerHandle& container : m_card->ContainerList()) {
        std::string name = container->Name();
        // The default container already leads the list and is skipped here: with default B and
        // containers A, B, C the result is B, A, C.
        if (!preferred || name != names.front())
            names.push_back(name);
    }
    return names;
}

void Context::GetProvParam(DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    if (!dataLength)
        Throw(ERROR_INVALID_PARAMETER);
    switch (param) {
    case PP_ENUMCONTAINERS: {
        if (flags & ~CRYPT_FIRST)
            Throw(NTE_BAD_FLAGS);
        // The names are read from the card once and then served from m_names, so containers added
        // later appear only after another CRYPT_FIRST. A first call without that flag loads the
        // list too.
        if (flags & CRYPT_FIRST || !m_listed) {
            m_names = ContainerNames();
            m_nextName = 0;
            m_listed = true;
        }
        if (m_nextName >= m_names.size())
            Throw(ERROR_NO_MORE_ITEMS);
        CopyText(m_names[m_nextName], data, dataLength);
        // A length query does not advance, and CopyText throws before this point when the room is
        // short, so the same name can be asked for again with a larger buffer.
        if (data)
            ++m_nextName;
        return;
    }
    case PP_ENUMALGS_EX: {
        if (flags & ~CRYPT_FIRST)
            Throw(NTE_BAD_FLAGS);
        if (flags & CRYPT_FIRST)
            m_nextAlgorithm = 0;
        if (m_nextAlgorithm >= std::size(kAlgorithms))
            Throw(ERROR_NO_MORE_ITEMS);
        const Algorithm& algorithm = kAlgorithms[m_nextAlgorithm];
        PROV_ENUMALGS_EX entry{};
        entry.aiAlgid = algorithm.id;
        entry.dwDefaultLen = algorithm.defaultLength;
        entry.dwMinLen = algorithm.minLength;
        entry.dwMaxLen = algorithm.maxLength;
        entry.dwNameLen = static_cast<DWORD>(std::strlen(algorithm.name) + 1);
        std::memcpy(entry.szName, algorithm.name, entry.dwNameLen);
        entry.dwLongNameLen = static_cast<DWORD>(std::strlen(algorithm.longName) + 1);
        std::memcpy(entry.szLongName, algorithm.longName, entry.dwLongNameLen);
        CopyOut(reinterpret_cast<const BYTE*>(&entry), sizeof entry, data, dataLength);
        if (data)
            ++m_nextAlgorithm;
        return;
    }
    default:
        break;
    }
    // The remaining parameters take no flags. An unknown parameter with flags set therefore
    // reports NTE_BAD_FLAGS, not NTE_BAD_TYPE.
    if (flags)
        Throw(NTE_BAD_FLAGS);
    switch (param) {
    case PP_CONTAINER: {
        std::string name;
        if (m_container) {
            cci::CCardLock lock(m_card);
            name = m_container->Name();
        }
        CopyText(name, data, dataLength);
        return;
    }
    case PP_VERSION: {
        // Low byte first: 0x0200 goes out as 00 02 00 00.
        BYTE version[4] = {static_cast<BYTE>(kVersion), static_cast<BYTE>(kVersion >> 8), 0, 0};
        CopyOut(version, sizeof version, data, dataLength);
        return;
    }
    default:
        Throw(NTE_BAD_TYPE);
    }
}

void Context::RequireContainer() const
{
    if (!m_container)
        Throw(NTE_NO_KEY);
}

cci::CKeyPairHandle Context::Pair(int index)
{
    RequireContainer();
    if (!m_container->HasKeyPair(index))
        Throw(NTE_NO_KEY);
    return m_container->KeyPair(index);
}

int Context::UserKey(DWORD keySpec)
{
    int index = keySpec == AT_KEYEXCHANGE ? cci::kpExchange : keySpec == AT_SIGNATURE ? cci::kpSignature : -1;
    if (index < 0)
        Throw(NTE_BAD_KEY);
    RequireContainer();
    cci::CCardLock lock(m_card);
    // Called only for its check: it throws NTE_NO_KEY when the container lacks this pair.
    Pair(index);
    return index;
}

void Context::GetCertificate(int index, BYTE* data, DWORD* dataLength)
{
    cci::CCardLock lock(m_card);
    cci::CCertificateHandle certificate = Pair(index)->Certificate();
    if (!certificate)
        Throw(SCARD_E_NO_SUCH_CERTIFICATE);
    // A certificate object that does not offer the CCompressedValue interface has no value to read
    // here and is reported as missing.
    auto* value = dynamic_cast<cci::CCompressedValue*>(certificate.get());
    if (!value)
        Throw(SCARD_E_NO_SUCH_CERTIFICATE);
    scu::Blob der = value->Value();
    CopyOut(der.data(), static_cast<DWORD>(der.size()), data, dataLength);
}

// No length is passed in, so it is taken from the DER header; data must point to at least one
// complete element.
void Context::SetCertificate(int index, const BYTE* data)
{
    if (!data)
        Throw(ERROR_INVALID_PARAMETER);
    std::size_t length = DerLength(data);
    if (!length)
        Throw(NTE_BAD_DATA);
    scu::Blob der(data, data + length);
    // Parsed before the lock and the login, so data that fails to parse leaves the card unchanged.
    cci::CCertificateInfo info(der);
    RequireContainer();
    cci::CCardLock lock(m_card);
    RequirePrivate();
    // Taken directly and not through Pair, whose HasKeyPair check would refuse a pair that is not
    // there yet.
    cci::CKeyPairHandle pair = m_container->KeyPair(index);
    cci::CCertificateHandle old = pair->Certificate();
    cci::CCertificateHandle certificate(m_card, 1);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
    certificate->SetLabel(info.Label());
    certificate->SetSubject(info.Subject());
    certificate->SetIssuer(info.Issuer());
    certificate->SetSerialNumber(info.SerialNumber());
    pair->SetCertificate(certificate);
    // The old certificate goes last, after the pair refers to the new one; an exception before
    // this leaves it undeleted.
    if (old)
        old->Delete();
}

int Context::ImportKey(const BYTE* data, DWORD dataLength, DWORD flags)
{
    if (!data)
        Throw(ERROR_INVALID_PARAMETER);
    if (flags & ~CRYPT_EXPORTABLE)
        Throw(NTE_BAD_FLAGS);
    // Must come before the fixed-offset reads below, which reach byte 19.
    if (dataLength < kBlobHeaderSize)
        Throw(NTE_BAD_DATA);
    if (data[1] != CUR_BLOB_VERSION)
        Throw(NTE_BAD_VER);
    const BYTE type = data[0];
    if (type != PRIVATEKEYBLOB && type != PUBLICKEYBLOB)
        Throw(NTE_BAD_TYPE);
    const int index = PairOfAlgorithm(GetDword(data + 4));
    const DWORD magic = GetDword(data + 8);
    const DWORD bits = GetDword(data + 12);
    const DWORD exponent = GetDword(data + 16);
    // The primes and their companions take bits / 16 bytes each, so the bit count has to divide
    // evenly by 16.
    if (bits == 0 || bits % 16 || bits > 4096 || exponent == 0)
        Throw(NTE_BAD_DATA);
    const std::size_t length = bits / 8;
    const std::size_t half = bits / 16;
    // For 1024 bits, length is 128 and half is 64: a public blob must be 20 + 128 = 148 bytes and
    // a private one 20 + 256 + 320 = 596. Shorter and longer blobs are both refused.
    const std::size_t expected = kBlobHeaderSize + (type == PRIVATEKEYBLOB ? 2 * length + 5 * half : length);
    if (magic != (type == PRIVATEKEYBLOB ? RSA2_MAGIC : RSA1_MAGIC) || dataLength != expected)
        Throw(NTE_BAD_DATA);

    const BYTE* in = data + kBlobHeaderSize;
    BYTE exponentBytes[4];
    for (int i = 0; i < 4; ++i)
        exponentBytes[i] = static_cast<BYTE>(exponent >> (8 * i));
    scu::Blob e = Trimmed(exponentBytes, sizeof exponentBytes);
    cci::CRsaPublicKeyValue publicValue;
    publicValue.Assign(in, length, e.data(), e.size());

    RequireContainer();
    cci::CCardLock lock(m_card);
    RequirePrivate();
    cci::CKeyPairHandle pair = m_container->KeyPair(index);
    const std::string label = m_container->Name();
    if (type == PRIVATEKEYBLOB) {
        cci::CRsaPrivateKeyValue value;
        value.Assign(in, length, e.data(), e.size());
        const BYTE* part = in + length;
        // The order of this list is the order of the fields in the blob: each step takes the next
        // half-length piece, and the full-length private exponent follows the five.
        for (scu::SecureBytes* component :
             {&value.Prime1, &value.Prime2, &value.Exponent1, &value.Exponent2, &value.Coefficient}) {
            *component = scu::SecureBytes(part, half);
            part += half;
        }
        value.PrivateExponent = scu::SecureBytes(part, length);
        cci::CPrivateKeyHandle old = pair->PrivateKey();
        cci::CPrivateKeyHandle key(m_card, 2);
        key->SetSign(true);
        // Both kinds of key may sign, but only the exchange pair's private key may decrypt; the
        // public key below mirrors this with verify and encrypt.
        key->SetDecrypt(index == cci::kpExchange);
        key->SetLabel(label);
        key->SetKeyValue(value);
        pair->SetPrivateKey(key);
        if (old)
            old->Delete();
    }
    // The public key is written for both blob types, since a private blob carries the modulus and
    // exponent as well. As with the private key, the old object is deleted only after its
    // replacement is in place.
    cci::CPublicKeyHandle oldPublic = pair->PublicKey();
    cci::CPublicKeyHandle publicKey(m_card, 1);
    publicKey->SetVerify(true);
    publicKey->SetEncrypt(index == cci::kpExchange);
    publicKey->SetLabel(label);
    publicKey->SetKeyValue(publicValue);
    pair->SetPublicKey(publicKey);
    if (oldPublic)
        oldPublic->Delete();
    return index;
}

void Context::SignHash(ALG_ID algorithm, const BYTE* hash, DWORD hashLength, DWORD keySpec, DWORD flags,
                       BYTE* signature, DWORD* signatureLength)
{
    if (!signatureLength || (hashLength && !hash))
        Throw(ERROR_INVALID_PARAMETER);
    if (flags)
        Throw(NTE_BAD_FLAGS);
    std::size_t valueLength = 0;
    scu::Blob digestInfo = DigestInfoPrefix(algorithm, valueLength);
    if (hashLength != valueLength)
        Throw(NTE_BAD_HASH);
    digestInfo.append(hash, hash + hashLength);
    const int index = UserKey(keySpec);
    cci::CCardLock lock(m_card);
    // A card may keep its private keys' records behind the PIN (the
    // file-system cards): a signature logs in before it reads the key, a
    // length query takes the length of the pair's public key where it can.
    if (signature)
        RequirePrivate();
    cci::CKeyPairHandle pair = Pair(index);
    cci::CPrivateKeyHandle key = pair->PrivateKey();
    if (!key)
        Throw(NTE_NO_KEY);
    // When signing, this handle is left empty on purpose, so the length comes from the private
    // key, readable by then because of the login.
    cci::CPublicKeyHandle publicKey = signature ? cci::CPublicKeyHandle() : pair->PublicKey();
    const DWORD length = publicKey ? static_cast<DWORD>(publicKey->KeyValue().Modulus.size()) : key->ModulusLength();
    DWORD room = *signatureLength;
    *signatureLength = length;
    if (!signature)
        return;
    if (room < length)
        Throw(ERROR_MORE_DATA);
    // DoSign gets the DigestInfo last byte first. Its result is copied out without a second
    // reversal, so the signature keeps the byte order DoSign returns.
    scu::Blob reversed(digestInfo.rbegin(), digestInfo.rend());
    scu::Blob result = key->DoSign(reversed);
    // The caller has already been told this length and its buffer checked against it, so a result
    // of another size must not be copied.
    if (result.size() != length)
        Throw(NTE_FAIL);
    std::memcpy(signature, result.data(), length);
}

void Context::RequirePrivate()
{
    // Tested before the login, so a verify-only context never causes a PIN prompt from here.
    if (m_verifyOnly)
        Throw(NTE_PERM);
    Login();
}

void Context::Login()
{
    // One successful login serves the rest of this context's life. The flag is set only at the
    // very end, so a failed attempt leaves the next call to try again.
    if (m_loggedIn)
        return;
    PinSource source(m_reader, m_silent);
    scu::SecureBytes pin = source.Pin();
    try {
        m_card->Pin(0)->Verify(pin);
    } catch (const iop::CSmartCard::Exception& error) {
        // Only a PIN the card refused is forgotten. Other card errors say nothing about the PIN
        // and are rethrown with the source untouched.
        if (error.Cause() == iop::scChvFailed || error.Cause() == iop::scChvBlocked) {
            source.Forget();
            Throw(error.Cause() == iop::scChvBlocked ? SCARD_W_CHV_BLOCKED : SCARD_W_WRONG_CHV);
        }
        throw;
    }
    // Reached only after Verify has succeeded, so a refused PIN is never kept.
    source.Keep(pin);
    m_loggedIn = true;
}

} // namespace cardcsp
