// The tag classes that the ASN.1 sources compare with by number.
#pragma once

namespace pki {

inline constexpr int kUniversal = 0;

} // namespace pki
