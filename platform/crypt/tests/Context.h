// A provider context for the tests, released at the end of the scope, and
// the private key blob of a key.
#pragma once

#include "crypt/crypt.h"

#include <gtest/gtest.h>

#include <vector>

class Context {
public:
    explicit Context(const char* name = MS_ENHANCED_PROV_A)
    {
        EXPECT_TRUE(CryptAcquireContextA(&m_handle, nullptr, name, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    }
    ~Context() { CryptReleaseContext(m_handle, 0); }
    operator HCRYPTPROV() const { return m_handle; }

private:
    HCRYPTPROV m_handle = 0;
};

inline std::vector<BYTE> ExportPrivateKey(HCRYPTKEY key)
{
    DWORD length = 0;
    EXPECT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    std::vector<BYTE> blob(length);
    EXPECT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &length));
    return blob;
}
