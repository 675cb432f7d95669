// Encoded objects, names, key usages and the OID table.
#include "Internal.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace videvov::certstore {
namespace {

// Turns an OsException or a failed allocation into the last error and FALSE; an exception of
// another type passes through. If body returns false, the last error stays as body left it.
template <typename Body>
BOOL GuardedBool(Body body)
{
    try {
        return body() ? TRUE : FALSE;
    } catch (const scu::OsException& error) {
        SetLastError(static_cast<DWORD>(error.Cause()));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return FALSE;
}

// Rounds up to a multiple of 8, so that a pointer or structure placed there is aligned: 13 gives
// 16, and 16 stays 16.
constexpr std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// Low byte first whatever the machine's byte order, so 0x0102 becomes 02 01 00 00; Reader::Dword
// relies on this order.
void PutDword(scu::Blob& out, DWORD value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<BYTE>(value >> shift));
}

void PutBytes(scu::Blob& out, const BYTE* bytes, std::size_t length)
{
    PutDword(out, static_cast<DWORD>(length));
    out.append(bytes, length);
}

// Stores the text without its terminator: "ab" gives a length of 4 and then four bytes. A null
// text gets length 0 and reads back as an empty one.
void PutText(scu::Blob& out, LPCWSTR text)
{
    std::size_t units = text ? win::WideLength(text) : 0;
    PutBytes(out, reinterpret_cast<const BYTE*>(text), units * sizeof(WCHAR));
}

// Reads back what PutDword and PutBytes wrote. It keeps a reference to the blob, which must
// outlive it, and each read checks what is left before it moves m_at.
class Reader {
public:
    explicit Reader(const scu::Blob& bytes) : m_bytes(bytes) {}

    DWORD Dword()
    {
        Need(4);
        DWORD value = 0;
        // The cast comes before the shift, because a byte of 0x80 or more shifted by 24 as an int
        // would reach the sign bit.
        for (int i = 0; i < 4; ++i)
            value |= static_cast<DWORD>(m_bytes[m_at++]) << (8 * i);
        return value;
    }

    scu::Blob Bytes()
    {
        DWORD length = Dword();
        Need(length);
        scu::Blob bytes = m_bytes.substr(m_at, length);
        m_at += length;
        return bytes;
    }

private:
    void Need(std::size_t length) const
    {
        // m_at is at most the size, so the subtraction can't wrap. With 10 bytes, m_at at 4 and a
        // length of 7, 6 is less than 7 and the read fails.
        if (m_bytes.size() - m_at < length)
            Fail(ERROR_INVALID_DATA);
    }

    const scu::Blob& m_bytes;
    std::size_t m_at = 0;
};

// A structure followed by the data it points to, built in the caller's buffer
// or in a block of its own.
class Layout {
public:
    explicit Layout(std::size_t head) : m_size(Align(head)) {}

    // Reserves room; gives the offset.
    std::size_t Reserve(std::size_t length)
    {
        // With the size at 16, Reserve(5) gives 16 and moves the size to 24, where the next piece
        // starts. A length of 0 takes no room.
        std::size_t at = m_size;
        m_size = Align(m_size + length);
        return at;
    }

