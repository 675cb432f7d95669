// Copies between plain and secure byte strings.
#pragma once

#include "scu/SecureArray.h"
#include "scu/Strings.h"

namespace cci {

inline scu::SecureBytes ToSecure(const scu::Blob& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

inline scu::Blob ToBlob(const scu::SecureBytes& bytes)
{
    return bytes.empty() ? scu::Blob() : scu::Blob(bytes.data(), bytes.size());
}

} // namespace cci
