/*
 * Takes an X.509 certificate apart once and answers questions from the stored pieces. The
 * constructor checks the outer shape, copies the fields by position and works out the CA and
 * self-issued flags last, because they need the extensions and both names. The other answers are
 * decoded from those pieces at each call, so a malformed validity, key or key usage shows up only
 * when it is asked for. The signature is not verified here. Pointers from Extensions lead into
 * m_extensions and must not outlive the certificate.
 */
#include "pki/X509Certificate.h"

#include "pki/Errors.h"

#include <algorithm>

namespace pki {
namespace {

constexpr int kContextSpecific = 2;

// Arcs are separated by spaces, the form in which CAsn1Object takes and returns identifiers.
const char kBasicConstraints[] = "2 5 29 19";
const char kExtendedKeyUsage[] = "2 5 29 37";
const char kKeyUsage[] = "2 5 29 15";
const char kCommonName[] = "2 5 4 3";
const char kOrganizationName[] = "2 5 4 10";

// The children of a part of the certificate, which must be constructed.
std::vector<const CAsn1Object*> PartsOf(const CAsn1Object& object)
{
    if (!object.IsConstructed())
        throw Exception(ccBadCertificate);
    return object.Children();
}

bool IsContextTag(const CAsn1Object& object, std::uint32_t number)
{
    return object.TagClass() == kContextSpecific && object.TagNumber() == number;
}

// extnValue: the last element of an Extension, after the OID and the optional critical
// flag; null for an Extension of any other size.
const CAsn1Object* ValueOf(const CAsn1Object& extension)
{
    const std::vector<const CAsn1Object*> parts = extension.Children();
    return parts.size() == 2 || parts.size() == 3 ? parts.back() : nullptr;
}

// The extnValue of the only extension found, or null when there is not exactly one.
const CAsn1Object* OnlyValue(const std::vector<const CAsn1Object*>& extensions)
{
    // A repeated extension is treated like a missing one, since neither copy can be preferred.
    return extensions.size() == 1 ? ValueOf(*extensions[0]) : nullptr;
}

// The value inside an extnValue OCTET STRING.
CAsn1Object Decoded(const CAsn1Object& extensionValue) { return CAsn1Object(extensionValue.Contents()); }

// The cA field of BasicConstraints: a first element of tag number 1 and one byte.
bool CaFlagOf(const std::vector<const CAsn1Object*>& basicConstraints)
{
    const CAsn1Object* value = OnlyValue(basicConstraints);
    if (!value)
        return false;
    // Kept in a named object because the child pointers used below lead into it.
    const CAsn1Object constraints = Decoded(*value);
    // An empty SEQUENCE is valid and means that cA has its default, false.
    if (!constraints.IsConstructed() || constraints.Children().empty())
        return false;
    const CAsn1Object& cA = *constraints.Children().front();
    const scu::Blob flag = cA.Contents();
    // The tag test matters when cA is left out and a path length comes first: that is an INTEGER,
    // tag 2, and yields false.
    return cA.TagNumber() == 1 && flag.size() == 1 && flag[0] != 0x00;
}

// 00 C1 05 becomes C1 05. When all bytes are zero the search returns npos, erase takes everything
// and the result is empty.
scu::Blob WithoutLeadingZeros(scu::Blob number)
{
    number.erase(0, number.find_first_not_of(static_cast<unsigned char>(0)));
    return number;
}

void AppendUtf8(std::string& text, std::uint32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
        return;
    }
    if (c > 0x7FFFFFFF)
        return;
    // Indexed by the number of bytes that follow the lead byte. For 20AC two follow: E0 | 2 gives
    // E2, then the lower six-bit groups give 82 and AC.
    static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const int following = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
    text += static_cast<char>(kLead[following] | (c >> (6 * following)));
    for (int shift = 6 * (following - 1); shift >= 0; shift -= 6)
        text += static_cast<char>(0x80 | ((c >> shift) & 0x3F));
}

// The contents of a name value, BMPString (two bytes a character) and the four-byte
// string types converted to UTF-8 with a 00 byte after them.
std::string Utf8Text(const CAsn1Object& value)
{
    const scu::Blob contents = value.Contents();
    const std::uint32_t tag = value.TagNumber();
    const std::size_t width = tag == 30 ? 2 : (tag == 28 || tag == 29) ? 4 : 0;
    // Other types are returned byte for byte, with no conversion and no 00 added.
    if (width == 0)
        return scu::AsString(contents);
    std::string text;
    // Bytes at the end that do not fill a whole character are ignored.
    for (std::size_t i = 0; i + width <= contents.size(); i += width) {
        std::uint32_t c = 0;
        for (std::size_t k = 0; k < width; ++k)
            c = c << 8 | contents[i + k];
        AppendUtf8(text, c);
    }
    // Counts in the string's size: the contents 00 41 give two bytes, 41 00, so a comparison with
    // plain "A" fails.
    text += '\0';
    return text;
}

template <class Convert>
std::vector<std::string> NameValues(const CAsn1Object& name, const char* oidText, Convert convert)
{
    std::vector<const CAsn1Object*> values;
    name.FindOidValues(oidText, values);
    std::vector<std::string> texts;
    for (const CAsn1Object* value : values)
        texts.push_back(convert(*value));
    return texts;
}

std::string ContentsText(const CAsn1Object& value) { return scu::AsString(value.Contents()); }

} // namespace

