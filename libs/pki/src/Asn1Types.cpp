/*
 * Gives generic ASN.1 values typed views that check the form and tag on construction and then
 * translate between content octets and C++ values. Constructors that take a CAsn1Value copy it, so
 * changing a view does not change its source. An element of a non-universal class is accepted by
 * form alone, since an implicit tag hides its type; some views then restore their universal tag
 * and others keep the tag they were given. Setters replace the content octets as a whole, and the
 * integer and bit string setters first reduce them to their shortest form.
 */
#include "pki/Asn1Types.h"

#include "Asn1Codec.h"
#include "TagClass.h"
#include "pki/Errors.h"
#include "scu/Strings.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace pki {
namespace {

// The value itself when it may be viewed as a type of the form and tag numbers given.
const CAsn1Value& Viewable(const CAsn1Value& value, bool constructed,
                           std::initializer_list<std::uint32_t> tagNumbers)
{
    // The form is checked for every class, because implicit tagging replaces the tag but keeps the
    // primitive or constructed form.
    if (value.IsConstructed() != constructed)
        throw Exception(ccTypeMismatch);
    if (value.TagClass() == kUniversal &&
        std::find(tagNumbers.begin(), tagNumbers.end(), value.TagNumber()) == tagNumbers.end())
        throw Exception(ccTypeMismatch);
    return value;
}

// Leaves a universal tag as it is, so an ENUMERATED (10) viewed as CAsn1Integer keeps its number.
void RetagOtherClass(CAsn1Value& value, std::uint32_t tagNumber)
{
    if (value.TagClass() != kUniversal)
        value.SetTag(kUniversal, tagNumber);
}

scu::SecureBytes AsBytes(std::string_view text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace

CAsn1Boolean::CAsn1Boolean(const CAsn1Value& value) : CAsn1Value(Viewable(value, false, {1}))
{
    // A decoded BOOLEAN has exactly one content octet; Value() then reads any non-zero octet as
    // true, while SetValue writes 0xFF as DER requires.
    if (Content().size() != 1)
        throw Exception(ccTypeMismatch);
}

CAsn1Boolean::CAsn1Boolean(bool value) : CAsn1Value(kUniversal, false, 1) { SetValue(value); }

bool CAsn1Boolean::Value() const
{
    const scu::SecureBytes contents = Content();
    if (contents.empty())
        throw Exception(ccEmptyValue);
    return contents[0] != 0;
}

void CAsn1Boolean::SetValue(bool value) { SetContent({static_cast<unsigned char>(value ? 0xFF : 0x00)}); }

// Tag 10 is accepted beside 2 because ENUMERATED shares the INTEGER contents, and CAsn1Enumerated
// builds on this constructor.
CAsn1Integer::CAsn1Integer(const CAsn1Value& value) : CAsn1Value(Viewable(value, false, {2, 10}))
{
    if (Content().empty())
        throw Exception(ccTypeMismatch);
    RetagOtherClass(*this, 2);
}

CAsn1Integer::CAsn1Integer(int value) : CAsn1Value(kUniversal, false, 2) { SetInt(value); }

scu::SecureBytes CAsn1Integer::Bytes() const
{
    scu::SecureBytes contents = Content();
    if (contents.empty())
        throw Exception(ccEmptyValue);
    return contents;
}

// Drops the single zero octet that keeps a positive number from reading as negative: 00 80 becomes
// 80. A lone 00 is the number zero and stays.
scu::SecureBytes CAsn1Integer::UnsignedBytes() const
{
    const scu::SecureBytes bytes = Bytes();
    if (bytes.size() >= 2 && bytes[0] == 0x00)
        return bytes.substr(1);
    return bytes;
}

int CAsn1Integer::ToInt() const
{
    const scu::SecureBytes bytes = Bytes();
    if (bytes.size() > 4)
        throw Exception(ccValueTooLarge);
    // Starting from all ones for a negative number extends its sign through the shifts: FF 7F
    // gives 0xFFFFFF7F, which is -129. Working unsigned keeps the left shifts well defined.
    std::uint32_t value = (bytes[0] & 0x80) ? 0xFFFFFFFF : 0;
    for (unsigned char byte : bytes)
        value = value << 8 | byte;
    return static_cast<int>(value);
}

// Takes big-endian two's complement and stores the shortest form that keeps the sign. Empty input
// is refused, since an INTEGER needs at least one octet.
void CAsn1Integer::SetBytes(const scu::SecureBytes& bytes)
{
    if (bytes.empty())
        throw Exception(ccInvalidParameter);
    std::size_t skip = 0;
    const unsigned char sign = bytes[0];
    if (sign == 0x00 || sign == 0xFF) {
        // A leading octet is redundant only when the next octet's top bit repeats the sign. 00 00
        // 00 80 shrinks to 00 80 and stops there, because 80 alone would mean -128. The bound on
        // skip keeps the last octet, so zero stays 00 and FF FF becomes FF.
        while (skip + 1 < bytes.size() && bytes[skip] == sign &&
               (bytes[skip + 1] & 0x80) == (sign & 0x80))
            ++skip;
    }
    SetContent(bytes.substr(skip));
}

void CAsn1Integer::SetUnsignedBytes(const scu::SecureBytes& bytes)
{
    // With the top bit clear the octets already read as non-negative. Empty input also goes this
    // way, so that SetBytes rejects it.
    if (bytes.empty() || (bytes[0] & 0x80) == 0)
        return SetBytes(bytes);
    // The added zero octet makes the number positive: 80 is stored as 00 80, not as -128.
    scu::SecureBytes positive{0x00};
    positive += bytes;
    SetBytes(positive);
}

void CAsn1Integer::SetInt(int value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    SetBytes({static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
              static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)});
}

CAsn1Enumerated::CAsn1Enumerated(const CAsn1Value& value) : CAsn1Integer(value)
{
    // The base constructor accepts tags 2 and 10 and turns other classes into 2, so the ENUMERATED
    // tag is set last.
    SetTag(kUniversal, 10);
}

CAsn1Enumerated::CAsn1Enumerated(int value) : CAsn1Integer(value) { SetTag(kUniversal, 10); }

CAsn1BitString::CAsn1BitString(const CAsn1Value& value) : CAsn1Value(Viewable(value, false, {3}))
{
    // The first content octet counts the unused low bits of the last octet, so it must exist and
    // be at most 7.
    const scu::SecureBytes contents = Content();
    if (contents.empty() || contents[0] >= 8)
        throw Exception(ccTypeMismatch);
    SetTag(kUniversal, 3);
}

// The lone zero octet is an empty bit string; without it Bits() would throw ccEmptyValue.
CAsn1BitString::CAsn1BitString() : CAsn1Value(kUniversal, false, 3) { SetContent({0x00}); }

scu::SecureBytes CAsn1BitString::Bits() const
{
    const scu::SecureBytes contents = Content();
    if (contents.empty())
        throw Exception(ccEmptyValue);
    return contents.substr(1);
}

// Bit 0 is the top bit of the first octet, so bit 9 is mask 0x40 in the second. Bits past the end
// read as false, which matches SetBits trimming trailing zeros.
bool CAsn1BitString::Bit(int n) const
{
    if (n < 0)
        throw Exception(ccInvalidParameter);
    const scu::SecureBytes data = Bits();
    const auto index = static_cast<std::size_t>(n / 8);
    return index < data.size() && (data[index] & (0x80 >> (n % 8))) != 0;
}

void CAsn1BitString::SetBit(int n, bool value)
{
    if (n < 0)
        throw Exception(ccInvalidParameter);
    scu::SecureBytes data = Bits();
    const auto index = static_cast<std::size_t>(n / 8);
    const auto mask = static_cast<unsigned char>(0x80 >> (n % 8));
    if (index >= data.size()) {
        // A bit past the end is already clear, so there is nothing to store.
        if (!value)
            return;
        data.resize(index + 1, 0x00);
    }
    data[index] = static_cast<unsigned char>(value ? data[index] | mask : data[index] & ~mask);
    SetBits(data);
}

// Stores the bits without trailing zero bits, as DER wants for named bit lists. A0 00 drops the
// zero octet, and A0 has its lowest set bit at position 5, so the contents become 05 A0. All-zero
// or empty data gives the single octet 00.
void CAsn1BitString::SetBits(const scu::SecureBytes& data)
{
    std::size_t used = data.size();
    while (used > 0 && data[used - 1] == 0x00)
        --used;
    unsigned char unused = 0;
    // Ends within the octet, because the trimming above left a last octet that is not zero.
    if (used > 0)
        while ((data[used - 1] & (1 << unused)) == 0)
            ++unused;
    scu::SecureBytes contents{unused};
    contents.append(data.data(), used);
    SetContent(contents);
}

CAsn1OctetString::CAsn1OctetString(const CAsn1Value& value)
    : CAsn1Value(Viewable(value, false, {4}))
{
}

CAsn1OctetString::CAsn1OctetString(const scu::SecureBytes& bytes) : CAsn1Value(kUniversal, false, 4)
{
    SetContent(bytes);
}

CAsn1ObjectIdentifier::CAsn1ObjectIdentifier(const CAsn1Value& value)
    : CAsn1Value(Viewable(value, false, {6}))
{
    SetTag(kUniversal, 6);
}

CAsn1ObjectIdentifier::CAsn1ObjectIdentifier(const std::string& text)
    : CAsn1Value(kUniversal, false, 6)
{
    SetText(text);
}

std::string CAsn1ObjectIdentifier::Text() const
{
    const scu::SecureBytes contents = Content();
    return codec::OidText(contents.data(), contents.size());
}

void CAsn1ObjectIdentifier::SetText(const std::string& text)
{
    const scu::Blob contents = codec::OidContents(text);
    SetContent(scu::SecureBytes(contents.data(), contents.size()));
}

CAsn1Utf8String::CAsn1Utf8String(const CAsn1Value& value) : CAsn1Value(Viewable(value, false, {12}))
{
}

CAsn1PrintableString::CAsn1PrintableString(const CAsn1Value& value)
    : CAsn1Value(Viewable(value, false, {19}))
{
}

CAsn1PrintableString::CAsn1PrintableString(const scu::SecureBytes& bytes)
    : CAsn1Value(kUniversal, false, 19)
{
    SetContent(bytes);
}

CAsn1IA5String::CAsn1IA5String(const scu::SecureBytes& bytes) : CAsn1Value(kUniversal, false, 22)
{
    SetContent(bytes);
}

CAsn1Time::CAsn1Time(const CAsn1Value& value) : CAsn1Value(Viewable(value, false, {23, 24})) {}

CAsn1Time::CAsn1Time(std::uint32_t tagNumber, const std::string& text)
    : CAsn1Value(kUniversal, false, tagNumber)
{
    // The tag number has to be right before SetText, which hands it to the codec.
    if (tagNumber != 23 && tagNumber != 24)
        throw Exception(ccInvalidParameter);
    SetText(text);
}

// Tag number 0 is a placeholder until SetText takes over the number the codec returns.
CAsn1Time::CAsn1Time() : CAsn1Value(kUniversal, false, 0) {}

std::string CAsn1Time::Text() const { return codec::TimeText(TagNumber(), scu::AsText(Content())); }

void CAsn1Time::SetText(const std::string& text)
{
    // The codec returns the tag number together with the contents, and both are stored so that
    // Text() decodes with the matching tag.
    const codec::TimeEncoding time = codec::TimeContents(TagNumber(), text);
    SetTag(TagClass(), time.tagNumber);
    SetContent(AsBytes(time.contents));
}

CAsn1GeneralizedTime::CAsn1GeneralizedTime(const CAsn1Value& value)
    : CAsn1Value(Viewable(value, false, {24}))
{
    RetagOtherClass(*this, 24);
}

CAsn1GeneralizedTime::CAsn1GeneralizedTime(const std::string& text)
    : CAsn1Value(kUniversal, false, 24)
{
    SetText(text);
}

std::string CAsn1GeneralizedTime::Text() const { return codec::TimeText(24, scu::AsText(Content())); }

void CAsn1GeneralizedTime::SetText(const std::string& text)
{
    // Expects the 14 characters of YYYYMMDDHHMMSS and adds the Z for UTC itself, so text that
    // already ends in Z is refused with 15.
    if (text.size() != 14)
        throw Exception(ccInvalidParameter);
    SetContent(AsBytes(text + 'Z'));
}

CAsn1SequenceOf::CAsn1SequenceOf(const CAsn1Value& value) : CAsn1Value(Viewable(value, true, {16}))
{
    SetTag(kUniversal, 16);
}

CAsn1SequenceOf::CAsn1SequenceOf() : CAsn1Value(kUniversal, true, 16) {}

CAsn1SetOf::CAsn1SetOf(const CAsn1Value& value) : CAsn1Value(Viewable(value, true, {17}))
{
    SetTag(kUniversal, 17);
}

CAsn1SetOf::CAsn1SetOf() : CAsn1Value(kUniversal, true, 17) {}

// Inner() is called only for its checks, so a value that is not a wrapper around exactly one
// element fails here and not at first use.
CAsn1Explicit::CAsn1Explicit(const CAsn1Value& value) : CAsn1Value(value) { Inner(); }

CAsn1Explicit::CAsn1Explicit(int tagClass, std::uint32_t tagNumber, const CAsn1Value& inner)
    : CAsn1Value(tagClass, true, tagNumber)
{
    AppendElement(inner);
}

// The reference points to this object's own child, so it must not be used after the wrapper is
// gone or its elements are cleared.
const CAsn1Value& CAsn1Explicit::Inner() const
{
    if (!IsConstructed())
        throw Exception(ccTypeMismatch);
    const std::vector<const CAsn1Value*> elements = Elements();
    if (elements.size() != 1)
        throw Exception(ccTypeMismatch);
    return *elements.front();
}

} // namespace pki