    std::size_t Size() const { return m_size; }

private:
    std::size_t m_size;
};

// Places the result: in `buffer` by the usual rule, or, with
// CRYPT_DECODE_ALLOC_FLAG, in a new block whose address goes to `buffer`.
template <typename Fill>
bool Emit(std::size_t size, DWORD flags, void* buffer, DWORD* bufferLength, Fill fill)
{
    // Here buffer is the address of a pointer. The block comes from calloc, so the caller must
    // release it with LocalFree, which calls free. bufferLength may be null in this mode.
    if (flags & CRYPT_DECODE_ALLOC_FLAG) {
        if (!buffer)
            Fail(E_INVALIDARG);
        BYTE* block = static_cast<BYTE*>(std::calloc(1, size));
        if (!block)
            Fail(ERROR_NOT_ENOUGH_MEMORY);
        fill(block);
        *static_cast<void**>(buffer) = block;
        if (bufferLength)
            *bufferLength = static_cast<DWORD>(size);
        return true;
    }
    if (!bufferLength)
        Fail(E_INVALIDARG);
    // The caller's capacity is read before the needed size overwrites it. The size is reported
    // even if the call then fails: 10 bytes offered for a result of 24 give 24 and
    // ERROR_MORE_DATA, with the buffer untouched.
    DWORD available = *bufferLength;
    *bufferLength = static_cast<DWORD>(size);
    if (!buffer)
        return true;
    if (available < size)
        Fail(ERROR_MORE_DATA);
    // Callbacks count on zeroed memory: DecodeKeyProvInfo copies its strings without terminators
    // and lets these zeros end them.
    std::memset(buffer, 0, size);
    fill(static_cast<BYTE*>(buffer));
    return true;
}

// Lays out the structure, the pointer array and then each OID text. With 8-byte pointers and two
// 17-character OIDs, the array is at 16, the texts are at 32 and 56, and the total is 80. The
// pointers lead into the same buffer, so the result can't be moved by a plain byte copy.
bool EmitUsages(const std::vector<std::string>& oids, DWORD flags, void* buffer, DWORD* bufferLength)
{
    Layout layout(sizeof(CERT_ENHKEY_USAGE));
    std::size_t array = layout.Reserve(oids.size() * sizeof(LPSTR));
    std::vector<std::size_t> at;
    for (const auto& oid : oids)
        at.push_back(layout.Reserve(oid.size() + 1));
    return Emit(layout.Size(), flags, buffer, bufferLength, [&](BYTE* base) {
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(base);
        usage->cUsageIdentifier = static_cast<DWORD>(oids.size());
        usage->rgpszUsageIdentifier = reinterpret_cast<LPSTR*>(base + array);
        for (std::size_t i = 0; i < oids.size(); ++i) {
            usage->rgpszUsageIdentifier[i] = reinterpret_cast<LPSTR>(base + at[i]);
            std::memcpy(base + at[i], oids[i].c_str(), oids[i].size() + 1);
        }
    });
}

// Decoders: throw CRYPT_E_ASN1_BADTAG for bytes that are not exactly one value.
template <typename T, typename D>
T* DecodeWhole(D decode, const BYTE* encoded, DWORD length)
{
    // The decoder moves next past the value it read, while encoded stays put for the comparison
    // below. A 10-byte value in a 12-byte input leaves next two bytes short of the end and counts
    // as a bad encoding.
    const unsigned char* next = encoded;
    T* value = decode(nullptr, &next, static_cast<long>(length));
    if (!value)
        Fail(CRYPT_E_ASN1_BADTAG);
    if (next != encoded + length)
        Fail(CRYPT_E_ASN1_BADTAG);
    return value;
}

std::vector<std::string> DecodeUsages(const BYTE* encoded, DWORD length)
{
    auto* list = DecodeWhole<EXTENDED_KEY_USAGE>(d2i_EXTENDED_KEY_USAGE, encoded, length);
    std::vector<std::string> oids;
    for (int i = 0; i < sk_ASN1_OBJECT_num(list); ++i)
        oids.push_back(OidText(sk_ASN1_OBJECT_value(list, i)));
    EXTENDED_KEY_USAGE_free(list);
    return oids;
}

// Gives the bits as whole bytes, without the count of unused bits that precedes them in the
// encoding: 03 02 05 A0 gives the single byte A0.
scu::Blob DecodeKeyUsage(const BYTE* encoded, DWORD length)
{
    auto* bits = DecodeWhole<ASN1_BIT_STRING>(d2i_ASN1_BIT_STRING, encoded, length);
    scu::Blob bytes(bits->data, bits->data + bits->length);
    ASN1_BIT_STRING_free(bits);
    return bytes;
}

// Struct types are small numbers or OID texts.
bool IsType(LPCSTR type, LPCSTR number, const char* oid)
{
    // A small value is a number in pointer form and must not be dereferenced. Null falls in this
    // range too, so strcmp never gets it.
    if (reinterpret_cast<std::uintptr_t>(type) <= 0xFFFF)
        return type == number;
    return oid && std::strcmp(type, oid) == 0;
}

// The list is in order of preference: the first attribute present wins, and SimpleName is the last
// resort.
std::u16string SimpleDisplayName(const Certificate& certificate, bool issuer)
{
    for (const char* oid : {szOID_COMMON_NAME, "2.5.4.11", szOID_ORGANIZATION_NAME, "1.2.840.113549.1.9.1"})
        if (auto text = certificate.NameAttribute(oid, issuer))
            return *text;
    return certificate.SimpleName(issuer);
}

struct OidName {
    const char* oid;
    const char16_t* name;
};

constexpr OidName kUsageNames[] = {
    {szOID_PKIX_KP_SERVER_AUTH, u"Server Authentication"},
    {szOID_PKIX_KP_CLIENT_AUTH, u"Client Authentication"},
    {szOID_PKIX_KP_CODE_SIGNING, u"Code Signing"},
    {szOID_PKIX_KP_EMAIL_PROTECTION, u"Secure Email"},
    {"1.3.6.1.5.5.7.3.8", u"Time Stamping"},
    {szOID_KP_SMARTCARD_LOGON, u"Smart Card Logon"},
    {szOID_ENROLLMENT_AGENT, u"Certificate Request Agent"},
    {szOID_KP_KEY_RECOVERY_AGENT, u"Key Recovery Agent"},
    {"1.3.6.1.4.1.311.10.3.4", u"Encrypting File System"},
};

} // namespace

