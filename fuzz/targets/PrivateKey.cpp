// Software RSA private keys: PKCS #8 PrivateKeyInfo and the PKCS #1 key in
// it, or a PKCS #1 key alone (first byte odd).
#include "../Fuzz.h"

#include "pki/PrivateKeyInfo.h"

namespace {

void ReadRsaKey(const scu::SecureBytes& der)
{
    pki::CRSAPrivateKey key(der);
    key.Modulus();
    key.PublicExponent();
    key.PrivateExponent();
    key.Prime1();
    key.Prime2();
    key.Exponent1();
    key.Exponent2();
    key.Coefficient();
    key.Encode();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    scu::SecureBytes der = fuzz::AsSecure(data + 1, size - 1);
    fuzz::Refusable([&] {
        if (data[0] & 1) {
            ReadRsaKey(der);
            return;
        }
        pki::CPrivateKeyInfo info(der);
        info.AlgorithmOid();
        info.Encode();
        ReadRsaKey(info.PrivateKey());
    });
    return 0;
}
