// Helpers for the ASN.1 tests: bytes from hex text and a check of the cause thrown.
#pragma once

#include "pki/Asn1Value.h"
#include "pki/Errors.h"

#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <string>

namespace pki::testing {

// "30 03 02 01 05" -> the bytes; blanks are ignored.
inline scu::Blob Hex(std::string text)
{
    std::erase(text, ' ');
    return scu::BlobFromHexString(text);
}

inline scu::SecureBytes SecureHex(const std::string& text)
{
    const scu::Blob bytes = Hex(text);
    return scu::SecureBytes(bytes.data(), bytes.size());
}

// The value decoded from hex text.
inline CAsn1Value Decoded(const char* hex) { return CAsn1Value(SecureHex(hex)); }

// The bytes as "30 03 02 01 05".
template <class Bytes>
std::string HexOf(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Runs the statement and gives the PKI cause it threw, or -1 when it threw nothing.
template <class F>
long CauseOf(F&& statement)
{
    try {
        statement();
    } catch (const pki::Exception& e) {
        return static_cast<long>(e.Cause());
    }
    return -1;
}

} // namespace pki::testing
