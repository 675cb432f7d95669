// The ASN.1 decoder: both trees, every typed view of every node, and the
// re-encoding of a changed tree.
#include "../Fuzz.h"

#include "pki/Asn1Object.h"
#include "pki/Asn1Types.h"
#include "pki/Asn1Value.h"

namespace {

// The typed view of a universal tag; values of other classes are tried as
// every type (an IMPLICIT tag passes whatever its number).
void ReadViews(const pki::CAsn1Value& value)
{
    const bool universal = value.TagClass() == 0;
    auto is = [&](std::uint32_t number) { return !universal || value.TagNumber() == number; };
    if (is(1))
        fuzz::Refusable([&] { pki::CAsn1Boolean(value).Value(); });
    if (is(2))
        fuzz::Refusable([&] {
            pki::CAsn1Integer integer(value);
            integer.UnsignedBytes();
            integer.ToInt();
        });
    if (is(10))
        fuzz::Refusable([&] { pki::CAsn1Enumerated(value).ToInt(); });
    if (is(3))
        fuzz::Refusable([&] {
            pki::CAsn1BitString bits(value);
            bits.Bits();
            for (int n = 0; n < 40; ++n)
                bits.Bit(n);
        });
    if (is(4))
        fuzz::Refusable([&] { pki::CAsn1OctetString(value).Bytes(); });
    if (is(6))
        fuzz::Refusable([&] { pki::CAsn1ObjectIdentifier(value).Text(); });
    if (is(12))
        fuzz::Refusable([&] { pki::CAsn1Utf8String{value}; });
    if (is(19))
        fuzz::Refusable([&] { pki::CAsn1PrintableString{value}; });
    if (is(23) || is(24))
        fuzz::Refusable([&] { pki::CAsn1Time(value).Text(); });
    if (is(24))
        fuzz::Refusable([&] { pki::CAsn1GeneralizedTime(value).Text(); });
    if (universal || !value.IsConstructed())
        return;
    // Views of constructed values copy the whole subtree: only where the tag asks.
    fuzz::Refusable([&] { pki::CAsn1Explicit(value).Inner().Encode(); });
}

void ReadConstructedViews(const pki::CAsn1Value& value)
{
    if (value.TagClass() != 0 || !value.IsConstructed())
        return;
    if (value.TagNumber() == 16)
        fuzz::Refusable([&] { pki::CAsn1SequenceOf{value}; });
    if (value.TagNumber() == 17)
        fuzz::Refusable([&] { pki::CAsn1SetOf{value}; });
}

void Walk(const pki::CAsn1Value& value)
{
    value.Content();
    ReadViews(value);
    ReadConstructedViews(value);
    if (value.IsConstructed())
        for (const pki::CAsn1Value* element : value.Elements())
            Walk(*element);
}

void Walk(const pki::CAsn1Object& object)
{
    object.Contents();
    fuzz::Refusable([&] { object.OidText(); });
    fuzz::Refusable([&] { object.TimeText(); });
    if (object.IsConstructed())
        for (const pki::CAsn1Object* child : object.Children())
            Walk(*child);
}

// The last primitive value inside, or null.
pki::CAsn1Value* LastLeaf(pki::CAsn1Value& value)
{
    if (!value.IsConstructed())
        return &value;
    std::vector<pki::CAsn1Value*> elements = value.Elements();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        if (pki::CAsn1Value* leaf = LastLeaf(**it))
            return leaf;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Refusable([&] {
        pki::CAsn1Value value(fuzz::AsSecure(data, size));
        Walk(value);
        value.Encode();
        // A change re-encodes the path to it in DER.
        if (pki::CAsn1Value* leaf = LastLeaf(value)) {
            leaf->SetContent(scu::SecureBytes{1, 2, 3});
            Walk(pki::CAsn1Value(value.Encode()));
        }
    });
    fuzz::Refusable([&] {
        pki::CAsn1Object object(fuzz::AsBlob(data, size));
        Walk(object);
        object.Encode();
        std::vector<const pki::CAsn1Object*> holders;
        object.FindOidHolders("1 2 840 113549 1 1 1", holders);
    });
    return 0;
}