bool CopyOut(const void* value, DWORD length, void* buffer, DWORD* bufferLength)
{
    return Emit(length, 0, buffer, bufferLength,
                [&](BYTE* out) { std::memcpy(out, value, length); });
}

// Flattens the structure into bytes without pointers, so that it can be kept as a property value.
// The field order is the format: DecodeKeyProvInfo must read in exactly this order, and a change
// here would make it misread values already stored.
scu::Blob EncodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info)
{
    scu::Blob out;
    PutText(out, info.pwszContainerName);
    PutText(out, info.pwszProvName);
    PutDword(out, info.dwProvType);
    PutDword(out, info.dwFlags);
    PutDword(out, info.dwKeySpec);
    PutDword(out, info.cProvParam);
    for (DWORD i = 0; i < info.cProvParam; ++i) {
        PutDword(out, info.rgProvParam[i].dwParam);
        PutDword(out, info.rgProvParam[i].dwFlags);
        PutBytes(out, info.rgProvParam[i].pbData, info.rgProvParam[i].cbData);
    }
    return out;
}

bool DecodeKeyProvInfo(const scu::Blob& stored, void* buffer, DWORD* bufferLength)
{
    Reader in(stored);
    scu::Blob container = in.Bytes();
    scu::Blob provider = in.Bytes();
    // Initializers in one declaration run from left to right, so these reads follow the stored
    // order.
    DWORD type = in.Dword(), flags = in.Dword(), keySpec = in.Dword(), count = in.Dword();
    struct Param {
        DWORD id, flags;
        scu::Blob data;
    };
    std::vector<Param> params;
    // count comes from the stored bytes and sizes nothing in advance. If it is larger than the
    // data allows, the Reader runs out and fails with ERROR_INVALID_DATA.
    for (DWORD i = 0; i < count; ++i) {
        DWORD id = in.Dword(), paramFlags = in.Dword();
        params.push_back({id, paramFlags, in.Bytes()});
    }
    Layout layout(sizeof(CRYPT_KEY_PROV_INFO));
    std::size_t array = layout.Reserve(params.size() * sizeof(CRYPT_KEY_PROV_PARAM));
    // The extra WCHAR is for the terminator that PutText left out: a 4-byte name needs 6 bytes and
    // takes up 8.
    std::size_t containerAt = layout.Reserve(container.size() + sizeof(WCHAR));
    std::size_t providerAt = layout.Reserve(provider.size() + sizeof(WCHAR));
    std::vector<std::size_t> dataAt;
    for (const auto& param : params)
        dataAt.push_back(layout.Reserve(param.data.size()));
    return Emit(layout.Size(), 0, buffer, bufferLength, [&](BYTE* base) {
        auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(base);
        std::memcpy(base + containerAt, container.data(), container.size());
        std::memcpy(base + providerAt, provider.data(), provider.size());
        info->pwszContainerName = reinterpret_cast<LPWSTR>(base + containerAt);
        info->pwszProvName = reinterpret_cast<LPWSTR>(base + providerAt);
        info->dwProvType = type;
        info->dwFlags = flags;
        info->dwKeySpec = keySpec;
        info->cProvParam = count;
        info->rgProvParam = count ? reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(base + array) : nullptr;
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::memcpy(base + dataAt[i], params[i].data.data(), params[i].data.size());
            // The structure has the flags last, after the data pointer and length, while the
            // stored form has them right after the id.
            info->rgProvParam[i] = {params[i].id, base + dataAt[i],
                                    static_cast<DWORD>(params[i].data.size()), params[i].flags};
        }
    });
}

} // namespace videvov::certstore

using namespace videvov::certstore;