CX509Certificate::CX509Certificate(const scu::Blob& der) : m_certificate(der)
{
    // Encoding the parsed tree again shows how many bytes it covers, so bytes left over after the
    // certificate are refused.
    if (m_certificate.Encode().size() != der.size())
        throw Exception(ccBadCertificate);
    const std::vector<const CAsn1Object*> certificate = PartsOf(m_certificate);
    if (certificate.size() != 3)
        throw Exception(ccBadCertificate);
    const std::vector<const CAsn1Object*> tbs = PartsOf(*certificate[0]);
    if (tbs.empty())
        throw Exception(ccBadCertificate);
    // The version is optional and carries context tag 0. Without it the other fields move up by
    // one, so v is the index of the serial number; with it at least seven elements are needed.
    const std::size_t v = IsContextTag(*tbs[0], 0) ? 1 : 0;
    if (tbs.size() < v + 6)
        throw Exception(ccBadCertificate);
    m_serialNumber = *tbs[v];
    // Index v + 1, the signature algorithm, is passed over.
    m_issuer = *tbs[v + 2];
    m_validity = *tbs[v + 3];
    m_subject = *tbs[v + 4];
    m_subjectPublicKeyInfo = *tbs[v + 5];
    // The optional unique identifiers, tags 1 and 2, can stand before the extensions, so these are
    // found by tag and not by position.
    for (std::size_t i = v + 6; i < tbs.size(); ++i) {
        if (IsContextTag(*tbs[i], 3)) {
            m_extensions = *tbs[i];
            break;
        }
    }

    // Must follow the loop above. Without extensions the search finds nothing and the flag is
    // false.
    m_isCA = CaFlagOf(Extensions(kBasicConstraints));
    // Compares encodings byte for byte, so the same name in another string type counts as
    // different. Equal names do not prove that the certificate signed itself.
    m_isSelfIssued = m_issuer.Encode() == m_subject.Encode();
}

std::string CX509Certificate::NotBefore() const { return ValidityTime(0); }

std::string CX509Certificate::NotAfter() const { return ValidityTime(1); }

std::string CX509Certificate::ValidityTime(std::size_t index) const
{
    const std::vector<const CAsn1Object*> times = PartsOf(m_validity);
    if (times.size() != 2)
        throw Exception(ccBadCertificate);
    return times[index]->TimeText();
}

