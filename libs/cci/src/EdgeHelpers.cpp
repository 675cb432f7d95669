/*
 * Gathers the helpers that the edge code shares: the mapping between key sizes and lengths,
 * certificate details, CryptoAPI hashing, PKCS #1 padding and byte reversal. CCertificateInfo
 * builds its key hash and GUID text on CCryptHash, which owns both a provider and a hash. The
 * padding functions work on blocks in reversed byte order, with the leading 00 of the standard
 * layout at the end.
 */
#include "cci/EdgeHelpers.h"

#include "cci/Errors.h"

#include "p11/CryptProvider.h"
#include "scu/OsException.h"
#include "scu/LocaleInterface.h"
#include "win/lasterror.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace cci {

namespace {

constexpr unsigned int kDefaultLabelText = 23056;

} // namespace

int KeySizeIndex(std::size_t modulusLength) {
    switch (modulusLength) {
    case 64: return 1;
    case 96: return 2;
    case 128: return 3;
    case 256: return 4;
    default: throw Exception(ccBadValue);
    }
}

// Kinds 1 to 4 undo KeySizeIndex, while 33 to 35 give lengths that KeySizeIndex does not accept.
// Index 0, which a private key without a slot has, throws.
std::size_t KeyLength(int kind) {
    switch (kind) {
    case 1: return 64;
    case 2: return 96;
    case 3: return 128;
    case 4: return 256;
    case 33: return 8;
    case 34: return 16;
    case 35: return 24;
    default: throw Exception(ccBadValue);
    }
}

CCertificateInfo::CCertificateInfo(const scu::Blob& der) : m_certificate(der) {}

CCertificateInfo::~CCertificateInfo() = default;

scu::Blob CCertificateInfo::KeyHash() const { return CCryptHash(CALG_SHA1, m_certificate.RawModulus()).Value(); }

std::string CCertificateInfo::KeyGuidText() const { return MakeGuidText(Modulus()); }

std::string CCertificateInfo::Label() const {
    std::string label = JoinWithSpaces(m_certificate.CommonNames());
    // Reached when the certificate's common names give no text.
    if (label.empty())
        label = scu::CLocaleInterface::GetLocaleStringA(kDefaultLabelText);
    return label;
}

CCryptHash::CCryptHash(ALG_ID algorithm, const scu::Blob& bytes) : m_provider(std::make_unique<CCryptProvider>()) {
    if (!CryptCreateHash(m_provider->Handle(), algorithm, 0, 0, &m_hash))
        scu::ThrowLastError();
    if (!CryptHashData(m_hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0)) {
        // The destructor does not run when the constructor throws, so the hash is destroyed here.
        // The error is saved first because CryptDestroyHash may change it.
        DWORD error = GetLastError();
        CryptDestroyHash(m_hash);
        throw scu::OsException(static_cast<unsigned long>(error));
    }
}

CCryptHash::~CCryptHash() {
    // The hash has to go before the provider it was created in.
    CryptDestroyHash(m_hash);
    m_provider.reset();
}

scu::Blob CCryptHash::Value() const {
    DWORD size = 0;
    if (!CryptGetHashParam(m_hash, HP_HASHVAL, nullptr, &size, 0))
        scu::ThrowLastError();
    scu::Blob value(size, 0);
    if (!CryptGetHashParam(m_hash, HP_HASHVAL, value.data(), &size, 0))
        scu::ThrowLastError();
    value.resize(size);
    return value;
}

// The digest bytes are written in order, with dashes in the 8-4-4-4-12 form: an empty input gives
// d41d8cd9-8f00-b204-e980-0998ecf8427e.
std::string MakeGuidText(const scu::Blob& bytes) {
    scu::Blob digest = CCryptHash(CALG_MD5, bytes).Value();
    std::string text;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

std::string JoinWithSpaces(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += parts[i];
    }
    return joined;
}

scu::Blob PadPkcs1Type1Reversed(int keySizeIndex, const scu::Blob& data) {
    if (keySizeIndex < 1 || keySizeIndex > 4)
        throw Exception(ccBadValue);
    std::size_t length = KeyLength(keySizeIndex);
    // The 11 bytes are three fixed ones and at least eight of FF. With size index 3 and 35 data
    // bytes, 00 stands at 35, then 90 bytes of FF, 01 at 126 and 00 at 127.
    if (length < data.size() + 11)
        throw Exception(ccBadLength);
    scu::Blob block(length, 0xFF);
    std::copy(data.begin(), data.end(), block.begin());
    block[data.size()] = 0x00;
    block[length - 2] = 0x01;
    block[length - 1] = 0x00;
    return block;
}

scu::Blob UnpadPkcs1Type2Reversed(const scu::Blob& block) {
    std::size_t n = block.size();
    if (n <= 2)
        throw Exception(ccBadLength);
    if (block[n - 1] != 0x00 || block[n - 2] != 0x02)
        throw Exception(ccBadData);
    std::size_t separator = n - 3;
    while (separator > 0 && block[separator] != 0)
        --separator;
    if (block[separator] != 0)
        throw Exception(ccBadData);
    // Demands at least eight padding bytes: in a block of 128 the zero may stand no higher than
    // 117. The message below it is returned still reversed.
    if (n - separator <= 10)
        throw Exception(ccBadData);
    return scu::Blob(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(separator));
}

void ReverseCopy(const unsigned char* source, unsigned char* destination, std::size_t length) {
    // A single buffer is reversed in place, since the loop below would overwrite bytes it has yet
    // to read. For the same reason the two ranges must not partly overlap.
    if (source == destination) {
        std::reverse(destination, destination + length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i)
        destination[i] = source[length - 1 - i];
}

} // namespace cci