// Gives a pointer into the caller's array, to the first match if an OID occurs twice. A null
// objectId counts as not found.
PCERT_EXTENSION CertFindExtension(LPCSTR objectId, DWORD extensionCount, CERT_EXTENSION* extensions)
{
    for (DWORD i = 0; i < extensionCount && objectId; ++i)
        if (std::strcmp(extensions[i].pszObjId, objectId) == 0)
            return &extensions[i];
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

// Returns a count of characters with the terminator. An unknown context, a missing attribute or an
// unsupported type gives an empty text and so a result of 1.
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara,
                         LPWSTR name, DWORD nameLength)
{
    std::u16string text;
    try {
        const Certificate& certificate = *CertificateOf(context);
        bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
        switch (type) {
        case CERT_NAME_ATTR_TYPE:
            if (typePara)
                text = certificate.NameAttribute(static_cast<LPCSTR>(typePara), issuer).value_or(u"");
            break;
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
            if (auto friendly = Property(context, CERT_FRIENDLY_NAME_PROP_ID); friendly && !issuer) {
                text.assign(reinterpret_cast<const WCHAR*>(friendly->data()), friendly->size() / sizeof(WCHAR));
                // Cuts the text at its first null, since a terminator in the stored value would
                // otherwise be counted twice: six bytes holding "ab" and a null become two
                // characters.
                text = text.c_str();
                break;
            }
            [[fallthrough]];
        case CERT_NAME_SIMPLE_DISPLAY_TYPE:
            text = SimpleDisplayName(certificate, issuer);
            break;
        default:
            break;
        }
    } catch (const scu::OsException&) {
    }
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!name || nameLength == 0)
        return needed;
    // nameLength is at least 1 here, so the subtraction can't wrap. A text of 7 characters needs
    // 8; with room for 5, 4 characters and the terminator are written and 5 is returned.
    DWORD copied = std::min(needed, nameLength) - 1;
    std::memcpy(name, text.data(), copied * sizeof(WCHAR));
    name[copied] = 0;
    return copied + 1;
}

BOOL CertGetIntendedKeyUsage(DWORD /*encodingType*/, PCERT_INFO info, BYTE* keyUsage, DWORD keyUsageLength)
{
    if (!info)
        return FALSE;
    PCERT_EXTENSION extension = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
    if (!extension) {
        // Replaces the CRYPT_E_NOT_FOUND from CertFindExtension: 0 tells the caller that the
        // extension is absent, not that it failed to decode.
        SetLastError(0);
        return FALSE;
    }
    return GuardedBool([&] {
        scu::Blob bits = DecodeKeyUsage(extension->Value.pbData, extension->Value.cbData);
        // Pads with zeros or cuts to the caller's length: the single byte A0 in a buffer of 2
        // gives A0 00.
        for (DWORD i = 0; i < keyUsageLength; ++i)
            keyUsage[i] = i < bits.size() ? bits[i] : 0;
        return true;
    });
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, PCERT_ENHKEY_USAGE usage, DWORD* usageLength)
{
    return GuardedBool([&] {
        const Certificate& certificate = *CertificateOf(context);
        // An optional keeps a source that is absent apart from one that lists nothing.
        std::optional<std::vector<std::string>> fromExtension, fromProperty;
        if (!(flags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG)) {
            const CERT_INFO* info = certificate.Info();
            if (PCERT_EXTENSION extension = CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension,
                                                              info->rgExtension))
                fromExtension = DecodeUsages(extension->Value.pbData, extension->Value.cbData);
        }
        if (!(flags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG))
            if (auto stored = Property(context, CERT_ENHKEY_USAGE_PROP_ID))
                fromProperty = DecodeUsages(stored->data(), static_cast<DWORD>(stored->size()));
        std::vector<std::string> oids;
        if (fromExtension && fromProperty) {
            // With both sources present, only usages in both count, in the extension's order: A,
            // B, C in the extension and C, A in the property give A, C.
            for (const auto& oid : *fromExtension)
                if (std::find(fromProperty->begin(), fromProperty->end(), oid) != fromProperty->end())
                    oids.push_back(oid);
        } else if (fromExtension || fromProperty) {
            oids = fromExtension ? *fromExtension : *fromProperty;
        }
        bool done = EmitUsages(oids, 0, usage, usageLength);
        // Set last, because CertFindExtension leaves CRYPT_E_NOT_FOUND behind when only the
        // property exists. When the list is empty, this value tells whether a source was found at
        // all.
        SetLastError(fromExtension || fromProperty ? 0 : static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return done;
    });
}