std::pair<scu::Blob, scu::Blob> CX509Certificate::RsaNumbers() const
{
    const std::vector<const CAsn1Object*> info = PartsOf(m_subjectPublicKeyInfo);
    if (info.size() != 2)
        throw Exception(ccBadCertificate);
    // The first byte of a BIT STRING counts the unused bits at its end; a key fills whole bytes,
    // so it must be 0.
    const scu::Blob bits = info[1]->Contents();
    if (bits.empty() || bits[0] != 0x00)
        throw Exception(ccBadCertificate);
    CAsn1Object key;
    try {
        key = CAsn1Object(bits.substr(1));
    } catch (const Exception&) {
        throw Exception(ccBadCertificate);  // no RSAPublicKey, an EC point say
    }
    const std::vector<const CAsn1Object*> numbers = PartsOf(key);
    if (numbers.size() != 2)
        throw Exception(ccBadCertificate);
    // INTEGER contents as encoded, with the 00 that keeps a number positive when its top bit is
    // set. Modulus and PublicExponent strip it.
    return {numbers[0]->Contents(), numbers[1]->Contents()};
}

scu::Blob CX509Certificate::RawModulus() const { return RsaNumbers().first; }

scu::Blob CX509Certificate::RawPublicExponent() const { return RsaNumbers().second; }

scu::Blob CX509Certificate::Modulus() const { return WithoutLeadingZeros(RawModulus()); }

scu::Blob CX509Certificate::PublicExponent() const
{
    return WithoutLeadingZeros(RawPublicExponent());
}

bool CX509Certificate::HasExtendedKeyUsage(const std::string& oidText) const
{
    try {
        const CAsn1Object* value = OnlyValue(Extensions(kExtendedKeyUsage));
        if (!value)
            return false;
        std::vector<const CAsn1Object*> holders;
        // The holders point into a temporary tree that is gone after this statement, so only their
        // presence may be tested, never what they point to.
        Decoded(*value).FindOidHolders(oidText, holders);
        return !holders.empty();
    } catch (const Exception&) {
        // An extension that cannot be decoded counts as not granting the usage.
        return false;
    }
}

std::uint32_t CX509Certificate::KeyUsage() const
{
    const std::vector<const CAsn1Object*> usages = Extensions(kKeyUsage);
    // Unlike HasExtendedKeyUsage this tells failures apart: no extension or several give
    // ccExtensionMissing, a malformed one ccBadCertificate.
    if (usages.size() != 1)
        throw Exception(ccExtensionMissing);
    const CAsn1Object* value = ValueOf(*usages[0]);
    if (!value)
        throw Exception(ccBadCertificate);
    const CAsn1Object bitString = Decoded(*value);
    const scu::Blob bits = bitString.Contents();
    if (bitString.IsConstructed() || bits.empty() || bits[0] > 7)
        throw Exception(ccBadCertificate);
    // At most four bytes fit the result. A string with only the count byte gives 0.
    const std::size_t used = std::min<std::size_t>(bits.size() - 1, 4);
    std::uint32_t usage = 0;
    for (std::size_t i = 0; i < used; ++i) {
        unsigned char byte = bits[1 + i];
        // Clears the unused bits, but only in the string's real last byte. Contents 05 A0 mask A0
        // with E0 and give A0000000: first bit of the string on top, here digitalSignature and
        // keyEncipherment.
        if (i + 1 == used && bits.size() - 1 <= 4)
            byte &= static_cast<unsigned char>(0xFF << bits[0]);
        usage |= static_cast<std::uint32_t>(byte) << (24 - 8 * i);
    }
    return usage;
}

std::vector<std::string> CX509Certificate::CommonNames() const
{
    return NameValues(m_subject, kCommonName, ContentsText);
}

std::vector<std::string> CX509Certificate::CommonNamesUtf8() const
{
    return NameValues(m_subject, kCommonName, Utf8Text);
}

std::vector<std::string> CX509Certificate::IssuerOrganizationNames() const
{
    return NameValues(m_issuer, kOrganizationName, Utf8Text);
}

std::vector<const CAsn1Object*> CX509Certificate::Extensions(const std::string& oidText) const
{
    std::vector<const CAsn1Object*> extensions;
    m_extensions.FindOidHolders(oidText, extensions);
    return extensions;
}

} // namespace pki
