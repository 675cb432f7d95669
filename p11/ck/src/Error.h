// The module's own exception: a PKCS#11 return code.
#pragma once

#include "Cryptoki.h"

#include <exception>

namespace p11 {

class CError : public std::exception {
public:
    explicit CError(CK_RV rv) : m_rv(rv) {}
    CK_RV Rv() const { return m_rv; }
    const char* what() const noexcept override { return "PKCS#11 error"; }

private:
    CK_RV m_rv;
};

} // namespace p11