BOOL CryptEncodeObject(DWORD /*encodingType*/, LPCSTR structType, const void* structInfo, BYTE* encoded,
                       DWORD* encodedLength)
{
    return GuardedBool([&] {
        if (!structInfo || !IsType(structType, X509_ENHANCED_KEY_USAGE, szOID_ENHANCED_KEY_USAGE))
            Fail(ERROR_INVALID_PARAMETER);
        auto* usage = static_cast<const CERT_ENHKEY_USAGE*>(structInfo);
        EXTENDED_KEY_USAGE* list = sk_ASN1_OBJECT_new_null();
        for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
            // The 1 makes OBJ_txt2obj accept dotted numbers only, not names. Once pushed, the
            // object belongs to list and is freed with it.
            ASN1_OBJECT* oid = OBJ_txt2obj(usage->rgpszUsageIdentifier[i], 1);
            if (!oid) {
                sk_ASN1_OBJECT_pop_free(list, ASN1_OBJECT_free);
                Fail(E_INVALIDARG);
            }
            sk_ASN1_OBJECT_push(list, oid);
        }
        // Given a null pointer, the encoder allocates the output itself, so OPENSSL_free has to
        // release it.
        unsigned char* der = nullptr;
        int length = i2d_EXTENDED_KEY_USAGE(list, &der);
        sk_ASN1_OBJECT_pop_free(list, ASN1_OBJECT_free);
        if (length < 0)
            Fail(ERROR_NOT_ENOUGH_MEMORY);
        // Copied so that der is freed before CopyOut, which throws when the caller's buffer is too
        // small.
        scu::Blob bytes(der, der + length);
        OPENSSL_free(der);
        return CopyOut(bytes.data(), static_cast<DWORD>(bytes.size()), encoded, encodedLength);
    });
}

BOOL CryptDecodeObjectEx(DWORD /*encodingType*/, LPCSTR structType, const BYTE* encoded, DWORD encodedLength,
                         DWORD flags, void* /*decodePara*/, void* structInfo, DWORD* structLength)
{
    return GuardedBool([&] {
        if (!encoded)
            Fail(E_INVALIDARG);
        if (IsType(structType, X509_ENHANCED_KEY_USAGE, szOID_ENHANCED_KEY_USAGE))
            return EmitUsages(DecodeUsages(encoded, encodedLength), flags, structInfo, structLength);
        if (IsType(structType, X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2)) {
            auto* decoded = DecodeWhole<BASIC_CONSTRAINTS>(d2i_BASIC_CONSTRAINTS, encoded, encodedLength);
            // The second field tells whether a path length is present; a 0 in the third is a limit
            // only when it is set. The values are copied so that decoded can be freed before Emit,
            // which may throw.
            CERT_BASIC_CONSTRAINTS2_INFO info{decoded->ca ? TRUE : FALSE, decoded->pathlen ? TRUE : FALSE,
                                              decoded->pathlen
                                                  ? static_cast<DWORD>(ASN1_INTEGER_get(decoded->pathlen))
                                                  : 0};
            BASIC_CONSTRAINTS_free(decoded);
            return Emit(sizeof info, flags, structInfo, structLength,
                        [&](BYTE* out) { std::memcpy(out, &info, sizeof info); });
        }
        if (IsType(structType, X509_KEY_USAGE, szOID_KEY_USAGE)) {
            scu::Blob bits = DecodeKeyUsage(encoded, encodedLength);
            Layout layout(sizeof(CRYPT_BIT_STRING_BLOB));
            std::size_t at = layout.Reserve(bits.size());
            return Emit(layout.Size(), flags, structInfo, structLength, [&](BYTE* base) {
                std::memcpy(base + at, bits.data(), bits.size());
                *reinterpret_cast<CRYPT_BIT_STRING_BLOB*>(base) = {static_cast<DWORD>(bits.size()), base + at, 0};
            });
        }
        Fail(ERROR_FILE_NOT_FOUND);
    });
}

PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, const void* key, DWORD groupId)
{
    // Built once, on the first call, and not changed afterwards, so the pointers handed out stay
    // valid. They belong to the table, and callers must not free them.
    static const std::vector<CRYPT_OID_INFO> table = [] {
        std::vector<CRYPT_OID_INFO> infos;
        for (const auto& entry : kUsageNames)
            infos.push_back({sizeof(CRYPT_OID_INFO), entry.oid, entry.name, CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, {}});
        return infos;
    }();
    if (keyType != CRYPT_OID_INFO_OID_KEY || !key)
        return nullptr;
    for (const auto& info : table)
        if ((groupId == 0 || groupId == info.dwGroupId) && std::strcmp(info.pszOID, static_cast<LPCSTR>(key)) == 0)
            return &info;
    return nullptr;
}

// Releases the blocks that Emit allocated with calloc. Null is accepted, as free ignores it.
void* LocalFree(void* memory)
{
    std::free(memory);
    return nullptr;
}
