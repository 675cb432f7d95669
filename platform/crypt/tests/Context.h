// A provider context for the tests, released at the end of the scope.
#pragma once

#include "crypt/crypt.h"

#include <gtest/gtest.h>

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
