// X.509 certificates: the decoding and every field the middleware reads.
#include "../Fuzz.h"

#include "pki/X509Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Declared outside the lambda so that the certificate outlives it, and stays null when the
    // constructor throws.
    std::unique_ptr<pki::CX509Certificate> certificate;
    fuzz::Refusable([&] { certificate = std::make_unique<pki::CX509Certificate>(fuzz::AsBlob(data, size)); });
    if (!certificate)
        return 0;
    const pki::CX509Certificate& c = *certificate;
    // Each field has a Refusable call of its own, so a refusal in one does not keep the later ones
    // from being read.
    fuzz::Refusable([&] { c.SerialNumber(); });
    fuzz::Refusable([&] { c.Issuer(); });
    fuzz::Refusable([&] { c.Subject(); });
    fuzz::Refusable([&] { c.NotBefore(); });
    fuzz::Refusable([&] { c.NotAfter(); });
    fuzz::Refusable([&] { c.RawModulus(); });
    fuzz::Refusable([&] { c.RawPublicExponent(); });
    fuzz::Refusable([&] { c.Modulus(); });
    fuzz::Refusable([&] { c.PublicExponent(); });
    fuzz::Refusable([&] { c.HasExtendedKeyUsage("1 3 6 1 5 5 7 3 2"); });
    fuzz::Refusable([&] { c.KeyUsage(); });
    fuzz::Refusable([&] { c.CommonNames(); });
    fuzz::Refusable([&] { c.CommonNamesUtf8(); });
    fuzz::Refusable([&] { c.IssuerOrganizationNames(); });
    // These two stand outside Refusable: an exception from either would leave the target and count
    // as a crash.
    c.IsCA();
    c.IsSelfIssued();
    return 0;
}
