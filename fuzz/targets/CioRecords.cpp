// The ISO 7816-15 CIO types: every schema view, and every attribute value
// decoded from its DER and encoded again. The first byte picks the type.
#include "../Fuzz.h"

#include "iso/AccessControl.h"
#include "iso/CioSchema.h"
#include "iso/CioValues.h"
#include "iso/Path.h"

#include <functional>
#include <iterator>

namespace {

using Decoder = std::function<void(const scu::SecureBytes&)>;

// Builds a decoder without state of its own: the DER is wrapped in a generic CAsn1Value, seen
// through View and encoded again. The encoding is dropped, since the run matters and not its
// output.
template <class View>
Decoder ViewOf()
{
    return [](const scu::SecureBytes& der) { View(pki::CAsn1Value(der)).Encode(); };
}

// Unlike ViewOf, hands the bytes straight to the constructor of Value, with no CAsn1Value built
// here first.
template <class Value>
Decoder ValueOf()
{
    return [](const scu::SecureBytes& der) { Value(der).Encode(); };
}

// Walks the condition as a tree, calling just the accessor that fits each kind. Not, And and Or
// recurse into their members; any other kind is a leaf and ends the descent.
void ReadCondition(const iso::CSecurityCondition& condition)
{
    switch (condition.Kind()) {
    case iso::SecurityCondition::kNot:
        ReadCondition(condition.Not());
        break;
    case iso::SecurityCondition::kAnd:
        for (const auto& member : condition.And())
            ReadCondition(member);
        break;
    case iso::SecurityCondition::kOr:
        for (const auto& member : condition.Or())
            ReadCondition(member);
        break;
    default:
        break;
    }
}

// The position in this table is what the first input byte selects, so inserting, removing or
// reordering rows makes saved inputs reach other types. Even a row added at the end changes the
// modulus.
const Decoder kDecoders[] = {
    ViewOf<iso::CAsn1CIO>(),
    ViewOf<iso::CAsn1CommonObjectAttributes>(),
    ViewOf<iso::CAsn1AccessControlRule>(),
    ViewOf<iso::CAsn1AuthReference>(),
    ViewOf<iso::CAsn1CommonKeyAttributes>(),
    ViewOf<iso::CAsn1CommonPrivateKeyAttributes>(),
    ViewOf<iso::CAsn1CommonPublicKeyAttributes>(),
    ViewOf<iso::CAsn1PrivateRSAKeyAttributes>(),
    ViewOf<iso::CAsn1PublicRSAKeyAttributes>(),
    ViewOf<iso::CAsn1PublicDHKeyAttributes>(),
    ViewOf<iso::CAsn1CommonCertificateAttributes>(),
    ViewOf<iso::CAsn1Validity>(),
    ViewOf<iso::CAsn1X509CertificateAttributes>(),
    ViewOf<iso::CAsn1CommonAuthenticationObjectAttributes>(),
    ViewOf<iso::CAsn1PasswordAttributes>(),
    ViewOf<iso::CAsn1CredentialIdentifier>(),
    ViewOf<iso::CAsn1Usage>(),
    ViewOf<iso::CAsn1KeyInfo>(),
    ViewOf<iso::CAsn1DomainParameters>(),
    ViewOf<iso::CAsn1ValidationParms>(),
    ViewOf<iso::CAsn1RSAPublicKey>(),
    ValueOf<iso::CUsage>(),
    ValueOf<iso::CCredentialIdentifier>(),
    ValueOf<iso::CObjectValue>(),
    ValueOf<iso::CKeyInfo>(),
    ValueOf<iso::CDomainParameters>(),
    ValueOf<iso::CRSAPublicKey>(),
    ValueOf<iso::CAuthReference>(),
    ValueOf<iso::CAccessControlRule>(),
    ValueOf<iso::CommonObjectAttributes>(),
    ValueOf<iso::CPath>(),
    [](const scu::SecureBytes& der) {
        // Not a plain ValueOf, because the nested conditions are to be read through their
        // accessors between decoding and encoding.
        iso::CSecurityCondition condition(der);
        ReadCondition(condition);
        condition.Encode();
    },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is no type to pick, and size - 1 would wrap around.
    if (size == 0)
        return 0;
    // With 32 rows, byte 33 gives 33 % 32 = 1, the view of CAsn1CommonObjectAttributes, and byte
    // 31 gives the security condition in the last row.
    const Decoder& decode = kDecoders[data[0] % std::size(kDecoders)];
    fuzz::Refusable([&] { decode(fuzz::AsSecure(data + 1, size - 1)); });
    return 0;
}
