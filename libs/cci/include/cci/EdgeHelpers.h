// Key sizes of the native format, certificate-derived names and
// byte-reversed PKCS #1 v1.5 blocks.
#pragma once

#include "pki/X509Certificate.h"
#include "scu/Strings.h"

#include "crypt/crypt.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CCryptProvider;

namespace cci {

// Key size indexes 1..4: RSA moduli of 64, 96, 128 and 256 bytes.
// A length without an index raises ccBadValue.
int KeySizeIndex(std::size_t modulusLength);
// Bytes of a key kind: 1..4 the RSA moduli, 33..35 DES, two- and three-key
// triple DES; another kind raises ccBadValue.
std::size_t KeyLength(int kind);

class CCertificateInfo {
public:
    explicit CCertificateInfo(const scu::Blob& der);
    virtual ~CCertificateInfo();

    // Without leading zero bytes.
    scu::Blob Modulus() const { return m_certificate.Modulus(); }
    scu::Blob PublicExponent() const { return m_certificate.PublicExponent(); }
    // DER encodings.
    scu::Blob Subject() const { return m_certificate.Subject(); }
    scu::Blob Issuer() const { return m_certificate.Issuer(); }
    scu::Blob SerialNumber() const { return m_certificate.SerialNumber(); }
    // SHA-1 of the modulus INTEGER contents as stored.
    scu::Blob KeyHash() const;
    std::string KeyGuidText() const;
    // The subject's common names, or the localized default label.
    std::string Label() const;

private:
    pki::CX509Certificate m_certificate;
};

// One CryptoAPI hash over a byte string; failures raise scu::OsException.
class CCryptHash {
public:
    CCryptHash(ALG_ID algorithm, const scu::Blob& bytes);
    ~CCryptHash();
    CCryptHash(const CCryptHash&) = delete;
    CCryptHash& operator=(const CCryptHash&) = delete;

    scu::Blob Value() const;

private:
    std::unique_ptr<CCryptProvider> m_provider;
    HCRYPTHASH m_hash = 0;
};

// MD5 of the bytes as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string MakeGuidText(const scu::Blob& bytes);
std::string JoinWithSpaces(const std::vector<std::string>& parts);

// The data (least significant byte first) padded to the modulus of the size
// index: data, 00, FF.., 01, 00. Data longer than the modulus less 11 raises
// ccBadLength.
scu::Blob PadPkcs1Type1Reversed(int keySizeIndex, const scu::Blob& data);
// The message of a byte-reversed type-2 block; a block of 2 bytes or fewer
// raises ccBadLength, a malformed one ccBadData.
scu::Blob UnpadPkcs1Type2Reversed(const scu::Blob& block);
// destination[i] = source[length - 1 - i]; the buffers may be the same.
void ReverseCopy(const unsigned char* source, unsigned char* destination, std::size_t length);

} // namespace cci
